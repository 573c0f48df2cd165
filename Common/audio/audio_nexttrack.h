#pragma once

// How the playback controller decides, ahead of time, which item plays
// next: the preview (play queue, repeat, shuffle, break, scheduled blocks),
// the random choice, the evaluation that keeps the next track up to date and
// asks the track list for track-list entries, the expansion of playlist and
// folder items into their tracks, the look-ahead NextTrack2, and the target
// of a step back (Prev).
//
// The controller owns one TNextTrackChoice; the choice owns the evaluated
// next track (a pointer into its playlist, not owned) and the random pick,
// and reads everything else through the controller's TPlaybackHost.
//
// Thread rules: main thread only.

#include "Common/audio/audio_playbackqueue.h"

#include <QString>

class TPlaybackHost;
class TPlaylist;
class TPlaylistItem;

// A playlist file (".m3u", ".m3u8") that is not a URL, or an existing folder.
bool IsPlaylistOrFolderEntry(const QString& AFN);

class TNextTrackChoice {
public:
    explicit TNextTrackChoice(TPlaybackHost& AHost);
    TNextTrackChoice(const TNextTrackChoice&) = delete;
    TNextTrackChoice& operator=(const TNextTrackChoice&) = delete;

    // The evaluated next item and its playlist; nullptr until evaluated.
    TPlaylistItem* NextTrack() const { return FNextTrack; }
    TPlaylist* NextPlaylist() const { return FNextPlaylist; }
    void SetNextPlaylist(TPlaylist* APlaylist) { FNextPlaylist = APlaylist; }
    // Forgets the evaluated item (the controller's InvalidateNextTrack).
    void Invalidate() { FNextTrack = nullptr; }
    // Forgets both (ResetPlaylists).
    void Reset();

    // The random pick; Play sets its Index to -1 at every start.
    TSelectedRandomTrack& RandomTrack() { return FRandomTrack; }

    // The item that would play next, without side effects on the lists
    // beyond the skip marks of the walk; APlaylist gets its playlist (the
    // current one, or the queued entry's). Clears the manual-next flag.
    TPlaylistItem* PeekNextTrack(TPlaylist*& APlaylist);
    // Keeps NextTrack up to date: previews, expands playlist and folder
    // items in place (given up at depth 20 with a report and WM_APP+213 (0)),
    // asks the track list for track-list entries, and ends with the
    // next-track-updated step unless the track list answers later.
    void EvaluateNextTrack(int ADepth = 0);
    // Replaces the playlist or folder item at AIndex (source: ASource when
    // given, else the item's line) by its tracks: the tracks are inserted
    // before the item, then the item is deleted. A playlist or folder that
    // does not exist or cannot be read keeps its line, which becomes a
    // skipped line (Kind ikSkipTrack) so that it is not tried again. Returns
    // the number of inserted tracks (-1 when the playlist cannot be read).
    // Raises EArgumentOutOfRangeException outside the playlist.
    int ExpandPlaylistItem(TPlaylist* APlaylist, int AIndex, const QString& ASource = QString());
    // The item that would follow NextTrack.
    TPlaylistItem* NextTrack2();
    // Where Prev goes: the nearest playable item before the current track
    // of the current playlist; -1 when there is none, and the controller
    // then stays on the current track (nothing is faded or started).
    int PrevTrackIndex();

    static constexpr int kMaxExpandDepth = 20;

private:
    int RandomChoice(TPlaylist* APlaylist);
    bool CurrentIsCommandLine(TPlaylist* APlaylist) const;

    TPlaybackHost& FHost;
    TPlaylistItem* FNextTrack = nullptr;
    TPlaylist* FNextPlaylist = nullptr;
    TSelectedRandomTrack FRandomTrack;
};
