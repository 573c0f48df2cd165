#include "platform/audiolib/sv_audiosystem.h"

#include "platform/audiolib/sv_audiochannel.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <pa_jack.h>
#include <portaudio.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace svaudio::detail {

namespace {

void AlsaToLog(const char* File, int Line, const char* Function, int Err, const char* Fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, Fmt);
    std::vsnprintf(text, sizeof text, Fmt, ap);
    va_end(ap);
    qCDebug(lcAudioLib, "ALSA %s:%d (%s) %s%s%s", File, Line, Function, text, Err ? ": " : "",
            Err ? snd_strerror(Err) : "");
}

void JackToLog(const char* Message)
{
    qCDebug(lcAudioLib, "JACK %s", Message);
}


// The priority of the feeders: above the desktop, below a sound server's own
// threads and within what rtkit grants by default.
constexpr int kRealTimePriority = 10;

bool AskRtkit(long Tid, int Priority, QString& Why)
{
    if (!QCoreApplication::instance()) {
        Why = QStringLiteral("no application object for the system bus");
        return false;
    }
    // rtkit grants real-time only to a process whose real-time use is capped.
    rlimit rl{};
    if (getrlimit(RLIMIT_RTTIME, &rl) == 0 && rl.rlim_max == RLIM_INFINITY) {
        rl.rlim_cur = rl.rlim_max = 200000; // us without a pause
        setrlimit(RLIMIT_RTTIME, &rl);
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        Why = QStringLiteral("no system bus");
        return false;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.RealtimeKit1"),
                                                    QStringLiteral("/org/freedesktop/RealtimeKit1"),
                                                    QStringLiteral("org.freedesktop.RealtimeKit1"),
                                                    QStringLiteral("MakeThreadRealtime"));
    m << quint64(Tid) << quint32(Priority);
    const QDBusMessage r = bus.call(m, QDBus::Block, 2000);
    if (r.type() == QDBusMessage::ReplyMessage)
        return true;
    Why = r.errorMessage();
    return false;
}

} // namespace

void QuietJack()
{
    jack_set_error_function(&JackToLog);
    jack_set_info_function(&JackToLog);
}

void PrepareAudioThread()
{
#if defined(__SSE__)
    // Denormals would make the filters' tails crawl.
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

// Runs Call with standard error going, line by line, to the debug log: for
// the plug-ins (ALSA's JACK PCM, for one) that print there directly while
// they are probed. Whatever another thread prints meanwhile goes there too.
template <class F>
void WithStandardErrorLogged(F&& Call)
{
    int fds[2];
    std::fflush(stderr);
    const int saved = ::dup(2);
    if (saved < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        if (saved >= 0)
            ::close(saved);
        Call();
        return;
    }
    ::dup2(fds[1], 2);
    ::close(fds[1]);
    // Logged once standard error is back: the log itself may write there.
    // The reader stops on its flag, not on the pipe's end: a program that
    // the probe started may keep the pipe open.
    std::vector<std::string> lines;
    std::atomic<bool> done{false};
    std::thread reader([in = fds[0], &lines, &done] {
        std::string line;
        char buf[1024];
        auto take = [&] {
            if (!line.empty() && lines.size() < 1000)
                lines.push_back(line);
            line.clear();
        };
        for (;;) {
            pollfd p{in, POLLIN, 0};
            const int r = ::poll(&p, 1, 20);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0) {
                if (done)
                    break;
                continue;
            }
            const ssize_t n = ::read(in, buf, sizeof buf);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == '\n')
                    take();
                else
                    line += buf[i];
            }
        }
        take();
        ::close(in);
    });
    Call();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    done = true;
    reader.join();
    for (const std::string& l : lines)
        qCDebug(lcAudioLib, "%s", l.c_str());
}

bool StartPortAudio()
{
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        snd_lib_error_set_handler(&AlsaToLog);
        QuietJack();
        // PortAudio's JACK host keeps a client of its own to list devices
        // (ours play and record through clients of their own).
        const QString app = QCoreApplication::applicationName();
        static const QByteArray name = (app.isEmpty() ? QStringLiteral("Sonvero") : app).toUtf8();
        PaJack_SetClientName(name.constData());
    });
    bool ok = false;
    WithStandardErrorLogged([&] { ok = Pa_Initialize() == paNoError; });
    // libjack may have been loaded only now, by the probe itself.
    QuietJack();
    return ok;
}

bool RequestRealTimeScheduling()
{
    return RequestRealTimeSchedulingOf(CurrentThreadId());
}

bool RequestRealTimeSchedulingOf(long Tid)
{
    static std::atomic<bool> refusalLogged{false};
    sched_param sp{};
    sp.sched_priority = std::min(kRealTimePriority, sched_get_priority_max(SCHED_FIFO));
    if (sched_setscheduler(pid_t(Tid), SCHED_FIFO | SCHED_RESET_ON_FORK, &sp) == 0)
        return true;
    const int direct = errno;
    QString why;
    if (AskRtkit(Tid, sp.sched_priority, why))
        return true;
    if (!refusalLogged.exchange(true))
        qCInfo(lcAudioLib, "audio threads run at normal priority: real-time scheduling was refused (%s; rtkit: %s)",
               std::strerror(direct), qUtf8Printable(why));
    return false;
}

long CurrentThreadId()
{
    return long(syscall(SYS_gettid));
}

std::vector<long> ProcessThreads()
{
    std::vector<long> r;
    for (const QString& t : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const long id = t.toLong(&ok);
        if (ok)
            r.push_back(id);
    }
    return r;
}

QByteArray ThreadName(long Tid)
{
    QFile f(QStringLiteral("/proc/self/task/%1/comm").arg(Tid));
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}

} // namespace svaudio::detail
