// Every input the fuzzers found (tests/fixtures/fuzz/<target>/) and every
// seed of their corpora (tests/fuzz/corpus/<target>/) goes through its
// target again: none may crash, hang or break a check.

#include "tests/fuzz/sv_fuzztargets.h"

#include "tests/support/sv_testenv.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class FuzzRegressionTest : public ::testing::TestWithParam<svfuzz::TFuzzTarget> {};

TEST_P(FuzzRegressionTest, FoundInputsAndSeedsRunClean)
{
    const svfuzz::TFuzzTarget target = GetParam();
    int inputs = 0;
    for (const char* root : {SV_FUZZ_FIXTURES, SV_FUZZ_CORPUS}) {
        const QDir dir(QDir(QString::fromUtf8(root)).filePath(QString::fromLatin1(target.Name)));
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
            SCOPED_TRACE(file.filePath().toStdString());
            const QByteArray bytes = svtest::ReadFileBytes(file.filePath());
            target.Run(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
            ++inputs;
        }
    }
    if (inputs == 0)
        GTEST_SKIP() << "no inputs for " << target.Name;
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressionTest, ::testing::ValuesIn(svfuzz::Targets()),
                         [](const ::testing::TestParamInfo<svfuzz::TFuzzTarget>& info) {
                             return std::string(info.param.Name);
                         });

} // namespace
