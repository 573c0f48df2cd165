#include "spotrela/core/ad_filefacts.h"
#include "tests/spotrela/core/ad_testenv.h"

#include <gtest/gtest.h>

#include <memory>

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

// A check stuck on a share that does not answer never holds up the program's
// end: the facts go at once, and their worker, left behind, finishes the
// check whenever the share answers, touching nothing that went.
TEST_F(AdFileFacts, GoingNeverWaitsForACheckStuckOnAShare)
{
    const QString wav = Wav(QStringLiteral("a.wav"), 500);
    // A destructor that waits for its worker returns only once the share
    // answers by itself.
    adtest::TStalledShare share(10000);
    auto facts = std::make_unique<TAdFileFacts>();
    EXPECT_EQ(facts->Duration(wav), std::nullopt);
    ASSERT_TRUE(share.AwaitStuckMeasurement());
    facts.reset();
    EXPECT_FALSE(share.Answered());
}

} // namespace
