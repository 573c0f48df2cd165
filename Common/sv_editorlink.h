#pragma once

// The messages between the cue editor and the program that started it (its
// caller), and the track packet the caller hands over:
//   0x80D4 posted to the caller: wParam +1 next, -1 previous, lParam the
//          editor's window;
//   WM_COPYDATA to the editor, dwData 1, exactly 2050 bytes: the path as
//          UTF-16LE units from the first byte on, the rest zero (a path of
//          1025 units fills it and has no 0 unit);
//   0x80E4 posted to the editor: no track follows;
//   0x80E7 (WM_PREVIEW_STATE of Common/sv_playerlink.h) sent to the caller.

#include "Common/sv_playerlink.h"

#include <QByteArray>
#include <QString>

constexpr UINT WM_NEXTPREVREQUEST = 0x80D4;
constexpr UINT WM_NOMORETRACKS = 0x80E4;
constexpr quintptr kTrackPacketKind = 1;
constexpr int kTrackPacketBytes = 2050;
constexpr int kTrackPacketUnits = kTrackPacketBytes / 2; // 1025

// The packet for path; false (and packet untouched) when the path has more
// UTF-16 units than the packet holds.
bool BuildTrackPacket(const QString& path, QByteArray& packet);
// The path in a track packet: the UTF-16LE units up to the first 0 or all
// 1025. Empty when the packet is not one (another size).
QString TrackPacketPath(const QByteArray& packet);
