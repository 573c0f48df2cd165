/*
 * Changes a file in place through an open descriptor: Write and SetLength only collect the wanted
 * changes in memory, and Apply carries them out. Apply first reads the old bytes that would be
 * lost, then grows, overwrites, cuts and flushes, in that order. When one of these steps fails, it
 * writes the saved bytes back and restores the old length. The saved bytes live in memory only, so
 * this undoes an error that Apply sees, not a killed process.
 */
#include "platform/fs/sv_safereplace.h"
#include "platform/fs/sv_safereplace_internal.h"

#include "platform/fs/sv_deadline.h"
#include "platform/fs/sv_fdio.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_savecancel.h"

#include <dirent.h>
#include <sys/file.h>
#include <sys/xattr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <fcntl.h>
#include <unistd.h>

using namespace safereplace_internal;

// ---- TPatchFile ----

TPatchFile::TPatchFile(int fd, TFileSyscalls& sys) : FFd(fd), FSys(sys) {}

void TPatchFile::Write(off_t pos, std::string_view data)
{
    // An empty chunk must not be kept: placed past the end, it would still raise the end that
    // Apply computes and so lengthen the file.
    if (!data.empty())
        FChunks.push_back(TChunk{pos, std::string(data)});
}

void TPatchFile::SetLength(off_t length)
{
    // A negative length lets Apply choose the old length or the furthest end of a chunk, whichever
    // is larger.
    FLength = length;
}

bool TPatchFile::WriteChunk(off_t pos, std::string_view data, std::string* err)
{
    int code = 0;
    if (PWriteAll(FSys, FFd, data.data(), data.size(), pos, &code))
        return true;
    SetErr(err, SystemErrorText("Unable to write the file", code));
    return false;
}

bool TPatchFile::Apply(std::string* err)
{
    FLeftChanged = false;
    struct stat st {};
    if (::fstat(FFd, &st) != 0) {
        SetErr(err, SystemErrorText("Unable to read the file's attributes", errno));
        return false;
    }
    const off_t oldLen = st.st_size;
    std::sort(FChunks.begin(), FChunks.end(), [](const TChunk& a, const TChunk& b) { return a.Pos < b.Pos; });
    // With an old length of 100 and 20 bytes for position 90, end becomes 110.
    off_t end = oldLen;
    for (const TChunk& c : FChunks)
        end = std::max(end, c.Pos + static_cast<off_t>(c.Data.size()));
    const off_t newLen = FLength >= 0 ? FLength : end;

    // What a failure must put back: the old bytes under every write and
    // those a cut would drop.
    std::vector<std::pair<off_t, off_t>> ranges;
    for (const TChunk& c : FChunks)
        if (c.Pos < oldLen)
            ranges.emplace_back(c.Pos, std::min(oldLen, c.Pos + static_cast<off_t>(c.Data.size())));
    if (newLen < oldLen)
        ranges.emplace_back(newLen, oldLen);
    // Once sorted, overlapping or touching ranges merge into one saved piece: 10 to 20 and 15 to
    // 30 read 10 bytes at 10, then only the missing 10 at 20. The reads come before the first
    // write, so a failed one leaves the file untouched.
    std::sort(ranges.begin(), ranges.end());
    std::vector<TChunk> saved;
    for (const auto& [from, to] : ranges) {
        if (!saved.empty() && from <= saved.back().Pos + static_cast<off_t>(saved.back().Data.size())) {
            const off_t have = saved.back().Pos + static_cast<off_t>(saved.back().Data.size());
            if (to <= have)
                continue;
            std::string more(static_cast<size_t>(to - have), '\0');
            if (!ReadFullyAt(FFd, more.data(), more.size(), have)) {
                // ReadFullyAt leaves errno 0 when the file ends early, which is reported as EIO.
                SetErr(err, SystemErrorText("Unable to read the file", errno ? errno : EIO));
                return false;
            }
            saved.back().Data += more;
            continue;
        }
        TChunk old{from, std::string(static_cast<size_t>(to - from), '\0')};
        if (!ReadFullyAt(FFd, old.Data.data(), old.Data.size(), from)) {
            SetErr(err, SystemErrorText("Unable to read the file", errno ? errno : EIO));
            return false;
        }
        saved.push_back(std::move(old));
    }

    bool ok = true;
    // Growth first: on a full disk it fails before any old byte is touched.
    for (const TChunk& c : FChunks) {
        const off_t cEnd = c.Pos + static_cast<off_t>(c.Data.size());
        if (ok && cEnd > oldLen) {
            // For 20 bytes at 90 in a file of 100, this pass writes the last 10 at 100; the next
            // pass writes the first 10 at 90.
            const off_t from = std::max(c.Pos, oldLen);
            ok = WriteChunk(from, std::string_view(c.Data).substr(static_cast<size_t>(from - c.Pos)), err);
        }
    }
    if (ok && newLen > end && FSys.Ftruncate(FFd, newLen) != 0) {
        SetErr(err, SystemErrorText("Unable to lengthen the file", errno));
        ok = false;
    }
    for (const TChunk& c : FChunks) {
        if (ok && c.Pos < oldLen) {
            const off_t to = std::min(oldLen, c.Pos + static_cast<off_t>(c.Data.size()));
            ok = WriteChunk(c.Pos, std::string_view(c.Data).substr(0, static_cast<size_t>(to - c.Pos)), err);
        }
    }
    // Cutting comes last, so a failed overwrite still finds the old tail in the file.
    if (ok && newLen < oldLen && FSys.Ftruncate(FFd, newLen) != 0) {
        SetErr(err, SystemErrorText("Unable to shorten the file", errno));
        ok = false;
    }
    if (ok && FSys.Fsync(FFd) != 0) {
        SetErr(err, SystemErrorText("Unable to flush the file to the disk", errno));
        ok = false;
    }
    if (ok)
        return true;

    // Overwriting bytes that are already on the disk needs no new space, so
    // this works on a full disk too.
    std::string restoreErr;
    bool restored = true;
    // WriteChunk stands before the && so that the remaining pieces are still put back after one
    // has failed.
    for (const TChunk& c : saved)
        restored = WriteChunk(c.Pos, c.Data, &restoreErr) && restored;
    if (FSys.Ftruncate(FFd, oldLen) != 0) {
        restored = false;
        restoreErr = SystemErrorText("Unable to restore the file's length", errno);
    }
    if (FSys.Fsync(FFd) != 0 && restored) {
        restored = false;
        restoreErr = SystemErrorText("Unable to flush the restored file", errno);
    }
    FLeftChanged = !restored;
    if (!restored && err)
        *err += "; the old contents could not be put back (" + restoreErr + ")";
    return false;
}
