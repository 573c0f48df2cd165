#pragma once

// Shared pieces of the tag-library suites: audio fixtures made by ffmpeg once
// per test run, the staged library as the global loader, outside tools.

#include "Common/database/sv_taglibbinding.h"

#include "tests/support/sv_testenv.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace svtest {

struct TToolResult {
    int ExitCode = -1;
    QByteArray Out;
    QByteArray Err;
};

inline TToolResult RunTool(const QString& program, const QStringList& args, int timeoutMs = 60000)
{
    TToolResult r;
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(timeoutMs)) {
        r.Err = "could not start " + program.toUtf8();
        return r;
    }
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.Err = "timed out";
        return r;
    }
    r.ExitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput();
    r.Err = p.readAllStandardError();
    return r;
}

// ffmpeg arguments per extension: one second of a 440 Hz stereo tone.
inline QStringList FixtureCodecArgs(const QString& ext)
{
    static const QMap<QString, QStringList> kArgs = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-id3v2_version", "0", "-write_id3v1", "0"}},
        {"flac", {"-c:a", "flac"}},
        {"ogg", {"-c:a", "libvorbis", "-q:a", "2"}},
        {"opus", {"-c:a", "libopus", "-b:a", "64k"}},
        {"wav", {"-c:a", "pcm_s16le"}},
        {"m4a", {"-c:a", "aac", "-b:a", "96k"}},
        {"wma", {"-c:a", "wmav2", "-b:a", "64k"}},
        {"aiff", {"-c:a", "pcm_s16be"}},
        {"tta", {"-c:a", "tta"}},
        {"wv", {"-c:a", "wavpack"}},
    };
    return kArgs.value(ext);
}

// The path of a generated fixture (shared, never to be modified: copy it),
// or empty when ffmpeg could not make it. mono gives one channel.
inline QString FixtureFile(const QString& ext, bool mono = false)
{
    static QTemporaryDir dir;
    static QMap<QString, QString> made;
    const QString key = ext + (mono ? "-mono" : "");
    if (made.contains(key))
        return made.value(key);
    const QString out = dir.filePath("fixture-" + key + "." + ext);
    const int rate = ext == "opus" ? 48000 : 44100;
    QStringList args = {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        QString("sine=frequency=440:duration=1:sample_rate=%1").arg(rate),
                        "-ac", mono ? "1" : "2", "-map_metadata", "-1", "-fflags", "+bitexact",
                        "-flags:a", "+bitexact"};
    args += FixtureCodecArgs(ext);
    args << out;
    const TToolResult r = RunTool("ffmpeg", args);
    made.insert(key, r.ExitCode == 0 && QFileInfo(out).size() > 0 ? out : QString());
    return made.value(key);
}

// MD5 of the decoded samples (32-bit float), or empty when ffmpeg fails.
inline QByteArray DecodedSamplesMd5(const QString& path)
{
    const TToolResult r = RunTool("ffmpeg", {"-hide_banner", "-v", "error", "-i", path, "-map", "0:a",
                                             "-c:a", "pcm_f32le", "-f", "md5", "-"});
    return r.ExitCode == 0 ? r.Out.trimmed() : QByteArray();
}

inline QString MutagenPython()
{
    static const QString kPython = QStringLiteral("/usr/bin/python3");
    static const bool ok = QFileInfo::exists(kPython) &&
                           RunTool(kPython, {"-c", "import mutagen"}).ExitCode == 0;
    return ok ? kPython : QString();
}

inline QByteArray Md5Hex(const QByteArray& b)
{
    return QCryptographicHash::hash(b, QCryptographicHash::Md5).toHex();
}

// Picture-like bytes: a real signature, then bytes of every value (zero
// included) and an odd length.
inline QByteArray FakeJpeg(int n = 5001)
{
    QByteArray b("\xFF\xD8\xFF\xE0", 4);
    for (int i = 0; b.size() < n; ++i)
        b.append(static_cast<char>((i * 37 + 11) & 0xFF));
    return b;
}

inline QByteArray FakePng(int n = 2048)
{
    QByteArray b("\x89PNG\r\n\x1A\n", 8);
    for (int i = 0; b.size() < n; ++i)
        b.append(static_cast<char>((i * 13 + 5) & 0xFF));
    return b;
}

// A 2 MiB tmpfs mounted on a folder for the object's lifetime, to fill up.
// Mounting needs root: Dir() is empty otherwise, and Why() says why.
class TSmallDisk {
public:
    explicit TSmallDisk(const QString& dir)
    {
        if (::geteuid() != 0) {
            FWhy = "mounting a small tmpfs needs root";
            return;
        }
        QDir().mkpath(dir);
        if (::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=2m") != 0) {
            FWhy = std::string("mount of a tmpfs failed: ") + std::strerror(errno);
            return;
        }
        FDir = dir;
    }
    ~TSmallDisk()
    {
        if (!FDir.isEmpty())
            ::umount2(QFile::encodeName(FDir).constData(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    const QString& Dir() const { return FDir; }
    const std::string& Why() const { return FWhy; }

    // Writes the file "filler" until fewer than leave bytes are free.
    void FillUp(qint64 leave) const
    {
        const QByteArray filler = QFile::encodeName(FDir + "/filler");
        const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        const QByteArray block(4096, 'f');
        struct statvfs vs {};
        while (::statvfs(QFile::encodeName(FDir).constData(), &vs) == 0 &&
               qint64(vs.f_bavail) * qint64(vs.f_frsize) > leave)
            if (::write(fd, block.constData(), size_t(block.size())) <= 0)
                break;
        ::close(fd);
    }
    void Empty() const { QFile::remove(FDir + "/filler"); }

private:
    QString FDir;
    std::string FWhy;
};

// A temporary folder with the staged library as the global loader and "; "
// between artists.
class TagLibFileTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        auto loader = std::make_unique<TTagLibLoader>(QStringLiteral(SONVERO_STAGE_DIR));
        ASSERT_TRUE(loader->LoadError().isEmpty()) << loader->LoadError().toStdString();
        SetTagLoader(std::move(loader));
        SetMultipleArtistSeparator(QStringLiteral("; "));
    }

    void TearDown() override
    {
        FreeTagLoader();
        SetMultipleArtistSeparator(QString());
        TempDirTest::TearDown();
    }

    // A private copy of the fixture, or empty (the caller skips).
    QString CopyFixture(const QString& ext, const QString& name = QString(), bool mono = false)
    {
        const QString src = FixtureFile(ext, mono);
        if (src.isEmpty())
            return QString();
        const QString dst = Path((name.isEmpty() ? QStringLiteral("track") : name) + "." + ext);
        QFile::remove(dst);
        if (!QFile::copy(src, dst))
            return QString();
        QFile::setPermissions(dst, QFile::permissions(dst) | QFile::WriteOwner);
        return dst;
    }
};

} // namespace svtest
