/*
 * Queues twenty contents for each of two paths and checks that after Flush the last one stands in
 * the file and in its .bak, then that a write which cannot succeed ends in a message box.
 */
#include "spotrela/forms/ad_settingswriter.h"
#include "tests/spotrela/forms/ad_formsenv.h"

#include <gtest/gtest.h>

namespace {

class AdSettingsWriter : public adformstest::AdWindowTest {};

TEST_F(AdSettingsWriter, WritesInOrderAndFlushWaitsForTheLast)
{
    const QString a = Path(QStringLiteral("a.ini"));
    const QString b = Path(QStringLiteral("b.ini"));
    TSettingsWriter w;
    for (int i = 0; i < 20; ++i) {
        w.Queue(a, "a " + QByteArray::number(i));
        w.Queue(b, "b " + QByteArray::number(i));
    }
    w.Flush();
    EXPECT_FALSE(w.Pending());
    EXPECT_EQ(svtest::ReadFileBytes(a), QByteArray("a 19"));
    EXPECT_EQ(svtest::ReadFileBytes(b), QByteArray("b 19"));
    EXPECT_EQ(svtest::ReadFileBytes(a + QStringLiteral(".bak")), QByteArray("a 19"));

    // A folder that cannot take the file: the box says so, nothing hangs.
    w.Queue(Path(QStringLiteral("missing/x.ini")), "x");
    w.Flush();
    // The box is awaited while events are pumped, so it need not be there yet when Flush returns.
    EXPECT_TRUE(svtest::PumpEventsUntil([&] {
        for (const auto& box : Sink.Boxes)
            if (box.Text.startsWith(QStringLiteral("Error saving: Cannot create file")))
                return true;
        return false;
    }));
}

} // namespace
