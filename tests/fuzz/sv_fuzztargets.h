#pragma once

// The fuzz targets: each takes any bytes and must neither crash nor break
// one of its own round-trip checks (a failed check aborts). The libFuzzer
// programs (fuzz_main.cpp, "./sonvero fuzz") and the regression suite
// (sv_fuzzregress_test.cpp, which replays tests/fixtures/fuzz/<target>/)
// call the same functions.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace svfuzz {

using TFuzzFunction = void (*)(const uint8_t* data, size_t size);

struct TFuzzTarget {
    const char* Name;
    TFuzzFunction Run;
};

// settings_text, settings_binary, ini, m3u, winframe, stream_meta, podcast,
// playlist_state, ape_tag, tail_record, publish_record, pls, midi.
const std::vector<TFuzzTarget>& Targets();
// Null for an unknown name.
TFuzzFunction FindTarget(const char* name);

} // namespace svfuzz
