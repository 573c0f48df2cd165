#pragma once

// The exchange between the tag helper client and the tag helper program.
//
// Requests are WM_COPYDATA to the helper's window (class "TTagLibFrm"),
// wParam = the client's hidden window; the packet is an 8-byte little-endian
// request number followed by the request's data:
//   1 read tags, 9 read tags with picture, 4 read audio properties: the file
//     name in UTF-16 with its terminating zero;
//   2 write tags: 12 items (file name, artist, album, title, genre, comment,
//     year, track number, publisher, album artist, composer, copyright).
// The helper answers the send with 0 when it takes the request, then writes
// the reply into the pipe "sonvero_pipe_<client window>" and closes it: the
// same 8-byte request number, then exactly 16 (read tags), 1 (write) or 4
// (audio properties) items. A request that fails gets the number and no
// items. An item is a 32-bit little-endian byte count and that many bytes;
// texts are UTF-16 without a terminating zero, numbers decimal texts.
//
// The work runs beside the helper's window, which keeps answering. A write
// that moves the audio may take long: while the reply has not come, the
// client asks MsgWorkingOn (wParam = the request number) and the helper
// answers WorkingOnIt until the reply is written. The client waits as long
// as the helper says so; only a helper that stops answering is given up.
//
// A write whose save the client's user cancelled (platform/fs/sv_savecancel.h)
// is told so with MsgCancelWrite (wParam = the request number). The helper
// answers CancelTaken when the write will be dropped before it changes the
// file (its reply then comes without items), CancelTooLate when it has
// changed the file and goes on, and 0 when it knows no such request.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>

namespace TagHelperProto {

constexpr quintptr KindReadTags = 1;
constexpr quintptr KindWriteTags = 2;
constexpr quintptr KindReadProperties = 4;
constexpr quintptr KindReadTagsWithPicture = 9;

constexpr int ReadTagsItems = 16;
constexpr int WriteTagsItems = 12;
constexpr int WriteReplyItems = 1;
constexpr int PropertiesItems = 4;
constexpr int RequestNumberSize = 8;

constexpr quint32 MsgWorkingOn = 0x80E1; // WM_APP + 225
constexpr qintptr WorkingOnIt = 1;
constexpr quint32 MsgCancelWrite = 0x80E2; // WM_APP + 226
constexpr qintptr CancelTaken = 1;
constexpr qintptr CancelTooLate = 2;

inline QString PipeName(quint64 clientWnd)
{
    return QStringLiteral("sonvero_pipe_%1").arg(clientWnd);
}

inline void AppendNumber(QByteArray& out, quint64 n)
{
    char b[8];
    qToLittleEndian(n, b);
    out.append(b, 8);
}

inline void AppendItem(QByteArray& out, const QByteArray& bytes)
{
    char b[4];
    qToLittleEndian(quint32(bytes.size()), b);
    out.append(b, 4);
    out.append(bytes);
}

inline QByteArray TextBytes(const QString& s)
{
    return QByteArray(reinterpret_cast<const char*>(s.utf16()), s.size() * 2);
}

inline QString BytesText(const QByteArray& b)
{
    return QString(reinterpret_cast<const QChar*>(b.constData()), b.size() / 2);
}

// Splits items; false when a length prefix reaches beyond the data.
inline bool SplitItems(const QByteArray& data, int from, QList<QByteArray>* items)
{
    qsizetype pos = from;
    while (pos < data.size()) {
        if (data.size() - pos < 4)
            return false;
        const quint32 len = qFromLittleEndian<quint32>(data.constData() + pos);
        pos += 4;
        if (quint64(len) > quint64(data.size() - pos))
            return false;
        items->append(data.mid(pos, len));
        pos += len;
    }
    return true;
}

} // namespace TagHelperProto
