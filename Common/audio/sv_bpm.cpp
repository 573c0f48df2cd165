#include "Common/audio/sv_bpm.h"

#include "platform/audiolib/sv_audiolib.h"

#include <soundtouch/BPMDetect.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace svaudio;

namespace {

constexpr quint32 BlockFloats = 32768;
constexpr quint32 BlockBytes = BlockFloats * sizeof(float);
constexpr double MinLengthSec = 60.0;
constexpr double WindowStartSec = 30.0;
constexpr double WindowEndSec = 240.0;

void SetFailure(TAnalysisFailure* Failure, TAnalysisFailure Value)
{
    if (Failure)
        *Failure = Value;
}

} // namespace

int RoundBPM(double Tempo)
{
    return int(std::nearbyint(Tempo)); // the default rounding mode is half to even
}

bool DetectBPM(const QString& FN, int& BPM, const TAnalysisAbort& Abort, TAnalysisFailure* Failure)
{
    SetFailure(Failure, TAnalysisFailure::None);
    const THandle h = StreamCreateFile(FN, 0, 0, STREAM_DECODE | SAMPLE_FLOAT | UNICODE_NAME);
    if (!h) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    const std::unique_ptr<void, void (*)(void*)> freeStream(reinterpret_cast<void*>(quintptr(h)), [](void* p) {
        StreamFree(THandle(quintptr(p)));
    });

    const qint64 length = ChannelGetLength(h, POS_BYTE);
    TChannelInfo info;
    if (length < 0 || !ChannelGetInfo(h, info) || info.chans == 0 || info.freq == 0) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    if (length < ChannelSeconds2Bytes(h, MinLengthSec)) {
        SetFailure(Failure, TAnalysisFailure::Open);
        return false;
    }
    const qint64 windowEnd = ChannelSeconds2Bytes(h, WindowEndSec);
    if (length >= windowEnd && !ChannelSetPosition(h, ChannelSeconds2Bytes(h, WindowStartSec), POS_BYTE)) {
        SetFailure(Failure, TAnalysisFailure::Decode);
        return false;
    }

    soundtouch::BPMDetect detector(int(info.chans), int(info.freq));
    std::vector<float> buf(BlockFloats);
    for (;;) {
        const int bytes = ChannelGetData(h, buf.data(), BlockBytes | DATA_FLOAT);
        if (bytes <= 0)
            break;
        detector.inputSamples(buf.data(), int(size_t(bytes) / sizeof(float) / info.chans));
        if (Abort && Abort()) {
            SetFailure(Failure, TAnalysisFailure::Aborted);
            return false;
        }
        if (ChannelGetPosition(h, POS_BYTE) >= windowEnd)
            break;
    }
    const float tempo = detector.getBpm();
    if (!(tempo > 0) || !std::isfinite(tempo)) {
        SetFailure(Failure, TAnalysisFailure::Silent);
        return false;
    }
    BPM = RoundBPM(tempo);
    return true;
}
