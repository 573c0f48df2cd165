#pragma once

// The stream TagLib reads and saves through: the file on the disk, changed
// only in memory until Commit.
//
// TagLib saves by writing into its stream, and when a tag outgrows its space
// by moving everything behind it, in place; a full disk or a killed process
// then leaves a file with part of its audio gone. Here every write lands in a
// table of pieces over the untouched file, and Commit decides how the disk
// copy changes:
//   - in place when every byte of the old file that stays also keeps its
//     offset, apart from at most 4 KiB behind the change (a tag that fits
//     its space and padding, a tag at the end, an ID3v1 record after it);
//     the overwritten bytes are kept and put back on failure;
//   - otherwise through a new copy in the same folder that is renamed over
//     the old file (platform/fs/sv_safereplace.h: owner, mode, extended
//     attributes and access time carried over; a file whose owner the copy
//     cannot keep is refused). A file with other hard links is changed in
//     place with the same restore instead, so that every name sees the new
//     tags.
// On any failure the file stays byte-identical and Commit says why. So it
// does when the caller's save was cancelled (platform/fs/sv_savecancel.h)
// before the copy was renamed or the first byte written in place.
//
// Called with the library's lock held.

#include <tbytevector.h>
#include <tiostream.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

class TTagFileStream final : public TagLib::IOStream {
public:
    // The one place the library opens files: without blocking on a FIFO or
    // a device, regular files only. Null with the reason in *err.
    static std::unique_ptr<TTagFileStream> Open(const std::string& path, std::string* err);
    ~TTagFileStream() override;

    TagLib::FileName name() const override { return FPath.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override;
    void writeBlock(const TagLib::ByteVector& data) override;
    void insert(const TagLib::ByteVector& data, unsigned long start = 0, unsigned long replace = 0) override;
    void removeBlock(unsigned long start = 0, unsigned long length = 0) override;
    bool readOnly() const override { return false; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p = Beginning) override;
    long tell() const override { return static_cast<long>(FPos); }
    long length() override { return static_cast<long>(FLength); }
    void truncate(long length) override;

    // Something was written since Open.
    bool Changed() const;
    // Puts the changes on the disk (see above). True when nothing changed.
    bool Commit(std::string* err);

    const std::string& Path() const { return FPath; }

private:
    TTagFileStream(std::string path, int fd, const struct stat& st);

    // A run of the stream: bytes of the file (Src >= 0) or of memory.
    struct TPiece {
        long long Src;
        long long Len;
        std::shared_ptr<const std::string> Data;
        long long DataOff;
    };

    void Replace(long long pos, long long removeLen, std::string data);
    size_t SplitAt(long long pos);
    bool CommitInPlace(std::string* err);
    bool CommitByCopy(std::string* err);
    bool Unchanged(std::string* err) const;

    std::string FPath;
    int FFd;
    struct stat FStat;
    std::vector<TPiece> FPieces;
    long long FLength = 0;
    long long FPos = 0;
};
