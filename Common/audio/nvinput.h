#pragma once

// Recording inputs: a recording device (microphone or line input) as any
// number of independent push streams. Consumers (TNvInput) whose input
// settings are identical share one source (TInputSrc), which opens the
// device once and copies every recorded block into each of its channels.
//
// Threads: consumers and sources belong to the main thread. The recording
// procedure runs on the recording thread and reads only the snapshot of
// the channel list, under its read lock; every change of the list rebuilds
// the snapshot under the write lock. A channel's free notification reaches
// the list only through the main thread.

#include "Common/audio/audio_main.h"
#include "Common/sv_basetypes.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <vector>

class TNvInput;

class EInputAudioException : public Exception {
public:
    using Exception::Exception;
    // With the error code its report names (else the layer's last one).
    EInputAudioException(const QString& AMessage, int ACode) : Exception(AMessage), Code(ACode) {}
    int Code = -1;
};

class TInputSrcBase {
public:
    virtual ~TInputSrcBase() = default;
    virtual quint32 GetNewChan(TNvInput* S, quint32 Flags, bool Dummy) = 0;
    virtual void StopChan(quint32 C, bool DelOnly) = 0;
    virtual void StopChanDelayed(quint32 C) = 0;
    virtual void StopAllChans(TNvInput* AInput) = 0;

    // Gain in dB, shared by all consumers of the source: set on the main
    // thread, read by the recording thread.
    std::atomic<int> FAmp{0};
    int FInputIdx = -1;
    QString FHash;
};

class TInputSrc final : public TInputSrcBase {
public:
    TInputSrc();
    ~TInputSrc() override;

    void SetInputIdx(int Value);
    quint32 GetNewChan(TNvInput* S, quint32 Flags, bool Dummy) override;
    void StopChan(quint32 C, bool DelOnly) override;
    void StopChanDelayed(quint32 C) override;
    void StopAllChans(TNvInput* AInput) override;

    int Channels() const { return FChannels; }
    int Rate() const { return FRate; }
    bool DeviceInitialized() const { return FDeviceInitialized; }
    int ChannelCount() const { return int(FChanList.size()); }

    // A consumer queue beyond this is emptied rather than grown.
    static constexpr quint32 kMaxQueue = 10485760;

private:
    struct TChan {
        quint32 Chan = 0;
        quint32 Sync = 0;
        TNvInput* Obj = nullptr;
        bool Dummy = false;
        bool StopFlag = false;
        bool Stopped = false;
        bool Downmix = false;
    };

    void OpenDevice();
    void StartDevice();
    void CloseDevice();
    void RefreshSnapshot();
    // Text with the error code (the layer's last one for -1) and its text.
    void Report(const QString& Text, int Code = -1) const;
    static bool RecordProc(svaudio::THandle Handle, const void* Buffer, quint32 Length, void* User);
    static void GainDsp(svaudio::THandle, svaudio::THandle, void* Buffer, quint32 Length, void* User);
    static void FreedSync(svaudio::THandle, svaudio::THandle Channel, quint32, void* User);

    svaudio::THandle FDSRecChan = 0;
    int FChannels = 2, FRate = 44100;
    qint64 FPrebufferBytes = 0;
    bool FDeviceInitialized = false;
    int FRecDev = -1, FRecApi = -1, FRecC1 = -1, FRecC2 = -1;
    int FRecordingDevice = -1; // the layer's recording device
    std::vector<TChan> FChanList;
    struct TData {
        std::vector<TChan> Chan;
        mutable std::shared_mutex L;
    } FData;
    std::vector<float> FScratch; // recording thread only
    bool FKeepAlive = false;
};

class TNvInput : public QObject {
    Q_OBJECT
public:
    TNvInput();
    ~TNvInput() override;

    void SetInputIdx(int Value);
    int InputIdx() const { return FInputIdx; }
    void SetAmp(int Value);
    quint32 CreateChan(quint32 Flags);
    quint32 CreateDummyChan(quint32 Flags);
    void FreeChan(quint32 C, bool Delayed);
    TInputSrcBase* Source() const { return FInput; }

    static void SetErrorReportCallback(TErrorReportCallback ACallback);
    // The settings key of an input: seven "%8d" numbers.
    static QString InputHash(const TInputDevice* D);

private:
    TInputSrcBase* FInput = nullptr;
    QString FInputHash;
    int FInputIdx = -1;
};
