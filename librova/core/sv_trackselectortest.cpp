/*
 * Simulates a long run of weighted track selection to show how the repeat rules behave. Run loads
 * the folder, then asks the selector for one track after another; the selector calls back into
 * CheckTrackRepeat, which compares a candidate with History. A pick is put at the front of History
 * and moves the simulated clock on by its duration, so no real time has to pass. Tracks holds the
 * records and their simulated play counts, which the closing report sums up.
 */
#include "librova/core/sv_trackselectortest.h"

#include "Common/audio/audio_duration.h"
#include "Common/audio/sv_trackselector.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_utils.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// One millisecond in days, 1 / 86,400,000, the unit of TDateTime: a track of 180,000 ms moves the
// clock by about 0.00208 days, or 3 minutes.
constexpr double MsInDays = 1.1574074074074074e-8;

} // namespace

void ReadFolderTracks(const QString& Folder, bool Recursive, QStringList& List)
{
    const QDir dir(Folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDir::Unsorted);
    for (const QFileInfo& fi : entries) {
        // A linked folder is not entered, which keeps a link to a parent folder from causing
        // endless recursion. A link to a regular file still passes the second test.
        if (fi.isDir() && !fi.isSymLink()) {
            if (Recursive)
                ReadFolderTracks(fi.filePath(), true, List);
        } else if (fi.isFile() && IsSupportedFileExt(QLatin1Char('.') + fi.suffix())) {
            List << fi.filePath();
        }
    }
}

void TRepeatTest::LoadTestTracks(const QString& Folder)
{
    Tracks.clear();
    QStringList files;
    ReadFolderTracks(Folder, true, files);
    Tracks.reserve(size_t(files.size()));
    for (const QString& f : files) {
        TPlaylistEntry T;
        T.Filename = f;
        // Marks the record as not read yet. CheckTrackRepeat reads it when the selector first asks
        // about the track, so loading a large folder stays quick.
        T.TrackId = -1;
        Tracks.push_back(T);
    }
}

bool TRepeatTest::CheckTrackRepeat(int Index, TDateTime Now)
{
    TPlaylistEntry& track = Tracks[size_t(Index)];
    if (track.TrackId == -1) {
        // The read fills this same record, so the name and the count are put back afterwards:
        // PlayCount here counts the simulation's picks, not the plays stored for the file.
        const qint32 plays = track.PlayCount;
        const QString fn = track.Filename;
        const TTagEditResult r = ReadTrackInfo(fn, track, 0, nullptr);
        track.Filename = fn;
        track.PlayCount = plays;
        if (track.Title.trimmed().isEmpty() && track.Artist.trimmed().isEmpty())
            ArtistTitleFromFileName(fn, track.Artist, track.Title);
        // The duration drives the simulated clock, so a length the read did not supply is measured
        // from the file.
        if (!(r & trLength))
            track.Duration = qint32(MeasureDuration ? MeasureDuration(fn) : GetMediaDuration(fn, -1));
    }

    const QString artist = track.Artist.trimmed();
    if (ArtistMinutes != 0 && !artist.isEmpty()) {
        // History is newest first, so the first entry beyond the limit ends the search. With
        // ArtistMinutes at 60, a play that started 0.05 days ago is 72 minutes old and stops the
        // loop. The age counts from the start of the play, not its end.
        for (const TPlayedTrack& p : History) {
            if ((Now - p.TS) * 1440.0 > ArtistMinutes)
                break;
            if (CompareTextLinguistic(p.T.Artist.trimmed(), artist) == 0)
                return false;
        }
    }
    if (TrackMinutes != 0 && !track.Filename.isEmpty()) {
        for (const TPlayedTrack& p : History) {
            if ((Now - p.TS) * 1440.0 > TrackMinutes)
                break;
            if (SameFileName(p.T.Filename, track.Filename))
                return false;
        }
    }
    return true;
}

void TRepeatTest::Run(const QString& Folder, int SelectCount)
{
    QString warning;
    TTrackSelector selector(stWeighted);
    selector.OnCheckTrack = [this](TTrackSelector* S, int AIndex, bool& AResult) {
        AResult = CheckTrackRepeat(AIndex, S->Timestamp());
    };
    selector.OnWarning = [&warning](TTrackSelector*, const QString& AMessage) { warning = AMessage; };
    selector.OnCheckTerminate = [this](TTrackSelector*, bool& ATerminate) {
        if (ProcessMessages)
            ProcessMessages();
        ATerminate = StopFlag;
    };
    int errors = 0;
    Line(QStringLiteral("Reading folder. Please wait..."));
    // Plays of an earlier run would otherwise block tracks in this one, whose clock begins again
    // at 0.
    History.clear();
    if (ProcessMessages)
        ProcessMessages();
    LoadTestTracks(Folder);
    selector.SetTrackCount(int(Tracks.size()));
    Line(QStringLiteral("Processing..."));

    TDateTime now = 0.0;
    for (int j = 0; j < SelectCount; ++j) {
        // Emptied before each selection so that an old warning is not reported and counted again.
        warning.clear();
        const int index = selector.SelectTrack(now);
        if (!warning.isEmpty()) {
            Line(QStringLiteral("WARNING! ") + warning);
            ++errors;
        }
        if (index == -1) {
            Line(QStringLiteral("ERROR! No track selected!"));
            ++errors;
        } else {
            TPlaylistEntry& t = Tracks[size_t(index)];
            ++t.PlayCount;
            TPlayedTrack played;
            played.T = t;
            // Stamped before the clock advances, because TS is the start of the play.
            played.TS = now;
            History.prepend(played);
            now += double(t.Duration) * MsInDays;
        }
        if (j % 100 == 0) {
            if (Progress)
                Progress(j);
            if (ProcessMessages)
                ProcessMessages();
        }
        // A selection that both warns and finds no track adds two errors, so six of those in a row
        // end the run, with 12 errors.
        if (errors > 10) {
            Line(QStringLiteral(" > Too many errors; aborting."));
            break;
        }
        if (StopFlag)
            break;
    }
    Line(QStringLiteral("Tracks total: ") + QString::number(Tracks.size()));
    Line(QStringLiteral("Tracks selected: ") + QString::number(History.size()));
    // An empty folder has no average, and the division below would be by zero. The average is a
    // whole number: 10 picks over 4 tracks show as 2.
    if (!Tracks.empty()) {
        qint64 sum = 0;
        qint32 mn = std::numeric_limits<qint32>::max(), mx = 0;
        for (const TPlaylistEntry& t : Tracks) {
            sum += t.PlayCount;
            mn = std::min(mn, t.PlayCount);
            mx = std::max(mx, t.PlayCount);
        }
        Line(QStringLiteral("Average playcount: ") + QString::number(sum / qint64(Tracks.size())));
        Line(QStringLiteral("Min playcount: ") + QString::number(mn));
        Line(QStringLiteral("Max playcount: ") + QString::number(mx));
        Line(QStringLiteral("Done."));
    }
}
