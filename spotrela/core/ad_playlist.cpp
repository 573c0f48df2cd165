/*
 * Builds the text of one block's playlist and the relative file name it goes under. CreatePlaylist
 * appends intro, ads with separators, outro and sweepers through AddLine, which checks each line,
 * and PlaylistBytes then encodes the collected lines. While ads and separators are added, their
 * lengths are summed, and AddSweeper fills what is left of the desired block length. Rotations
 * outlast a creator because they live in the ad objects and in the context's Carry. The free
 * functions expand the name template and predict, before an export, whether a template is invalid
 * or gives two blocks one name.
 */
#include "spotrela/core/ad_playlist.h"

#include "Common/audio/audio_trackscanner.h"
#include "Common/audio/sv_container.h"
#include "Common/com_playerini.h"
#include "Common/com_settings.h"
#include "Common/database/sv_m3u.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/sv_basetypes.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_ansi.h"
#include "Utils/nv_utils.h"
#include "spotrela/core/ad_adtrack.h"
#include "spotrela/core/ad_env.h"
#include "spotrela/core/ad_export.h"
#include "spotrela/core/ad_exportfiles.h"
#include "spotrela/core/ad_settings.h"
#include "spotrela/core/ad_sweeper.h"
#include "spotrela/core/ad_tracklist.h"

#include <QHash>

namespace {

// The silence thresholds without the player's settings.
constexpr double kDefaultThreshold = 0.0177827941;
constexpr double kDefaultThresholdEnd = 0.0070794578438;

// Never returns, so a caller needs no code after it to leave its branch; the exception carries the
// whole template and the reason.
[[noreturn]] void BadTemplate(const QString& tmpl, const QString& why)
{
    throw Exception(QStringLiteral("Invalid file name template \"") + tmpl + QStringLiteral("\": ") + why);
}

// Pads to at least two digits and never cuts: 7 gives "07", 12 stays "12".
QString TwoDigits(int v)
{
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

} // namespace

// Expands the fields first, then adds the extension, and only then checks the path, so text that
// came from a field or from the locale's day name is checked as well.
QString FormatPlaylistFileName(const QString& ATemplate, int ADay, int AHour, int AMinute, int APlaylistFormat,
                               const QLocale& ALocale)
{
    // ADay counts from 1 = Sunday, while QLocale::dayName counts from 1 = Monday. Sunday: (1 + 5)
    // % 7 + 1 = 7; Monday: (2 + 5) % 7 + 1 = 1.
    const int weekday = (ADay + 5) % 7 + 1; // 1 = Monday ... 7 = Sunday
    QString name;
    for (qsizetype i = 0; i < ATemplate.size(); ++i) {
        const QChar c = ATemplate[i];
        if (c != QLatin1Char('%')) {
            name += c;
            continue;
        }
        // Tested before the index moves on, so the read of the field letter below stays inside the
        // template.
        if (i + 1 >= ATemplate.size())
            BadTemplate(ATemplate, QStringLiteral("\"%\" at the end (write \"%%\" for a percent sign)"));
        // Moving the index here uses up the letter together with its "%", so the second "%" of
        // "%%" cannot start another field.
        const QChar t = ATemplate[++i];
        switch (t.unicode()) {
        case 'n': name += QString::number(weekday); break;
        case 'd': name += ALocale.dayName(weekday, QLocale::ShortFormat); break;
        case 'h': name += TwoDigits(AHour); break;
        case 'm': name += TwoDigits(AMinute); break;
        case '%': name += QLatin1Char('%'); break;
        default:
            BadTemplate(ATemplate, QStringLiteral("unknown field \"%") + t +
                                       QStringLiteral("\" (use %n, %d, %h, %m or %%)"));
        }
    }
    // With the extension added before the split, the last part is never empty: even an empty
    // template gives ".m3u" or ".m3u8".
    name += IsAnsiPlaylistFormat(APlaylistFormat) ? QStringLiteral(".m3u") : QStringLiteral(".m3u8");
    // Must come before the checks below, which look for "/" only; a name that starts with "\" is
    // refused through this step.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));

    if (name.startsWith(QLatin1Char('/')))
        BadTemplate(ATemplate, QStringLiteral("the name must not be an absolute path"));
    QStringList parts;
    for (const QString& part : name.split(QLatin1Char('/'))) {
        // Doubled separators collapse here: "a//b" becomes "a/b".
        if (part.isEmpty())
            continue;
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            BadTemplate(ATemplate, QStringLiteral("the name must stay inside the work folder"));
        parts.append(part);
    }
    // Every folder of the names may hold the export's own folders.
    for (const QString& part : parts) {
        if (part == QLatin1String(TExportStaging::FolderName) ||
            part == QLatin1String(TExportStaging::PreviousFolderName))
            BadTemplate(ATemplate, QStringLiteral("the name must stay inside the work folder"));
    }
    const QString result = parts.join(QLatin1Char('/'));
    CheckExportText(result, QStringLiteral("The playlist name"));
    return result;
}

// Tries the template by really formatting names and hands back the first exception's message, so
// the answer cannot drift from what the export itself accepts.
QString FileNameTemplateError(const QString& ATemplate, int APlaylistFormat)
{
    try {
        // Only the day's name can change what a name holds.
        for (int day = 1; day <= 7; ++day)
            FormatPlaylistFileName(ATemplate, day, 0, 0, APlaylistFormat);
    } catch (const Exception& e) {
        return e.Message();
    }
    return QString();
}

QString PlaylistNameAdvice(int ADay1, int AHour1, int AMinute1, int ADay2, int AHour2, int AMinute2)
{
    // For two blocks on different days at different times either remedy alone could separate this
    // pair, but the advice names both so that other blocks are covered too.
    const bool sameTime = AHour1 == AHour2 && AMinute1 == AMinute2;
    if (ADay1 == ADay2)
        return QStringLiteral("%h and %m for the time");
    if (sameTime)
        return QStringLiteral("%n or %d for the day");
    return QStringLiteral("%n or %d for the day and %h and %m for the time");
}

// Formats the name of every day, hour and minute combination and stops at the first repeat. Each
// hour and each minute must be listed once: a repeated value would meet its own name and be
// reported as a clash.
QString SameDayPlaylistNameClash(const QString& ATemplate, int APlaylistFormat, const QList<int>& AHours,
                                 const QList<int>& AMinutes)
{
    for (int day = 1; day <= 7; ++day) {
        // Starts anew for each day, since only blocks of the same day are compared here;
        // PlaylistNamesMayClash looks at clashes between days.
        QHash<QString, std::pair<int, int>> times;
        for (int h : AHours) {
            for (int m : AMinutes) {
                const QString name = FormatPlaylistFileName(ATemplate, day, h, m, APlaylistFormat);
                const auto it = times.constFind(name);
                if (it == times.constEnd()) {
                    times.insert(name, {h, m});
                    continue;
                }
                // All four texts go into one arg call, which replaces them in a single pass.
                // Chained calls could take a "%1" inside a name for a placeholder.
                return QStringLiteral("The blocks %1 and %2 get the same playlist name \"%3\". Change the file name "
                                      "template so that every block gets its own name, for example with %4.")
                    .arg(BlockTitle(day, it->first, it->second), BlockTitle(day, h, m), name,
                         PlaylistNameAdvice(day, it->first, it->second, day, h, m));
            }
        }
    }
    return QString();
}

bool TemplateHasDayField(const QString& ATemplate)
{
    // Steps over fields in pairs as FormatPlaylistFileName does: "%%n" has no day field, "%%%n"
    // has one. A lone "%" at the end is ignored here.
    for (qsizetype i = 0; i + 1 < ATemplate.size(); ++i) {
        if (ATemplate[i] != QLatin1Char('%'))
            continue;
        const QChar t = ATemplate[++i]; // "%%" is a percent sign, never a field
        if (t == QLatin1Char('n') || t == QLatin1Char('d'))
            return true;
    }
    return false;
}

bool PlaylistNamesMayClash(const TSpotrelaIni& S)
{
    if (TemplateHasDayField(S.FileNameTemplate))
        return false;
    // 0 means that no mark has been seen yet, which works because days run from 1 to 7. The first
    // mark with another day settles the answer.
    int firstDay = 0;
    const TAdTracks* tracks = S.GetAdTracks();
    for (int i = 0; i < tracks->Count(); ++i) {
        const TMarks* marks = tracks->GetItem(i)->GetValue()->GetMarks();
        for (int j = 0; j < marks->Count(); ++j) {
            const int day = marks->GetItem(j)->Day;
            if (firstDay == 0)
                firstDay = day;
            else if (day != firstDay)
                return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------

TPlaylistCreator::TPlaylistCreator(const TBlock& ABlock, const TPlaylistContext& AContext)
    : FBlock(ABlock), FContext(AContext)
{
}

TPlaylistCreator::~TPlaylistCreator() = default;

void TPlaylistCreator::WriteLog(const QString& S)
{
    FContext.Log(S);
}

// Every playlist line enters through here. Callers set FSource first, because the error text names
// it, and a line that fails a check is not appended.
void TPlaylistCreator::AddLine(const QString& S)
{
    CheckExportText(S, QStringLiteral("A playlist entry"));
    if (IsAnsiPlaylistFormat(FContext.Settings.PlaylistFormat))
        CheckAnsi(S, FSource);
    FTracks.append(S);
}

void TPlaylistCreator::CheckAnsi(const QString& S, const QString& ASubject) const
{
    if (AnsiCanHold(S))
        return;
    throw Exception(ASubject + QStringLiteral(": \"") + S +
                    QStringLiteral("\" cannot be written in an \"m3u (ANSI)\" playlist, code page ") +
                    QString::number(AnsiCodePage()) +
                    QStringLiteral(" has no place for some of its characters. Choose \"m3u8 (UTF-8)\" in the "
                                   "settings, or rename the file."));
}

// Formatted on the first call and then kept. An empty FRelative can stand for "not made yet"
// because a formatted name has at least its extension.
QString TPlaylistCreator::RelativeName()
{
    if (FRelative.isEmpty()) {
        const TSpotrelaIni& s = FContext.Settings;
        FRelative = FormatPlaylistFileName(s.FileNameTemplate, FBlock.Day(), FBlock.Hour(), FBlock.Minute(),
                                           s.PlaylistFormat);
    }
    return FRelative;
}

// Meant to run once per creator: the collected lines and summed lengths are not reset, so a second
// call would append to the first one's result.
std::optional<QByteArray> TPlaylistCreator::CreatePlaylist()
{
    const TSpotrelaIni& s = FContext.Settings;
    WriteLog(QStringLiteral("Creating playlist"));
    FSource = QStringLiteral("The playlist");
    AddLine(QStringLiteral("#EXTM3U"));
    const bool empty = FBlock.FAds.isEmpty();

    // A block without ads gets an intro only when empty blocks are written at all and the intro is
    // wanted in them; the outro and the sweepers follow the same rule.
    if (!empty || (s.EmptyIntro && s.GenerateEmpty)) {
        FSource = QStringLiteral("The block intro");
        const int n = AddIntroOutro(s.BlockIntro, FContext.Carry.IntroTL, s.BlockIntroProcessTL || FContext.ForceTrackLists);
        WriteLog(QStringLiteral("Added %1 intro tracks").arg(n));
    }

    int placed = 0;
    const int count = int(FBlock.FAds.size());
    for (int j = 0; j < count; ++j) {
        TAdTrackPar* ad = FBlock.FAds[j];
        // The remaining files stay on the ad object, so the next block goes on where this one
        // stopped. An ad with three files plays each of them once before the list is refilled and
        // shuffled again.
        if (ad->AdsList.isEmpty()) {
            ad->AdsList = ad->AltTracks;
            AdShuffle(ad->AdsList, FContext.Random);
        }
        // Still empty after the refill means the ad has no files: it adds no line, no separator
        // and does not count as placed.
        if (ad->AdsList.isEmpty())
            continue;
        FSource = QStringLiteral("The ad \"") + ad->DisplayName + QLatin1Char('"');
        const QString file = ad->AdsList.takeFirst();
        AddLine(file);
        // Only the sweeper fill uses the length; without sweepers nothing
        // needs to be measured.
        if (s.UseSweepers)
            FAdsLen += FContext.FillLength(file, FSource, {}).value_or(0);
        ++placed;
        if (j != count - 1)
            AddSeparator();
    }
    WriteLog(QStringLiteral("Added %1 ads").arg(placed));

    if (!empty || (s.EmptyOutro && s.GenerateEmpty)) {
        FSource = QStringLiteral("The block outro");
        const int n = AddIntroOutro(s.BlockOutro, FContext.Carry.OutroTL, s.BlockOutroProcessTL || FContext.ForceTrackLists);
        WriteLog(QStringLiteral("Added %1 outro tracks").arg(n));
    }

    // Has to follow the ads and separators, whose summed lengths decide how much there is to fill.
    if (!empty || (s.EmptySweeper && s.GenerateEmpty))
        AddSweeper();

    // The test is on ads placed, not on ads assigned: a block whose ads all lack files gets a
    // playlist only with GenerateEmpty.
    if (placed > 0 || s.GenerateEmpty)
        return PlaylistBytes();
    return std::nullopt;
}

// Handles three kinds of source: a processed track list gives one track per block, an M3U file
// gives all its entries, and anything else is written as it stands. A blank name adds nothing.
int TPlaylistCreator::AddIntroOutro(const QString& FN, QStringList& TL, bool ProcessTL)
{
    if (FN.trimmed().isEmpty())
        return 0;
    if (IsTrackListEntry(FN) && ProcessTL) {
        // TL is the list in Carry, so taking its first track moves the rotation on for the
        // following blocks of the export.
        FillTrackList(TL, FN);
        if (TL.isEmpty())
            return 0;
        AddLine(TL.takeFirst());
        return 1;
    }
    if (FN.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive) ||
        FN.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)) {
        TPlaylistEntryArr entries;
        LoadM3UPlaylistFile(FN, entries);
        for (const TPlaylistEntry& e : entries)
            AddLine(e.Filename);
        return int(entries.size());
    }
    AddLine(FN);
    return 1;
}

// Loads only when the list is used up: a list of five tracks serves five blocks before it is read,
// and perhaps shuffled, again.
void TPlaylistCreator::FillTrackList(QStringList& TL, const QString& FN)
{
    if (!TL.isEmpty())
        return;
    AdTrackLists().LoadTrackList(FN, TL);
    if (GetTrackListOptions(FN) & 1)
        AdShuffle(TL, FContext.Random);
}

void TPlaylistCreator::AddSeparator()
{
    const TSpotrelaIni& s = FContext.Settings;
    if (!s.UseSeparators)
        return;
    // Draws from 1 to 100, so a probability of 0 never adds a separator, 100 always does, and 30
    // does for the draws 1 to 30.
    const int a = FContext.Random.Random(100) + 1;
    if (a > s.SeparatorProbability)
        return;
    // A copy of the context's list, from which files are taken without being put back. Within a
    // block no entry comes twice until all have been used; then the copy is made again.
    if (FSeparators.isEmpty())
        FSeparators = FContext.SeparatorFiles();
    if (FSeparators.isEmpty())
        return;
    FSource = QStringLiteral("A separator");
    const QString file = FSeparators.takeAt(FContext.Random.Random(int(FSeparators.size())));
    AddLine(file);
    if (s.UseSweepers)
        FSeparatorLen += FContext.FillLength(file, FSource, {}).value_or(0);
}

void TPlaylistCreator::AddSweeper()
{
    const TSpotrelaIni& s = FContext.Settings;
    if (!s.UseSweepers)
        return;
    WriteLog(QStringLiteral("Adding sweepers"));
    FSource = QStringLiteral("A sweeper");
    // The flag is set before the listing, so a folder that is empty or fails is not listed and
    // measured again for each later block.
    if (!FContext.Carry.SweepersLoaded) {
        FContext.Carry.SweepersLoaded = true;
        const QStringList files = FContext.ListFolder(s.SweeperFolder, QStringLiteral("The sweeper folder"));
        const double start = PlayerIni ? PlayerIni->Threshold : kDefaultThreshold;
        const double end = PlayerIni ? PlayerIni->ThresholdEnd : kDefaultThresholdEnd;
        // The measuring lambda copies the path and both thresholds, so it holds no reference into
        // this loop wherever and whenever it is run.
        for (const QString& f : files) {
            // A sweeper whose length is not known cannot fill anything.
            const std::optional<qint64> len =
                s.SweeperUseGapKiller
                    ? FContext.FillLength(f, FSource, [f, start, end] { return PreciseSweeperDuration(f, start, end); })
                    : FContext.FillLength(f, FSource, {});
            // Skipped before either append, which keeps SweeperList and SweeperLen paired by
            // index.
            if (!len)
                continue;
            FContext.Carry.SweeperList.append(f);
            FContext.Carry.SweeperLen.append(int(*len));
        }
        if (!FContext.Carry.SweeperList.isEmpty()) {
            WriteLog(QStringLiteral("Loaded %1 sweepers").arg(FContext.Carry.SweeperList.size()));
            FContext.SweeperSearch().SetSweepers(FContext.Carry.SweeperList, FContext.Carry.SweeperLen);
        }
    }
    if (FContext.Carry.SweeperList.isEmpty()) {
        WriteLog(QStringLiteral("Sweeper source is empty"));
        return;
    }
    if (FContext.Carry.SweeperList.size() != FContext.Carry.SweeperLen.size()) {
        WriteLog(QStringLiteral("Error sweeper len/count mismatch"));
        return;
    }
    // 32-bit arithmetic, as the setting's range implies.
    const qint32 fill = qint32(qint64(s.DesiredBlockLength) * 1000 - (FSeparatorLen + FAdsLen));
    WriteLog(QStringLiteral("Sweep amount %1 ms").arg(fill));
    // A desired length of 180 s with 150000 ms of ads and 5000 ms of separators leaves 25000 ms.
    // Intro and outro are not measured and so not subtracted. A gap of a second or less, or a
    // block already too long, gets no sweeper.
    if (fill <= 1000)
        return;
    // 0 searches for a set of sweepers to suit the gap, 1 takes a single one at random whatever
    // its length, and any other value adds none.
    if (s.SweeperSelection == 0) {
        QStringList chosen;
        bool bounded = false;
        const int total = FContext.SweeperSearch().FindSweeper(chosen, fill, &bounded);
        if (bounded)
            WriteLog(QStringLiteral("Sweeper search stopped at its bound (%1 sweepers looked at); the sweepers "
                                    "are chosen among the sets found")
                         .arg(TSweeperSearch::MaxSteps));
        for (const QString& f : chosen)
            AddLine(f);
        WriteLog(QStringLiteral("Added %1 ms of sweepers").arg(total));
    } else if (s.SweeperSelection == 1) {
        AddLine(FContext.Carry.SweeperList[FContext.Random.Random(int(FContext.Carry.SweeperList.size()))]);
        WriteLog(QStringLiteral("Added 1 sweeper (random)"));
    }
}

// Scans the audio between the cue points and returns whole milliseconds, cutting off fractions:
// length_sec 10 with end_sec 1.5 gives 8500.
qint64 PreciseSweeperDuration(const QString& FN, double AThreshold, double AThresholdEnd)
{
    TPlaylistEntry t;
    ReadTrackInfo(FN, t, toAddInfo, nullptr);
    // A scanner per sweeper: its range and level never carry over.
    TTrackScanner sc(AThreshold, AThresholdEnd, 0, 0, true, 0, 0);
    // Cue points are in milliseconds and the scanner takes seconds: 2500 becomes 2.5. A negative
    // value means no cue, while 0 counts as one.
    if (t.CueIn >= 0)
        sc.SetStartSec(t.CueIn / 1000.0);
    if (t.CueOut >= 0)
        sc.SetEndSec(t.CueOut / 1000.0);
    sc.SetLevel(t.Level);
    const TTrackScanData d = sc.Scan(FN, TTrackScanType(stSilence));
    return qint64((d.length_sec - d.end_sec) * 1000);
}

QByteArray TPlaylistCreator::PlaylistBytes() const
{
    const TSpotrelaIni& s = FContext.Settings;
    // Works on a copy because packing into a container rewrites the lines, and FTracks stays as
    // collected.
    QStringList lines = FTracks;
    const bool ansi = IsAnsiPlaylistFormat(s.PlaylistFormat);
    if (s.PackIntoContainer) {
        // The container name has not passed through AddLine, so its characters are checked against
        // the code page here.
        if (ansi)
            CheckAnsi(s.ContainerName, QStringLiteral("The container name"));
        BuildContainerPlaylist(lines, s.ContainerName);
    }
    QString text;
    for (const QString& line : lines)
        text += line + QStringLiteral("\r\n");
    // The ANSI text can be encoded without replacements because its entries were checked on the
    // way in; the UTF-8 form starts with the three bytes of the byte-order mark.
    return ansi ? AnsiEncode(text) : QByteArrayLiteral("\xEF\xBB\xBF") + text.toUtf8();
}
