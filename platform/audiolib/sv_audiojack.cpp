/*
 * Finds the audio ports of a running JACK server and runs the clients that play to them or record
 * from them. Listing and rate queries each open a short-lived probe client. A TJackClient
 * registers its ports and callbacks in Open, joins the server's graph in Start and makes there the
 * connections that Connect has noted. From then on JACK's thread calls ProcessThunk, which hands
 * the port buffers to FProcess. The shutdown callback only raises an atomic flag; once FEnded is
 * up, Stop, Close and ConnectPending make no more library calls on that client.
 */
#include "platform/audiolib/sv_audiojack.h"

#include "platform/audiolib/sv_audiochannel.h"
#include "platform/audiolib/sv_audiosystem.h"

#include <jack/jack.h>

#include <QCoreApplication>

#include <algorithm>
#include <mutex>

namespace svaudio::detail {

namespace {

// JACK's client names are short; ours are cut to what the server takes.
QByteArray ClientName(const QString& Name)
{
    QByteArray n = Name.toUtf8();
    // The size JACK reports counts the terminating zero: a limit of 64 leaves 63 bytes for the
    // name.
    const int most = jack_client_name_size() - 1;
    if (n.size() > most)
        n.truncate(most);
    return n;
}

// A probe client that the listing opens and closes again.
jack_client_t* OpenProbe()
{
    QuietJack();
    QString app = QCoreApplication::applicationName();
    if (app.isEmpty())
        app = QStringLiteral("Sonvero");
    jack_status_t status{};
    // JackNoStartServer makes the open fail when no server runs, where JACK could otherwise launch
    // one just for the listing.
    return jack_client_open(ClientName(app).constData(), JackNoStartServer, &status);
}

// Gathers ports by the client part of their names, in the order the server gives:
// system:playback_1 and system:playback_2 become one device, system, with two ports. A null list
// adds nothing.
void Group(const char** Ports, std::vector<TJackDevice>& Out)
{
    for (const char** p = Ports; p && *p; ++p) {
        const QString name = QString::fromUtf8(*p);
        const QString client = name.section(QLatin1Char(':'), 0, 0);
        auto it = std::find_if(Out.begin(), Out.end(), [&](const TJackDevice& D) { return D.Client == client; });
        if (it == Out.end()) {
            Out.push_back(TJackDevice{client, {}});
            it = Out.end() - 1;
        }
        it->Ports << name;
    }
}

} // namespace

QString JackDriverPrefix()
{
    return QStringLiteral("JACK Audio Connection Kit:");
}

quint32 JackServerRate()
{
    jack_client_t* c = OpenProbe();
    if (!c)
        return 0;
    const quint32 rate = jack_get_sample_rate(c);
    jack_client_close(c);
    return rate;
}

void ListJackDevices(std::vector<TJackDevice>& Outputs, std::vector<TJackDevice>& Inputs)
{
    Outputs.clear();
    Inputs.clear();
    jack_client_t* c = OpenProbe();
    if (!c)
        return;
    // Playback ports take our output: they are inputs of the server's client.
    for (auto [flags, out] : {std::pair{JackPortIsPhysical | JackPortIsInput, &Outputs},
                              std::pair{JackPortIsPhysical | JackPortIsOutput, &Inputs}}) {
        const char** ports = jack_get_ports(c, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
        Group(ports, *out);
        jack_free(ports);
    }
    jack_client_close(c);
}

TJackClient::~TJackClient()
{
    Close();
}

// A failure after the client is open goes through Close, so no half-made client stays behind. With
// Freq 44100 and a server at 48000 the result is ERROR_FREQ; with 0 either rate will do.
int TJackClient::Open(const QString& Name, bool Playback, int Ports, quint32 Freq, TProcess Process)
{
    Close();
    QuietJack();
    jack_status_t status{};
    FClient = jack_client_open(ClientName(Name).constData(), JackNoStartServer, &status);
    if (!FClient)
        return ERROR_DEVICE;
    FRate = jack_get_sample_rate(FClient);
    FPeriod = jack_get_buffer_size(FClient);
    if (Freq && FRate != Freq) {
        Close();
        return ERROR_FREQ;
    }
    FPlayback = Playback;
    FProcess = std::move(Process);
    FPorts.clear();
    for (int i = 0; i < Ports; ++i) {
        const QByteArray port = (Playback ? QByteArrayLiteral("out_") : QByteArrayLiteral("in_")) + QByteArray::number(i + 1);
        jack_port_t* p = jack_port_register(FClient, port.constData(), JACK_DEFAULT_AUDIO_TYPE,
                                            Playback ? JackPortIsOutput : JackPortIsInput, 0);
        if (!p) {
            Close();
            return ERROR_DRIVER;
        }
        FPorts.push_back(p);
    }
    // Sized here so that ProcessThunk, on the real-time thread, only fills in pointers.
    FBuffers.assign(FPorts.size(), nullptr);
    FTargets.assign(FPorts.size(), QString());
    // JACK takes callbacks only from a client that is not active yet, so both are set before
    // Start.
    jack_set_process_callback(FClient, &ProcessThunk, this);
    jack_on_info_shutdown(
        FClient, [](jack_status_t Code, const char* Reason, void* Self) { ShutdownThunk(unsigned(Code), Reason, Self); },
        this);
    return ERROR_OK;
}

int TJackClient::Start()
{
    if (!FClient)
        return ERROR_INIT;
    if (!FActive && jack_activate(FClient) != 0)
        return ERROR_DRIVER;
    FActive = true;
    // Ports can be connected only once the client is active. A repeated Start skips the activation
    // but still makes connections that are missing.
    ConnectPending();
    return ERROR_OK;
}

void TJackClient::Stop()
{
    // Deactivating drops the connections; Start makes them again.
    if (FClient && FActive && !FEnded)
        jack_deactivate(FClient);
    FActive = false;
}

void TJackClient::Close()
{
    Stop();
    if (FClient && FEnded) {
        // libjack crashes closing a client of a server that ended once a
        // new server runs: such a client is only let go of (it is small).
        static std::mutex lock;
        static std::vector<jack_client_t*> ended;
        std::lock_guard g(lock);
        ended.push_back(FClient);
    } else if (FClient) {
        jack_client_close(FClient);
    }
    FClient = nullptr;
    FPorts.clear();
    FBuffers.clear();
    FTargets.clear();
}

void TJackClient::Connect(int Port, const QString& Target)
{
    if (Port < 0 || size_t(Port) >= FTargets.size() || FTargets[size_t(Port)] == Target)
        return;
    FTargets[size_t(Port)] = Target;
    ConnectPending();
}

void TJackClient::ConnectPending()
{
    if (!FActive || FEnded)
        return;
    for (size_t i = 0; i < FPorts.size(); ++i) {
        if (FTargets[i].isEmpty())
            continue;
        const QByteArray ours = jack_port_name(FPorts[i]), theirs = FTargets[i].toUtf8();
        if (jack_port_connected_to(FPorts[i], theirs.constData()))
            continue;
        // jack_connect wants the source first: our port when playing, the server's when recording.
        const int r = FPlayback ? jack_connect(FClient, ours.constData(), theirs.constData())
                                : jack_connect(FClient, theirs.constData(), ours.constData());
        // A refusal is only logged. The target stays, so the next call tries again.
        if (r != 0)
            qCWarning(lcAudioLib, "JACK: %s does not connect to %s", ours.constData(), theirs.constData());
    }
}

QStringList TJackClient::Connections(int Port) const
{
    QStringList r;
    if (!FClient || Port < 0 || size_t(Port) >= FPorts.size())
        return r;
    const char** c = jack_port_get_connections(FPorts[size_t(Port)]);
    for (const char** p = c; p && *p; ++p)
        r << QString::fromUtf8(*p);
    jack_free(c);
    return r;
}

int TJackClient::ProcessThunk(unsigned int Frames, void* Self)
{
    auto* c = static_cast<TJackClient*>(Self);
    // The setup has to run on JACK's own thread, which is within reach only here; the flag limits
    // it to the first cycle.
    if (!c->FPrepared) {
        PrepareAudioThread();
        c->FPrepared = true;
    }
    // JACK may hand out other buffers in each cycle, so the pointers are fetched anew.
    for (size_t i = 0; i < c->FPorts.size(); ++i)
        c->FBuffers[i] = static_cast<float*>(jack_port_get_buffer(c->FPorts[i], Frames));
    c->FProcess(c->FBuffers.data(), Frames);
    return 0;
}

void TJackClient::ShutdownThunk(unsigned Code, const char*, void* Self)
{
    auto* c = static_cast<TJackClient*>(Self);
    // A client the server dropped (too slow) finds the server there still.
    if (Code & JackClientZombie)
        c->FDropped = true;
    else
        c->FEnded = true;
}

} // namespace svaudio::detail
