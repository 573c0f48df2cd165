// One decode pass feeding several analyses: what each consumer sees, and
// how a pass ends.

#include "Common/audio/sv_decodepass.h"
#include "tests/platform/audiolib/sv_audiofixtures.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace svaudio;

namespace {

// The first index where A and B differ; -1 when they are equal.
qint64 FirstDifference(const std::vector<float>& A, const std::vector<float>& B)
{
    for (size_t i = 0; i < std::min(A.size(), B.size()); ++i)
        if (A[i] != B[i])
            return qint64(i);
    return A.size() == B.size() ? -1 : qint64(std::min(A.size(), B.size()));
}

// Keeps what it is fed, checks that the blocks follow each other, and asks
// for no more once it holds Wanted floats (-1: all).
class TRecorder : public TAnalysisConsumer {
public:
    explicit TRecorder(qint64 Wanted = -1) : FWanted(Wanted) {}
    bool Feed(const float* Samples, qint64 Count, qint64 Pos) override
    {
        EXPECT_EQ(Finished, 0) << "fed after Finish";
        if (NextPos >= 0) {
            EXPECT_EQ(Pos, NextPos) << "a gap or an overlap between blocks";
        }
        NextPos = Pos + Count * qint64(sizeof(float));
        if (FirstPos < 0)
            FirstPos = Pos;
        Fed.insert(Fed.end(), Samples, Samples + Count);
        ++Blocks;
        return FWanted < 0 || qint64(Fed.size()) < FWanted;
    }
    void Finish() override { ++Finished; }

    std::vector<float> Fed;
    qint64 FirstPos = -1;
    qint64 NextPos = -1;
    int Blocks = 0;
    int Finished = 0;

private:
    qint64 FWanted;
};

class DecodePassTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Dir = new QTemporaryDir;
        // Float samples: what the decoder gives is what the file holds.
        Tone = Dir->path() + "/tone.wav";
        svtest::RunTool("sox", {"-D", "-n", "-r", "44100", "-c", "2", "-b", "32", "-e", "floating-point", Tone,
                                "synth", "1", "sine", "440", "gain", "-6", "pad", "0.5", "0.7"});
        Reference = new std::vector<float>(svtest::FfmpegF32(Tone));
    }
    static void TearDownTestSuite()
    {
        delete Reference;
        delete Dir;
    }
    void SetUp() override { svtest::InitNoSound(); }

    static inline QTemporaryDir* Dir = nullptr;
    static inline QString Tone;
    // ffmpeg's own decode of Tone: 2.2 s of 44.1 kHz stereo.
    static inline std::vector<float>* Reference = nullptr;
    // Whole stereo frames, and not a divisor of the length.
    static constexpr quint32 Block = 1000 * 8;
};

TEST_F(DecodePassTest, EveryConsumerGetsEachSampleOfItsRangeOnceAndInOrder)
{
    const qint64 frames = qint64(Reference->size()) / 2;
    ASSERT_GT(frames, 90000);
    const struct {
        const char* Name;
        qint64 FromFrame, ToFrame; // -1: the end
    } ranges[] = {
        {"the whole stream", 0, -1},
        {"a part inside", 12345, 54321},
        {"from inside to past the end", frames - 777, frames + 5000},
    };
    for (const auto& r : ranges) {
        SCOPED_TRACE(r.Name);
        TDecodeStream stream(Tone);
        ASSERT_TRUE(stream.IsOpen());
        EXPECT_EQ(stream.Chans(), 2u);
        EXPECT_EQ(stream.Length(), frames * 8);
        // One that wants everything, one that has had enough after two
        // blocks and one that wants nothing after its first.
        TRecorder all, some(2 * Block / 4), one(1);
        const TPassResult pass = RunDecodePass(stream.Handle(), {&all, nullptr, &some, &one},
                                               {.From = r.FromFrame * 8,
                                                .To = r.ToFrame < 0 ? -1 : r.ToFrame * 8,
                                                .BlockBytes = Block});
        EXPECT_EQ(pass.End, TPassEnd::Complete);
        const qint64 to = r.ToFrame < 0 ? frames : std::min(r.ToFrame, frames);
        const std::vector<float> want(Reference->begin() + r.FromFrame * 2, Reference->begin() + to * 2);
        EXPECT_EQ(pass.Decoded, qint64(want.size()) * 4);
        EXPECT_EQ(all.FirstPos, r.FromFrame * 8);
        EXPECT_EQ(FirstDifference(all.Fed, want), -1);
        EXPECT_EQ(some.Blocks, std::min(2, all.Blocks));
        EXPECT_EQ(one.Blocks, 1);
        for (const TRecorder* c : {&all, &some, &one})
            EXPECT_EQ(c->Finished, 1);
    }
}

TEST_F(DecodePassTest, ThePassEndsWhenNoConsumerAsksForMoreAndAppliesItsGain)
{
    TDecodeStream stream(Tone);
    TRecorder first(1), second(Block / 4 + 1);
    const TPassResult pass = RunDecodePass(stream.Handle(), {&first, &second}, {.BlockBytes = Block, .Gain = 0.5f});
    EXPECT_EQ(pass.End, TPassEnd::Complete);
    // The second consumer needed two blocks; nothing more was decoded.
    EXPECT_EQ(pass.Decoded, 2 * qint64(Block));
    std::vector<float> half(Reference->begin(), Reference->begin() + 2 * Block / 4);
    for (float& v : half)
        v *= 0.5f;
    EXPECT_EQ(FirstDifference(second.Fed, half), -1);
}

TEST_F(DecodePassTest, StopsAndFailuresAreReportedAndStillFinishTheConsumers)
{
    {
        TDecodeStream stream(Tone);
        int asked = 0;
        TRecorder c;
        const TPassResult pass =
            RunDecodePass(stream.Handle(), {&c}, {.BlockBytes = Block, .Abort = [&] { return ++asked == 3; }});
        EXPECT_EQ(pass.End, TPassEnd::Aborted);
        // Asked before each read: two blocks were read before the stop.
        EXPECT_EQ(c.Blocks, 2);
        EXPECT_EQ(pass.Decoded, 2 * qint64(Block));
        EXPECT_EQ(c.Finished, 1);
    }
    {
        TDecodeStream stream(Tone);
        TRecorder c;
        const TPassResult pass = RunDecodePass(stream.Handle(), {&c}, {.From = stream.Length() + 8000});
        EXPECT_EQ(pass.End, TPassEnd::SeekFailed);
        EXPECT_EQ(pass.Error, ERROR_POSITION);
        EXPECT_EQ(c.Blocks, 0);
        EXPECT_EQ(c.Finished, 1);
    }
    {
        // A stream that was freed under the pass: its first read fails.
        const THandle h = StreamCreateFile(Tone, 0, 0, STREAM_DECODE | SAMPLE_FLOAT);
        ASSERT_TRUE(StreamFree(h));
        TRecorder c;
        const TPassResult pass = RunDecodePass(h, {&c});
        EXPECT_EQ(pass.End, TPassEnd::ReadFailed);
        EXPECT_NE(pass.Error, 0);
        EXPECT_EQ(c.Finished, 1);
    }
    EXPECT_FALSE(TDecodeStream(Dir->path() + "/missing.wav").IsOpen());
}

} // namespace
