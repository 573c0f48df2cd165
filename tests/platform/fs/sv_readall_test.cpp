#include "platform/fs/sv_readall.h"

#include "tests/support/sv_testenv.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using ReadAllTest = svtest::TempDirTest;

// Up to the limit the whole file comes back; beyond it one byte more, so
// the caller sees that the file is too large.
TEST_F(ReadAllTest, ReadsWholeFilesAndStopsOneByteBeyondTheLimit)
{
    const qint64 limit = 200 * 1024;
    for (qint64 size : {qint64(0), qint64(1), limit - 1, limit, limit + 1, 3 * limit}) {
        QByteArray content(qsizetype(size), '\0');
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7);
        const QString file = Path("f.bin");
        svtest::WriteFileBytes(file, content);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        bool ok = false;
        const QByteArray got = ReadAtMost(f, limit, &ok);
        EXPECT_TRUE(ok) << size;
        EXPECT_EQ(got, content.left(qsizetype(limit + 1))) << size;
    }
    // A device that cannot be read reports it.
    QBuffer closed;
    bool ok = true;
    EXPECT_TRUE(ReadAtMost(closed, 10, &ok).isEmpty());
    EXPECT_FALSE(ok);
}

} // namespace
