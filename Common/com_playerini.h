/*
 * Declares the settings as Qt objects whose keys are properties, so that generic code can reach
 * them by name, and adds the run-time state of the broadcast outputs and the station clock. Fixed
 * defaults stand beside the fields, while the TPlayerIni constructor supplies those that depend on
 * UsrDir, on chance or on list contents. Collections are child objects made once by the
 * constructors and exposed without a WRITE function, so the property system cannot swap them. The
 * order of use is UsrDir first, then the TPlayerIni object, then Read, and only then
 * UpdateTimeZoneOffset with the loaded TimeZoneS.
 */
#pragma once

// The player's general settings ("player.ini" of the data folder). The three
// programs only read them, for what they share with the player.
//
// Three layers: TBroadcastSettings (internet broadcasting), TPlayerSettings
// (what the audio engine reads) and TPlayerIni (everything else, reading and
// saving). Every key is a Q_PROPERTY in file order, parent layer first.
//
// Thread rules: one process-wide TPlayerIni is filled on the main thread at
// start-up; afterwards the plain fields are read from any thread without a
// lock. The broadcast outputs' run-time state is guarded by
// TBroadcastSettings::EnterCS / LeaveCS (one lock for the whole class).

#include "Common/com_dspitems.h"
#include "Common/com_paths.h"
#include "Common/com_streamtypes.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_queue.h"

#include <QFlags>
#include <QStringList>

// Declared by name only, because this header holds nothing but a pointer to it; code that calls
// into the thread needs Utils/nv_thread.h as well.
class TThreadEx;

// A broadcast output (one server or mount). Created inside a TBroadcastOutputs
// it gets an EncoderID no sibling has; created alone it gets none.
class TBroadcastOutput : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("kind:sPassword", "secret")
    Q_CLASSINFO("kind:sAdminPassword", "secret")
    Q_PROPERTY(bool bEnabled MEMBER bEnabled)
    Q_PROPERTY(bool bPublic MEMBER bPublic)
    Q_PROPERTY(QString sServer MEMBER sServer)
    Q_PROPERTY(bool bTLS MEMBER bTLS)
    Q_PROPERTY(QString sPassword MEMBER sPassword)
    Q_PROPERTY(QString sAdminPassword MEMBER sAdminPassword)
    Q_PROPERTY(int iFormat MEMBER iFormat)
    Q_PROPERTY(int iBitrate MEMBER iBitrate)
    Q_PROPERTY(int iEncoding MEMBER iEncoding)
    Q_PROPERTY(int iSampleRate MEMBER iSampleRate)
    Q_PROPERTY(int iChannels MEMBER iChannels)
    Q_PROPERTY(int ReconnectMS MEMBER ReconnectMS)
    Q_PROPERTY(bool OverrideInfo MEMBER OverrideInfo)
    Q_PROPERTY(QString sStreamTitle MEMBER sStreamTitle)
    Q_PROPERTY(QString sStreamUrl MEMBER sStreamUrl)
    Q_PROPERTY(QString sStreamGenre MEMBER sStreamGenre)
    Q_PROPERTY(QString sStreamDescription MEMBER sStreamDescription)
    Q_PROPERTY(QString sBroadcastICQ MEMBER sBroadcastICQ)
    Q_PROPERTY(QString sBroadcastAIM MEMBER sBroadcastAIM)
    Q_PROPERTY(QString sBroadcastIRC MEMBER sBroadcastIRC)
    Q_PROPERTY(QString sDisplayName MEMBER sDisplayName)
    Q_PROPERTY(bool bDoNotSendMetadata MEMBER bDoNotSendMetadata)
    Q_PROPERTY(bool bUseCustomTitleFormat MEMBER bUseCustomTitleFormat)
    Q_PROPERTY(QString sCustomTitleFormat MEMBER sCustomTitleFormat)
    Q_PROPERTY(QString sRelayAddress MEMBER sRelayAddress)
    Q_PROPERTY(int iRelayType MEMBER iRelayType)
    Q_PROPERTY(bool bUseRelay MEMBER bUseRelay)
    Q_PROPERTY(QString sRelayMount MEMBER sRelayMount)
    Q_PROPERTY(bool bRelaySSL MEMBER bRelaySSL)
    Q_PROPERTY(QString EncoderID MEMBER EncoderID)

public:
    // Also creates EncNotifyObj and sizes the listener history. EncoderID stays empty here; the
    // factory of TBroadcastOutputs fills it in afterwards.
    explicit TBroadcastOutput(QObject* parent = nullptr);
    // EncNotifyObj goes with the output as its child. ReaderThrd is not stopped or deleted, so the
    // thread has to be ended by whoever started it before the output is destroyed.
    ~TBroadcastOutput() override;

    // sServer starts with "WMA" (case matters).
    bool IsWMA() const;
    // sServer is "[hls]" / "[rtmp]", any case.
    bool IsHLS() const;
    // Compares the whole text without trimming: "[RTMP]" matches, but " [rtmp]" with a leading
    // space does not.
    bool IsRTMP() const;
    // sServer is blank: the output only collects listener statistics.
    bool IsStatsOnly() const;
    // Forwards to IsStatsOnly, so the two names cannot give different answers.
    bool StatsOnly() const { return IsStatsOnly(); }

    // These counters are neither properties nor atomic: they are not stored, and the accessors
    // take no lock, so callers on different threads hold EnterCS around them.
    int Listeners() const { return FListeners; }
    // Leaves the peak alone: after SetListeners(12) with a peak of 10, PeakListeners() is still 10
    // until SetPeakListeners is called.
    void SetListeners(int value) { FListeners = value; }
    int PeakListeners() const { return FPeakListeners; }
    // Stores the value as given, even when it is lower than the present peak, which also makes a
    // reset to 0 possible.
    void SetPeakListeners(int value) { FPeakListeners = value; }

    // A new output is off. It takes this switch and TBroadcastSettings::bEnableBroadcast together
    // for UpdateEncoderStatus to report anything other than "off".
    bool bEnabled = false;
    bool bPublic = false;
    // Besides naming a server, this text decides the kind of output through the Is... functions.
    // It starts empty, so a new output counts as statistics-only, and once enabled it is reported
    // as "active" without a reader thread.
    QString sServer;
    bool bTLS = false;
    // The class info entry "kind:sPassword" marks this key as a secret by its property name.
    // Renaming the property without the entry would lose the mark, and a new secret field needs an
    // entry of its own.
    QString sPassword;
    QString sAdminPassword;
    int iFormat = 0;
    int iBitrate = 128;
    int iEncoding = 0;
    int iSampleRate = 44100;
    int iChannels = 2;
    // Held for each output separately, whereas ReconnectImmediatelyFirstTime in TBroadcastSettings
    // is one switch for all outputs.
    int ReconnectMS = 5000;
    bool OverrideInfo = false;
    // This field and the others down to sBroadcastIRC have namesakes in TBroadcastSettings. The
    // two sets are stored separately and neither class merges them, so a change to one does not
    // show in the other.
    QString sStreamTitle;
    QString sStreamUrl;
    QString sStreamGenre;
    QString sStreamDescription;
    QString sBroadcastICQ;
    QString sBroadcastAIM;
    QString sBroadcastIRC;
    QString sDisplayName;
    bool bDoNotSendMetadata = false;
    // The switch and the text are stored apart, so turning the switch off keeps the format for
    // later. The same holds for bUseRelay and the relay address.
    bool bUseCustomTitleFormat = false;
    QString sCustomTitleFormat;
    QString sRelayAddress;
    int iRelayType = 0;
    bool bUseRelay = false;
    QString sRelayMount;
    bool bRelaySSL = false;
    // Stored like any other key. A value written through the property replaces the generated one
    // without being compared with the siblings; uniqueness is checked only when the collection
    // creates an output.
    QString EncoderID;

    // Run-time state, never stored. Guarded by TBroadcastSettings::EnterCS.
    quint32 SplitChan = 0;
    // Belongs to the guarded run-time state, so a thread that needs SplitChan, MixChan and
    // hEncoder to match reads them within one EnterCS / LeaveCS pair.
    quint32 MixChan = 0;
    quint32 hEncoder = 0;
    QObject* EncNotifyObj; // created with the output, a child of it
    QString StatsError;
    // Kept apart from StatsError so that one kind of failure does not overwrite the other.
    // UpdateEncoderStatus looks at neither text, so an output with an error can still show "idle"
    // or "active".
    QString ConnectError;
    // UpdateEncoderStatus only tests this for null. It has to be set back to null, under the class
    // lock, when the thread ends; otherwise the output would go on being "active" and the pointer
    // would dangle.
    TThreadEx* ReaderThrd = nullptr; // the running reader thread, not owned
    bool StationLogoSent = false;
    // A QString must not be read while another thread assigns it, so this and NewTitle need the
    // class lock for reading as well as for writing.
    QString LastCastTitle;
    QString NewTitle;
    // A snapshot: empty until UpdateEncoderStatus first runs, and not recalculated when bEnabled,
    // sServer or ReaderThrd changes afterwards.
    QString Status; // "off", "idle" or "active", see UpdateEncoderStatus
    TDateTime FConnectedTS = 0.0;
    TNvQueue<TBOListeners> Q; // listener history, 60 samples
    // Starts at a number that no minute has, so an untouched field can be told from one that holds
    // a minute, 0 included.
    int LastQMinute = -1;

private:
    // Reached through the accessors only and left out of the property list, so a loaded settings
    // file cannot change the count.
    int FListeners = 0;
    int FPeakListeners = 0;
};

// Differs from the other collections here in its factory, which gives each new output an EncoderID
// before the output joins the list. If "ABCD" is present and is drawn again, it is thrown away and
// four new letters are drawn.
class TBroadcastOutputs : public TItemCollection<TBroadcastOutput> {
    Q_OBJECT
public:
    // The factory handed to the base class keeps a pointer to this collection, because it looks
    // through the existing outputs each time one is added.
    explicit TBroadcastOutputs(QObject* parent = nullptr);

    // Four letters A-Z that no output of this collection has (case matters).
    QString NewEncoderID() const;
};

// Three plain texts. AssignTo copies these and nothing else of the item, and does nothing when
// dest is null or the object itself, so callers need not test for either.
class TCustomEncoder : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(QString CommandLine MEMBER CommandLine)
    Q_PROPERTY(QString ContentType MEMBER ContentType)

public:
    using TCollectionItem::TCollectionItem;

    // Copies Name, CommandLine and ContentType.
    void AssignTo(TCustomEncoder* dest) const;

    QString Name;
    QString CommandLine;
    QString ContentType;
};

// Adds no behaviour to the template. The class exists so that the collection has a meta object and
// a name of its own, which a property type needs; THTTPRequests and TRemoteUsers follow the same
// pattern.
class TCustomEncoders : public TItemCollection<TCustomEncoder> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;
};

// The first layer, so its keys come before those of the derived classes. It mixes stored settings
// with access to the outputs' run-time state, and the lock is meant for the latter: the plain
// fields are read without it.
class TBroadcastSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool bEnableBroadcast MEMBER bEnableBroadcast)
    Q_PROPERTY(TBroadcastOutputs* BOutputs READ GetBOutputs)
    Q_PROPERTY(QString sStreamTitle MEMBER sStreamTitle)
    Q_PROPERTY(QString sStreamUrl MEMBER sStreamUrl)
    Q_PROPERTY(QString sStreamGenre MEMBER sStreamGenre)
    Q_PROPERTY(QString sStreamDescription MEMBER sStreamDescription)
    Q_PROPERTY(QString sBroadcastICQ MEMBER sBroadcastICQ)
    Q_PROPERTY(QString sBroadcastAIM MEMBER sBroadcastAIM)
    Q_PROPERTY(QString sBroadcastIRC MEMBER sBroadcastIRC)
    Q_PROPERTY(QString StationLogo MEMBER StationLogo)
    Q_PROPERTY(bool SendTrackArtwork MEMBER SendTrackArtwork)
    Q_PROPERTY(bool PlayIntro MEMBER PlayIntro)
    Q_PROPERTY(QString IntroFile MEMBER IntroFile)
    Q_PROPERTY(bool ReconnectImmediatelyFirstTime MEMBER ReconnectImmediatelyFirstTime)
    Q_PROPERTY(int InternalServerBufferSizeMs MEMBER InternalServerBufferSizeMs)
    Q_PROPERTY(int StatsCheckInterval MEMBER StatsCheckInterval)
    Q_PROPERTY(QString EncLame MEMBER EncLame)
    Q_PROPERTY(QString EncAacp MEMBER EncAacp)
    Q_PROPERTY(TCustomEncoders* CustomEncoders READ GetCustomEncoders)

public:
    // Creates both collections with this object as parent, so the pointers are valid from here on,
    // even if no file is ever read.
    explicit TBroadcastSettings(QObject* parent = nullptr);
    // Deletes nothing itself: the collections are child objects, and QObject destroys them with
    // all their items.
    ~TBroadcastSettings() override;

    // One lock for every instance; guards the outputs' run-time state between
    // the broadcasting threads and the user interface. Recursive.
    static void EnterCS();
    // Must be called by the thread that called EnterCS, once for each EnterCS: after two nested
    // EnterCS calls, other threads stay blocked until the second LeaveCS. An early return or an
    // exception between the two would leave the lock held.
    static void LeaveCS();

    // Sets Status of every output: "off" when the output or broadcasting is
    // disabled, else "active" with a running reader thread or for a
    // statistics-only output, else "idle". Takes the class lock itself.
    void UpdateEncoderStatus();

    // Hands out the live collection, not a copy, and takes no lock. A caller that walks the
    // outputs for their run-time state holds EnterCS for the whole walk.
    TBroadcastOutputs* GetBOutputs() const { return BOutputs; }
    TCustomEncoders* GetCustomEncoders() const { return CustomEncoders; }

    // The master switch over all outputs. While it is false, UpdateEncoderStatus reports "off"
    // even for outputs with bEnabled set.
    bool bEnableBroadcast = false;
    // Has no initialiser here because the constructor sets it. It is owned through the parent
    // link, so it must not be deleted or pointed at another collection.
    TBroadcastOutputs* BOutputs;
    // A text default for the whole station; the field of the same name in TBroadcastOutput starts
    // empty.
    QString sStreamTitle = QStringLiteral("Sonvero Stream");
    QString sStreamUrl = QStringLiteral("https://example.com/");
    QString sStreamGenre = QStringLiteral("Other");
    QString sStreamDescription;
    QString sBroadcastICQ;
    QString sBroadcastAIM;
    QString sBroadcastIRC;
    QString StationLogo;
    bool SendTrackArtwork = false;
    bool PlayIntro = false;
    QString IntroFile;
    // One switch for all outputs, read beside each output's own ReconnectMS.
    bool ReconnectImmediatelyFirstTime = true;
    int InternalServerBufferSizeMs = 2000;
    int StatsCheckInterval = 10000;
    QString EncLame = QStringLiteral("--cbr --flush -h");
    QString EncAacp = QStringLiteral("--he");
    // Set by the constructor after BOutputs. Members are initialised in the order of declaration,
    // so moving one of them here means moving it in the constructor's list too.
    TCustomEncoders* CustomEncoders;
};

// The middle layer: stored values and their defaults only, with no functions beyond the
// constructor. A new key needs both the property line and the field; a field without the property
// would keep its default, since code that works by property name cannot see it.
class TPlayerSettings : public TBroadcastSettings {
    Q_OBJECT
    Q_CLASSINFO("default:ArtworkSize", "350")
    Q_PROPERTY(int NetBuffer MEMBER NetBuffer)
    Q_PROPERTY(int NetReadTimeout MEMBER NetReadTimeout)
    Q_PROPERTY(int StreamRestartAttempts MEMBER StreamRestartAttempts)
    Q_PROPERTY(int StreamRestartTimeoutMS MEMBER StreamRestartTimeoutMS)
    Q_PROPERTY(int StreamStallTimeout MEMBER StreamStallTimeout)
    Q_PROPERTY(bool DisableTitleSync MEMBER DisableTitleSync)
    Q_PROPERTY(bool Preload MEMBER Preload)
    Q_PROPERTY(int PreloadTime MEMBER PreloadTime)
    Q_PROPERTY(bool PreloadNetworkOnly MEMBER PreloadNetworkOnly)
    Q_PROPERTY(bool LimitMixToNextTrackIntro MEMBER LimitMixToNextTrackIntro)
    Q_PROPERTY(int MusicAttForVT MEMBER MusicAttForVT)
    Q_PROPERTY(int MusicAttForVTFade MEMBER MusicAttForVTFade)
    Q_PROPERTY(int MusicAttForVTFadeIn MEMBER MusicAttForVTFadeIn)
    Q_PROPERTY(int DefaultIntro MEMBER DefaultIntro)
    Q_PROPERTY(int DefaultOutro MEMBER DefaultOutro)
    Q_PROPERTY(int MusicAttForAutoIntro MEMBER MusicAttForAutoIntro)
    Q_PROPERTY(int MusicAttForAutoIntoFade MEMBER MusicAttForAutoIntoFade)
    Q_PROPERTY(int AutoIntroFadeIn MEMBER AutoIntroFadeIn)
    Q_PROPERTY(int AutoIntroFadeOut MEMBER AutoIntroFadeOut)
    Q_PROPERTY(int VTMargin MEMBER VTMargin)
    Q_PROPERTY(QString VTBed MEMBER VTBed)
    Q_PROPERTY(int VTBedLevel MEMBER VTBedLevel)
    Q_PROPERTY(bool VTIgnoreOutro MEMBER VTIgnoreOutro)
    Q_PROPERTY(int VTBedFadeIn MEMBER VTBedFadeIn)
    Q_PROPERTY(int VTBedFadeOut MEMBER VTBedFadeOut)
    Q_PROPERTY(double Threshold MEMBER Threshold)
    Q_PROPERTY(double ThresholdEnd MEMBER ThresholdEnd)
    Q_PROPERTY(int ReplayGainType MEMBER ReplayGainType)
    Q_PROPERTY(int ReplayGainPreampRG MEMBER ReplayGainPreampRG)
    Q_PROPERTY(int ReplayGainPreampNoRG MEMBER ReplayGainPreampNoRG)
    Q_PROPERTY(bool VOExFileTypes MEMBER VOExFileTypes)
    Q_PROPERTY(int VOMinTrackRating MEMBER VOMinTrackRating)
    Q_PROPERTY(bool PrescanMP3 MEMBER PrescanMP3)
    Q_PROPERTY(int CountStartTimeFor MEMBER CountStartTimeFor)
    Q_PROPERTY(bool ArtworkExport MEMBER ArtworkExport)
    Q_PROPERTY(bool ArtworkExportRecent MEMBER ArtworkExportRecent)
    Q_PROPERTY(int ArtworkSize MEMBER ArtworkSize)
    Q_PROPERTY(bool SmoothSeek MEMBER SmoothSeek)
    Q_PROPERTY(SvEnums::TCrossfadeCurveShape CrossfadeCurve MEMBER CrossfadeCurve)
    Q_PROPERTY(bool VolumeSliderMainOnly MEMBER VolumeSliderMainOnly)
    Q_PROPERTY(bool RestartJingleOnButtonPress MEMBER RestartJingleOnButtonPress)
    Q_PROPERTY(QString StrStreamHideURL MEMBER StrStreamHideURL)
    Q_PROPERTY(QString StrHourMarker MEMBER StrHourMarker)

public:
    // Has nothing to calculate: the values of this layer come from the initialisers below, and the
    // object is complete before any file is read.
    explicit TPlayerSettings(QObject* parent = nullptr);

    // None of these fields is atomic. Reading them without a lock works because they are written
    // before the other threads look at them; a later write would race with those readers.
    int NetBuffer = 5000;
    int NetReadTimeout = 10000;
    int StreamRestartAttempts = 2;
    int StreamRestartTimeoutMS = 2500;
    int StreamStallTimeout = 10000;
    bool DisableTitleSync = false;
    bool Preload = true;
    int PreloadTime = 5000;
    bool PreloadNetworkOnly = false;
    bool LimitMixToNextTrackIntro = false;
    int MusicAttForVT = -4;
    int MusicAttForVTFade = 600;
    int MusicAttForVTFadeIn = 600;
    int DefaultIntro = 0;
    int DefaultOutro = 0;
    int MusicAttForAutoIntro = -6;
    int MusicAttForAutoIntoFade = 600;
    int AutoIntroFadeIn = 150;
    int AutoIntroFadeOut = 200;
    int VTMargin = 0;
    QString VTBed;
    int VTBedLevel = -10;
    bool VTIgnoreOutro = false;
    int VTBedFadeIn = 1000;
    int VTBedFadeOut = 1000;
    double Threshold = 0.0177827941;
    double ThresholdEnd = 0.0070794578438;
    int ReplayGainType = 1;
    int ReplayGainPreampRG = 6;
    int ReplayGainPreampNoRG = 0;
    bool VOExFileTypes = true;
    int VOMinTrackRating = 0;
    bool PrescanMP3 = false;
    int CountStartTimeFor = 450;
    bool ArtworkExport = true;
    bool ArtworkExportRecent = false;
    // The class info "default:ArtworkSize" repeats this number as text, so a new default has to be
    // entered in both places.
    int ArtworkSize = 350;
    bool SmoothSeek = true;
    // The property line spells the type as SvEnums::TCrossfadeCurveShape because Qt's meta-object
    // compiler takes type names literally and needs the full scope to recognise the enumeration;
    // the field itself can use the short name.
    TCrossfadeCurveShape CrossfadeCurve = csParabolaDown;
    bool VolumeSliderMainOnly = false;
    bool RestartJingleOnButtonPress = false;
    QString StrStreamHideURL = QStringLiteral("Network Stream");
    QString StrHourMarker = QStringLiteral("Hour Marker");
};

// Enumerations of the player settings' collections.
namespace SvPlayerEnums {
// Gives the namespace a meta object, without which Q_FLAG_NS below could not register the
// permission names for conversion between text and value.
Q_NAMESPACE
enum TRemoteUserPermission {
    // Each permission is one bit so that they can be combined: upPlaylist with upPlaybackInfo is
    // 0x2 | 0x8 = 0xA. A further permission takes the next free bit, 0x10; reusing or renumbering
    // a bit would change the meaning of combined values.
    upAdmin = 0x1,
    upPlaylist = 0x2,
    upRemoteAds = 0x4,
    upPlaybackInfo = 0x8,
};
// Defines a set type that accepts these permissions only, where a plain int would accept every
// number.
Q_DECLARE_FLAGS(TRemoteUserPermissions, TRemoteUserPermission)
Q_FLAG_NS(TRemoteUserPermissions)
} // namespace SvPlayerEnums
// Makes | on two permissions yield a TRemoteUserPermissions. Without it the result would be an
// int, which does not convert to the set type by itself.
Q_DECLARE_OPERATORS_FOR_FLAGS(SvPlayerEnums::TRemoteUserPermissions)

using SvPlayerEnums::TRemoteUserPermission;
using SvPlayerEnums::TRemoteUserPermissions;
using enum SvPlayerEnums::TRemoteUserPermission;

// A web address called on playback, server or error events.
class THTTPRequest : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("default:Enabled", "True")
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(bool Enabled MEMBER Enabled)
    Q_PROPERTY(QString URL MEMBER URL)
    Q_PROPERTY(QString RequestType MEMBER RequestType)
    Q_PROPERTY(bool NotifyPlayback MEMBER NotifyPlayback)
    Q_PROPERTY(bool NotifyServer MEMBER NotifyServer)
    Q_PROPERTY(bool NotifySilence MEMBER NotifySilence)
    Q_PROPERTY(bool NotifyErrors MEMBER NotifyErrors)

public:
    using TCollectionItem::TCollectionItem;

    // A free label: this class neither requires it nor checks that it differs from the names of
    // other requests.
    QString Name;
    // The class info "default:Enabled" states the same default as text; the two have to be changed
    // together.
    bool Enabled = true;
    QString URL;
    // Kept as free text and not checked here, so code that uses it has to cope with other
    // spellings and with an empty value.
    QString RequestType = QStringLiteral("GET");
    // The four switches are independent, so one address can serve several kinds of event. A new
    // request has only this one set.
    bool NotifyPlayback = true;
    bool NotifyServer = false;
    bool NotifySilence = false;
    bool NotifyErrors = false;
};

// The type behind TPlayerIni::HTTPReq. It starts empty and does not look for duplicates, so the
// same URL can stand in it twice.
class THTTPRequests : public TItemCollection<THTTPRequest> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;
};

// A user of the remote-control interface.
class TRemoteUser : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("kind:Password", "secret")
    Q_PROPERTY(QString Username MEMBER Username)
    Q_PROPERTY(QString Password MEMBER Password)
    Q_PROPERTY(SvPlayerEnums::TRemoteUserPermissions Permissions MEMBER Permissions)

public:
    using TCollectionItem::TCollectionItem;

    // Copies Username, Password and Permissions.
    void AssignTo(TRemoteUser* dest) const;

    // Not compared with the other users here, so two entries can have the same name and a search
    // by name has to decide which one counts.
    QString Username;
    // Marked as a secret through the class info "kind:Password". AssignTo copies it with the rest,
    // so a copied user carries the password too.
    QString Password;
    // Starts as the empty set, so a new user has none of the permissions. upAdmin is a bit like
    // the others and does not switch them on: with only upAdmin set, a test for upPlaylist is
    // still false.
    TRemoteUserPermissions Permissions;
};

// The type behind TPlayerIni::RemoteUsers; the constructor adds no entries, so there are no users
// until some are loaded or added.
class TRemoteUsers : public TItemCollection<TRemoteUser> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;
};

// Paths beginning with a single "\" (VoiceTracksFolder, sReportFolder, the
// export file names) stay as stored; resolve them with ResolveDataPath when
// they are used.
class TPlayerIni : public TPlayerSettings {
    Q_OBJECT
    // The player writes this file; the shared writer refuses it.
    Q_CLASSINFO("fileOwner", "player")
    Q_CLASSINFO("default:UseEdgeBrowser", "True")
    Q_CLASSINFO("kind:sFTPPassword", "secret")
    Q_CLASSINFO("kind:RemotePassword", "secret")
    Q_CLASSINFO("kind:EmailPassword", "secret")
    Q_CLASSINFO("kind:EmailServiceKey", "secret")
    Q_CLASSINFO("kind:OpenWeatherMapApiKey", "secret")
    Q_CLASSINFO("kind:AccuWeatherApiKey", "secret")
    Q_PROPERTY(int PauseFadeOut MEMBER PauseFadeOut)
    Q_PROPERTY(double MicPrebuffer MEMBER MicPrebuffer)
    Q_PROPERTY(bool AskOnExit MEMBER AskOnExit)
    Q_PROPERTY(int ResampleQuality MEMBER ResampleQuality)
    Q_PROPERTY(QString VoiceTracksFolder MEMBER VoiceTracksFolder)
    Q_PROPERTY(QString TimeZoneS MEMBER TimeZoneS)
    Q_PROPERTY(bool StoreScheduledTracks MEMBER StoreScheduledTracks)
    Q_PROPERTY(bool StartMinimized MEMBER StartMinimized)
    Q_PROPERTY(int StartupDelay MEMBER StartupDelay)
    Q_PROPERTY(bool EventDirFromFilename MEMBER EventDirFromFilename)
    Q_PROPERTY(bool DoNotActionWhenStoppedLegacy MEMBER DoNotActionWhenStoppedLegacy)
    Q_PROPERTY(QString UserTrayText MEMBER UserTrayText)
    Q_PROPERTY(bool DeleteEventShowName MEMBER DeleteEventShowName)
    Q_PROPERTY(int ReportAPITimeout MEMBER ReportAPITimeout)
    Q_PROPERTY(int SearchDelay MEMBER SearchDelay)
    Q_PROPERTY(int SearchMaxResults MEMBER SearchMaxResults)
    Q_PROPERTY(bool ProcessJingles MEMBER ProcessJingles)
    Q_PROPERTY(bool ProcessOverlayEvents MEMBER ProcessOverlayEvents)
    Q_PROPERTY(bool NotifyFilterEncoderErrors MEMBER NotifyFilterEncoderErrors)
    Q_PROPERTY(bool VideoLog MEMBER VideoLog)
    Q_PROPERTY(bool AdditionalZoneOnTaskbar MEMBER AdditionalZoneOnTaskbar)
    Q_PROPERTY(bool AdditionalZoneAlwaysOnTop MEMBER AdditionalZoneAlwaysOnTop)
    Q_PROPERTY(bool UseEdgeBrowser MEMBER UseEdgeBrowser)
    Q_PROPERTY(bool BroadcastOnConfirm MEMBER BroadcastOnConfirm)
    Q_PROPERTY(bool BroadcastOffConfirm MEMBER BroadcastOffConfirm)
    Q_PROPERTY(bool KeepBroadcastStateOnRestart MEMBER KeepBroadcastStateOnRestart)
    Q_PROPERTY(bool MarkPlayedFiles MEMBER MarkPlayedFiles)
    Q_PROPERTY(bool PlaybackDebugLog MEMBER PlaybackDebugLog)
    Q_PROPERTY(bool MainPlayerDebugLog MEMBER MainPlayerDebugLog)
    Q_PROPERTY(bool SweeperDebugLog MEMBER SweeperDebugLog)
    Q_PROPERTY(bool UseExplorerTree MEMBER UseExplorerTree)
    Q_PROPERTY(bool AutostartCommandsEnabled MEMBER AutostartCommandsEnabled)
    Q_PROPERTY(QStringList AutostartCommands MEMBER AutostartCommands)
    Q_PROPERTY(bool ShowIntroCountdown MEMBER ShowIntroCountdown)
    Q_PROPERTY(bool HideLogo MEMBER HideLogo)
    Q_PROPERTY(int IntroCountdownFont MEMBER IntroCountdownFont)
    Q_PROPERTY(bool RelayWaitSongToFinish MEMBER RelayWaitSongToFinish)
    Q_PROPERTY(int RelayMaxWaitSong MEMBER RelayMaxWaitSong)
    Q_PROPERTY(QString RelayTitleFormat MEMBER RelayTitleFormat)
    Q_PROPERTY(int RelayPlaylistFadeout MEMBER RelayPlaylistFadeout)
    Q_PROPERTY(int RelayPlaylistFadeIn MEMBER RelayPlaylistFadeIn)
    Q_PROPERTY(bool RelayNextSongOnEnd MEMBER RelayNextSongOnEnd)
    Q_PROPERTY(int RelayFadeIn MEMBER RelayFadeIn)
    Q_PROPERTY(int RelayFadeOut MEMBER RelayFadeOut)
    Q_PROPERTY(int RelayVolumeOnOverlayEventOverride MEMBER RelayVolumeOnOverlayEventOverride)
    Q_PROPERTY(double RelaySilenceThreshold MEMBER RelaySilenceThreshold)
    Q_PROPERTY(int RelaySilenceDuration MEMBER RelaySilenceDuration)
    Q_PROPERTY(bool RelayStreamCheckSilence MEMBER RelayStreamCheckSilence)
    Q_PROPERTY(int RelayPlaylistVolume MEMBER RelayPlaylistVolume)
    Q_PROPERTY(bool DragNDropSort MEMBER DragNDropSort)
    Q_PROPERTY(int TrackListSelectTimeout READ GetTrackListSelectTimeout WRITE SetTrackListSelectTimeout)
    Q_PROPERTY(bool GetFileDeleteToRecycleBin MEMBER GetFileDeleteToRecycleBin)
    Q_PROPERTY(bool MutePlaybackOnPrelisten MEMBER MutePlaybackOnPrelisten)
    Q_PROPERTY(bool MuteMonitorOnPrelisten MEMBER MuteMonitorOnPrelisten)
    Q_PROPERTY(bool MutePlaybackOnPrelistenSecondary MEMBER MutePlaybackOnPrelistenSecondary)
    Q_PROPERTY(bool OpenPlaylistChangeTabFilename MEMBER OpenPlaylistChangeTabFilename)
    Q_PROPERTY(bool DoNotSendEmptyTitleWhenStopped MEMBER DoNotSendEmptyTitleWhenStopped)
    Q_PROPERTY(bool SmoothLevelGraph MEMBER SmoothLevelGraph)
    Q_PROPERTY(bool ConfirmPlaylistDeleteAll MEMBER ConfirmPlaylistDeleteAll)
    Q_PROPERTY(bool SearchAlwaysVisible MEMBER SearchAlwaysVisible)
    Q_PROPERTY(bool ShowNowplayingInTitle MEMBER ShowNowplayingInTitle)
    Q_PROPERTY(bool DoNotRepeatArtist MEMBER DoNotRepeatArtist)
    Q_PROPERTY(int DoNotRepeatArtistTime MEMBER DoNotRepeatArtistTime)
    Q_PROPERTY(bool DoNotRepeatTrack MEMBER DoNotRepeatTrack)
    Q_PROPERTY(int DoNotRepeatTrackTime MEMBER DoNotRepeatTrackTime)
    Q_PROPERTY(bool DoNotRepeatAlbum MEMBER DoNotRepeatAlbum)
    Q_PROPERTY(int DoNotRepeatAlbumTime MEMBER DoNotRepeatAlbumTime)
    Q_PROPERTY(bool DoNotRepeatTrackTitle MEMBER DoNotRepeatTrackTitle)
    Q_PROPERTY(int DoNotRepeatTrackTitleTime MEMBER DoNotRepeatTrackTitleTime)
    Q_PROPERTY(bool SeparateArtists MEMBER SeparateArtists)
    Q_PROPERTY(QStringList ArtistSeparator MEMBER ArtistSeparator)
    Q_PROPERTY(bool TrackListCheckLastPlayed MEMBER TrackListCheckLastPlayed)
    Q_PROPERTY(bool TrackListSelectTrackOnTrackInfo MEMBER TrackListSelectTrackOnTrackInfo)
    Q_PROPERTY(bool SwDoNotRepeatArtist MEMBER SwDoNotRepeatArtist)
    Q_PROPERTY(int SwDoNotRepeatArtistTime MEMBER SwDoNotRepeatArtistTime)
    Q_PROPERTY(bool SwDoNotRepeatTrack MEMBER SwDoNotRepeatTrack)
    Q_PROPERTY(int SwDoNotRepeatTrackTime MEMBER SwDoNotRepeatTrackTime)
    Q_PROPERTY(int BroadcastSource MEMBER BroadcastSource)
    Q_PROPERTY(bool ShowOnAir MEMBER ShowOnAir)
    Q_PROPERTY(bool StartPlaybackOnConnect MEMBER StartPlaybackOnConnect)
    Q_PROPERTY(int BroadcastTitleUpdateType MEMBER BroadcastTitleUpdateType)
    Q_PROPERTY(int BroadcastTitleUpdatePeriod MEMBER BroadcastTitleUpdatePeriod)
    Q_PROPERTY(QString BroadcastTitleFormat MEMBER BroadcastTitleFormat)
    Q_PROPERTY(bool MakeReport MEMBER MakeReport)
    Q_PROPERTY(QString sReportFolder MEMBER sReportFolder)
    Q_PROPERTY(bool bEnableExport MEMBER bEnableExport)
    Q_PROPERTY(int iExportFormat MEMBER iExportFormat)
    Q_PROPERTY(int ExportFormat MEMBER ExportFormat)
    Q_PROPERTY(int ExportEncoding MEMBER ExportEncoding)
    Q_PROPERTY(QString XMLExportFileName MEMBER XMLExportFileName)
    Q_PROPERTY(QString ArtworkExportFileName MEMBER ArtworkExportFileName)
    Q_PROPERTY(QString ArtworkExportFileNameNext MEMBER ArtworkExportFileNameNext)
    Q_PROPERTY(QString ArtworkExportFileNameRecent MEMBER ArtworkExportFileNameRecent)
    Q_PROPERTY(bool IncludeNextTrack MEMBER IncludeNextTrack)
    Q_PROPERTY(bool ShowTrackNumberInReport MEMBER ShowTrackNumberInReport)
    Q_PROPERTY(bool StoreTrackInfoInReport MEMBER StoreTrackInfoInReport)
    Q_PROPERTY(bool NetworkStreamTitlesInReport MEMBER NetworkStreamTitlesInReport)
    Q_PROPERTY(bool bShowVideoWindow MEMBER bShowVideoWindow)
    Q_PROPERTY(bool bVideoGoFullscreen MEMBER bVideoGoFullscreen)
    Q_PROPERTY(int iVideoMonitorNum MEMBER iVideoMonitorNum)
    Q_PROPERTY(bool bVideoWindowAlwaysTop MEMBER bVideoWindowAlwaysTop)
    Q_PROPERTY(bool HideVideoWindowOnAudioTrack MEMBER HideVideoWindowOnAudioTrack)
    Q_PROPERTY(bool VideoShowImageNoVideo MEMBER VideoShowImageNoVideo)
    Q_PROPERTY(QString VideoShowImageNoVideoPath MEMBER VideoShowImageNoVideoPath)
    Q_PROPERTY(int UID MEMBER UID)
    Q_PROPERTY(bool bFTPOn MEMBER bFTPOn)
    Q_PROPERTY(QString sFTPServer MEMBER sFTPServer)
    Q_PROPERTY(QString sFTPUser MEMBER sFTPUser)
    Q_PROPERTY(QString sFTPPassword MEMBER sFTPPassword)
    Q_PROPERTY(int iFTPPort MEMBER iFTPPort)
    Q_PROPERTY(bool bFTPPasv MEMBER bFTPPasv)
    Q_PROPERTY(QString sFTPDir MEMBER sFTPDir)
    Q_PROPERTY(int FTPUseTLS MEMBER FTPUseTLS)
    Q_PROPERTY(bool StreamArchiveOn MEMBER StreamArchiveOn)
    Q_PROPERTY(bool SAKeepState MEMBER SAKeepState)
    Q_PROPERTY(bool StreamArchiveMicOnly MEMBER StreamArchiveMicOnly)
    Q_PROPERTY(bool StreamArchiveNoDSP MEMBER StreamArchiveNoDSP)
    Q_PROPERTY(int SASampleRate MEMBER SASampleRate)
    Q_PROPERTY(QString SAEncoderCmdLine MEMBER SAEncoderCmdLine)
    Q_PROPERTY(QString SAPath MEMBER SAPath)
    Q_PROPERTY(bool SASplitOn MEMBER SASplitOn)
    Q_PROPERTY(int SASplitInterval MEMBER SASplitInterval)
    Q_PROPERTY(int SASource MEMBER SASource)
    Q_PROPERTY(bool SACreateCue MEMBER SACreateCue)
    Q_PROPERTY(bool SACueFileUseCastTitle MEMBER SACueFileUseCastTitle)
    Q_PROPERTY(THTTPRequests* HTTPReq READ GetHTTPReq)
    Q_PROPERTY(QString HTTPRequestUserAgent MEMBER HTTPRequestUserAgent)
    Q_PROPERTY(bool HTTPReqForRelay MEMBER HTTPReqForRelay)
    Q_PROPERTY(bool bHTTPOn MEMBER bHTTPOn)
    Q_PROPERTY(QString sHTTPURL MEMBER sHTTPURL)
    Q_PROPERTY(int HttpEncoding MEMBER HttpEncoding)
    Q_PROPERTY(int GenerationTimeout MEMBER GenerationTimeout)
    Q_PROPERTY(int ProfileAutosave MEMBER ProfileAutosave)
    Q_PROPERTY(bool UseLPF MEMBER UseLPF)
    Q_PROPERTY(int LPFCutOffFreq MEMBER LPFCutOffFreq)
    Q_PROPERTY(bool UseHPF MEMBER UseHPF)
    Q_PROPERTY(int HPFCutOffFreq MEMBER HPFCutOffFreq)
    Q_PROPERTY(SvEnums::TNPVisMode NowPlayingVis MEMBER NowPlayingVis)
    Q_PROPERTY(SvEnums::TNPVisSource VisSource MEMBER VisSource)
    Q_PROPERTY(int DTMFSource MEMBER DTMFSource)
    Q_PROPERTY(QString DTMFUrl MEMBER DTMFUrl)
    Q_PROPERTY(int DTMFPeriod MEMBER DTMFPeriod)
    Q_PROPERTY(int DTMFPeriodAfter MEMBER DTMFPeriodAfter)
    Q_PROPERTY(double DTMFThreshold MEMBER DTMFThreshold)
    Q_PROPERTY(double DTMFDelay MEMBER DTMFDelay)
    Q_PROPERTY(int DTMFChannelMode MEMBER DTMFChannelMode)
    Q_PROPERTY(bool DTMFSkipExitFT MEMBER DTMFSkipExitFT)
    Q_PROPERTY(QString DTMFSkipExitFTSelected MEMBER DTMFSkipExitFTSelected)
    Q_PROPERTY(TDSPItemsC* DSPList READ GetDSPList)
    Q_PROPERTY(TDSPItemsC* MicDSPList READ GetMicDSPList)
    Q_PROPERTY(bool RemoteEnable MEMBER RemoteEnable)
    Q_PROPERTY(int RemotePort MEMBER RemotePort)
    Q_PROPERTY(QString RemotePassword MEMBER RemotePassword)
    Q_PROPERTY(bool RemoteLocalhostOnly MEMBER RemoteLocalhostOnly)
    Q_PROPERTY(TRemoteUsers* RemoteUsers READ GetRemoteUsers)
    Q_PROPERTY(SvEnums::TEmailServiceType EmailService MEMBER EmailService)
    Q_PROPERTY(QString EmailHost MEMBER EmailHost)
    Q_PROPERTY(QString EmailUser MEMBER EmailUser)
    Q_PROPERTY(QString EmailPassword MEMBER EmailPassword)
    Q_PROPERTY(int EmailPort MEMBER EmailPort)
    Q_PROPERTY(bool EmailUseTLS MEMBER EmailUseTLS)
    Q_PROPERTY(QString EmailSubject MEMBER EmailSubject)
    Q_PROPERTY(QString EmailFrom MEMBER EmailFrom)
    Q_PROPERTY(QString EmailServiceKey MEMBER EmailServiceKey)
    Q_PROPERTY(QString StrTimeAnnouncement MEMBER StrTimeAnnouncement)
    Q_PROPERTY(QString StrPlaylist MEMBER StrPlaylist)
    Q_PROPERTY(QString StrTrackList MEMBER StrTrackList)
    Q_PROPERTY(QString StrNowPlayingEmpty MEMBER StrNowPlayingEmpty)
    Q_PROPERTY(QString StrTeaser MEMBER StrTeaser)
    Q_PROPERTY(int VOFadeIn MEMBER VOFadeIn)
    Q_PROPERTY(int VOMix MEMBER VOMix)
    Q_PROPERTY(int VOFadeOut MEMBER VOFadeOut)
    Q_PROPERTY(int VOExcludeShort MEMBER VOExcludeShort)
    Q_PROPERTY(int VOExcludeLong MEMBER VOExcludeLong)
    Q_PROPERTY(int MaxHookDuration MEMBER MaxHookDuration)
    Q_PROPERTY(int TeaserMaxFindTrackAttempts MEMBER TeaserMaxFindTrackAttempts)
    Q_PROPERTY(bool AutoIntroSkipWhenCustomCrossfade MEMBER AutoIntroSkipWhenCustomCrossfade)
    Q_PROPERTY(int SweeperDelta MEMBER SweeperDelta)
    Q_PROPERTY(int SweeperMinTime MEMBER SweeperMinTime)
    Q_PROPERTY(bool TeaserLog MEMBER TeaserLog)
    Q_PROPERTY(int WeatherDataSource MEMBER WeatherDataSource)
    Q_PROPERTY(QString OpenWeatherMapApiKey MEMBER OpenWeatherMapApiKey)
    Q_PROPERTY(QString AccuWeatherApiKey MEMBER AccuWeatherApiKey)
    Q_PROPERTY(int WeatherValidPeriod MEMBER WeatherValidPeriod)

public:
    // SAPath is built from UsrDir as it is at this moment.
    explicit TPlayerIni(QObject* parent = nullptr);

    // Loads "player.ini" of dataDir, the player's file, which is never
    // written here: when it is empty, unreadable or damaged, the values come
    // from its backup in memory (ReadPlayersSettingsFile of
    // Common/com_settingsfile.h); a missing file without a backup leaves
    // every value as it is. A stream error that no backup made good sets
    // ReadSuccessful false and ReadErrorText. Main thread.
    void Read(const QString& dataDir = UsrDir);

    // The four list properties have this kind of getter and no WRITE, so setting the property from
    // outside fails. Code that loads a list has to work on the object returned here, and pointers
    // to it taken earlier stay good.
    THTTPRequests* GetHTTPReq() const { return HTTPReq; }
    TDSPItemsC* GetDSPList() const { return DSPList; }
    TDSPItemsC* GetMicDSPList() const { return MicDSPList; }
    TRemoteUsers* GetRemoteUsers() const { return RemoteUsers; }

    // From here on the fields are bound with MEMBER, which writes a value straight into the field
    // without a range check. TrackListSelectTimeout is the exception, as it goes through its
    // setter; code that uses another number has to allow for odd values from the file.
    int PauseFadeOut = 150;
    double MicPrebuffer = 0.09;
    bool AskOnExit = true;
    int ResampleQuality = 2;
    // The doubled backslashes are C++ escapes, so the stored text is "\VoiceTracks\". With the
    // data folder "/data", ResolveDataPath drops the first separator, turns the last one round and
    // gives "/data/VoiceTracks/".
    QString VoiceTracksFolder = QStringLiteral("\\VoiceTracks\\");
    // "0" means no offset from the local clock. Loading this text changes nothing by itself: the
    // station time follows it only after UpdateTimeZoneOffset has been called with it, and Read
    // does not do that.
    QString TimeZoneS = QStringLiteral("0");
    bool StoreScheduledTracks = true;
    bool StartMinimized = false;
    int StartupDelay = 0;
    bool EventDirFromFilename = true;
    bool DoNotActionWhenStoppedLegacy = false;
    QString UserTrayText;
    bool DeleteEventShowName = false;
    int ReportAPITimeout = 30;
    int SearchDelay = 300;
    int SearchMaxResults = 1000;
    bool ProcessJingles = true;
    bool ProcessOverlayEvents = true;
    bool NotifyFilterEncoderErrors = true;
    bool VideoLog = false;
    bool AdditionalZoneOnTaskbar = true;
    bool AdditionalZoneAlwaysOnTop = false;
    // The class info "default:UseEdgeBrowser" holds the same default as text, so both have to be
    // changed together.
    bool UseEdgeBrowser = true;
    bool BroadcastOnConfirm = false;
    bool BroadcastOffConfirm = true;
    bool KeepBroadcastStateOnRestart = true;
    bool MarkPlayedFiles = true;
    bool PlaybackDebugLog = false;
    bool MainPlayerDebugLog = false;
    bool SweeperDebugLog = false;
    bool UseExplorerTree = false;
    bool AutostartCommandsEnabled = false;
    QStringList AutostartCommands;
    bool ShowIntroCountdown = true;
    bool HideLogo = false;
    int IntroCountdownFont = 22;
    bool RelayWaitSongToFinish = false;
    int RelayMaxWaitSong = 180000;
    QString RelayTitleFormat = QStringLiteral("%relaytitle");
    int RelayPlaylistFadeout = 1000;
    int RelayPlaylistFadeIn = 1000;
    bool RelayNextSongOnEnd = false;
    int RelayFadeIn = 400;
    int RelayFadeOut = 400;
    int RelayVolumeOnOverlayEventOverride = 0;
    double RelaySilenceThreshold = -65.0;
    int RelaySilenceDuration = 5000;
    bool RelayStreamCheckSilence = false;
    int RelayPlaylistVolume = 0;
    bool DragNDropSort = true;
    // Kept within 0..30000; a negative value means the old default, 750.
    int GetTrackListSelectTimeout() const { return FTrackListSelectTimeout; }
    // The only way to change the value, also for the property system, so that a number from the
    // file is corrected like one set in code: 45000 is stored as 30000.
    void SetTrackListSelectTimeout(int value);
    bool GetFileDeleteToRecycleBin = true;
    bool MutePlaybackOnPrelisten = false;
    bool MuteMonitorOnPrelisten = false;
    bool MutePlaybackOnPrelistenSecondary = false;
    bool OpenPlaylistChangeTabFilename = true;
    bool DoNotSendEmptyTitleWhenStopped = false;
    bool SmoothLevelGraph = false;
    bool ConfirmPlaylistDeleteAll = false;
    bool SearchAlwaysVisible = false;
    bool ShowNowplayingInTitle = false;
    // Starts four pairs of a switch and a number: artist, track, album and track title. Each pair
    // is independent and begins switched off with 0, while the separate SwDoNotRepeatTrack below
    // begins switched on with 360.
    bool DoNotRepeatArtist = false;
    int DoNotRepeatArtistTime = 0;
    bool DoNotRepeatTrack = false;
    int DoNotRepeatTrackTime = 0;
    bool DoNotRepeatAlbum = false;
    int DoNotRepeatAlbumTime = 0;
    bool DoNotRepeatTrackTitle = false;
    int DoNotRepeatTrackTitleTime = 0;
    bool SeparateArtists = false;
    // Looks empty here, but the constructor puts in ten entries. Forms with and without a full
    // stop, such as "ft" and "ft.", are entries of their own, so a new abbreviation may need both.
    QStringList ArtistSeparator;
    bool TrackListCheckLastPlayed = false;
    bool TrackListSelectTrackOnTrackInfo = true;
    bool SwDoNotRepeatArtist = false;
    int SwDoNotRepeatArtistTime = 0;
    bool SwDoNotRepeatTrack = true;
    int SwDoNotRepeatTrackTime = 360;
    int BroadcastSource = 0;
    bool ShowOnAir = false;
    bool StartPlaybackOnConnect = false;
    int BroadcastTitleUpdateType = 0;
    int BroadcastTitleUpdatePeriod = 30;
    // The raw text with its % names still in it; this class does not replace them. An output can
    // carry a format of its own in sCustomTitleFormat.
    QString BroadcastTitleFormat = QStringLiteral("%artist - %title");
    bool MakeReport = true;
    // The stored text ends with a separator, and ResolveDataPath keeps it as "/", so a file name
    // can be appended to the resolved folder directly.
    QString sReportFolder = QStringLiteral("\\Report\\");
    bool bEnableExport = true;
    // A different key from ExportFormat, with a different default (2 against 0). Only the prefix
    // tells them apart, so check which one is meant before changing either.
    int iExportFormat = 2;
    int ExportFormat = 0;
    int ExportEncoding = 0;
    // The text begins with one backslash followed by the letter n, not with a line break. With the
    // data folder "/data/" it resolves to "/data/nowplaying.txt".
    QString XMLExportFileName = QStringLiteral("\\nowplaying.txt");
    QString ArtworkExportFileName = QStringLiteral("\\artwork.jpg");
    QString ArtworkExportFileNameNext = QStringLiteral("\\artwork_next.jpg");
    // Resolves to "/data/Temp/artwork_recent_%N.jpg" for the data folder "/data/". ResolveDataPath
    // changes separators only, so %N is still there for the code that builds the final name.
    QString ArtworkExportFileNameRecent = QStringLiteral("\\Temp\\artwork_recent_%N.jpg");
    bool IncludeNextTrack = false;
    bool ShowTrackNumberInReport = false;
    bool StoreTrackInfoInReport = true;
    bool NetworkStreamTitlesInReport = false;
    bool bShowVideoWindow = true;
    bool bVideoGoFullscreen = false;
    int iVideoMonitorNum = 0;
    bool bVideoWindowAlwaysTop = false;
    bool HideVideoWindowOnAudioTrack = false;
    bool VideoShowImageNoVideo = false;
    QString VideoShowImageNoVideoPath;
    // The 0 is replaced in the constructor by a random number from 0 to 99999, so two new objects
    // usually differ until a value is loaded. Nothing compares it with other installations, so it
    // may occur twice.
    int UID = 0;
    bool bFTPOn = false;
    QString sFTPServer;
    QString sFTPUser;
    // A secret by the class info "kind:sFTPPassword"; the entry and the property have to keep the
    // same name.
    QString sFTPPassword;
    // Does not follow FTPUseTLS: changing that setting leaves 21 here until the port is changed as
    // well.
    int iFTPPort = 21;
    bool bFTPPasv = true;
    QString sFTPDir;
    // An int, where EmailUseTLS is a bool, so it can hold more than two values. Turning it into a
    // bool would merge all values other than 0.
    int FTPUseTLS = 0;
    bool StreamArchiveOn = false;
    bool SAKeepState = true;
    bool StreamArchiveMicOnly = false;
    bool StreamArchiveNoDSP = false;
    int SASampleRate = 44100;
    QString SAEncoderCmdLine = QStringLiteral("lame.exe -r -x -s %SR -b 160 -a -m s - ::s");
    // Filled in by the constructor from UsrDir, so a later change of UsrDir does not move it. It
    // does not use the leading "\" of the other paths, and ResolveDataPath returns it unchanged.
    QString SAPath;
    bool SASplitOn = true;
    int SASplitInterval = 60;
    int SASource = 0;
    bool SACreateCue = true;
    bool SACueFileUseCastTitle = true;
    // This list, DSPList, MicDSPList and RemoteUsers are created in the constructor's initialiser
    // list in the order in which they are declared here. Being children of this object, they are
    // destroyed with it.
    THTTPRequests* HTTPReq;
    QString HTTPRequestUserAgent = QStringLiteral("Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)");
    bool HTTPReqForRelay = false;
    bool bHTTPOn = false;
    // One address with its own switch, bHTTPOn, stored apart from the HTTPReq list; adding or
    // removing entries there leaves it as it is.
    QString sHTTPURL;
    int HttpEncoding = 0;
    int GenerationTimeout = 1800;
    int ProfileAutosave = 0;
    bool UseLPF = false;
    int LPFCutOffFreq = 15000;
    bool UseHPF = false;
    int HPFCutOffFreq = 0;
    // As with CrossfadeCurve, the property line needs the full scope SvEnums:: for this type and
    // for TNPVisSource.
    TNPVisMode NowPlayingVis = visSpectrum;
    TNPVisSource VisSource = vsAudioMix;
    int DTMFSource = 0;
    QString DTMFUrl;
    int DTMFPeriod = 5;
    int DTMFPeriodAfter = 5;
    double DTMFThreshold = 0.05;
    double DTMFDelay = 0.0;
    int DTMFChannelMode = 0;
    bool DTMFSkipExitFT = false;
    QString DTMFSkipExitFTSelected;
    // Holds an equalizer and a compressor, in that order, as soon as the object is built, so code
    // that adds effects must not expect an empty list.
    TDSPItemsC* DSPList;
    // Has the same type as DSPList but gets no default effects, so it is empty until entries are
    // loaded or added.
    TDSPItemsC* MicDSPList;
    bool RemoteEnable = false;
    int RemotePort = 9000;
    // A single password beside those of RemoteUsers. It is a separate key, and changing it leaves
    // the users' own passwords alone.
    QString RemotePassword;
    bool RemoteLocalhostOnly = false;
    TRemoteUsers* RemoteUsers;
    TEmailServiceType EmailService = esKLV;
    QString EmailHost;
    QString EmailUser;
    QString EmailPassword;
    // Independent of EmailUseTLS: switching that on leaves 25 in place, so a server that expects
    // another port needs both settings changed.
    int EmailPort = 25;
    bool EmailUseTLS = false;
    QString EmailSubject = QStringLiteral("Notification");
    QString EmailFrom;
    QString EmailServiceKey;
    QString StrTimeAnnouncement = QStringLiteral("(Time Announcement)");
    QString StrPlaylist = QStringLiteral("(Playlist)");
    QString StrTrackList = QStringLiteral("(TrackList)");
    QString StrNowPlayingEmpty;
    QString StrTeaser = QStringLiteral("(Teaser)");
    int VOFadeIn = 400;
    int VOMix = 500;
    int VOFadeOut = 300;
    int VOExcludeShort = 50000;
    int VOExcludeLong = 1200000;
    int MaxHookDuration = 21000;
    int TeaserMaxFindTrackAttempts = 120;
    bool AutoIntroSkipWhenCustomCrossfade = false;
    int SweeperDelta = 30000;
    int SweeperMinTime = 0;
    bool TeaserLog = false;
    int WeatherDataSource = 1;
    // Marked as a secret, as is AccuWeatherApiKey. Each service has its own field, so a change of
    // WeatherDataSource loses neither key.
    QString OpenWeatherMapApiKey;
    QString AccuWeatherApiKey;
    int WeatherValidPeriod = 12;

    // Set by Read; not stored.
    bool ReadSuccessful = true;
    // Written by each Read together with ReadSuccessful, so a later good read replaces the text of
    // an earlier failure. ReadSuccessful is also true before the first Read and so does not show
    // that a file has been loaded.
    QString ReadErrorText;

private:
    // Private, so that a write cannot bypass the limits of the setter. The starting value 3000
    // differs from the 750 that a negative number gives, so storing -1 does not bring this default
    // back.
    int FTrackListSelectTimeout = 3000;
};

// The station's time zone relative to the local clock, in days; 0 unless
// UpdateTimeZoneOffset set it. Set on the main thread at start-up (the
// scheduler only), read from any thread afterwards.
extern TDateTime StationTimeOffset;

// The offset in days that a TimeZoneS text gives: "0" or a form it does not
// know gives 0; "+5:30" / "-05:00" give hours and a half hour when the
// minutes are "30" (other minutes count as 0); "+05:30:15" gives hours,
// minutes and seconds. A time-zone name ("Europe/Berlin") gives that zone's
// current offset from the local zone.
TDateTime TimeZoneOffsetFromText(const QString& timeZoneS);

// Sets StationTimeOffset from timeZoneS (the player settings' TimeZoneS). With
// a time-zone name, NowStationTime follows that zone's daylight-saving changes
// as well. Main thread, before other threads read the station time.
void UpdateTimeZoneOffset(const QString& timeZoneS);

// The local date and time plus StationTimeOffset. Any thread.
TDateTime NowStationTime();
