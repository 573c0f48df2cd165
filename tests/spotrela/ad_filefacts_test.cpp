#include "spotrela/core/ad_filefacts.h"
#include "tests/spotrela/ad_testenv.h"

#include <gtest/gtest.h>

namespace {

using AdFileFacts = adtest::AdTest;

// Nothing is looked at on the asking thread: the first question is answered
// "not yet", the worker's answers come in one signal, a repeated question is
// answered from memory without a signal, and a file that went is noticed
// when the answers are renewed.
TEST_F(AdFileFacts, AnswersComeFromTheWorkerAndFollowTheFiles)
{
    const QString wav = Wav(QStringLiteral("a.wav"), 1500);
    const QString folder = Path(QStringLiteral("audio"));
    TAdFileFacts facts;
    int answered = 0;
    QObject::connect(&facts, &TAdFileFacts::Known, [&] { ++answered; });

    EXPECT_EQ(facts.IsFile(wav), std::nullopt);
    EXPECT_EQ(facts.Duration(wav), std::nullopt);
    EXPECT_EQ(facts.IsFile(folder), std::nullopt);
    facts.WaitIdle();
    EXPECT_EQ(answered, 1);
    EXPECT_EQ(facts.IsFile(wav), true);
    EXPECT_EQ(facts.IsFile(folder), false);
    ASSERT_TRUE(facts.Duration(wav).has_value());
    EXPECT_NEAR(double(*facts.Duration(wav)), 1500.0, 30.0);

    facts.Duration(wav, true);
    facts.WaitIdle();
    EXPECT_EQ(answered, 1);

    ASSERT_TRUE(QFile::remove(wav));
    facts.Revalidate();
    facts.WaitIdle();
    EXPECT_EQ(answered, 2);
    EXPECT_EQ(facts.IsFile(wav), false);
    EXPECT_EQ(facts.Duration(wav), 0);
}

} // namespace
