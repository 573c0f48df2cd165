#pragma once

// The repeat-protection simulation: the weighted track selector picks track
// after track from a folder of music, a simulated clock advances by each
// pick's duration, and the repeat rules ("do not repeat artist / track"
// within so many minutes) reject candidates played too recently. It reports
// warnings, errors and how evenly the tracks were picked.
//
// Main thread: everything runs in the caller's thread; the caller keeps its
// window responsive through ProcessMessages, which the selector's terminate
// check and every hundredth selection call.

#include "Common/sv_basetypes.h"
#include "Utils/nv_types.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

struct TPlayedTrack {
    TPlaylistEntry T;
    QString Title;
    QString PlaylistTitle;
    bool TitleSent = false;
    TDateTime TS = 0; // simulated start time
    void* PlaylistItem = nullptr;
};

// Appends every regular file of Folder with a supported track extension, in
// the order the file system lists them; with Recursive, each subfolder's
// files at the place the subfolder is listed.
void ReadFolderTracks(const QString& Folder, bool Recursive, QStringList& List);

class TRepeatTest {
public:
    // Minutes; 0 switches a rule off.
    int ArtistMinutes = 60;
    int TrackMinutes = 120;
    // Set by Stop; cleared when a test starts.
    bool StopFlag = false;

    // The report lines, in order.
    std::function<void(const QString& ALine)> Report;
    // Every hundredth selection (and the first) with the counter.
    std::function<void(int ACounter)> Progress;
    // Lets the window handle pending messages.
    std::function<void()> ProcessMessages;
    // The duration of a file whose length the cache did not give (ms);
    // GetMediaDuration by default.
    std::function<qint64(const QString& FN)> MeasureDuration;

    void LoadTestTracks(const QString& Folder);
    void Run(const QString& Folder, int SelectCount);
    // The selector's check: false when the track's artist or file was
    // played within the rule's minutes before Now.
    bool CheckTrackRepeat(int Index, TDateTime Now);

    std::vector<TPlaylistEntry> Tracks;
    QList<TPlayedTrack> History; // newest first

private:
    void Line(const QString& S)
    {
        if (Report)
            Report(S);
    }
};
