/*
 * Records from an input device and feeds the blocks to the channels of all consumers that share
 * its settings. TNvInput::SetInputIdx finds or makes the source with the matching settings key;
 * the first channel asked for opens and starts the device, and removing the last closes it unless
 * a JACK input is kept alive. RecordProc runs on the recording thread and works from a locked copy
 * of the channel list, so a change of the list must be followed by RefreshSnapshot. The error
 * callback has to be set before channels are created, because reporting a failure without one
 * throws.
 */
#include "Common/audio/nvinput.h"

#include "Common/com_playerini.h"
#include "Common/com_settings.h"
#include "Utils/nv_thread.h"
#include "Utils/nv_utils.h"

#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

Q_LOGGING_CATEGORY(lcInput, "sonvero.input")

namespace {

using namespace svaudio;

// GSources owns the sources. GConsumers only lists the live consumers, which enter it in their
// constructor and leave it in their destructor.
std::vector<std::unique_ptr<TInputSrc>> GSources;
std::vector<TNvInput*> GConsumers;
TErrorReportCallback GInputError;

// The pointer belongs to SystemIni. It is nullptr without settings or for an index out of range,
// so callers test it before use.
const TInputDevice* InputSetting(int Idx)
{
    if (!SystemIni || Idx < 0 || Idx >= SystemIni->GetInputs()->Count())
        return nullptr;
    return SystemIni->GetInputs()->GetItem(Idx);
}

// Sources that no consumer uses are freed.
void FreeUnusedSources()
{
    for (auto it = GSources.begin(); it != GSources.end();) {
        const bool used = std::any_of(GConsumers.begin(), GConsumers.end(),
                                      [&](const TNvInput* c) { return c->Source() == it->get(); });
        // erase runs the source's destructor, which closes its device, and returns the next valid
        // iterator.
        it = used ? std::next(it) : GSources.erase(it);
    }
}

// The layer's recording device for a WASAPI-list index (outputs come first there).
int RecordingDeviceOfWasapiIndex(int Index, bool& IsInput)
{
    // The recording index is the list index less the number of outputs: with 3 outputs, entry 4 is
    // recording device 1. Callers must check IsInput as well as the result, which is -1 when the
    // entry cannot be read.
    const TSoundDeviceEnumerator* e = SoundDeviceEnumerator();
    TSoundDeviceInfo info;
    IsInput = false;
    if (!e || !e->GetDevice(smWASAPI, true, Index, info))
        return -1;
    IsInput = info.IsInput;
    int outputs = 0;
    TDeviceInfo d;
    while (GetDeviceInfo(outputs, d))
        ++outputs;
    return Index - outputs;
}

} // namespace

// ---- TInputSrc ----

TInputSrc::TInputSrc()
{
    // Room for one second of 48 kHz stereo, so that RecordProc does not allocate on the recording
    // thread for blocks up to that size.
    FScratch.reserve(48000 * 2);
}

TInputSrc::~TInputSrc()
{
    // Recording ends before the channels it feeds are freed.
    CloseDevice();
    for (const TChan& c : FChanList) {
        // A sync that can no longer be removed means the stream is already gone, so only a channel
        // whose sync came off is freed here. Taking the sync off first also keeps FreedSync from
        // firing for this source.
        if (ChannelRemoveSync(c.Chan, c.Sync))
            StreamFree(c.Chan);
    }
    FChanList.clear();
    RefreshSnapshot();
}

void TInputSrc::SetInputIdx(int Value)
{
    FInputIdx = Value;
    FHash = TNvInput::InputHash(InputSetting(Value));
}

void TInputSrc::Report(const QString& Text, int Code) const
{
    // A negative code stands for the layer's last error, so Report has to run before any further
    // layer call that could replace it. This is why the catch blocks call it ahead of CloseDevice.
    const int code = Code >= 0 ? Code : ErrorGetCode();
    const QString full = Text + QStringLiteral(": ") + QString::number(code) + QStringLiteral(" (") +
                         BassErrorText(code, false) + QStringLiteral(")");
    if (!GInputError)
        throw Exception(QStringLiteral("Error callback not set (input)."));
    GInputError(full);
}

void TInputSrc::RefreshSnapshot()
{
    // The write lock waits for a block that RecordProc is still handing out, as that holds the
    // read lock for its whole loop.
    std::unique_lock g(FData.L);
    FData.Chan = FChanList;
}

// Reads the settings afresh, initialises the recording device for its method (0 DS, 1 WASAPI, 2
// JACK under the ASIO name) and then starts it. Failures are reported here and leave
// FDeviceInitialized false, which GetNewChan tests.
void TInputSrc::OpenDevice()
{
    const TInputDevice* d = InputSetting(FInputIdx);
    if (!d)
        return;
    // A kept-alive JACK device is still recording from the last time, so it must not be
    // initialised and started again.
    if (FRecApi == 2 && FKeepAlive && FDeviceInitialized)
        return;
    FRecDev = d->DeviceIdx();
    if (FRecDev < 0 && d->Method >= 0 && d->Method <= 2) {
        // Not in the lists as they were read: a sound server (JACK) that
        // started after them may have it now.
        RefreshDeviceList();
        FRecDev = d->DeviceIdx();
    }
    FRecApi = d->Method;
    FRecC1 = d->Chan1;
    FRecC2 = d->Chan2;
    FKeepAlive = d->KeepAlive;
    FDeviceInitialized = false;
    FRecordingDevice = -1;
    try {
        if (FRecDev < 0)
            throw EInputAudioException(QStringLiteral("Input device error: No input device selected"));
        switch (FRecApi) {
        case 0:
            FRecordingDevice = FRecDev;
            // ERROR_ALREADY is no failure: the device has been initialised before and can be used
            // as it is.
            if (!RecordInit(FRecordingDevice) && ErrorGetCode() != ERROR_ALREADY)
                throw EInputAudioException(QStringLiteral("Recording device init error"));
            break;
        case 1: {
            bool isInput = false;
            FRecordingDevice = RecordingDeviceOfWasapiIndex(FRecDev, isInput);
            if (!isInput || FRecordingDevice < 0)
                throw EInputAudioException(QStringLiteral("WASAPI invalid input device selected"));
            if (!RecordInit(FRecordingDevice) && ErrorGetCode() != ERROR_ALREADY)
                throw EInputAudioException(QStringLiteral("WASAPI input device init error"));
            break;
        }
        case 2: {
            FRecordingDevice = JackRecordingDevice(FRecDev);
            if (FRecordingDevice < 0 || (!RecordInit(FRecordingDevice) && ErrorGetCode() != ERROR_ALREADY))
                throw EInputAudioException(QStringLiteral("ASIO input device init error"));
            // The channel set-up: the steps that name a channel the device
            // does not have (disabling the first, joining the second) fail.
            TDeviceInfo info;
            const int chans = RecordGetDeviceInfo(FRecordingDevice, info) ? int(info.chans) : 0;
            // An unset first channel (-1) counts as channel 0. With a 2-channel device, first
            // channel 0 and second 2 fails with "L7", while a second of -1 or equal to the first
            // means mono. If the device info cannot be read, chans is 0 and the first test fails.
            const int first = std::max(FRecC1, 0);
            if (first >= chans)
                throw EInputAudioException(QStringLiteral("L2 %1").arg(ERROR_ILLPARAM), ERROR_ILLPARAM);
            if (FRecC2 != -1 && FRecC2 != FRecC1 && (FRecC2 < 0 || FRecC2 >= chans))
                throw EInputAudioException(QStringLiteral("L7 %1").arg(ERROR_ILLPARAM), ERROR_ILLPARAM);
            break;
        }
        default:
            // Leaves FDeviceInitialized false without a report, so GetNewChan quietly returns 0.
            return; // other methods open nothing
        }
        FDeviceInitialized = true;
    } catch (const EInputAudioException& e) {
        Report(e.Message(), e.Code);
        // Not left open for nothing: the next channel tries again.
        CloseDevice();
    }
    if (FDeviceInitialized)
        StartDevice();
}

// Starts recording on the initialised device, reads back the format it really got and works out
// the pre-buffer from it. On failure it closes the device again, so that no channel is made on a
// device that does not record.
void TInputSrc::StartDevice()
{
    FPrebufferBytes = 0;
    const TInputDevice* d = InputSetting(FInputIdx);
    QString name = QStringLiteral("Input");
    try {
        if (FRecDev == -1)
            throw EInputAudioException(QStringLiteral("Invalid device selected"));
        if (!RecordSetDevice(FRecordingDevice) && ErrorGetCode() == ERROR_DEVICE)
            throw EInputAudioException(QStringLiteral("Invalid device selected"));
        // Zeros leave the choice to the layer. WASAPI passes both rate and channels as 0, JACK
        // only the rate; the true values come from ChannelGetInfo below.
        quint32 freq = 0, chans = 0, bufferMs = 0;
        if (FRecApi == 0) {
            name = QStringLiteral("DS");
            FChannels = d && d->Stereo ? 2 : 1;
            FRate = SystemIni ? SystemIni->MixerFreq : 48000;
            freq = quint32(FRate);
            chans = quint32(FChannels);
        } else if (FRecApi == 1) {
            name = QStringLiteral("WASAPI");
            TDeviceInfo info;
            if (!RecordGetDeviceInfo(FRecordingDevice, info) || !(info.flags & DEVICE_ENABLED) || info.chans == 0)
                throw EInputAudioException(QStringLiteral("Unable to use the device"));
            // The device's buffer as the settings ask for it.
            bufferMs = quint32(std::max(SystemIni ? SystemIni->InputWasapiBufSize : 0, 0));
        } else {
            // A JACK input records in its server's periods: the buffer is
            // the server's, and InputAsioBufSize (the ASIO driver's) has
            // nothing to set here.
            name = QStringLiteral("ASIO");
            chans = FRecC2 != -1 && FRecC2 != FRecC1 ? 2 : 1;
        }
        if (FDSRecChan)
            StreamFree(FDSRecChan);
        // A JACK (ASIO) input takes the channels its settings name.
        FDSRecChan = FRecApi == 2 ? RecordStart(freq, chans, SAMPLE_FLOAT, &RecordProc, this, FRecC1,
                                                chans == 2 ? FRecC2 : -1)
                                  : RecordStart(freq, chans, SAMPLE_FLOAT, &RecordProc, this, -1, -1, bufferMs);
        if (!FDSRecChan)
            throw EInputAudioException(QStringLiteral("Unable to start the device"));
        TChannelInfo info;
        ChannelGetInfo(FDSRecChan, info);
        FRate = int(info.freq);
        FChannels = int(info.chans);
        // Samples are 4-byte floats. Both sizes below are whole frames times this: a 20 ms WASAPI
        // buffer at 48000 Hz stereo is 960 frames of 8 bytes, 7680 bytes.
        const qint64 frameBytes = qint64(FChannels) * 4;
        if (FRecApi == 0 && PlayerIni)
            FPrebufferBytes = qint64(PlayerIni->MicPrebuffer * FRate) * frameBytes;
        else if (FRecApi == 1)
            FPrebufferBytes = qint64(bufferMs) * FRate / 1000 * frameBytes; // the device's buffer
    } catch (const EInputAudioException& e) {
        Report(QStringLiteral("Input ") + name + QStringLiteral(": ") + e.Message(), e.Code);
        // A device that does not record gives no channel.
        CloseDevice();
    }
}

void TInputSrc::CloseDevice()
{
    if (FDSRecChan)
        StreamFree(FDSRecChan);
    FDSRecChan = 0;
    // RecordFree acts on the current recording device, so this source's device has to be selected
    // first.
    if (FRecordingDevice >= 0 && RecordSetDevice(FRecordingDevice))
        RecordFree();
    FDeviceInitialized = false;
}

void TInputSrc::GainDsp(THandle, THandle, void* Buffer, quint32 Length, void* User)
{
    // Limited to 50 dB either way. 20 dB multiplies the samples by 10, -20 dB by 0.1, and 0 dB
    // leaves the buffer untouched.
    const int g = std::clamp(static_cast<TInputSrc*>(User)->FAmp.load(std::memory_order_relaxed), -50, 50);
    if (g == 0)
        return;
    const float f = float(std::pow(10.0, g / 20.0));
    auto* s = static_cast<float*>(Buffer);
    for (quint32 i = 0; i < Length / 4; ++i)
        s[i] *= f;
}

void TInputSrc::FreedSync(THandle, THandle Channel, quint32, void* User)
{
    auto* self = static_cast<TInputSrc*>(User);
    // The list is the main thread's; the source may be gone by then.
    QueueInMainThread([self, Channel] {
        // The pointer is only compared until it is found among the live sources, and used after
        // that. DelOnly is true because the stream has already been freed.
        for (const auto& s : GSources)
            if (s.get() == self) {
                self->StopChan(Channel, true);
                return;
            }
    });
}

// Makes a push or dummy stream in the device's format, opening the device for the first one, and
// enters it in the list so that RecordProc feeds it. Returns 0 on failure.
quint32 TInputSrc::GetNewChan(TNvInput* S, quint32 Flags, bool Dummy)
{
    Flags |= SAMPLE_FLOAT;
    try {
        if (FChanList.empty())
            OpenDevice();
        if (Flags & STREAM_DECODE)
            SetDevice(0);
        THandle chan = 0;
        if (FDeviceInitialized)
            chan = StreamCreate(quint32(FRate), quint32(FChannels), Flags, Dummy ? STREAMPROC_DUMMY : STREAMPROC_PUSH,
                                nullptr);
        // With an empty list OpenDevice has just run and reported its own failure, so a second
        // message is given only when other channels exist.
        if (!chan) {
            if (!FChanList.empty())
                throw EInputAudioException(QStringLiteral("Unable to init channel"));
            return 0;
        }
        ChannelSetDSP(chan, &GainDsp, this, 8);
        TChan c;
        c.Chan = chan;
        c.Sync = ChannelSetSync(chan, SYNC_FREE | SYNC_MIXTIME, 0, &FreedSync, this);
        c.Obj = S;
        c.Dummy = Dummy;
        const TInputDevice* d = InputSetting(FInputIdx);
        // A WASAPI input set to mono may still deliver two channels; RecordProc then copies the
        // left sample over the right.
        c.Downmix = d && !d->Stereo && d->Method == 1 && FChannels == 2;
        FChanList.push_back(c);
        RefreshSnapshot();
        // The pre-buffer: never waited for on the main thread (the stream
        // starts stalled there and fills as recording goes on).
        FPrebufferBytes = std::clamp<qint64>(FPrebufferBytes, 0, qint64(FRate) * FChannels * 4);
        // Waits in 1 ms sleeps, 300 at most, until more than the pre-buffer is queued. Even a
        // pre-buffer of 0 therefore waits for the first data.
        if (!Dummy && !IsMainThread()) {
            for (int pass = 0; pass < 300; ++pass) {
                const quint32 q = StreamPutData(chan, nullptr, 0);
                if (q == 0xFFFFFFFF || qint64(q) > FPrebufferBytes)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        return chan;
    } catch (const EInputAudioException& e) {
        Report(QStringLiteral("Input ") + e.Message());
    }
    return 0;
}

void TInputSrc::StopChan(quint32 C, bool DelOnly)
{
    auto it = std::find_if(FChanList.begin(), FChanList.end(), [&](const TChan& c) { return c.Chan == C; });
    if (it == FChanList.end())
        return;
    // The sync goes first, or freeing the stream would call FreedSync for a channel that is being
    // removed here. An unknown handle returned above, which makes a late free notification
    // harmless.
    ChannelRemoveSync(C, it->Sync);
    if (!DelOnly)
        StreamFree(C);
    FChanList.erase(it);
    RefreshSnapshot();
    if (FChanList.empty() && !(FRecApi == 2 && FKeepAlive))
        CloseDevice();
}

// Only marks the channel: RecordProc then ends its stream instead of pushing more. The entry stays
// in the list until the stream is freed and FreedSync has it removed.
void TInputSrc::StopChanDelayed(quint32 C)
{
    for (TChan& c : FChanList)
        if (c.Chan == C)
            c.StopFlag = true;
    RefreshSnapshot();
}

void TInputSrc::StopAllChans(TNvInput* AInput)
{
    // The handles are copied first because StopChan erases from FChanList, which would invalidate
    // a loop over it.
    std::vector<quint32> mine;
    for (const TChan& c : FChanList)
        if (c.Obj == AInput)
            mine.push_back(c.Chan);
    for (quint32 c : mine)
        StopChan(c, false);
}

bool TInputSrc::RecordProc(THandle, const void* Buffer, quint32 Length, void* User)
{
    auto* self = static_cast<TInputSrc*>(User);
    std::shared_lock g(self->FData.L);
    const size_t samples = Length / 4;
    for (const TChan& c : self->FData.Chan) {
        if (c.Dummy) {
            // The dummy stream's DSPs process the block in place.
            self->FScratch.assign(static_cast<const float*>(Buffer), static_cast<const float*>(Buffer) + samples);
            ChannelGetData(c.Chan, self->FScratch.data(), Length);
            continue;
        }
        if (c.StopFlag) {
            StreamPutData(c.Chan, nullptr, STREAMPROC_END);
            continue;
        }
        const quint32 queued = StreamPutData(c.Chan, nullptr, 0);
        // 0xFFFFFFFF is the failure value, not a size. The limit of 10485760 bytes is about 27
        // seconds of 48 kHz stereo.
        if (queued != 0xFFFFFFFF && queued > kMaxQueue) {
            // A consumer that stopped reading loses its queue instead of growing it.
            ChannelSetPosition(c.Chan, 0, POS_BYTE);
            qCWarning(lcInput, "recording queue of channel %u passed %u bytes (%u) and was emptied", c.Chan, kMaxQueue,
                      queued);
        }
        if (c.Downmix && self->FChannels == 2) {
            self->FScratch.assign(static_cast<const float*>(Buffer), static_cast<const float*>(Buffer) + samples);
            // The pair 0.3, -0.1 becomes 0.3, 0.3. The copy in FScratch is needed because the
            // other channels still read Buffer.
            for (size_t i = 0; i + 1 < samples; i += 2)
                self->FScratch[i + 1] = self->FScratch[i];
            StreamPutData(c.Chan, self->FScratch.data(), Length);
        } else {
            StreamPutData(c.Chan, Buffer, Length);
        }
    }
    // True keeps the recording going.
    return true;
}

// ---- TNvInput ----

TNvInput::TNvInput()
{
    GConsumers.push_back(this);
}

TNvInput::~TNvInput()
{
    if (FInput)
        FInput->StopAllChans(this);
    // The consumer leaves the list before the sweep, or its source would still count as used and
    // stay open.
    GConsumers.erase(std::remove(GConsumers.begin(), GConsumers.end(), this), GConsumers.end());
    FInput = nullptr;
    FreeUnusedSources();
}

QString TNvInput::InputHash(const TInputDevice* D)
{
    if (!D)
        return QString();
    QString s;
    // The fixed width keeps neighbours apart: channels 1 and 12 cannot give the same text as 11
    // and 2. A setting that changes how the device is opened belongs in this list, or consumers
    // that differ in it would share one source.
    for (int v : {D->Chan1, D->Chan2, D->DeviceIdx(), D->Method, int(D->Stereo), int(D->EventDriven), int(D->KeepAlive)})
        s += QString::number(v).rightJustified(8, QLatin1Char(' '));
    return s;
}

void TNvInput::SetInputIdx(int Value)
{
    FInputIdx = Value;
    const QString hash = InputHash(InputSetting(Value));
    // Same settings keep the source and its running channels, even under another index. Otherwise
    // this consumer's channels are freed and it has to create new ones.
    if (hash == FInputHash && FInput)
        return;
    if (FInput)
        FInput->StopAllChans(this);
    FInputHash = hash;
    FInput = nullptr;
    for (const auto& s : GSources)
        if (s->FHash == hash) {
            FInput = s.get();
            break;
        }
    if (!FInput) {
        auto src = std::make_unique<TInputSrc>();
        src->SetInputIdx(Value);
        FInput = src.get();
        GSources.push_back(std::move(src));
    }
    // Runs after FInput has moved on, so the former source goes if nobody else uses it.
    FreeUnusedSources();
}

// Does nothing before SetInputIdx has chosen a source. The value is stored as given and limited in
// GainDsp.
void TNvInput::SetAmp(int Value)
{
    if (FInput)
        FInput->FAmp = Value;
}

quint32 TNvInput::CreateChan(quint32 Flags)
{
    return FInput ? FInput->GetNewChan(this, Flags, false) : 0;
}

quint32 TNvInput::CreateDummyChan(quint32 Flags)
{
    return FInput ? FInput->GetNewChan(this, Flags, true) : 0;
}

void TNvInput::FreeChan(quint32 C, bool Delayed)
{
    if (!FInput)
        return;
    if (Delayed)
        FInput->StopChanDelayed(C);
    else
        FInput->StopChan(C, false);
}

void TNvInput::SetErrorReportCallback(TErrorReportCallback ACallback)
{
    GInputError = std::move(ACallback);
}
