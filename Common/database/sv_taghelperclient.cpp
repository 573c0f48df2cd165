#include "Common/database/sv_taghelperclient.h"

#include "Common/com_paths.h"
#include "Utils/nv_messagebox.h"
#include "platform/fs/sv_savecancel.h"
#include "platform/taghelper/sv_taghelperproto.h"

#include <QDir>

#include <mutex>

using namespace TagHelperProto;

namespace {

// The unit's lock: one exchange at a time, and the current client.
std::mutex gClientLock;
TTagLibExternal* gClient = nullptr;

QString Text(SvBStr s)
{
    return s ? QString(reinterpret_cast<const QChar*>(s), int(SvStringByteLen(s) / 2)) : QString();
}

QString TextAt(SvBStr* p)
{
    return p ? Text(*p) : QString();
}

SvBStr NewString(const QByteArray& bytes)
{
    return SvAllocStringByteLen(bytes.constData(), uint32_t(bytes.size()));
}

void Store(SvBStr* target, const QByteArray& bytes)
{
    if (target)
        *target = NewString(bytes);
}

uintptr_t Number(const QByteArray& item)
{
    bool ok = false;
    const qulonglong n = BytesText(item).trimmed().toULongLong(&ok);
    return ok ? uintptr_t(n) : 0;
}

int32_t Int(const QByteArray& item)
{
    bool ok = false;
    const int n = BytesText(item).trimmed().toInt(&ok);
    return ok ? n : 0;
}

QByteArray FileNameRequest(SvBStr fn)
{
    QByteArray b = TextBytes(Text(fn));
    b.append(2, '\0');
    return b;
}

} // namespace

struct TTagLibExternalAccess {
    // The reply to request number comes when its work is done, however long
    // that takes (a write that moves the audio copies the whole file): the
    // wait goes on while the helper says it is at work, and ends when it
    // says it is not, or has said nothing for SilenceLimitMs. A read never
    // needs long: one still at work after limitMs (0: no limit) is stuck on
    // its file, and *timedOut is set. cancel (a write's): the save Cancel of
    // the caller, passed on to the helper once it is set; when the helper
    // says the write has changed the file already, the caller's save is
    // past its point.
    static bool WaitForReply(TTagLibExternal& c, HWND hw, quint64 number, qint64 limitMs, bool* timedOut,
                             TSaveCancelState* cancel = nullptr)
    {
        const qint64 start = MonotonicTickMs();
        qint64 heard = start;
        bool cancelPassed = false;
        while (!c.PS->WaitForData()) {
            if (limitMs > 0 && MonotonicTickMs() - start > limitMs) {
                *timedOut = true;
                return false;
            }
            LRESULT answer = 0;
            if (cancel && !cancelPassed && (cancel->load() & kSaveCancelled) &&
                SendMessageTimeout(hw, MsgCancelWrite, WPARAM(number), 0, SMTO_BLOCK | SMTO_ERRORONEXIT,
                                   THelperProcess::PingTimeoutMs, &answer)) {
                cancelPassed = true;
                if (answer == CancelTooLate)
                    cancel->fetch_or(kSavePastPoint);
            }
            LRESULT working = 0;
            if (SendMessageTimeout(hw, MsgWorkingOn, WPARAM(number), 0, SMTO_BLOCK | SMTO_ERRORONEXIT,
                                   THelperProcess::PingTimeoutMs, &working)) {
                if (working != WorkingOnIt)
                    return c.PS->WaitForData(); // done: the reply may still be on its way
                heard = MonotonicTickMs();
            } else if (!IsWindow(hw) || MonotonicTickMs() - heard > TTagLibExternal::SilenceLimitMs) {
                return false;
            }
        }
        return true;
    }

    // One whole exchange; the caller holds gClientLock. True with exactly
    // expectedItems items of the reply to this very request.
    static bool Request(TTagLibExternal& c, quintptr kind, const QByteArray& payload, int expectedItems,
                        QList<QByteArray>* items)
    {
        if (!c.FHelper->CheckProcess())
            return false;
        c.PS->SetAllowedClient(c.FHelper->HelperProcessId());
        if (!c.PS->StartReceive())
            return false;
        const quint64 number = ++c.FRequestNo;
        QByteArray packet;
        AppendNumber(packet, number);
        packet += payload;
        const HWND hw = c.FHelper->HelperWnd();
        const HWND w = c.FHelper->Wnd();
        LRESULT answer = -1;
        if (!SendCopyData(hw, w, kind, packet, TTagLibExternal::SendTimeoutMs, &answer)) {
            DebugLog(QStringLiteral("SendRequest SMTO Failed: %d. IsWindow(HW): %d IsWindow(W): %d"),
                     LastMessageError(), IsWindow(hw) ? 1 : 0, IsWindow(w) ? 1 : 0);
            return false;
        }
        if (answer != 0)
            return false;
        bool timedOut = false;
        const bool read = kind != KindWriteTags;
        if (!WaitForReply(c, hw, number, read ? TTagLibExternal::ReadLimitMs : 0, &timedOut,
                          read ? nullptr : ThreadSaveCancelState())) {
            // Its worker is stuck in that read (a file on a share that does
            // not answer), and every later request would wait behind it: the
            // helper is asked to end (it does once the read returns), and a
            // new one serves the next requests.
            if (timedOut)
                c.FHelper->StopHelper();
            return false;
        }
        const QByteArray data = c.PS->Data();
        if (data.size() < RequestNumberSize || qFromLittleEndian<quint64>(data.constData()) != number)
            return false; // an answer to an older request
        items->clear();
        return SplitItems(data, RequestNumberSize, items) && items->size() == expectedItems;
    }
};

namespace {

extern "C" int32_t ExternalReadTag(SvBStr fn, TTaggerData* data)
{
    if (!data)
        return -1;
    std::lock_guard lock(gClientLock);
    QList<QByteArray> it;
    const bool picture = data->need_picture != 0;
    if (!gClient || !TTagLibExternalAccess::Request(*gClient, picture ? KindReadTagsWithPicture : KindReadTags,
                                                    FileNameRequest(fn), ReadTagsItems, &it))
        return -1;
    Store(data->artist, it[0]);
    Store(data->album, it[1]);
    Store(data->title, it[2]);
    Store(data->genre, it[3]);
    Store(data->comment, it[4]);
    if (data->year)
        *data->year = Number(it[5]);
    Store(data->replaygain_t, it[6]);
    Store(data->replaygain_a, it[7]);
    if (data->tracknumber)
        *data->tracknumber = Number(it[8]);
    Store(data->publisher, it[9]);
    Store(data->albumartist, it[10]);
    Store(data->lyrics, it[11]);
    Store(data->composer, it[12]);
    Store(data->copyright, it[13]);
    Store(data->bpm, it[14]);
    Store(data->picture_data, it[15]);
    return 0;
}

extern "C" int32_t ExternalWriteTag(SvBStr fn, TTaggerData* data)
{
    if (!data)
        return -1;
    QByteArray payload;
    const QString fields[WriteTagsItems] = {
        Text(fn), TextAt(data->artist), TextAt(data->album), TextAt(data->title), TextAt(data->genre),
        TextAt(data->comment), QString::number(qulonglong(data->year ? *data->year : 0)),
        QString::number(qulonglong(data->tracknumber ? *data->tracknumber : 0)), TextAt(data->publisher),
        TextAt(data->albumartist), TextAt(data->composer), TextAt(data->copyright)};
    for (const QString& f : fields)
        AppendItem(payload, TextBytes(f));
    std::lock_guard lock(gClientLock);
    QList<QByteArray> it;
    if (!gClient || !TTagLibExternalAccess::Request(*gClient, KindWriteTags, payload, WriteReplyItems, &it))
        return -1;
    return 0;
}

extern "C" int32_t ExternalWriteArtwork(SvBStr, SvBStr)
{
    return -1; // pictures are not written through the helper
}

extern "C" int32_t ExternalReadProperties(SvBStr fn, int32_t* length, int32_t* bitrate, int32_t* samplerate,
                                          int32_t* channels)
{
    int32_t* outs[4] = {length, bitrate, samplerate, channels};
    for (int32_t* o : outs) {
        if (o)
            *o = 0;
    }
    std::lock_guard lock(gClientLock);
    QList<QByteArray> it;
    if (!gClient || !TTagLibExternalAccess::Request(*gClient, KindReadProperties, FileNameRequest(fn),
                                                    PropertiesItems, &it))
        return -1;
    for (int i = 0; i < 4; ++i) {
        if (outs[i])
            *outs[i] = Int(it[i]);
    }
    return 0;
}

extern "C" void ExternalSetCodePage(uint32_t) {}

void InitCallbackDoesNothing(THelperProcess*) {}

} // namespace

TTagLibExternal::TTagLibExternal(const QString& programDir)
{
    QString dir = programDir.isEmpty() ? AppDir : programDir;
    if (!dir.isEmpty() && !dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    FHelper = std::make_unique<THelperProcess>(dir + QStringLiteral("sonvero_helper"),
                                               QStringList{QStringLiteral("--info"), QStringLiteral("WNDHANDLE")},
                                               true);
    FHelper->SetInitCallback(InitCallbackDoesNothing);
    PS = std::make_unique<TPipeServer>(PipeName(FHelper->Wnd()));
    ReadTag = ExternalReadTag;
    WriteTag = ExternalWriteTag;
    WriteArtwork = ExternalWriteArtwork;
    ReadAudioProperties = ExternalReadProperties;
    SetCodePage = ExternalSetCodePage;
    std::lock_guard lock(gClientLock);
    gClient = this;
}

TTagLibExternal::~TTagLibExternal()
{
    {
        std::lock_guard lock(gClientLock);
        if (gClient == this)
            gClient = nullptr;
    }
    FHelper.reset();
    PS.reset();
}

void RegisterTagLibExternal()
{
    SetTagHelperLoaderFactory([] { return std::make_unique<TTagLibExternal>(); });
}
