// The remote export's archive beyond the classic zip limits, for real: a
// sparse audio file of 4.5 GiB (no disk space for its holes), stored between
// small deflated entries, then read back by libzip with its consistency
// checks and every entry's CRC. Prints the times and the archive's size.
// Needs the archive's size in free space in the folder given (default /tmp);
// run by hand, not by "./sonvero bench".
//
//   ad_zip64_run [folder] [size in MiB, default 4608]

#include "spotrela/core/ad_zip.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <zip.h>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir(args.value(1, QStringLiteral("/tmp")) + QStringLiteral("/ad_zip64_XXXXXX"));
    const qint64 size = args.value(2, QStringLiteral("4608")).toLongLong() * 1024 * 1024;
    const QString audio = dir.filePath(QStringLiteral("big.wav"));
    {
        QFile f(audio);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(size) || !f.seek(size - 4) || f.write("tail", 4) != 4) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(audio));
            return 1;
        }
    }
    const QString archive = dir.filePath(QStringLiteral("out.zip"));
    QElapsedTimer t;
    t.start();
    {
        QFile out(archive);
        QFile in(audio);
        if (!out.open(QIODevice::ReadWrite) || !in.open(QIODevice::ReadOnly))
            return 1;
        TZipWriter zip(&out);
        zip.AddDeflated(QStringLiteral("Events.sdl"), QByteArray("[event0]\r\nFileName=/w/a.m3u8\r\n"));
        zip.AddStored(QStringLiteral("big.wav"), &in);
        zip.AddDeflated(QStringLiteral("a.m3u8"), QByteArray("#EXTM3U\r\n/a/big.wav\r\n"));
        zip.Finish();
    }
    const qint64 written = t.elapsed();
    const qint64 archiveSize = QFile(archive).size();

    t.restart();
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(archive).constData(), ZIP_CHECKCONS | ZIP_RDONLY, &err);
    if (!z) {
        std::fprintf(stderr, "libzip cannot open the archive (%d)\n", err);
        return 1;
    }
    bool ok = zip_get_num_entries(z, 0) == 3;
    QByteArray buffer(TZipWriter::CopyBufferSize, '\0');
    for (zip_int64_t i = 0; ok && i < 3; ++i) {
        zip_stat_t st;
        zip_stat_index(z, zip_uint64_t(i), 0, &st);
        zip_file_t* f = zip_fopen_index(z, zip_uint64_t(i), 0);
        quint64 total = 0;
        zip_int64_t n = 0;
        while (f && (n = zip_fread(f, buffer.data(), zip_uint64_t(buffer.size()))) > 0)
            total += quint64(n);
        ok = f && n == 0 && total == st.size; // libzip checks the CRC at the end
        std::printf("%-12s %llu bytes %s\n", zip_get_name(z, zip_uint64_t(i), 0),
                    static_cast<unsigned long long>(total), ok ? "ok" : "FAILED");
        if (f)
            zip_fclose(f);
    }
    zip_close(z);
    std::printf("archive %lld bytes, written in %lld ms (%.0f MiB/s), read back in %lld ms: %s\n",
                static_cast<long long>(archiveSize), static_cast<long long>(written),
                double(size) / 1048576.0 / (double(qMax<qint64>(written, 1)) / 1000.0),
                static_cast<long long>(t.elapsed()), ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
