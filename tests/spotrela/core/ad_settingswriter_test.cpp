/*
 * Drives the settings writer with real files in the test's temporary folder: texts are queued per
 * file, Flush waits for them, and the results are read back from disk. Failures reach the test
 * through a callback that counts them and through TakeFailures, which hands out each failed file's
 * message. A fake message box sink is in place throughout, so a box would be recorded.
 */
#include "spotrela/core/ad_settingswriter.h"
#include "tests/spotrela/core/ad_testenv.h"
#include "tests/support/sv_boxsink.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <atomic>

namespace {

class AdSettingsWriter : public adtest::AdTest {
protected:
    void SetUp() override
    {
        AdTest::SetUp();
        FPrevious = SetMessageBoxSink(&Sink);
    }

    void TearDown() override
    {
        SetMessageBoxSink(FPrevious);
        AdTest::TearDown();
    }

    svtest::TFakeMessageBoxSink Sink;

private:
    TMessageBoxSink* FPrevious = nullptr;
};

TEST_F(AdSettingsWriter, WritesInOrderAndFlushWaitsForTheLast)
{
    const QString a = Path(QStringLiteral("a.ini"));
    const QString b = Path(QStringLiteral("b.ini"));
    // Atomic, so the count stays right whichever thread the writer calls back on.
    std::atomic<int> failures{0};
    TSettingsWriter w([&] { ++failures; });
    for (int i = 0; i < 20; ++i) {
        w.Queue(a, "a " + QByteArray::number(i));
        w.Queue(b, "b " + QByteArray::number(i));
    }
    w.Flush();
    EXPECT_FALSE(w.Pending());
    // The loop's last texts carry 19; the backup holds that same text, not the one before it.
    EXPECT_EQ(svtest::ReadFileBytes(a), QByteArray("a 19"));
    EXPECT_EQ(svtest::ReadFileBytes(b), QByteArray("b 19"));
    EXPECT_EQ(svtest::ReadFileBytes(a + QStringLiteral(".bak")), QByteArray("a 19"));

    EXPECT_EQ(failures, 0);
    EXPECT_TRUE(w.TakeFailures().isEmpty());

    // A folder that cannot take the file: nothing hangs, the writer says so
    // and keeps the box's text for its owner, who collects it once.
    const QString x = Path(QStringLiteral("missing/x.ini"));
    w.Queue(x, "x");
    w.Flush();
    EXPECT_EQ(failures, 1);
    const QHash<QString, QString> failed = w.TakeFailures();
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.value(x).startsWith(QStringLiteral("Error saving: Cannot create file \"") + x))
        << failed.value(x).toStdString();
    EXPECT_TRUE(w.TakeFailures().isEmpty());
    QCoreApplication::processEvents();
    EXPECT_TRUE(Sink.Boxes.isEmpty()) << "the writer shows no box of its own";

    // A later write of that file that succeeds clears its failure.
    w.Queue(x, "x");
    // This write fails again because the folder is still missing, which leaves a failure for the
    // next write to clear.
    w.Flush();
    QDir().mkpath(Path(QStringLiteral("missing")));
    w.Queue(x, "y");
    w.Flush();
    EXPECT_TRUE(w.TakeFailures().isEmpty());
    EXPECT_EQ(svtest::ReadFileBytes(x), QByteArray("y"));
}

} // namespace
