#include "spotrela/core/ad_env.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Exports of a given seed must not change with the generator's inner form:
// the playlists written before are compared with those written now. The
// reference is std::mt19937 drawn as the program has always drawn it.
TEST(AdRandomDraws, AreThoseOfTheStandardMersenneTwister)
{
    for (quint32 seed : {0u, 1u, 7u, 5489u, 0xffffffffu}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        TMTAdRandom r(seed);
        std::mt19937 ref(seed);
        // Past three refills of the 624-word state, with ranges of one, of
        // a block, of a power of two and of the largest int.
        const int ranges[] = {1, 3, 670, 1 << 30, 0x7fffffff};
        for (int i = 0; i < 2400; ++i) {
            if (i % 7 == 6) {
                const quint32 a = quint32(ref()) >> 5;
                const quint32 b = quint32(ref()) >> 6;
                const double want = (double(a) * 67108864.0 + double(b)) / 9007199254740992.0;
                ASSERT_EQ(r.RandomDouble(), want) << "draw " << i;
            } else {
                const int range = ranges[i % 5];
                ASSERT_EQ(r.Random(range), std::uniform_int_distribution<int>(0, range - 1)(ref))
                    << "draw " << i << ", range " << range;
            }
        }
        EXPECT_EQ(r.Random(0), 0);
        EXPECT_EQ(r.Random(-5), 0);
    }
}

} // namespace
