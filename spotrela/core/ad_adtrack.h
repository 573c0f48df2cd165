#pragma once

// The ads: an ad (TAdTrackPar) is a set of audio files that the scheduler
// places into advertisement blocks, with its marks (the blocks it belongs
// to), a priority, a type, an optional date window and display data. The ad
// list of a profile (TAdTracks) is the settings key AdTracks
// (spotrela/core/ad_settings.h) and is streamed with it:
//   AdTracks = <
//     item
//       Value.Marks = < item Hour = 8 Minute = 0 Day = 2 end >
//       Value.Priority = 49
//       ...
//     end>
//
// Priorities are kept on the full scale 0..98 (shown as 1..99); older files
// held the short scale 0..8 without PriorityUpdated and are converted once
// when the settings are read.
//
// Thread rules: the ads belong to their settings object and live on the main
// thread; an export reads them (and writes their rotation state) while no
// other thread touches them.

#include "Common/com_streamtypes.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_types.h"

#include <QString>
#include <QStringList>

class TSpotrelaIni;

// One block an ad belongs to. All three are -1 until set.
class TMarkItem : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(int Hour MEMBER Hour)
    Q_PROPERTY(int Minute MEMBER Minute)
    Q_PROPERTY(int Day MEMBER Day)

public:
    using TCollectionItem::TCollectionItem;

    void AssignTo(TMarkItem* dest) const;

    int Hour = -1;   // 0..23
    int Minute = -1; // 0..59
    int Day = -1;    // 1..7, 1 = Sunday ... 7 = Saturday
};

class TMarks : public TItemCollection<TMarkItem> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    // Index of the first mark of that block; -1 when none.
    int GetMarkIdx(int H, int M, int D) const;
    bool HasMark(int H, int M, int D) const { return GetMarkIdx(H, M, D) >= 0; }
    // Deletes, from the last mark to the first, every mark whose hour or
    // minute has no blocks in ASettings (the day plays no part).
    void CleanMarks(TSpotrelaIni& ASettings);
    // The same against the global settings object.
    void CleanMarks();
};

class TAdTrackPar : public QObject {
    Q_OBJECT
    Q_CLASSINFO("kind:BgColor", "color")
    Q_PROPERTY(TMarks* Marks READ GetMarks)
    Q_PROPERTY(int Priority MEMBER Priority)
    Q_PROPERTY(bool PriorityUpdated MEMBER PriorityUpdated)
    Q_PROPERTY(bool Active MEMBER Active)
    Q_PROPERTY(bool IsStart MEMBER IsStart)
    Q_PROPERTY(qint64 Start MEMBER Start)
    Q_PROPERTY(int StartH MEMBER StartH)
    Q_PROPERTY(bool IsEnd MEMBER IsEnd)
    Q_PROPERTY(qint64 End2 MEMBER End2)
    Q_PROPERTY(int EndH MEMBER EndH)
    Q_PROPERTY(QString AType MEMBER AType)
    Q_PROPERTY(QString Comment MEMBER Comment)
    Q_PROPERTY(QString DisplayGroup MEMBER DisplayGroup)
    Q_PROPERTY(QString DisplayName MEMBER DisplayName)
    Q_PROPERTY(QStringList AltTracks MEMBER AltTracks)
    Q_PROPERTY(int BgColor MEMBER BgColor)

public:
    // FN is the file Read and Save use (a legacy sidecar, a grid preset).
    explicit TAdTrackPar(const QString& FN = QString(), QObject* parent = nullptr);
    ~TAdTrackPar() override;

    TMarks* GetMarks() const { return FMarks; }

    // Copies every setting, the file names and the marks (the target's marks
    // are replaced); the rotation state (AdsList, Order, ItemIndex) stays.
    void Assign(const TAdTrackPar* Source);

    int GetMarkIdx(int H, int M, int D) const { return FMarks->GetMarkIdx(H, M, D); }
    bool HasMark(int H, int M, int D) const { return FMarks->HasMark(H, M, D); }

    // Loads the ad from FileName() when that file exists; stream and parse
    // errors are ignored (what could not be read keeps its value). True when
    // the file was there and read without an error.
    bool Read();
    // Creates FileName()'s folder and writes the ad. A failure shows
    // "Unable to save track parameters for <AdFN> (<class>: <message>)"
    // (caption "Error") and returns false.
    bool Save();

    const QString& FileName() const { return FFN; }
    void SetFileName(const QString& FN) { FFN = FN; }

    int Priority = 49; // 0..98, the lower plays first
    bool PriorityUpdated = false;
    bool Active = true;
    bool IsStart = false;
    qint64 Start = 0;  // whole day number of TDateTime
    int StartH = 0;
    bool IsEnd = false;
    qint64 End2 = 0;
    int EndH = 23;
    QString AType;
    QString Comment;
    QString DisplayGroup;
    QString DisplayName;
    QStringList AltTracks;
    TColor BgColor = clWindow;

    // Not streamed.
    // The audio file of a legacy sidecar ad (migration only).
    QString AdFN;
    // Export state: the files not yet used in the current rotation (carried
    // from block to block and export to export while the object lives), the
    // tie key drawn per block, and the ad's index in its list.
    QStringList AdsList;
    int Order = 0;
    int ItemIndex = 0;

private:
    QString FFN;
    TMarks* FMarks; // owned (child)
};

// One item of the ad list; owns its ad, which is streamed as "Value.<key>".
class TAdTrack : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(TAdTrackPar* Value READ GetValue)

public:
    explicit TAdTrack(QObject* parent = nullptr);

    TAdTrackPar* GetValue() const { return FValue; }
    // Copies A into the owned ad; the reference is not kept.
    void SetValue(const TAdTrackPar* A) { FValue->Assign(A); }

private:
    TAdTrackPar* FValue; // owned (child)
};

class TAdTracks : public TItemCollection<TAdTrack> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    // Index of the item whose ad is the very object A; -1 otherwise.
    int IndexOf(const TAdTrackPar* A) const;
};

// P x 10 + 9 limited to 0..98: a priority of the short scale (0..8) on the
// full scale.
int ExpandPriority(int P);

// FN + ".spotrela", the legacy sidecar of an audio file.
QString GetLegacyParFileName(const QString& FN);

// The legacy sidecar of FN: GetLegacyParFileName(FN) when that file exists,
// else a file in FN's folder whose name is FN's name + ".spotrela" without
// regard to case, else GetLegacyParFileName(FN).
QString FindLegacyParFile(const QString& FN);

// A new ad (the caller owns it) read from the legacy sidecar of the audio
// file FN, when FN exists; AdFN is FN either way.
TAdTrackPar* LoadLegacyAdPar(const QString& FN);
