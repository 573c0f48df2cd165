#pragma once

// The two HTML reports: the overview of every block of the week with the ads
// each would get and their lengths, and the media plan of one ad (day by day
// in a date range: how often and when it is scheduled).
//
// Every value that comes from the settings, the ads or file names is HTML
// escaped; otherwise the text is fixed (the media plan's rows have no closing
// tag of their own). Dates and day names come from the default QLocale.
//
// Thread rules: any thread; the caller keeps the settings and the ad
// unchanged meanwhile.

#include "Utils/nv_types.h"

#include <QString>
#include <QStringList>
#include <QVector>

struct TBlockWeek;
class TAdTrackPar;
class TSpotrelaIni;

// One day column of the overview: a root per block with ads that have
// tracks, its children "name (time)" and "Total: time" (Level 1 normal,
// 2 warning).
struct TOverviewNode {
    QString Text;
    int Level = 0; // 0 an ad, 1 a total, 2 a total with a warning
};
struct TOverviewBlock {
    QString Title;
    QVector<TOverviewNode> Children;
};
struct TOverviewReport {
    QVector<QVector<TOverviewBlock>> Days; // by grid column 1..7 (index 0..6)
    QString Html;
};

// The overview of a week scan with durations (spotrela/core/ad_blockscan.h).
// AProfileName is empty for the default profile (no profile line).
TOverviewReport BuildOverviewReport(const TBlockWeek& AWeek, const TSpotrelaIni& S, const QString& AProfileName);

// The captions of the media plan's words.
struct TMediaPlanWords {
    QString DateRange = QStringLiteral("Date range");
    QString Date = QStringLiteral("Date");
    QString WeekDay = QStringLiteral("Week day");
    QString Impressions = QStringLiteral("Impressions");
    QString Duration = QStringLiteral("Duration");
    QString Total = QStringLiteral("Total");
};

// The media plan of A from AStart to AEnd (the pickers' date-times): every
// day from AStart's to AEnd's, both included, whatever their times of day.
// ALength is the length of A's first track. AProfileName is the name the
// report gives the profile.
QString BuildMediaPlanReport(const TAdTrackPar& A, TDateTime AStart, TDateTime AEnd, qint64 ALength,
                             const QString& AProfileName, const TMediaPlanWords& AWords = TMediaPlanWords());

// The profile name of the media plan: for the default profile its
// ProfileReportName or "(Default)", else the current profile's name.
QString MediaPlanProfileName(const TSpotrelaIni& S);

// Writes the report in UTF-8, with a byte-order mark when ABom (the files
// the report windows show), replacing the file only when everything was
// written. False and *AError set on failure.
bool WriteReportFile(const QString& AFileName, const QString& AHtml, bool ABom, QString* AError);
