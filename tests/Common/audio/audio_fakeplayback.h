/*
 * Answers the playlist logic from plain public fields that a test fills in before the call and
 * reads afterwards. TFakeEngine supplies the playing stream's state, and TFakePlayback hands it
 * out through MainStream when Main points to one. Next-track queries are not canned: they go to a
 * TNextTrackChoice that holds the fake as its host. Notifications come back through the same
 * object, where they are counted or appended to lists, and a playlist change also resets that
 * choice.
 */
#pragma once

// A playback controller as far as the playlist logic needs one: it owns the
// options, queue, records and next-track choice the way TPlayback will, and
// records what the logic reports, posts and logs.

#include "Common/audio/audio_engineview.h"
#include "Common/audio/audio_nexttrack.h"
#include "Common/audio/audio_playbackhost.h"
#include "Common/audio/audio_playbackqueue.h"
#include "Common/audio/audio_playlist.h"
#include "Common/com_playerini.h"
#include "Common/com_profile.h"

#include <QStringList>

#include <array>
#include <utility>
#include <vector>

namespace svtest {

class TFakeEngine : public TMixEngine {
public:
    QString EngineFN;
    // Indexed directly by the TTimeMarkType value with no bounds check, so a mark type must
    // convert to 0 through 9.
    std::array<qint32, 10> Marks{};
    TTimeMarkTypes Fixed;
    TPlaybackState State = TPlaybackState::psPlay;
    qint32 Len = 0;
    qint32 Pos = 0;
    int ProcessCalls = 0;
    int SyncCalls = 0;

    QString FN() const override { return EngineFN; }
    qint32 GetTimeMark(TTimeMarkType AIndex) const override { return Marks[size_t(AIndex)]; }
    // Stores the value whatever Fixed holds; the two fields are independent, so a test sets both
    // when it needs a fixed mark.
    void SetTimeMark(TTimeMarkType AIndex, qint32 Value) override { Marks[size_t(AIndex)] = Value; }
    TTimeMarkTypes TimeMarkFixed() const override { return Fixed; }
    TPlaybackState PlaybackState() const override { return State; }
    qint32 GetPlaybackLen() override { return Len; }
    qint32 GetPlaybackPos() override { return Pos; }
    // Only counts the call. Marks stay as they were, so a test supplies the resulting marks
    // itself.
    void ProcessTimeMarks() override { ++ProcessCalls; }
    void UpdateSyncs() override { ++SyncCalls; }
};

class TFakePlayback : public TPlaybackHost {
public:
    // Members initialise in declaration order, so Options_ and Choice receive this before Log and
    // the counters exist. Their constructors must not call back into host methods that touch
    // those.
    TFakePlayback() : Options_(this), Choice(*this)
    {
        // The callback captures this, so the fake has to stay at the same address while Queue can
        // fire it.
        Queue.OnChange = [this] { ++QueueChanges; };
    }

    // ---- State a test sets ----
    TPlaylist* Current = nullptr;
    // Like the other raw pointers here, this is borrowed: the fake never deletes it, so the test
    // keeps the object alive.
    TTrackListBase* Tracks = nullptr;
    bool Mixdown = false;
    const TFileTypesArray* Types = nullptr;
    TPlayerSettings Player;
    TProfileSettings ProfileSet;
    TMixEngine* Main = nullptr;
    TTrackData Data;
    // False makes TrackData() return null while Data keeps its contents, which lets a test reach
    // the no-track-data path.
    bool HaveTrackData = true;
    int FileType = 1;
    int Delay = 0;
    TDateTime Now = 0;
    HWND Window = 0x1234;

    TPlaybackOptions Options_;
    TPlaybackQueue Queue;
    TPlaybackStartedTrack Last;
    TPlaybackStartedTrack Prev2;
    TPreloadedTrack Preload;
    TNextTrackChoice Choice;

    // ---- What the logic did ----
    QStringList Log;
    std::vector<std::pair<QString, int>> Reports;
    std::vector<int> Posted;
    std::vector<TPlaylist*> Changed;
    int NextUpdates = 0;
    int Invalidations = 0;
    int EvalTimerOff = 0;
    int QueueChanges = 0;

    // ---- TPlaybackHost ----
    TPlaylist* CurrentPlaylist() override { return Current; }
    TPlaylistItem* NextTrack() override { return Choice.NextTrack(); }
    TPlaylist* NextPlaylist() override { return Choice.NextPlaylist(); }
    TPlaylistItem* PeekNextTrack(TPlaylist*& APlaylist) override { return Choice.PeekNextTrack(APlaylist); }
    TPlaybackStartedTrack& LastStarted() override { return Last; }
    TPlaybackStartedTrack& PrevTrack2() override { return Prev2; }
    TPlaybackOptions& Options() override { return Options_; }
    TPlaybackQueue& PlaybackQueue() override { return Queue; }
    TTrackListBase* TrackList() override { return Tracks; }
    bool MixDown() override { return Mixdown; }
    const TFileTypesArray* FileTypes() override { return Types; }
    const TPlayerSettings* PlayerSettings() override { return &Player; }
    const TProfileSettings* ProfileSettings() override { return &ProfileSet; }
    TMixEngine* MainStream() override { return Main; }
    TTrackData* TrackData() override { return HaveTrackData ? &Data : nullptr; }
    TPreloadedTrack& Preloaded() override { return Preload; }
    int CurrentFileType() override { return FileType; }
    void SetCurrentFileType(int AValue) override { FileType = AValue; }
    int DelayTrackStart() override { return Delay; }
    void SetDelayTrackStart(int AValue) override { Delay = AValue; }
    TDateTime CurrentTime() override { return Now; }
    HWND Wnd() override { return Window; }
    void PlaylistChanged(TPlaylist* APlaylist) override
    {
        // One call adds an entry here and, through InvalidateNextTrack, also raises Invalidations
        // by one. Invalidations therefore counts direct calls and playlist changes together.
        Changed.push_back(APlaylist);
        InvalidateNextTrack();
    }
    void NextTrackUpdated() override { ++NextUpdates; }
    void InvalidateNextTrack() override
    {
        ++Invalidations;
        // Passes the reset on to the choice; counting alone would leave it uninformed of the
        // change.
        Choice.Invalidate();
    }
    void DisableEvaluationTimer() override { ++EvalTimerOff; }
    void PostNextTrackMessage(int AWParam) override { Posted.push_back(AWParam); }
    void DoReportEvent(const QString& AMsg, int AType) override { Reports.emplace_back(AMsg, AType); }
    void DebugLog(const QString& S) override { Log << S; }

    // The change ids the linked playlists reported, in order.
    std::vector<int> ChangeIds() const
    {
        std::vector<int> ids;
        // The prefix is 20 characters long, so "PlaylistChanged; Id=7" yields 7. Other log lines
        // are skipped, and an id that does not parse as an integer yields 0.
        for (const QString& line : Log)
            if (line.startsWith(QStringLiteral("PlaylistChanged; Id=")))
                ids.push_back(line.mid(20).toInt());
        return ids;
    }
};

} // namespace svtest
