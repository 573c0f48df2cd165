/*
 * Runs QtFileFilter over a table of strings in which names and patterns alternate between bars:
 * patterns come out in brackets with spaces between them, pairs are joined by two semicolons, and
 * empty input stays empty.
 */
#include "Utils/controls/nv_filedialogs.h"

#include <gtest/gtest.h>

namespace {

TEST(QtFileFilterTest, PairsOfNameAndPatternsBecomeQtsFilterForm)
{
    const struct {
        const char* Filter;
        const char* Expected;
    } cases[] = {
        {"M3U Playlist|*.m3u;*.m3u8", "M3U Playlist (*.m3u *.m3u8)"},
        {"Audio|*.mp3;*.wav|All files|*.*", "Audio (*.mp3 *.wav);;All files (*.*)"},
        // A name without its patterns is no filter.
        {"Audio|*.mp3|Broken", "Audio (*.mp3)"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QtFileFilter(QString::fromUtf8(c.Filter)), QString::fromUtf8(c.Expected)) << c.Filter;
}

} // namespace
