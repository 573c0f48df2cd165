#pragma once

// JACK clients of the audio layer, one for each open output or recording
// on a JACK server: named as the program (and the roles) that opened it,
// with a port for each channel it plays or records, connected only to the
// server's ports of the channels in use. Only the layer's own units include
// this header.
//
// A JACK "device" is a client of the server with physical ports ("system"):
// its playback ports are an output's channels in their order, its capture
// ports a recording device's. The list is read when the layer builds its
// device tables, again before each open of a JACK device and whenever
// RefreshDeviceList asks (a server started after the program finds its
// devices then). A server that ends makes its outputs lost (disabled);
// an output opened again later makes a new client, so play goes on once the
// server is back.

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

namespace svaudio::detail {

struct TJackDevice {
    QString Client;      // the server's client that owns the ports ("system")
    QStringList Ports;   // its physical ports of the direction, in order
};

// The devices of the running server (none without one): outputs (playback
// ports) and inputs (capture ports).
void ListJackDevices(std::vector<TJackDevice>& Outputs, std::vector<TJackDevice>& Inputs);
// The recording devices take the server's capture devices as Inputs lists
// them now (sv_audiorecord.cpp): known ones keep their index, new ones are
// appended.
void RefreshRecordingDevices(std::vector<TJackDevice> Inputs);
// PortAudio's name of its JACK host, which the device's driver names start with.
QString JackDriverPrefix();
// The running server's rate; 0 without a server.
quint32 JackServerRate();

// One client with Ports ports of one direction. Process runs on JACK's
// thread with the ports' buffers (one per port, Frames each); it must be
// real-time safe.
class TJackClient {
public:
    using TProcess = std::function<void(float* const* Buffers, quint32 Frames)>;
    TJackClient() = default;
    ~TJackClient();
    TJackClient(const TJackClient&) = delete;
    TJackClient& operator=(const TJackClient&) = delete;

    // An ERROR_* code: ERROR_DEVICE without a server, ERROR_FREQ when the
    // server runs at another rate than Freq (0: any).
    int Open(const QString& Name, bool Playback, int Ports, quint32 Freq, TProcess Process);
    int Start();
    void Stop();
    void Close();
    // Connects our port Port to the server's port Target (once; again after a restart).
    void Connect(int Port, const QString& Target);
    quint32 Rate() const { return FRate; }
    quint32 PeriodFrames() const { return FPeriod; }
    // The server ended (true), or it dropped this client (false when only that).
    bool Ended() const { return FEnded; }
    bool Dropped() const { return FDropped; }
    // Server ports connected now (tests).
    QStringList Connections(int Port) const;

private:
    static int ProcessThunk(unsigned int Frames, void* Self);
    static void ShutdownThunk(unsigned Code, const char* Reason, void* Self);
    void ConnectPending();

    jack_client_t* FClient = nullptr;
    bool FPlayback = true;
    std::vector<jack_port_t*> FPorts;
    std::vector<float*> FBuffers;
    std::vector<QString> FTargets; // per port: the server port it connects to, empty for none
    TProcess FProcess;
    quint32 FRate = 0, FPeriod = 0;
    bool FActive = false;
    bool FPrepared = false;
    std::atomic<bool> FEnded{false}, FDropped{false};
};

} // namespace svaudio::detail
