/*
 * Holds a tag save as a table of pieces laid over the untouched file. Edits go through Replace,
 * which cuts the table at two offsets with SplitAt, drops what lies between and puts one memory
 * piece there; reads walk the same table and take bytes from the descriptor or from memory. Commit
 * compares the path with the state seen at opening, counts the old bytes that would change their
 * offset, and from that picks patching or copying. Pieces are at least one byte long, and their
 * lengths add up to FLength.
 */
#include "platform/taglib/sv_taglibstream.h"

#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_safereplace.h"
#include "platform/fs/sv_savecancel.h"
#include "platform/taglib/sv_taglibformats.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Old bytes that may move in an in-place save: an ID3v1 record or a small
// tag behind the one that changed, never audio.
constexpr long long kMaxMovedInPlace = 4 * 1024;
// What a hard-linked file's in-place save may keep in memory for its restore.
constexpr long long kMaxHardLinkPatch = 256LL * 1024 * 1024;

// A path that opens as something other than a regular file gets its own text. Other failures are
// described from errno, so nothing that may change errno can go between the open and the message.
int OpenRegular(const std::string& path, int flags, struct stat* st, std::string* err)
{
    bool notRegular = false;
    const int fd = OpenRegularFile(path.c_str(), flags, &notRegular, st);
    if (fd < 0)
        *err = notRegular ? std::string("Not a regular file") : SystemErrorText("Unable to open the file", errno);
    return fd;
}

} // namespace

std::unique_ptr<TTagFileStream> TTagFileStream::Open(const std::string& path, std::string* err)
{
    struct stat st {};
    const int fd = OpenRegular(path, O_RDONLY, &st, err);
    if (fd < 0)
        return nullptr;
    // The constructor is private, so std::make_unique cannot reach it. From here on the stream
    // owns the descriptor and its destructor closes it.
    return std::unique_ptr<TTagFileStream>(new TTagFileStream(path, fd, st));
}

TTagFileStream::TTagFileStream(std::string path, int fd, const struct stat& st)
    : FPath(std::move(path)), FFd(fd), FStat(st), FLength(st.st_size)
{
    // An empty file starts with an empty table, which keeps pieces of length zero out of it.
    if (FLength > 0)
        FPieces.push_back(TPiece{0, FLength, nullptr, 0});
}

TTagFileStream::~TTagFileStream()
{
    ::close(FFd);
}

TagLib::ByteVector TTagFileStream::readBlock(unsigned long length)
{
    // A seek may have left FPos behind the end; the inner maximum then makes this 0 and the block
    // comes back empty.
    const long long want = std::min<long long>(static_cast<long long>(length), std::max(0LL, FLength - FPos));
    TagLib::ByteVector out(static_cast<unsigned int>(want), '\0');
    long long done = 0;
    long long start = 0;
    for (const TPiece& p : FPieces) {
        if (done >= want)
            break;
        const long long end = start + p.Len;
        // Pieces that end before the read position are stepped over. With pieces of 100 and 50
        // bytes, FPos 90 and 30 bytes wanted, the first piece gives 10 bytes from offset 90 and
        // the second gives 20 from offset 0.
        if (end > FPos + done) {
            const long long off = FPos + done - start;
            const long long n = std::min(p.Len - off, want - done);
            char* dst = out.data() + done;
            if (p.Src >= 0) {
                // A file that cannot be read any more ends the block early.
                if (!ReadFullyAt(FFd, dst, static_cast<size_t>(n), static_cast<off_t>(p.Src + off))) {
                    out.resize(static_cast<unsigned int>(done));
                    FPos += done;
                    return out;
                }
            } else {
                std::copy_n(p.Data->data() + p.DataOff + off, n, dst);
            }
            done += n;
        }
        start = end;
    }
    FPos += done;
    return out;
}

// Returns the index of the piece that begins at pos, cutting a piece in two when pos falls inside
// it, or the table's size when pos is the end. One file piece of 100 bytes cut at 40 becomes 40
// bytes from 0 and 60 bytes from 40, and the result is 1. Two halves of a memory piece share one
// buffer.
size_t TTagFileStream::SplitAt(long long pos)
{
    long long start = 0;
    for (size_t i = 0; i < FPieces.size(); ++i) {
        TPiece& p = FPieces[i];
        if (start == pos)
            return i;
        if (pos < start + p.Len) {
            const long long left = pos - start;
            TPiece right{p.Src >= 0 ? p.Src + left : -1, p.Len - left, p.Data, p.DataOff + left};
            // Must come before the insert, which may move the vector's elements and leave p
            // dangling.
            p.Len = left;
            FPieces.insert(FPieces.begin() + static_cast<std::ptrdiff_t>(i) + 1, right);
            return i + 1;
        }
        start += p.Len;
    }
    return FPieces.size();
}

// The one place where the table changes its content. Overwriting past the end extends the stream:
// at length 100, replacing 20 bytes at 90 by 20 new ones removes 10 and leaves 110.
void TTagFileStream::Replace(long long pos, long long removeLen, std::string data)
{
    if (pos > FLength) {
        // Writing past the end leaves zeros in between, as a file would.
        Replace(FLength, 0, std::string(static_cast<size_t>(pos - FLength), '\0'));
    }
    removeLen = std::max(0LL, std::min(removeLen, FLength - pos));
    // The lower cut comes first. The second one lies at or behind it, so the piece it may insert
    // does not shift the index already found.
    const size_t first = SplitAt(pos);
    const size_t last = SplitAt(pos + removeLen);
    FPieces.erase(FPieces.begin() + static_cast<std::ptrdiff_t>(first),
                  FPieces.begin() + static_cast<std::ptrdiff_t>(last));
    const long long added = static_cast<long long>(data.size());
    if (added > 0)
        FPieces.insert(FPieces.begin() + static_cast<std::ptrdiff_t>(first),
                       TPiece{-1, added, std::make_shared<const std::string>(std::move(data)), 0});
    FLength += added - removeLen;
}

// Overwrites at the position and moves it on; insert and removeBlock leave FPos where it was.
void TTagFileStream::writeBlock(const TagLib::ByteVector& data)
{
    const long long n = data.size();
    Replace(FPos, n, std::string(data.data(), data.size()));
    FPos += n;
}

void TTagFileStream::insert(const TagLib::ByteVector& data, unsigned long start, unsigned long replace)
{
    Replace(static_cast<long long>(start), static_cast<long long>(replace), std::string(data.data(), data.size()));
}

void TTagFileStream::removeBlock(unsigned long start, unsigned long length)
{
    Replace(static_cast<long long>(start), static_cast<long long>(length), std::string());
}

void TTagFileStream::seek(long offset, Position p)
{
    long long base = 0;
    if (p == Current)
        base = FPos;
    else if (p == End)
        base = FLength;
    // Stops at the start but not at the end: a read from beyond the end gives nothing, and a write
    // there has Replace fill the gap.
    FPos = std::max(0LL, base + offset);
}

void TTagFileStream::truncate(long length)
{
    const long long len = std::max(0L, length);
    if (len < FLength)
        Replace(len, FLength - len, std::string());
    else if (len > FLength)
        Replace(FLength, 0, std::string(static_cast<size_t>(len - FLength), '\0'));
}

bool TTagFileStream::Changed() const
{
    if (FLength != FStat.st_size)
        return true;
    // With the length already equal, a single piece from offset 0 must be the whole old file. The
    // test looks at the table, not at the bytes, so writing the same content again counts as a
    // change.
    return !(FPieces.empty() || (FPieces.size() == 1 && FPieces[0].Src == 0));
}

bool TTagFileStream::Unchanged(std::string* err) const
{
    // Asks for the path and not the descriptor, so a file renamed over the old one shows by its
    // inode. The change time also catches a writer that set the modification time back.
    struct stat now {};
    if (::stat(FPath.c_str(), &now) == 0 && now.st_dev == FStat.st_dev && now.st_ino == FStat.st_ino &&
        now.st_size == FStat.st_size && now.st_mtim.tv_sec == FStat.st_mtim.tv_sec &&
        now.st_mtim.tv_nsec == FStat.st_mtim.tv_nsec && now.st_ctim.tv_sec == FStat.st_ctim.tv_sec &&
        now.st_ctim.tv_nsec == FStat.st_ctim.tv_nsec)
        return true;
    *err = "The file was changed by another program while its tags were being saved";
    return false;
}

bool TTagFileStream::Commit(std::string* err)
{
    if (!Changed())
        return true;
    if (!Unchanged(err))
        return false;
    // Counts old bytes whose offset would change. Replacing a 1,000-byte tag at the start of a
    // 1,000,000-byte file by 1,500 bytes moves 999,000, far beyond the in-place limit; the same
    // change with only an ID3v1 record of 128 bytes behind it moves 128.
    long long moved = 0;
    long long written = 0;
    long long at = 0;
    for (const TPiece& p : FPieces) {
        if (p.Src < 0)
            written += p.Len;
        else if (p.Src != at)
            moved += p.Len;
        at += p.Len;
    }
    if (moved <= kMaxMovedInPlace)
        return CommitInPlace(err);
    if (FStat.st_nlink > 1) {
        if (moved + written > kMaxHardLinkPatch) {
            *err = "The file has other hard links and is too large to be changed in place";
            return false;
        }
        return CommitInPlace(err);
    }
    return CommitByCopy(err);
}

bool TTagFileStream::CommitInPlace(std::string* err)
{
    const TWritableGuard writable(FPath);
    struct stat st {};
    const int fd = OpenRegular(FPath, O_RDWR, &st, err);
    if (fd < 0)
        return false;
    // The path is opened a second time for writing, so the identity is tested again on the very
    // descriptor that will be written.
    bool ok = st.st_dev == FStat.st_dev && st.st_ino == FStat.st_ino && st.st_size == FStat.st_size;
    if (!ok)
        *err = "The file was changed by another program while its tags were being saved";
    TPatchFile patch(fd);
    long long at = 0;
    for (const TPiece& p : FPieces) {
        if (!ok)
            break;
        if (p.Src < 0) {
            patch.Write(static_cast<off_t>(at), std::string_view(*p.Data).substr(static_cast<size_t>(p.DataOff),
                                                                                  static_cast<size_t>(p.Len)));
        } else if (p.Src != at) {
            // Moved bytes are read while the disk copy is still whole, as writing begins with
            // Apply. A run whose new place overlaps its old one is therefore read intact.
            std::string bytes(static_cast<size_t>(p.Len), '\0');
            ok = ReadFullyAt(FFd, bytes.data(), bytes.size(), static_cast<off_t>(p.Src));
            // A read that fails without an error code is reported as EIO.
            if (!ok)
                *err = SystemErrorText("Unable to read the file", errno ? errno : EIO);
            patch.Write(static_cast<off_t>(at), bytes);
        }
        at += p.Len;
    }
    patch.SetLength(static_cast<off_t>(FLength));
    // The last moment to cancel: everything has been gathered and nothing has been written yet.
    if (ok && !SaveMayChangeFile()) {
        *err = kSaveCancelledText;
        ok = false;
    }
    ok = ok && patch.Apply(err);
    ::close(fd);
    return ok;
}

bool TTagFileStream::CommitByCopy(std::string* err)
{
    TReplaceFile copy(FPath);
    if (!copy.Open(err, &FStat))
        return false;
    for (const TPiece& p : FPieces) {
        const bool ok = p.Src >= 0
            ? copy.CopyFrom(FFd, static_cast<off_t>(p.Src), static_cast<off_t>(p.Len), err)
            : copy.Write(std::string_view(*p.Data).substr(static_cast<size_t>(p.DataOff), static_cast<size_t>(p.Len)),
                         err);
        // Leaving here skips copy.Commit, the step that puts the copy in the old file's place.
        if (!ok)
            return false;
    }
    return copy.Commit(err);
}
