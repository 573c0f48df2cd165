/*
 * Turns messages and replies into length-prefixed little-endian frames and back. The encoders
 * append the fields in exactly the order in which the decoders take them out, so a field has to
 * change on both sides at once. On the receiving side TFrameReader collects bytes until a body is
 * complete, and the body then goes to a decoder, which checks kind and size.
 */
#include "platform/winmsg/sv_winframe.h"

#include <QtEndian>

#include <algorithm>

namespace svwire {

namespace {

template <class T>
void Put(QByteArray& b, T v)
{
    char buf[sizeof(T)];
    qToLittleEndian(v, buf);
    b.append(buf, sizeof(T));
}

// Moves p past the value and tests no bounds; the decoders compare the body's size with the fixed
// part before the first call.
template <class T>
T Get(const char*& p)
{
    T v = qFromLittleEndian<T>(p);
    p += sizeof(T);
    return v;
}

QByteArray WithLength(const QByteArray& body)
{
    QByteArray frame;
    frame.reserve(4 + body.size());
    // The length leaves out its own four bytes. A message with a 10-byte packet has a body of 46 +
    // 10 = 56 and a frame of 60 bytes.
    Put<quint32>(frame, quint32(body.size()));
    return frame + body;
}

} // namespace

QByteArray EncodeMessage(const TWireMessage& m)
{
    QByteArray body;
    body.reserve(qsizetype(MessageHeadSize) + m.Packet.size());
    Put<quint8>(body, m.Kind);
    Put<quint64>(body, m.Id);
    Put<quint32>(body, m.Target);
    Put<quint32>(body, m.Msg);
    Put<quint64>(body, m.WParam);
    Put<qint64>(body, m.LParam);
    Put<quint8>(body, m.HasPacket ? 1 : 0);
    Put<quint64>(body, m.PacketKind);
    Put<quint32>(body, quint32(m.Packet.size()));
    body.append(m.Packet);
    return WithLength(body);
}

QByteArray EncodeReply(const TWireReply& r)
{
    QByteArray body;
    Put<quint8>(body, FrameReply);
    Put<quint64>(body, r.Id);
    Put<quint8>(body, r.Ok ? 1 : 0);
    Put<qint64>(body, r.Result);
    return WithLength(body);
}

bool DecodeMessage(const QByteArray& body, TWireMessage* m)
{
    if (quint64(body.size()) < MessageHeadSize)
        return false;
    const char* p = body.constData();
    m->Kind = Get<quint8>(p);
    // On a false return *m may already be partly filled, so callers must not use it then.
    if (m->Kind != FramePost && m->Kind != FrameSend)
        return false;
    m->Id = Get<quint64>(p);
    m->Target = Get<quint32>(p);
    m->Msg = Get<quint32>(p);
    m->WParam = Get<quint64>(p);
    m->LParam = Get<qint64>(p);
    m->HasPacket = Get<quint8>(p) != 0;
    m->PacketKind = Get<quint64>(p);
    const quint32 len = Get<quint32>(p);
    // Added in 64 bits, since a len near the top of quint32 would wrap around and could match a
    // small body.
    if (quint64(body.size()) != quint64(MessageHeadSize) + len)
        return false;
    m->Packet = QByteArray(p, qsizetype(len));
    return true;
}

bool DecodeReply(const QByteArray& body, TWireReply* r)
{
    if (body.size() != qsizetype(ReplySize))
        return false;
    const char* p = body.constData();
    if (Get<quint8>(p) != FrameReply)
        return false;
    r->Id = Get<quint64>(p);
    r->Ok = Get<quint8>(p) != 0;
    r->Result = Get<qint64>(p);
    return true;
}

TFrameReader::TFrameReader(quint32 minBody, quint32 maxBody) : FMin(minBody), FMax(maxBody) {}

qsizetype TFrameReader::Wanted() const
{
    if (FBroken)
        return 0;
    if (!FInBody)
        return 4 - FHeadSize;
    return qsizetype(FLength) - FBody.size();
}

TFrameReader::TResult TFrameReader::Feed(const char* data, qsizetype size, qsizetype* used)
{
    *used = 0;
    if (FBroken)
        return Broken;
    // The four length bytes may come in separate calls; FHead and FHeadSize keep the part already
    // seen.
    while (!FInBody && *used < size) {
        FHead[FHeadSize++] = data[(*used)++];
        if (FHeadSize < 4)
            continue;
        FLength = qFromLittleEndian<quint32>(FHead);
        FHeadSize = 0;
        if (FLength < FMin || FLength > FMax) {
            FBroken = true;
            return Broken;
        }
        FInBody = true;
    }
    if (!FInBody)
        return NeedMore;

    const qsizetype n = std::min<qsizetype>(size - *used, qsizetype(FLength) - FBody.size());
    if (n > 0) {
        const qsizetype needed = FBody.size() + n;
        if (needed > FBody.capacity()) {
            // Grow with what arrived (doubling keeps appends cheap), capped at
            // the announced length.
            const qsizetype grown = std::max<qsizetype>(needed, FBody.capacity() * 2);
            FBody.reserve(std::min<qsizetype>(grown, qsizetype(FLength)));
        }
        FBody.append(data + *used, n);
        *used += n;
    }
    if (FBody.size() < qsizetype(FLength))
        return NeedMore;
    FDone = std::move(FBody);
    // A fresh array gives up the capacity, so Held() starts again from nothing for the next frame.
    FBody = QByteArray();
    FInBody = false;
    return Frame;
}

// Has to be called before the next frame is completed, as Feed overwrites FDone.
QByteArray TFrameReader::TakeFrame()
{
    QByteArray body = std::move(FDone);
    FDone = QByteArray();
    return body;
}

} // namespace svwire
