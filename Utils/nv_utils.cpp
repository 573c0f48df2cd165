/*
 * Helpers for files and folders, starting processes, comparing and shortening text, and formatting
 * dates and durations. The file functions report trouble through their result (an errno value,
 * false, 0 or an empty list), and CopyDirectory can raise EDirCopyException instead. Folder copies
 * and repairs share CopyFileOver for single files, the ISO functions share ParseISO, and
 * MakeDateTime and SplitDateTime convert to and from TDateTime. Little state is kept between
 * calls: a collator for each thread and one random generator behind a mutex.
 */
#include "Utils/nv_utils.h"

#include "Utils/nv_ansi.h"
#include "Utils/nv_thread.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_regularfile.h"
#include "platform/fs/sv_specialfolders.h"
#include "platform/fs/sv_trash.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <unicode/ucol.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Encodes the name as Qt's own file calls do, so both libraries address the same file.
fs::path FsPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString WithSlash(const QString& path)
{
    return path.endsWith('/') ? path : path + '/';
}

// 0 or the errno value of the failed step.
int MakePath(const QString& dir)
{
    std::error_code ec;
    fs::create_directories(FsPath(dir), ec);
    if (ec)
        return ec.value();
    // Looks at the outcome as well as the error code: a path that is still not a folder gives
    // ENOTDIR.
    return QFileInfo(dir).isDir() ? 0 : ENOTDIR;
}

// Copies one file over dst through the checked writer (dst is replaced by a
// complete copy or left as it was; its write protection does not stop the
// rename), keeping the source's modification time, as a copy on the
// original platform does. 0 or an errno value.
int CopyFileOver(const QString& src, const QString& dst)
{
    const QByteArray dstName = QFile::encodeName(dst);
    if (const int err = CopyFileAtomically(src, dst))
        return err;
    struct stat srcSt;
    // The content is already in place here, so times that cannot be read or set do not turn the
    // copy into a failure.
    if (::stat(QFile::encodeName(src).constData(), &srcSt) == 0) {
        // The order is fixed by utimensat: access time first, then modification time.
        const struct timespec times[2] = {srcSt.st_atim, srcSt.st_mtim};
        ::utimensat(AT_FDCWD, dstName.constData(), times, 0);
    }
    return 0;
}

[[noreturn]] void RaiseDirCopy(int code, const QString& source, const QString& dest)
{
    // The three values go into a single arg() call, so a path containing "%2" is not taken for a
    // placeholder.
    throw EDirCopyException(
        QString("Code %1. Cannot copy \"%2\" to \"%3\"").arg(QString::number(code), source, dest));
}

bool IsInsideOrSame(const QString& path, const QString& folder)
{
    // Canonical paths resolve links and "..", so a link leading into the folder is recognised too.
    // They are empty for a path that does not exist, which is why CopyDirectory creates the
    // destination before it asks.
    const QString p = QFileInfo(path).canonicalFilePath();
    const QString f = QFileInfo(folder).canonicalFilePath();
    if (p.isEmpty() || f.isEmpty())
        return false;
    // The slash keeps siblings apart: "/a/bc" starts with "/a/b" but does not lie inside it.
    return p == f || p.startsWith(WithSlash(f));
}

// Lists each folder before its subfolders, sorted by name within a level. The predicate decides
// only what is listed: a rejected folder is still entered when recursive is set.
void CollectDirectories(const QString& path, bool recursive, const TPathPredicate& predicate, QStringList& out)
{
    const QFileInfoList entries =
        QDir(path).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        if (!predicate || predicate(e))
            out << e.absoluteFilePath();
        // Linked folders are not entered: a link to an ancestor would loop.
        if (recursive && !e.isSymLink())
            CollectDirectories(e.absoluteFilePath(), recursive, predicate, out);
    }
}

// Puts a folder's own files before those of its subfolders. The predicate sees files only, so it
// cannot keep a subfolder from being searched.
void CollectFiles(const QString& path, bool recursive, const TPathPredicate& predicate, QStringList& out)
{
    const QDir dir(path);
    for (const QFileInfo& e : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        if (!predicate || predicate(e))
            out << e.absoluteFilePath();
    }
    if (!recursive)
        return;
    for (const QFileInfo& e :
         dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!e.isSymLink())
            CollectFiles(e.absoluteFilePath(), recursive, predicate, out);
    }
}

// TDateTime from a wall-clock date and time, without a detour through
// QDateTime (which would move a time inside a DST gap).
TDateTime MakeDateTime(const QDate& date, const QTime& time)
{
    const double days = static_cast<double>(kDateTimeEpoch.daysTo(date));
    const double frac = static_cast<double>(time.msecsSinceStartOfDay()) / kMsPerDay;
    // Before day 0 the time is subtracted: 1899-12-29 06:00 is day -1 with the fraction 0.25 and
    // becomes -1.25, not -0.75.
    return days >= 0 ? days + frac : days - frac;
}

void SplitDateTime(TDateTime dt, QDate& date, QTime& time)
{
    // Undoes MakeDateTime: -1.25 truncates to day -1, and the absolute rest 0.25 is 06:00 on that
    // day.
    const double whole = std::trunc(dt);
    qint64 days = static_cast<qint64>(whole);
    qint64 ms = std::llround(std::fabs(dt - whole) * kMsPerDay);
    // Rounding to milliseconds can reach a full day, which QTime cannot hold: 1.9999999999 becomes
    // day 2 at 00:00.
    if (ms >= kMsPerDay) {
        ms -= kMsPerDay;
        days += dt >= 0 ? 1 : -1;
    }
    date = kDateTimeEpoch.addDays(days);
    time = QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

// Accepts a date alone, which means midnight, or a date with hours and minutes and optional
// seconds: "2024-1-5 7:30" is 07:30:00. Surrounding blanks are ignored. On failure date and time
// may already have been changed, so callers must not use them then.
bool ParseISO(const QString& s, QDate& date, QTime& time)
{
    static const QRegularExpression re(
        QStringLiteral(R"(^(\d{4})-(\d{1,2})-(\d{1,2})(?: +(\d{1,2}):(\d{1,2})(?::(\d{1,2}))?)?$)"));
    const QRegularExpressionMatch m = re.match(s.trimmed());
    if (!m.hasMatch())
        return false;
    // The pattern checks the digits only; a day such as 2023-02-30 is rejected by isValid().
    date = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return false;
    time = QTime(0, 0);
    if (m.hasCaptured(4))
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.hasCaptured(6) ? m.captured(6).toInt() : 0);
    return time.isValid();
}

struct CollatorCloser {
    void operator()(UCollator* c) const { ucol_close(c); }
};

// One collator per thread (a UCollator must not be shared), reopened when the
// default locale changes.
UCollator* DefaultCollator()
{
    thread_local QString cachedName;
    thread_local std::unique_ptr<UCollator, CollatorCloser> cached;
    const QString name = QLocale().name();
    if (!cached || cachedName != name) {
        UErrorCode err = U_ZERO_ERROR;
        cached.reset(ucol_open(name.toLatin1().constData(), &err));
        Q_ASSERT_X(U_SUCCESS(err) && cached, "CompareTextLinguistic", "no collator");
        // Primary strength compares base letters as the locale defines them and ignores case and
        // accents, so in English "Ecole" and "école" are equal.
        if (cached)
            ucol_setStrength(cached.get(), UCOL_PRIMARY);
        // Stored even when opening failed; the test above also checks cached, so the next call
        // tries again.
        cachedName = name;
    }
    return cached.get();
}

// Narrower than QChar::isDigit(), which also accepts digits of other scripts; CompareTextLogical
// relies on code order being numeric order.
bool IsAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

int Sign(qint64 v)
{
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

struct BassError {
    int code;
    const char* text;
};

// Searched from the top by BassErrorText, so the order of the rows does not matter while each code
// appears once. The texts are read as Latin-1 and should stay plain ASCII.
constexpr BassError kBassErrors[] = {
    {2, "unable to open the file/invalid server address"},
    {3, "unable to find a free sound driver"},
    {5, "invalid handle"},
    {6, "unsupported sample format"},
    {10, "SSL support is not available"},
    {17, "no audio track present"},
    {19, "illegal type"},
    {20, "illegal parameter, please check settings"},
    {23, "wrong device selected, please check settings"},
    {25, "illegal sample rate"},
    {27, "the stream is not a file stream"},
    {37, "data not available"},
    {39, "a sufficient DirectX version is not installed"},
    {40, "network timeout"},
    {41, "unsupported file format"},
    {42, "unavailable speaker"},
    {44, "codec is not available/supported"},
    {46, "the device is busy"},
    {48, "unsupported protocol"},
    {49, "access is denied"},
    {900, "teaser error"},
    {901, "teaser syntax invalid"},
    {902, "too few upcoming tracks"},
    {1002, "invalid user name/password"},
    {2100, "invalid password"},
    {2101, "missing or invalid SSL certificate"},
    {3002, "hour file not found"},
    {3003, "minute file not found"},
    {4001, "unable to load video playback plugin"},
    {4002, "unable to initialize video playback"},
    {4003, "unable to initialize video media"},
    {4004, "unable to initialize video player"},
};

} // namespace

// ---- Files and folders ----

bool CopyDirectory(const QString& Source, const QString& Dest, bool Overwrite, bool RaiseOnError)
{
    const QString source = WithSlash(Source);
    const QString dest = WithSlash(Dest);
    // A missing source counts as success, and the destination is then not created.
    if (Source.isEmpty() || !QFileInfo(source).isDir())
        return true;

    // A destination that cannot be made is a failure, not "nothing to copy".
    int code = Dest.isEmpty() ? ENOENT : MakePath(dest);
    // Copying a folder into itself would recurse into its own copies.
    if (code == 0 && IsInsideOrSame(dest, source))
        code = EINVAL;
    if (code != 0) {
        if (RaiseOnError)
            RaiseDirCopy(code, source, dest);
        return false;
    }

    bool result = true;
    // The System filter also brings in broken links and special files, which the listing would
    // otherwise leave out without a word.
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString from = source + e.fileName();
        const QString to = dest + e.fileName();
        // Real subfolders are merged into the destination by recursion. Without RaiseOnError a
        // failure inside one is remembered and the remaining entries are still copied; with it the
        // exception ends the whole copy at the first failure.
        if (e.isDir() && !e.isSymLink()) {
            if (!CopyDirectory(from, to, Overwrite, RaiseOnError))
                result = false;
            continue;
        }
        // exists() follows links and says false for a broken one, so the link itself is asked
        // about as well.
        const bool exists = QFileInfo(to).exists() || QFileInfo(to).isSymLink();
        // Without Overwrite an existing entry stays, except a file of 0 bytes whose source has
        // content: that one is copied again.
        if (exists && !Overwrite && !IsEmptyCopyOf(to, from))
            continue;
        int err = 0;
        if (e.isSymLink() && e.isDir()) {
            // A linked folder is copied as the link, not entered.
            std::error_code ec;
            // copy_symlink does not replace an existing entry, so that goes first. If it cannot be
            // removed, for example a folder with content, ec keeps that error and no link is made.
            if (exists)
                fs::remove(FsPath(to), ec);
            if (!ec)
                fs::copy_symlink(FsPath(from), FsPath(to), ec);
            err = ec.value();
        } else {
            err = CopyFileOver(from, to);
        }
        if (err != 0) {
            if (RaiseOnError)
                RaiseDirCopy(err, from, to);
            result = false;
        }
    }
    return result;
}

bool RepairEmptyCopies(const QString& Source, const QString& Dest)
{
    const QString source = WithSlash(Source);
    const QString dest = WithSlash(Dest);
    // A missing source or an empty path means there is nothing to repair, which counts as success.
    if (Source.isEmpty() || Dest.isEmpty() || !QFileInfo(source).isDir())
        return true;
    bool result = true;
    const QFileInfoList entries = QDir(source).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& e : entries) {
        const QString from = source + e.fileName();
        const QString to = dest + e.fileName();
        // Walks the source tree and rewrites only files that exist empty in Dest. Files missing
        // there stay missing, linked folders are skipped, and a failed copy does not stop the
        // rest.
        if (e.isDir()) {
            if (!e.isSymLink() && !RepairEmptyCopies(from, to))
                result = false;
        } else if (IsEmptyCopyOf(to, from) && CopyFileOver(from, to) != 0) {
            result = false;
        }
    }
    return result;
}

bool IsEmptyCopyOf(const QString& Copy, const QString& Original)
{
    struct stat copy {};
    struct stat original {};
    // Both must be regular files, with links followed, and the original must have content. An
    // empty file whose original is empty too is therefore a correct copy, and a path that cannot
    // be read gives false.
    return ::stat(QFile::encodeName(Copy).constData(), &copy) == 0 && S_ISREG(copy.st_mode) && copy.st_size == 0 &&
           ::stat(QFile::encodeName(Original).constData(), &original) == 0 && S_ISREG(original.st_mode) &&
           original.st_size > 0;
}

bool SameFileContents(const QString& A, const QString& B)
{
    QFile a(A);
    QFile b(B);
    // A file that cannot be opened counts as different. Comparing sizes first avoids reading files
    // that cannot match.
    if (!OpenRegularFile(a, QIODevice::ReadOnly) || !OpenRegularFile(b, QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    constexpr qint64 kBlock = 64 * 1024;
    while (!a.atEnd()) {
        const QByteArray x = a.read(kBlock);
        // An empty block before the end means the read failed; without this test the loop would
        // not end.
        if (x.isEmpty() || x != b.read(kBlock))
            return false;
    }
    // Checked again at the end because an error, or a second file that has grown meanwhile, would
    // otherwise pass as equal. Two empty files skip the loop and are equal.
    return a.error() == QFileDevice::NoError && b.error() == QFileDevice::NoError && b.atEnd();
}

QString GetSpecialFolder(int CSIDL)
{
    return SpecialFolderPath(CSIDL);
}

QStringList GetSubDirectories(const QString& Path, bool Recursive, const TPathPredicate& Predicate)
{
    QStringList out;
    if (Path.isEmpty() || !QFileInfo(Path).isDir())
        return out;
    CollectDirectories(Path, Recursive, Predicate, out);
    return out;
}

QStringList ListFolderFiles(const QString& Path, bool Recursive, const TPathPredicate& Predicate)
{
    QStringList out;
    if (Path.isEmpty() || !QFileInfo(Path).isDir())
        return out;
    CollectFiles(Path, Recursive, Predicate, out);
    return out;
}

qint64 FileSizeByName(const QString& FileName)
{
    // Only regular files, and by stat alone: opening a FIFO or a device to
    // ask would block, and opening the track database would drop SQLite's
    // locks.
    struct stat st {};
    // A missing file gives 0 just like an empty one, so the result does not tell them apart.
    if (FileName.isEmpty() || ::stat(QFile::encodeName(FileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    return qint64(st.st_size);
}

TDateTime GetFileModifiedTime(const QString& FileName)
{
    if (FileName.isEmpty())
        return 0;
    struct stat st {};
    if (::stat(QFile::encodeName(FileName).constData(), &st) != 0)
        return 0;
    // Whole milliseconds, the rest cut off: 1 s and 500000000 ns give 1500.
    const qint64 ms = qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return LocalDateTimeFromUnixMs(ms);
}

int DeleteFileToRecycleBin(const QString& FileName)
{
    // Shared by the caller and the worker, because the worker may still be inside set_value() when
    // the caller has its result and returns.
    auto result = std::make_shared<std::promise<int>>();
    std::future<int> done = result->get_future();
    TNvThread* worker = TNvThread::CreateAnonymousThread(
        [FileName, result] {
            TThreadEx::NameThread(QStringLiteral("DeleteWorkerThread"));
            result->set_value(MoveToTrash(FileName));
        },
        QStringLiteral("DeleteWorkerThread"));
    try {
        worker->Start();
    } catch (...) {
        // The thread frees itself only after running; one that failed to start has to be deleted
        // here.
        delete worker;
        throw;
    }
    // Blocks the calling thread until the worker delivers what MoveToTrash returned; no events are
    // handled meanwhile.
    return done.get();
}

int ShellCopyMoveFile(const QString& Source, const QString& Dest, quintptr Wnd, int Func)
{
    Q_UNUSED(Wnd);
    if (Func != FO_MOVE && Func != FO_COPY)
        return EINVAL;
    if (Source.isEmpty())
        return ENOENT;
    if (Dest.isEmpty())
        return EINVAL;
    // Absolute, cleaned paths carry no trailing slash or "..", so the comparisons of src and dst
    // below can work on plain text.
    const QString src = QDir::cleanPath(QFileInfo(Source).absoluteFilePath());
    const QFileInfo srcInfo(src);
    // A broken link does not "exist" but can still be copied or moved as a link.
    if (!srcInfo.exists() && !srcInfo.isSymLink())
        return ENOENT;
    QString dst = QDir::cleanPath(QFileInfo(Dest).absoluteFilePath());
    // An existing folder as destination means "into it": "/a/x.mp3" to "/b" becomes "/b/x.mp3".
    if (dst != src && QFileInfo(dst).isDir())
        dst += '/' + srcInfo.fileName();
    // A folder cannot go into its own subtree; the copy would keep meeting its own output.
    if (dst == src || (srcInfo.isDir() && dst.startsWith(WithSlash(src))))
        return EINVAL;
    if (const int err = MakePath(QFileInfo(dst).absolutePath()))
        return err;

    std::error_code ec;
    auto copyOver = [&]() -> int {
        if (srcInfo.isDir() && !srcInfo.isSymLink()) {
            // Merges into an existing folder: files of the same name are replaced, others there
            // stay, and links inside are copied as links.
            fs::copy(FsPath(src), FsPath(dst),
                     fs::copy_options::recursive | fs::copy_options::overwrite_existing | fs::copy_options::copy_symlinks,
                     ec);
            return ec.value();
        }
        // The link is recreated, not the file or folder it points to. The old entry goes first
        // because copy_symlink does not replace one.
        if (srcInfo.isSymLink()) {
            fs::remove(FsPath(dst), ec);
            fs::copy_symlink(FsPath(src), FsPath(dst), ec);
            return ec.value();
        }
        return CopyFileOver(src, dst);
    };

    if (Func == FO_COPY)
        return copyOver();

    // Within one volume the rename moves the entry without copying its content and replaces an
    // existing file.
    if (::rename(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()) == 0)
        return 0;
    // Saved at once, since later calls may change errno.
    const int err = errno;
    // Another volume, or a folder onto a non-empty folder: copy, then remove.
    if (err != EXDEV && err != ENOTEMPTY && err != EEXIST)
        return err;
    // The source is removed only after a complete copy; a failed one leaves it where it was.
    if (const int copyErr = copyOver())
        return copyErr;
    fs::remove_all(FsPath(src), ec);
    return ec.value();
}

QBuffer* CopyToMemoryStream(QIODevice* Source)
{
    if (!Source)
        return nullptr;
    // The caller owns the buffer. A source that cannot be opened gives an open, empty buffer, so
    // null stands for a null source only.
    auto* buffer = new QBuffer;
    buffer->open(QIODevice::ReadWrite);
    const bool wasOpen = Source->isOpen();
    if (!wasOpen && !Source->open(QIODevice::ReadOnly))
        return buffer;
    // Copies from the beginning wherever the source stood. A sequential device cannot seek and
    // gives only what it has left.
    if (!Source->isSequential())
        Source->seek(0);
    constexpr qint64 kPiece = 1 << 20;
    QByteArray piece(kPiece, Qt::Uninitialized);
    for (;;) {
        const qint64 n = Source->read(piece.data(), kPiece);
        if (n <= 0)
            break;
        buffer->write(piece.constData(), n);
    }
    if (!wasOpen)
        Source->close();
    // The buffer's position is behind the last byte written, so a reader has to seek to 0 first.
    return buffer;
}

QString StripInvalidFileNameChars(const QString& S)
{
    static const QString invalid = QStringLiteral("\"*/:<>?\\|");
    QString out;
    out.reserve(S.size());
    // Characters are dropped, not replaced, so different texts can give the same name ("a:b" and
    // "ab"), and the result can be empty.
    for (QChar c : S) {
        if (!invalid.contains(c))
            out += c;
    }
    return out;
}

QString FileNameKey(const QString& FileName)
{
    // The name unchanged, so SameFileName compares exactly: "A.mp3" and "a.mp3" are different
    // files. Code that keys a map by this value agrees with SameFileName.
    return FileName;
}

bool SameFileName(const QString& A, const QString& B)
{
    return FileNameKey(A) == FileNameKey(B);
}

// ---- Processes ----

QString StartProcess(const QString& Program, const QStringList& Args, TProcessHandle* ProcessHandle)
{
    // Cleared first, so after a failure the caller does not hold the handle of an earlier process.
    if (ProcessHandle)
        ProcessHandle->reset();
    // A blank program starts nothing and returns the same empty text as a success; only the null
    // handle shows the difference.
    if (Program.trimmed().isEmpty())
        return {};
    QString error;
    TProcessHandle process = TProcess::Start(Program, Args, &error);
    if (!process)
        return error;
    if (ProcessHandle)
        *ProcessHandle = std::move(process);
    return {};
}

void StartProgramThrd(const QString& Program, const QStringList& Args)
{
    // Starts the program from a thread of its own, so the caller does not wait for it. The error
    // text of StartProcess is dropped, so a failed launch is not reported.
    TNvThread* worker = TNvThread::CreateAnonymousThread([Program, Args] { StartProcess(Program, Args); });
    try {
        worker->Start();
    } catch (...) {
        delete worker;
        throw;
    }
}

// ---- Texts ----

void StrToAnsiBuffer(const QString& S, char* Buf, int MaxLen)
{
    if (!Buf || MaxLen < 0)
        return;
    const QByteArray bytes = AnsiEncode(S);
    // With MaxLen 4 up to five bytes are written, so Buf must hold MaxLen + 1 bytes.
    const qsizetype limit = static_cast<qsizetype>(MaxLen) + 1;
    std::memcpy(Buf, bytes.constData(), static_cast<size_t>(std::min(bytes.size(), limit)));
    if (bytes.size() < limit)
        Buf[bytes.size()] = '\0';
}

int CompareTextLinguistic(const QString& S1, const QString& S2)
{
    UCollator* coll = DefaultCollator();
    // Without a collator the order falls back to Qt's comparison without case; Sign brings its
    // result to -1, 0 or 1 as below.
    if (!coll)
        return Sign(QString::compare(S1, S2, Qt::CaseInsensitive));
    const UCollationResult r = ucol_strcoll(coll, reinterpret_cast<const UChar*>(S1.utf16()),
                                            static_cast<int32_t>(S1.size()),
                                            reinterpret_cast<const UChar*>(S2.utf16()),
                                            static_cast<int32_t>(S2.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

int CompareTextLogical(const QString& S1, const QString& S2)
{
    // i and j advance separately, because number runs of different length can still be equal.
    // "track 2" comes before "track 10": the runs have 1 and 2 digits, and the shorter one is the
    // smaller number.
    qsizetype i = 0, j = 0;
    while (i < S1.size() && j < S2.size()) {
        if (IsAsciiDigit(S1[i]) && IsAsciiDigit(S2[j])) {
            // Compare the runs as numbers: skip leading zeros, then the longer
            // run is the larger number, else the first differing digit decides.
            auto run = [](const QString& s, qsizetype& pos) {
                const qsizetype start = pos;
                while (pos < s.size() && IsAsciiDigit(s[pos]))
                    ++pos;
                qsizetype sig = start;
                // Stops at the last digit, so "000" keeps one zero and equals "0".
                while (sig < pos - 1 && s[sig] == u'0')
                    ++sig;
                return sig;
            };
            const qsizetype a = run(S1, i);
            const qsizetype b = run(S2, j);
            const qsizetype lenA = i - a, lenB = j - b;
            if (lenA != lenB)
                return lenA < lenB ? -1 : 1;
            for (qsizetype k = 0; k < lenA; ++k) {
                if (S1[a + k] != S2[b + k])
                    return S1[a + k] < S2[b + k] ? -1 : 1;
            }
            // Both positions already stand behind their runs. Leading zeros do not count, so "007"
            // and "7" are equal here and the text after them decides.
            continue;
        }
        const char16_t ca = S1[i].toCaseFolded().unicode();
        const char16_t cb = S2[j].toCaseFolded().unicode();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one text is used up here, and the one with something left sorts later. What remains
    // is compared rather than the full lengths, so "a007" and "a7" give 0.
    return Sign((S1.size() - i) - (S2.size() - j));
}

namespace {

// The length of S's first n characters that keeps a surrogate pair whole
// at the cut.
qsizetype DisplayHead(const QString& S, qsizetype n)
{
    // n must not exceed the length of S. A cut that would leave the first half of a pair alone
    // moves one place forward, so the result may be one shorter.
    return n > 0 && S[n - 1].isHighSurrogate() ? n - 1 : n;
}

} // namespace

QString DisplayedStart(const QString& S)
{
    // Cut without an ellipsis, unlike BoundForDisplay.
    return S.size() <= kDisplayChars ? S : S.left(DisplayHead(S, kDisplayChars));
}

bool IsBlankText(const QString& S)
{
    // An empty text counts as blank too, since all_of is true for an empty range.
    return std::all_of(S.cbegin(), S.cend(), [](QChar c) { return c.isSpace(); });
}

QString BoundForDisplay(const QString& S, Qt::TextElideMode Mode)
{
    if (S.size() <= kDisplayChars || Mode == Qt::ElideNone)
        return S;
    const QChar ellipsis(0x2026);
    auto head = [&S](qsizetype n) { return DisplayHead(S, n); };
    // The mirror of head: if the last n characters begin with the second half of a pair, that half
    // is dropped.
    auto tail = [&S](qsizetype n) {
        const qsizetype from = S.size() - n;
        return n > 0 && S[from].isLowSurrogate() ? n - 1 : n;
    };
    switch (Mode) {
    case Qt::ElideLeft: return ellipsis + S.right(tail(kDisplayChars));
    case Qt::ElideMiddle: {
        // The tail takes what the halving leaves over, so an odd kDisplayChars is still used in
        // full. The ellipsis comes on top of that number.
        const qsizetype front = head(kDisplayChars / 2);
        return S.left(front) + ellipsis + S.right(tail(kDisplayChars - kDisplayChars / 2));
    }
    default: return S.left(head(kDisplayChars)) + ellipsis;
    }
}

void DeleteEmptyLines(QStringList& List)
{
    // Runs backwards, so removing a line does not shift those still to be looked at. Tabs and
    // other control characters count as empty, but a no-break space does not, unlike in
    // IsBlankText.
    for (qsizetype i = List.size() - 1; i >= 0; --i) {
        const QString& line = List.at(i);
        if (std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() <= u' '; }))
            List.removeAt(i);
    }
}

void ShuffleStrings(QStringList& List)
{
    // The generator is shared by all callers and changes with each draw, so the lock is held for
    // the whole shuffle.
    static std::mutex lock;
    static std::mt19937 generator{std::random_device{}()};
    std::lock_guard guard(lock);
    // Fisher-Yates: each place, from the last down, swaps with a random one at or before it. The
    // range includes i itself; leaving it out would make some orders impossible.
    for (qsizetype i = List.size() - 1; i >= 1; --i) {
        std::uniform_int_distribution<qsizetype> pick(0, i);
        List.swapItemsAt(i, pick(generator));
    }
}

QString BassErrorText(int Code, bool AppendCode)
{
    // Stays when the code is not in the table.
    QString text = QStringLiteral("No description");
    for (const BassError& e : kBassErrors) {
        if (e.code == Code) {
            text = QString::fromLatin1(e.text);
            break;
        }
    }
    if (AppendCode)
        text += QStringLiteral(" (%1)").arg(Code);
    return text;
}

// ---- Dates, times, durations ----

bool TryParseDateTimeISO(const QString& S, TDateTime& DT)
{
    QDate date;
    QTime time;
    // DT is written only after a successful parse, so the caller's value survives bad input.
    if (S.isEmpty() || !ParseISO(S, date, time))
        return false;
    DT = MakeDateTime(date, time);
    return true;
}

QString FormatDateTimeISO(TDateTime DT)
{
    QDate d;
    QTime t;
    SplitDateTime(DT, d, t);
    // Milliseconds are cut, not rounded: 12:00:59.900 gives "12:00:59".
    return QString::asprintf("%04d-%02d-%02d %02d:%02d:%02d", d.year(), d.month(), d.day(), t.hour(), t.minute(),
                             t.second());
}

QString ISODateTimeToStr(const QString& S)
{
    QDate date;
    QTime time;
    // Text that does not parse gives an empty string; a date without a time is shown with
    // midnight.
    if (!ParseISO(S, date, time))
        return {};
    const QLocale locale;
    return locale.toString(date, QLocale::ShortFormat) + u' ' + locale.toString(time, QLocale::ShortFormat);
}

QString ISODateToMonthDay(const QString& S)
{
    QDate date;
    QTime time;
    if (!ParseISO(S, date, time))
        return {};
    return QLocale().toString(date, QStringLiteral("MMM dd"));
}

QString FormatDurationMS(qint64 MS, const QString& DaySuffix, bool ForceHours)
{
    if (MS < 0)
        return QStringLiteral("error");
    const qint64 d = MS / kMsPerDay;
    // Hours left after the whole days. 90061000 ms is 1 day and 25 - 24 = 1 hour, and with the
    // suffix "d" reads "1d 1:01:01".
    const qint64 h = MS / 3600000 - 24 * d;
    const int m = static_cast<int>(MS / 60000 % 60);
    const int s = static_cast<int>(MS / 1000 % 60);
    if (d > 0)
        return QStringLiteral("%1%2 %3").arg(QString::number(d), DaySuffix,
                                             QString::asprintf("%d:%02d:%02d", static_cast<int>(h), m, s));
    // 65000 ms reads "01:05", or "0:01:05" with ForceHours.
    if (ForceHours || h > 0)
        return QString::asprintf("%d:%02d:%02d", static_cast<int>(h), m, s);
    return QString::asprintf("%02d:%02d", m, s);
}

QString FormatTrackLength(qint64 MS)
{
    // Zero or less has no length to show and gives dashes in place of the digits.
    if (MS <= 0)
        return QStringLiteral("\u2013\u2013:\u2013\u2013");
    const qint64 s = MS / 1000;
    const qint64 m = s / 60;
    const qint64 h = m / 60;
    if (h == 0)
        return QString::asprintf("%02lld:%02lld", m, s % 60);
    // Hours are not split into days: 90000000 ms reads "25:00:00".
    return QString::asprintf("%lld:%02lld:%02lld", h, m % 60, s % 60);
}

QString FormatDurationTenths(qint64 MS)
{
    // Formats the positive value behind a minus sign, so the divisions below see no negative
    // numbers: -1500 gives "-00:01.5".
    if (MS < 0)
        return u'-' + FormatDurationTenths(-MS);
    const qint64 h = MS / 3600000;
    const int m = static_cast<int>(MS / 60000 % 60);
    const int s = static_cast<int>(MS / 1000 % 60);
    // Cut, not rounded, so 1590 ms shows ".5" and no carry into the seconds can arise.
    const int tenths = static_cast<int>(MS % 1000 / 100);
    if (h == 0)
        return QString::asprintf("%02d:%02d.%d", m, s, tenths);
    return QString::asprintf("%lld:%02d:%02d.%d", static_cast<long long>(h), m, s, tenths);
}

QString FormatLocaleDecimal(double Value, int Decimals, const QLocale& Locale)
{
    // Formatted with a plain point and no group separators, then only the point is swapped: 1234.5
    // reads "1234,5" in a German locale. With 0 decimals there is no point to replace.
    QString text = QString::number(Value, 'f', Decimals);
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    if (point >= 0)
        text.replace(point, 1, Locale.decimalPoint());
    return text;
}

QString FormatLocaleDecimal(double Value, int Decimals)
{
    return FormatLocaleDecimal(Value, Decimals, QLocale());
}

qint64 GetTickCountMS()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set. Its starting point is arbitrary,
    // so only differences between two calls mean something.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

double DBToLinear(double dB)
{
    // Amplitude scale, where 20 dB is a factor of ten: 0 gives 1.0 and -20 gives 0.1.
    return std::pow(10.0, dB / 20.0);
}
