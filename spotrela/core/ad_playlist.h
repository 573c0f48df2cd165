#pragma once

// Block playlists: for each filled block one playlist with "#EXTM3U", the
// block intro, the block's ads with separators between them, the block
// outro and the sweepers that fill the block to its desired length; each ad
// plays one of its files per block, taken in a shuffled rotation that
// carries over while the ad object lives.
//
// The file: lines ended by CR LF, UTF-8 with a byte-order mark and the
// extension "m3u8" (PlaylistFormat 1, and any value but 0) or the ANSI code
// page without a mark and "m3u" (0); with PackIntoContainer only "#EXTM3U"
// and one container line (Common/audio/sv_container.h). No line may hold a
// control character, and an ANSI playlist no character its code page cannot
// hold: the export fails naming the ad (or intro, outro, separator,
// sweeper) and the path, rather than write a '?' the player cannot find.
//
// The name comes from FileNameTemplate, which is no format string: "%n" is
// the weekday number (1 = Monday ... 7 = Sunday), "%d" the locale's short
// day name, "%h" and "%m" the two-digit hour and minute, "%%" a "%"; any
// other "%" (a lone one at the end too) fails the export. Tokens are read
// left to right ("%%n" is "%n" as text). "\" counts as a folder separator;
// the name must stay inside the work folder: no absolute path, no "." or
// ".." part, not the staging folder or the folder of the previous set.
//
// Thread rules: a creator and its context belong to their export's thread.

#include <QByteArray>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>
#include <optional>

class TAdRandom;
class TBlock;
class TSpotrelaIni;
class TSweeperSearch;

// "m3u (ANSI)"; every other value is "m3u8 (UTF-8)".
inline bool IsAnsiPlaylistFormat(int APlaylistFormat)
{
    return APlaylistFormat == 0;
}

// What the export would say of ATemplate (the message FormatPlaylistFileName
// raises, "Invalid file name template ..."); empty when every block gets a
// name from it.
QString FileNameTemplateError(const QString& ATemplate, int APlaylistFormat);

// What a template needs so that these two blocks (D 1..7 with 1 = Sunday)
// get names of their own: "%h and %m for the time" for two blocks of one
// day, "%n or %d for the day" for one time on two days, both otherwise.
QString PlaylistNameAdvice(int ADay1, int AHour1, int AMinute1, int ADay2, int AHour2, int AMinute2);
// Whether ATemplate (one FileNameTemplateError accepts) gives two blocks of
// one day the same name, with these block times: the text that says which
// two and how to mend the template; empty when every block of a day gets
// its own name. The export refuses such a template whenever their playlists
// differ.
QString SameDayPlaylistNameClash(const QString& ATemplate, int APlaylistFormat, const QList<int>& AHours,
                                 const QList<int>& AMinutes);

// True when the template names the day (%n or %d), so that the blocks of
// one time on different days get different names.
bool TemplateHasDayField(const QString& ATemplate);
// True when S's template has no day field while its ads are placed on more
// than one day: blocks of one time on different days then share a name.
bool PlaylistNamesMayClash(const TSpotrelaIni& S);

// The playlist name of the block (D 1..7 with 1 = Sunday, H, M) relative to
// the work folder, with its extension. Raises Exception "Invalid file name
// template ..." for a template that does not fit the rules above.
QString FormatPlaylistFileName(const QString& ATemplate, int ADay, int AHour, int AMinute, int APlaylistFormat,
                               const QLocale& ALocale = QLocale());

// A sweeper's length without its trailing silence (the silence thresholds
// given), from the start or cue-in to the end or cue-out of its track
// information. Any thread.
qint64 PreciseSweeperDuration(const QString& FN, double AThreshold, double AThresholdEnd);

// What the playlists of one export carry from block to block: the rotation
// of the intro and outro track lists, and the sweepers with their lengths,
// listed and measured once per export.
struct TPlaylistCarry {
    QStringList IntroTL;
    QStringList OutroTL;
    QStringList SweeperList;
    QVector<int> SweeperLen;
    bool SweepersLoaded = false;
};

// What a block's playlist is made from: the export's settings, generator
// and track-list choice, the state the playlists carry (read and written),
// and the export's reads of outside files, each within its bound
// (spotrela/core/ad_export.h), and its log.
struct TPlaylistContext {
    const TSpotrelaIni& Settings;
    TAdRandom& Random;
    bool ForceTrackLists;
    TPlaylistCarry& Carry;
    // The length of FN for the sweeper fill (AMeasure empty: the media
    // length); none when it is not known in time.
    std::function<std::optional<qint64>(const QString& FN, const QString& ASubject, std::function<qint64()> AMeasure)>
        FillLength;
    // The supported files below a folder; none when it does not answer.
    std::function<QStringList(const QString& AFolder, const QString& ASubject)> ListFolder;
    // The separators, listed once per export.
    std::function<const QStringList&()> SeparatorFiles;
    std::function<TSweeperSearch&()> SweeperSearch;
    std::function<void(const QString& S)> Log;
};

// One block's playlist over its context; it stages nothing itself.
class TPlaylistCreator {
public:
    TPlaylistCreator(const TBlock& ABlock, const TPlaylistContext& AContext);
    ~TPlaylistCreator();
    TPlaylistCreator(const TPlaylistCreator&) = delete;
    TPlaylistCreator& operator=(const TPlaylistCreator&) = delete;

    // Builds the playlist: the file's bytes, none when the block gets no
    // file. Each ad placed takes the next file of its rotation.
    std::optional<QByteArray> CreatePlaylist();
    // The block's playlist name relative to the work folder.
    QString RelativeName();

private:
    // The entries of an intro or outro source; returns how many were added.
    int AddIntroOutro(const QString& FN, QStringList& TL, bool ProcessTL);
    // Fills an empty TL with the tracks of the track-list entry FN (shuffled
    // when option bit 0 is set).
    void FillTrackList(QStringList& TL, const QString& FN);
    void AddSeparator();
    void AddSweeper();
    QByteArray PlaylistBytes() const;
    void WriteLog(const QString& S);
    // S comes from FSource ("The ad \"x\"", "The block intro", ...).
    void AddLine(const QString& S);
    void CheckAnsi(const QString& S, const QString& ASubject) const;

    const TBlock& FBlock;
    const TPlaylistContext& FContext;
    QStringList FTracks;
    QString FSource;
    QString FRelative;
    QStringList FSeparators;
    qint64 FSeparatorLen = 0;
    qint64 FAdsLen = 0;
};
