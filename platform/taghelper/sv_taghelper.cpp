// sonvero_helper --info <client window>
//
// Reads and writes tags for a client in another process (see
// sv_taghelperproto.h): answers the ping 0x806A with 1, announces its window
// to the client with 0x80E0, and ends when the client's window is gone.
//
// The requests run one after another on a worker thread, so the window
// answers the ping and MsgWorkingOn however long a write takes. SIGTERM
// ends the helper at once unless a request is under way; then it ends once
// that request is done and answered, so that a write is never cut short.
// A write the client cancels (MsgCancelWrite) is dropped by the library
// before it changes the file, when it has not yet.

#include "platform/fs/sv_savecancel.h"
#include "platform/taghelper/sv_taghelperproto.h"
#include "platform/taglib/sonvero_taglib_abi.h"
#include "platform/winmsg/sv_localsock.h"
#include "platform/winmsg/sv_winmsg.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <signal.h>
#include <unistd.h>

using namespace TagHelperProto;

namespace {

constexpr UINT HelperPing = 0x806A;
constexpr UINT HelperAnnounce = 0x80E0;
constexpr int ReplyWriteTimeoutMs = 2000;

struct TLibrary {
    TReadTag ReadTag = nullptr;
    TWriteTag WriteTag = nullptr;
    TReadProperties ReadAudioProperties = nullptr;
    TTagLibSetSaveCancel SetSaveCancel = nullptr;
};

class TOwned {
public:
    TOwned() = default;
    explicit TOwned(const QString& s) : FStr(SvAllocString(reinterpret_cast<const char16_t*>(s.utf16()), uint32_t(s.size()))) {}
    ~TOwned() { SvFreeString(FStr); }
    TOwned(const TOwned&) = delete;
    TOwned& operator=(const TOwned&) = delete;
    SvBStr* Ptr() { return &FStr; }
    SvBStr Get() const { return FStr; }
    QByteArray Bytes() const
    {
        return FStr ? QByteArray(reinterpret_cast<const char*>(FStr), int(SvStringByteLen(FStr))) : QByteArray();
    }

private:
    SvBStr FStr = nullptr;
};

QString FileNameOf(const QByteArray& data)
{
    QString fn = BytesText(data);
    while (fn.endsWith(QChar(0)))
        fn.chop(1);
    return fn;
}

// The reply's items, or false when the request failed.
bool ReadTags(const TLibrary& lib, const QString& fn, bool picture, QByteArray* reply)
{
    if (!lib.ReadTag)
        return false;
    TOwned name(fn);
    TOwned t[14]; // the text fields in the order of the reply, picture last
    uintptr_t year = 0, track = 0;
    TTaggerData d{};
    d.need_picture = picture ? -1 : 0;
    d.artist = t[0].Ptr();
    d.album = t[1].Ptr();
    d.title = t[2].Ptr();
    d.genre = t[3].Ptr();
    d.comment = t[4].Ptr();
    d.replaygain_t = t[5].Ptr();
    d.replaygain_a = t[6].Ptr();
    d.publisher = t[7].Ptr();
    d.albumartist = t[8].Ptr();
    d.lyrics = t[9].Ptr();
    d.composer = t[10].Ptr();
    d.copyright = t[11].Ptr();
    d.bpm = t[12].Ptr();
    d.picture_data = t[13].Ptr();
    d.year = &year;
    d.tracknumber = &track;
    if (lib.ReadTag(name.Get(), &d) != 0)
        return false;
    const QByteArray items[ReadTagsItems] = {
        t[0].Bytes(), t[1].Bytes(), t[2].Bytes(), t[3].Bytes(), t[4].Bytes(),
        TextBytes(QString::number(qulonglong(year))), t[5].Bytes(), t[6].Bytes(),
        TextBytes(QString::number(qulonglong(track))), t[7].Bytes(), t[8].Bytes(), t[9].Bytes(),
        t[10].Bytes(), t[11].Bytes(), t[12].Bytes(), picture ? t[13].Bytes() : QByteArray()};
    for (const QByteArray& item : items)
        AppendItem(*reply, item);
    return true;
}

// cancel: the request's Cancel, which the window thread may set meanwhile.
bool WriteTags(const TLibrary& lib, const QByteArray& data, TSaveCancelState& cancel, QByteArray* reply)
{
    QList<QByteArray> in;
    if (!lib.WriteTag || !SplitItems(data, 0, &in) || in.size() != WriteTagsItems)
        return false;
    TOwned name(BytesText(in[0]));
    TOwned artist(BytesText(in[1])), album(BytesText(in[2])), title(BytesText(in[3])), genre(BytesText(in[4])),
        comment(BytesText(in[5])), publisher(BytesText(in[8])), albumartist(BytesText(in[9])),
        composer(BytesText(in[10])), copyright(BytesText(in[11]));
    uintptr_t year = uintptr_t(BytesText(in[6]).toULongLong());
    uintptr_t track = uintptr_t(BytesText(in[7]).toULongLong());
    TTaggerData d{};
    d.artist = artist.Ptr();
    d.album = album.Ptr();
    d.title = title.Ptr();
    d.genre = genre.Ptr();
    d.comment = comment.Ptr();
    d.year = &year;
    d.tracknumber = &track;
    d.publisher = publisher.Ptr();
    d.albumartist = albumartist.Ptr();
    d.composer = composer.Ptr();
    d.copyright = copyright.Ptr();
    // Without the library's own gate, a Cancel is still heeded up to here.
    if (cancel.load() & kSaveCancelled)
        return false;
    if (lib.SetSaveCancel)
        lib.SetSaveCancel(&cancel);
    const int32_t result = lib.WriteTag(name.Get(), &d);
    if (lib.SetSaveCancel)
        lib.SetSaveCancel(nullptr);
    if (result != 0)
        return false;
    cancel.fetch_or(kSavePastPoint);
    AppendItem(*reply, TextBytes(QStringLiteral("OK")));
    return true;
}

bool ReadProperties(const TLibrary& lib, const QString& fn, QByteArray* reply)
{
    if (!lib.ReadAudioProperties)
        return false;
    TOwned name(fn);
    int32_t v[4] = {0, 0, 0, 0};
    if (lib.ReadAudioProperties(name.Get(), &v[0], &v[1], &v[2], &v[3]) != 0)
        return false;
    for (int32_t n : v)
        AppendItem(*reply, TextBytes(QString::number(n)));
    return true;
}

void Serve(const TLibrary& lib, HWND client, quintptr kind, const QByteArray& packet, TSaveCancelState& cancel)
{
    const quint64 number = qFromLittleEndian<quint64>(packet.constData());
    const QByteArray data = packet.mid(RequestNumberSize);
    QByteArray reply;
    AppendNumber(reply, number);
    QByteArray items;
    bool ok = false;
    switch (kind) {
    case KindReadTags:
    case KindReadTagsWithPicture:
        ok = ReadTags(lib, FileNameOf(data), kind == KindReadTagsWithPicture, &items);
        break;
    case KindWriteTags:
        ok = WriteTags(lib, data, cancel, &items);
        break;
    case KindReadProperties:
        ok = ReadProperties(lib, FileNameOf(data), &items);
        break;
    default:
        break;
    }
    if (ok)
        reply += items;
    WritePipeMessage(PipeName(client), reply, ReplyWriteTimeoutMs);
}

// A request under way: SIGTERM waits for it.
std::atomic<bool> gWorking{false};
std::atomic<bool> gStopAsked{false};

void OnTerminate(int)
{
    gStopAsked.store(true);
    if (!gWorking.load())
        _exit(0);
}

// Runs the requests in the order they came, away from the window's thread.
class TWorker {
public:
    TWorker(const TLibrary& lib, HWND client) : FLib(lib), FClient(client), FThread([this] { Run(); }) {}
    ~TWorker()
    {
        {
            std::lock_guard l(FLock);
            FStop = true;
        }
        FCond.notify_all();
        FThread.join();
    }
    TWorker(const TWorker&) = delete;
    TWorker& operator=(const TWorker&) = delete;

    void Take(quintptr kind, const QByteArray& packet)
    {
        {
            std::lock_guard l(FLock);
            const quint64 number = qFromLittleEndian<quint64>(packet.constData());
            FQueue.push_back({kind, packet, std::make_shared<TSaveCancelState>(0)});
            FPending[number] = FQueue.back().Cancel;
        }
        FCond.notify_all();
    }

    // Queued, at work, or its reply not yet written.
    bool WorkingOn(quint64 number) const
    {
        std::lock_guard l(FLock);
        return FPending.count(number) > 0;
    }

    // The client's Cancel of request number: CancelTaken, CancelTooLate, or
    // 0 when it is no longer pending.
    qintptr Cancel(quint64 number)
    {
        std::lock_guard l(FLock);
        const auto it = FPending.find(number);
        if (it == FPending.end())
            return 0;
        return CancelSaveState(*it->second) ? CancelTaken : CancelTooLate;
    }

private:
    struct TRequest {
        quintptr Kind;
        QByteArray Packet;
        std::shared_ptr<TSaveCancelState> Cancel;
    };

    void Run()
    {
        for (;;) {
            TRequest r;
            {
                std::unique_lock l(FLock);
                FCond.wait(l, [this] { return FStop || !FQueue.empty(); });
                if (FStop)
                    return; // what is still queued goes unanswered; its client has gone
                r = std::move(FQueue.front());
                FQueue.pop_front();
                gWorking.store(true);
            }
            Serve(FLib, FClient, r.Kind, r.Packet, *r.Cancel);
            {
                std::lock_guard l(FLock);
                FPending.erase(qFromLittleEndian<quint64>(r.Packet.constData()));
                gWorking.store(false);
            }
            if (gStopAsked.load())
                _exit(0);
        }
    }

    const TLibrary& FLib;
    const HWND FClient;
    mutable std::mutex FLock;
    std::condition_variable FCond;
    std::deque<TRequest> FQueue;
    std::map<quint64, std::shared_ptr<TSaveCancelState>> FPending;
    bool FStop = false;
    std::thread FThread;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int info = args.indexOf(QStringLiteral("--info"));
    bool ok = false;
    const HWND client = info >= 0 && info + 1 < args.size() ? HWND(args[info + 1].toULongLong(&ok)) : 0;
    if (!ok || client == 0 || client > MaxWindowHandle) {
        std::fprintf(stderr, "usage: sonvero_helper --info <window handle>\n");
        return 2;
    }

    QLibrary library(QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(kSvTagLibFileName)));
    TLibrary lib;
    if (library.load()) {
        lib.ReadTag = reinterpret_cast<TReadTag>(library.resolve(kSvExportReadTag));
        lib.WriteTag = reinterpret_cast<TWriteTag>(library.resolve(kSvExportWriteTag));
        lib.ReadAudioProperties = reinterpret_cast<TReadProperties>(library.resolve(kSvExportReadAudioProperties));
        lib.SetSaveCancel = reinterpret_cast<TTagLibSetSaveCancel>(library.resolve(kSvExportSetSaveCancel));
    } else {
        // Still answers: every request fails, and the client says so.
        std::fprintf(stderr, "%s\n", qPrintable(library.errorString()));
    }

    struct sigaction term {};
    term.sa_handler = OnTerminate;
    sigemptyset(&term.sa_mask);
    sigaction(SIGTERM, &term, nullptr);

    TWorker worker(lib, client);
    TMsgWindow wnd(QStringLiteral("TTagLibFrm"), [&](UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
        if (msg == HelperPing)
            return 1;
        if (msg == MsgWorkingOn)
            return worker.WorkingOn(quint64(wParam)) ? WorkingOnIt : 0;
        if (msg == MsgCancelWrite)
            return worker.Cancel(quint64(wParam));
        if (msg != WM_COPYDATA)
            return 0;
        const quintptr kind = CopyDataKind(lParam);
        const QByteArray packet = CopyDataBytes(lParam);
        if (packet.size() < RequestNumberSize)
            return 1;
        // Taken: the work runs on the worker while the client waits.
        worker.Take(kind, packet);
        return 0;
    });
    PostMessage(client, HelperAnnounce, WPARAM(wnd.Handle()), 0);

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [client] {
        if (!IsWindow(client))
            QCoreApplication::quit();
    });
    watch.start(1000);
    return app.exec();
}
