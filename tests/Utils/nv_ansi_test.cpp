/*
 * Checks the conversion between QString and the bytes of a Windows code page that can be chosen at
 * run time. The choice made by SetAnsiCodePage() holds for all threads, and AnsiEncode() and
 * AnsiDecode() follow it on their next call. As it outlives a test, the fixture puts the default
 * back after each one.
 */
#include "Utils/nv_ansi.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace {

class AnsiCodec : public ::testing::Test {
protected:
    void TearDown() override { SetAnsiCodePage(kDefaultAnsiCodePage); }
};

TEST_F(AnsiCodec, EncodesAndDecodesInTheSelectedCodePage)
{
    const struct {
        int codePage;
        const char* text; // UTF-8
        QByteArray bytes;
    } cases[] = {
        {1252, "caf\xC3\xA9 \xE2\x82\xAC 5", QByteArray("caf\xE9 \x80 5")},
        {1252, "Gr\xC3\xBC\xC3\x9F" "e", QByteArray("Gr\xFC\xDF" "e")},
        {1251, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", QByteArray("\xCF\xF0\xE8\xE2\xE5\xF2")},
        {1250, "\xC5\x82\xC3\xB3\xC5\xBC" "ko", QByteArray("\xB3\xF3\xBF" "ko")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SetAnsiCodePage(c.codePage)) << c.codePage;
        EXPECT_EQ(AnsiCodePage(), c.codePage);
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(AnsiEncode(text), c.bytes) << c.codePage << " " << c.text;
        EXPECT_EQ(AnsiDecode(c.bytes), text) << c.codePage << " " << c.text;
    }
}

TEST_F(AnsiCodec, UnmappableCharactersBecomeQuestionMarks)
{
    // The character takes three bytes in UTF-8 but gives one question mark: the replacement goes
    // by character, not by byte.
    EXPECT_EQ(AnsiEncode(QString::fromUtf8("a\xE6\x97\xA5" "b")), QByteArray("a?b"));
    ASSERT_TRUE(SetAnsiCodePage(1251));
    EXPECT_EQ(AnsiEncode(QString::fromUtf8("\xC3\xA9t\xC3\xA9")), QByteArray("?t?"));
    // 0xD2 has no character in windows-1253.
    ASSERT_TRUE(SetAnsiCodePage(1253));
    EXPECT_EQ(AnsiDecode(QByteArray("x\xD2y")), QStringLiteral("x?y"));
}

TEST_F(AnsiCodec, UnknownCodePageKeepsTheCurrentOne)
{
    ASSERT_TRUE(SetAnsiCodePage(1251));
    EXPECT_FALSE(SetAnsiCodePage(98765));
    EXPECT_EQ(AnsiCodePage(), 1251);
    // 0 stands for the default page, so this succeeds and moves from 1251 back to 1252.
    EXPECT_TRUE(SetAnsiCodePage(0));
    EXPECT_EQ(AnsiCodePage(), 1252);
}

TEST_F(AnsiCodec, AWorkerThreadFollowsACodePageChange)
{
    const QString text = QString::fromUtf8("\xD0\x96");  // Cyrillic Zhe
    std::promise<void> changed;
    QByteArray before, after;
    // The worker converts once under 1252 (keeping its converter), then
    // again after the change made by this thread.
    std::promise<void> firstDone;
    // The two promises fix the order: first conversion, change of page, second conversion. The
    // worker alone writes before and after, and they are read after join(), so they need no lock.
    std::thread worker([&] {
        before = AnsiEncode(text);
        firstDone.set_value();
        changed.get_future().wait();
        after = AnsiEncode(text);
    });
    firstDone.get_future().wait();
    EXPECT_TRUE(SetAnsiCodePage(1251));
    changed.set_value();
    worker.join();
    EXPECT_EQ(before, QByteArray("?"));
    EXPECT_EQ(after, QByteArray("\xC6"));
}

TEST_F(AnsiCodec, EmptyAndNullInputs)
{
    EXPECT_TRUE(AnsiEncode(QString()).isEmpty());
    EXPECT_TRUE(AnsiDecode(QByteArray()).isEmpty());
    // A null pointer gives an empty result even with a length of 5; the length must not lead to a
    // read.
    EXPECT_TRUE(AnsiDecode(nullptr, 5).isEmpty());
}

} // namespace
