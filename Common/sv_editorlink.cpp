/*
 * Converts a file path to the fixed-size track packet and back. Both functions handle each unit's
 * low byte first, so the layout does not depend on the host's byte order.
 */
#include "Common/sv_editorlink.h"

bool BuildTrackPacket(const QString& path, QByteArray& packet)
{
    if (path.size() > kTrackPacketUnits)
        return false;
    QByteArray b(kTrackPacketBytes, '\0');
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        b[2 * i] = char(unit & 0xFF);
        b[2 * i + 1] = char(unit >> 8);
    }
    packet = b;
    return true;
}

QString TrackPacketPath(const QByteArray& packet)
{
    if (packet.size() != kTrackPacketBytes)
        return {};
    QString path;
    path.reserve(kTrackPacketUnits);
    // Unsigned, because a signed byte of 0x80 or more would widen to a negative number and spoil
    // the OR.
    const auto* b = reinterpret_cast<const uchar*>(packet.constData());
    for (int i = 0; i < kTrackPacketUnits; ++i) {
        const char16_t unit = char16_t(b[2 * i] | (b[2 * i + 1] << 8));
        if (unit == 0)
            break;
        path.append(QChar(unit));
    }
    return path;
}
