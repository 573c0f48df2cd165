#pragma once

// The wire of the message layer between programs (platform/winmsg/sv_winmsg.h).
//
// Frame: u32 length of the body, then the body: u8 kind, u64 id, and
//   - for a post or send: u32 target, u32 msg, u64 wParam, i64 lParam,
//     u8 has packet, u64 dwData, u32 byte count and the packet's bytes;
//   - for a reply: u8 ok, i64 result.
// Little endian. One connection per target window and peer carries frames in
// order.
//
// Thread rules: plain values and functions; a TFrameReader belongs to one
// thread.

#include <QByteArray>
#include <QtGlobal>

namespace svwire {

enum : quint8 { FramePost = 1, FrameSend = 2, FrameReply = 3 };

// Sizes of the bodies without the packet.
constexpr quint32 MessageHeadSize = 1 + 8 + 4 + 4 + 8 + 8 + 1 + 8 + 4;
constexpr quint32 ReplySize = 1 + 8 + 1 + 8;
// The largest body either side sends or takes. The system's packets are a
// few KiB; a larger announced length is a broken stream.
constexpr quint32 MaxFrameBody = 8u * 1024 * 1024;
constexpr quint32 MaxPacketSize = MaxFrameBody - MessageHeadSize;

struct TWireMessage {
    quint8 Kind = FramePost;
    quint64 Id = 0;
    quint32 Target = 0;
    quint32 Msg = 0;
    quint64 WParam = 0;
    qint64 LParam = 0;
    bool HasPacket = false;
    quint64 PacketKind = 0;
    QByteArray Packet;
};

struct TWireReply {
    quint64 Id = 0;
    bool Ok = false;
    qint64 Result = 0;
};

// Whole frames, length first. The packet must not exceed MaxPacketSize.
QByteArray EncodeMessage(const TWireMessage& m);
QByteArray EncodeReply(const TWireReply& r);

// False for a body of another kind or size.
bool DecodeMessage(const QByteArray& body, TWireMessage* m);
bool DecodeReply(const QByteArray& body, TWireReply* r);

// Cuts a byte stream into frame bodies. Memory grows with the bytes that
// arrived, never ahead of them on the strength of an announced length, and
// never beyond the announced length.
class TFrameReader {
public:
    // Bodies shorter than minBody or longer than maxBody break the stream.
    explicit TFrameReader(quint32 minBody = 9, quint32 maxBody = MaxFrameBody);

    enum TResult { NeedMore, Frame, Broken };
    // Takes bytes up to the end of the current frame at most; *used says how
    // many. Frame: TakeFrame() holds the body, the rest of data belongs to
    // the next frame. Broken: the announced length is out of range; the
    // reader stays broken.
    TResult Feed(const char* data, qsizetype size, qsizetype* used);
    QByteArray TakeFrame();

    // Bytes the current frame still needs (header bytes while the length is
    // not complete).
    qsizetype Wanted() const;
    // The length of the frame in progress once its header is complete, else 0.
    quint32 Announced() const { return FInBody ? FLength : 0; }
    // Bytes held for the frame in progress (allocated capacity).
    qsizetype Held() const { return FBody.capacity(); }
    bool Idle() const { return !FInBody && FHeadSize == 0; }

private:
    quint32 FMin;
    quint32 FMax;
    char FHead[4] = {};
    int FHeadSize = 0;
    bool FInBody = false;
    bool FBroken = false;
    quint32 FLength = 0;
    QByteArray FBody;
    QByteArray FDone;
};

} // namespace svwire
