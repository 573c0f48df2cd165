/*
 * Checks a queue of fixed size that drops its oldest entries, and a Mersenne Twister generator
 * against known outputs. The queue needs SetSize() before the first Add(), and index 0 is its
 * oldest entry. The generator keeps its state in a struct of the caller, which MTSeed() has to
 * fill before numbers are drawn.
 */
#include "Utils/nv_mt.h"
#include "Utils/nv_queue.h"

#include <gtest/gtest.h>

namespace {

TEST(NvQueueTest, KeepsTheNewestEntries)
{
    TNvQueue<int> q;
    q.SetSize(3);
    EXPECT_EQ(q.Count(), 0);
    // Four values go into three places: 1 drops out and index 0 moves on to 2.
    for (int v : {1, 2, 3, 4})
        q.Add(v);
    ASSERT_EQ(q.Count(), 3);
    EXPECT_EQ(q.Item(0), 2);
    EXPECT_EQ(q.Item(1), 3);
    EXPECT_EQ(q.Item(2), 4);
    q.SetItem(0, 20);
    EXPECT_EQ(q.Item(0), 20);
}

TEST(NvQueueTest, SetSizeDiscardsOnlyOnChange)
{
    TNvQueue<int> q;
    q.SetSize(60);
    q.Add(5);
    // Setting the same size again keeps the entries; a different size empties the queue, even if
    // they would fit.
    q.SetSize(60);
    EXPECT_EQ(q.Count(), 1);
    q.SetSize(10);
    EXPECT_EQ(q.Count(), 0);
}

TEST(NvQueueTest, Errors)
{
    TNvQueue<int> unsized;
    try {
        unsized.Add(1);
        FAIL() << "Add on a queue without size";
    } catch (const EQueueError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Queue size is zero."));
    }

    TNvQueue<int> q;
    q.SetSize(4);
    q.Add(1);
    q.Add(2);
    // Past Count() is an error, not a wrap onto an empty or older slot.
    EXPECT_THROW(q.Item(2), EQueueError);
    EXPECT_THROW(q.Item(-1), EQueueError);
    try {
        q.Item(5);
        FAIL();
    } catch (const EQueueError& e) {
        // The 5 is the index asked for and the 4 is the size set above, not the Count() of 2.
        EXPECT_EQ(e.Message(), QStringLiteral("Index out of range (1 5/0/4)"));
    }
}

TEST(MersenneTwisterTest, ReferenceOutputs)
{
    TMTState s;
    MTSeed(s, 5489);
    // First outputs of the reference MT19937 for seed 5489.
    const uint32_t expected[] = {3499211612u, 581869302u, 3890346734u, 3586334585u, 545404204u};
    for (uint32_t e : expected)
        EXPECT_EQ(MTNext(s), e);
    // The state also keeps the number drawn last.
    EXPECT_EQ(s.last, expected[4]);

    // The 10000th output of std::mt19937 with the default seed.
    MTSeed(s, 5489);
    uint32_t v = 0;
    // Goes far past the 624 words of state, so the step that renews them is checked many times
    // over.
    for (int i = 0; i < 10000; ++i)
        v = MTNext(s);
    EXPECT_EQ(v, 4123659995u);
}

TEST(MersenneTwisterTest, RandomDoubleStaysBelowOne)
{
    TMTState s;
    MTSeed(s, 1);
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    for (int i = 0; i < 100000; ++i) {
        const double d = MTRandomDouble(s);
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
    }
}

} // namespace
