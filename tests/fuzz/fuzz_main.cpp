// One libFuzzer program per target; SV_FUZZ_TARGET names it.

#include "tests/fuzz/sv_fuzztargets.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

namespace {
svfuzz::TFuzzFunction gTarget = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Static, so that the application object outlives this call and exists while inputs run.
    static QCoreApplication app(*argc, *argv);
    gTarget = svfuzz::FindTarget(SV_FUZZ_TARGET);
    // LLVMFuzzerTestOneInput calls gTarget without a null test, so an unknown name must end the
    // program here.
    if (!gTarget) {
        std::fprintf(stderr, "unknown fuzz target %s\n", SV_FUZZ_TARGET);
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gTarget(data, size);
    return 0;
}
