#pragma once

// The plain records every unit passes around: the track record, library rows,
// voice-insert and jingle parameters, listener samples and effect parameters;
// the enumerations shared by the settings and the database; the audio error;
// and the abstract bases through which the audio engine reaches objects that a
// program supplies. Records are value types: copied on assignment, owned by
// their holder.

#include "Utils/nv_types.h"

#include <QList>
#include <QObject>
#include <QString>

#include <array>
#include <cstdint>

// Shared enumerations. They live in a Qt namespace so settings files can store
// them by identifier; `using enum` makes the identifiers global as the rest of
// the code spells them.
namespace SvEnums {
Q_NAMESPACE
enum TCrossfadeCurveShape { csLine, csParabolaDown, csParabolaUp };
Q_ENUM_NS(TCrossfadeCurveShape)
enum TEmailServiceType { esKLV, esSMTP };
Q_ENUM_NS(TEmailServiceType)
enum TNPVisMode { visNone, visWave, visSpectrum };
Q_ENUM_NS(TNPVisMode)
enum TNPVisSource { vsAudioMix, vsInput1, vsInput2, vsInput3 };
Q_ENUM_NS(TNPVisSource)
enum TAddInfoStorageType { aiNotSet, aiAPE, aiSQLite, aiMySQL, aiFile, aiFileSubdir };
Q_ENUM_NS(TAddInfoStorageType)
enum TErrorNotificationEventType { ntError, ntInfo };
Q_ENUM_NS(TErrorNotificationEventType)
} // namespace SvEnums

using SvEnums::TCrossfadeCurveShape;
using SvEnums::TEmailServiceType;
using SvEnums::TNPVisMode;
using SvEnums::TNPVisSource;
using SvEnums::TAddInfoStorageType;
using SvEnums::TErrorNotificationEventType;
using enum SvEnums::TCrossfadeCurveShape;
using enum SvEnums::TEmailServiceType;
using enum SvEnums::TNPVisMode;
using enum SvEnums::TNPVisSource;
using enum SvEnums::TAddInfoStorageType;
using enum SvEnums::TErrorNotificationEventType;

// One audio file or special playlist entry. Points are ms from the start of
// the file; -1 means "not set".
struct TPlaylistEntry {
    QString Title;
    QString Artist;
    QString Album;
    QString Year;
    QString Comment;
    QString Genre;
    QString TrackNumber;
    QString Publisher;
    QString AlbumArtist;
    QString Lyrics;
    QString Composer;
    QString Copyright;
    QString Filename;
    qint32 Duration = 0;
    qint32 Bitrate = 0;
    QString BPM;
    QString BPM_Tag;
    qint32 Rating = 0;
    qint32 Gender = 0;
    QString DateAdded;
    QString DateLastPlayed;
    QString LastPlayedHistory;
    qint32 PlayCount = 0;
    qint32 Intro = -1;
    qint32 Outro = -1;
    qint32 CueIn = -1;
    qint32 CueOut = -1;
    qint32 FadeIn = -1;
    qint32 FadeOut = -1;
    qint32 MixPoint = -1;
    qint32 HookIn = -1;
    qint32 HookOut = -1;
    qint32 VoiceIns = -1;
    QString VoiceInsParams;
    qint32 MixStart = -1;
    double Level = 0.0;
    bool DisableSong = false;
    QString Language;
    QString StartDate;
    QString EndDate;
    QString Identifier;
    QString ReplayGain_T;
    QString ReplayGain_A;
    // The five user fields; SVField[0] is the first.
    std::array<QString, 5> SVField;
    QString TagsList;
    bool SkipReport = false;
    qint64 TrackId = -1;
    qint64 FileSize = 0;
    // One storage: the player uses it as the listener count or as the "is
    // next" mark; writing one changes the other.
    union {
        qint32 Listeners = 0;
        qint32 IsNext;
    };

    void Reset();
    qint32 RealDuration() const;
    qint32 RealIntro() const;

    bool operator==(const TPlaylistEntry& o) const;
};

// The empty entry that Reset copies.
extern const TPlaylistEntry EmptyPlaylistEntry;

using TPlaylistEntryArr = QList<TPlaylistEntry>;
using TIntArr = QList<qint32>;

struct TLibraryTrack {
    qint64 TrackId = -1;
    QString FN;
};

struct TLibraryListItem {
    qint32 Id = 0;
    QString Name;
};

// Voice-insert parameters; text form "path|pos|prob|level|exp|expires".
struct TVIParams {
    QString Path;
    qint32 Position = 0;
    qint32 Probability = 100;
    double Level = 0.0;
    bool Expiration = false;
    TDateTime Expires = 0.0;

    void Init();
};

QString VIParamsToStr(const TVIParams& p);
bool StrToVIParams(const QString& s, TVIParams& p);

// An automatic jingle that is due.
struct TAJParams {
    bool Enabled = false;
    QString FN;
    qint64 Pos = 0;
    bool StartAt = false;
    TPlaylistEntry T;

    void Init();
    void SetPos(qint32 value) { Pos = value; }
};

// One listener sample of a broadcast output.
struct TBOListeners {
    qint32 L = 0;
    TDateTime TS = 0.0;
};

#pragma pack(push, 1)
struct TAutoAmpPreset {
    float target_lev;
    float quiet_lev;
    float rate;
    float delay;
};

// Automatic-gain settings as the playback controller gets them. Packed: the
// preset follows the Boolean directly, the short text follows the preset.
struct TFXParams {
    bool AutoAmpOn = false;
    TAutoAmpPreset AutoAmpPreset{};
    // A length byte followed by up to 50 single-byte characters.
    uint8_t AutoAmpPrsLen = 0;
    char AutoAmpPrs[50] = {};

    void Reset();
    QString AutoAmpPrsText() const;
    void SetAutoAmpPrsText(const QString& text);
};
#pragma pack(pop)

// An audio-library error code or one of the system's own codes.
class EAudioException : public Exception {
public:
    explicit EAudioException(qint32 errCode);
    // message is a format whose only argument is the code ("%d" shows it).
    EAudioException(qint32 errCode, const QString& message);
    qint32 ErrCode;
};

// What the audio engine needs of objects that a program supplies.

// A window's list that the pre-listen window steps through with its
// previous and next buttons.
class IPrelistenTrackEnum {
public:
    virtual ~IPrelistenTrackEnum() = default;
    // The file of the entry at AIndex of the list, empty when there is
    // none; ABackwards for a step back. The pre-listen window goes on with
    // the value AIndex holds afterwards.
    virtual QString GetTrack(int& AIndex, bool ABackwards) = 0;
    // The list index of the file first shown, -1 when none.
    virtual int GetCurrentIndex() = 0;
};

class TInputManager {
public:
    virtual ~TInputManager() = default;
    virtual QObject* GetLineInput(qint32 AInputIdx) = 0;
    virtual QObject* GetMicInput(qint32 AInputIdx) = 0;
};

class TTrackListBase {
public:
    virtual ~TTrackListBase() = default;
    virtual QString GetNextTrack(const QString& FN, bool Del, bool NoMsg) = 0;
    virtual QString PeekNextTrack(const QString& FN) = 0;
    virtual bool TrackSelected(const QString& FN) = 0;
    virtual void InvalidateTL(const QString& FN) = 0;
    virtual QString GetAnyTrack(const QString& FN) = 0;
    virtual void GetNextTrackThrd(HWND AWndHandle, const QString& AFN, bool ARemoveFromList, bool ANoErrMsg) = 0;
    virtual qint32 GetSerialNumber() = 0;
    virtual qint32 GetTLSerialNumber(const QString& FN) = 0;
};

class TSilenceDetectorBase {
public:
    virtual ~TSilenceDetectorBase() = default;
    virtual void Reset() = 0;
};

class TMicrophoneBase {
public:
    virtual ~TMicrophoneBase() = default;
    virtual void UpdateBedState(bool AMusicPlaying) = 0;
};
