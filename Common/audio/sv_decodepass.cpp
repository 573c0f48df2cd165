/*
 * Opens a file as a stream of floats and drives it through a set of consumers in one loop.
 * RunDecodePass moves to the start, then for each block checks for an abort and the end of the
 * range, reads, applies the gain and feeds whoever still asks. A consumer that answers false gets
 * no more blocks, and the loop ends early when none is left. Both ways out finish the consumers
 * before the result is returned.
 */
#include "Common/audio/sv_decodepass.h"

#include <algorithm>
#include <vector>

using namespace svaudio;

TDecodeStream::TDecodeStream(const QString& FN, quint32 ExtraFlags)
    : TDecodeStream(StreamCreateFile(FN, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | UNICODE_NAME | ExtraFlags))
{
}

TDecodeStream::TDecodeStream(THandle Handle) : FHandle(Handle)
{
    // A failed query puts the info back to its defaults; the handle is kept, so the destructor
    // still frees the stream.
    if (FHandle && !ChannelGetInfo(FHandle, FInfo))
        FInfo = TChannelInfo();
}

TDecodeStream::~TDecodeStream()
{
    if (FHandle)
        StreamFree(FHandle);
}

qint64 TDecodeStream::Length() const
{
    return FHandle ? ChannelGetLength(FHandle, POS_BYTE) : -1;
}

bool TAnalysisConsumer::FeedSilence(qint64 Bytes, qint64 Pos)
{
    static const std::vector<float> zeros(16384, 0.0f);
    const qint64 block = qint64(zeros.size() * sizeof(float));
    // Cuts the stretch into blocks of 65536 bytes. 100000 bytes become 16384 zeros at Pos and 8616
    // at Pos + 65536; a false from Feed ends it early.
    for (qint64 done = 0; done < Bytes; done += block)
        if (!Feed(zeros.data(), std::min(block, Bytes - done) / qint64(sizeof(float)), Pos + done))
            return false;
    return true;
}

TPassResult RunDecodePass(THandle H, std::span<TAnalysisConsumer* const> Consumers, const TDecodePassOptions& Options)
{
    TPassResult result;
    std::vector<TAnalysisConsumer*> asking;
    for (TAnalysisConsumer* c : Consumers)
        if (c)
            asking.push_back(c);
    // Walks Consumers and not the shrinking list, so those that dropped out are finished too.
    const auto finish = [&] {
        for (TAnalysisConsumer* c : Consumers)
            if (c)
                c->Finish();
        return result;
    };
    // Seek makes a start at 0 an explicit rewind; without it a From of 0 reads on from wherever
    // the channel stands.
    if ((Options.From > 0 || Options.Seek) && !ChannelSetPosition(H, std::max<qint64>(Options.From, 0), POS_BYTE)) {
        result.End = TPassEnd::SeekFailed;
        result.Error = ErrorGetCode();
        return finish();
    }
    // Rounded down to whole floats and never below one: 10 bytes become 8.
    const quint32 blockBytes = std::max<quint32>(Options.BlockBytes, sizeof(float)) / sizeof(float) * sizeof(float);
    std::vector<float> block(blockBytes / sizeof(float));
    qint64 pos = std::max<qint64>(Options.From, 0);
    while (!asking.empty()) {
        if (Options.Abort && Options.Abort()) {
            result.End = TPassEnd::Aborted;
            break;
        }
        quint32 want = blockBytes;
        if (Options.To >= 0) {
            if (pos >= Options.To)
                break;
            // Shortens the last read so that nothing past To reaches a consumer.
            want = quint32(std::min<qint64>(want, Options.To - pos));
        }
        if (Options.SkipSilence) {
            qint64 silent = ChannelGetSilence(H) / qint64(sizeof(float)) * qint64(sizeof(float));
            if (Options.To >= 0)
                silent = std::min(silent, Options.To - pos);
            // Only silence longer than the next read is skipped; a shorter stretch is decoded like
            // any other data.
            if (silent > qint64(want)) {
                std::erase_if(asking, [&](TAnalysisConsumer* c) { return !c->FeedSilence(silent, pos); });
                if (!ChannelSetPosition(H, pos + silent, POS_BYTE)) {
                    result.End = TPassEnd::ReadFailed;
                    result.Error = ErrorGetCode();
                    break;
                }
                pos += silent;
                result.Decoded += silent;
                // Back to the top, so that the abort, the range end and the list of consumers are
                // checked again before anything is read.
                continue;
            }
        }
        const int got = ChannelGetData(H, block.data(), want | DATA_FLOAT);
        if (got < 0) {
            const int error = ErrorGetCode();
            // Running out of data is reported as an error too, but it is the normal end and leaves
            // the result Complete.
            if (error != ERROR_ENDED) {
                result.End = TPassEnd::ReadFailed;
                result.Error = error;
            }
            break;
        }
        if (got == 0)
            break;
        const qint64 count = got / qint64(sizeof(float));
        if (Options.Gain != 1.0f)
            for (qint64 i = 0; i < count; ++i)
                block[size_t(i)] *= Options.Gain;
        // A consumer that has had enough drops out; the others go on.
        std::erase_if(asking, [&](TAnalysisConsumer* c) { return !c->Feed(block.data(), count, pos); });
        // Advances by what was read, which may be less than was asked for, to keep Pos true for
        // the next block.
        pos += got;
        result.Decoded += got;
    }
    return finish();
}
