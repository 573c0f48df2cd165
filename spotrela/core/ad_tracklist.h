#pragma once

// Track-list sources: a playlist entry that stands for a set of audio files
// (a folder, an M3U or M3U8 playlist, or "library:<name>" of the track
// database), each followed by "*" and a hexadecimal options value
// (Common/sv_entrykinds.h parses the entry). The scheduler turns such an
// intro or outro into its files with LoadTrackList; the rest of the class
// keeps the per-source state that the player's track-list interface
// (TTrackListBase) describes: state, serial numbers, per-source locks and a
// state cache on disk.
//
// The four selecting operations of that interface have no caller in this
// system and raise ENotImplemented, so a source's state carries no track
// selector.
//
// Log: "Log/tracklistlog.txt" of the Foundation's data folder (1 MiB,
// UTF-8), only when the file "tracklistlog" exists in that folder when the
// object is created. State cache: "Temp/TrackList_v2.cache" there, a
// component stream with the ".bak" copy; entries older than 14 days are
// dropped on load.
//
// Source keys are compared as file-name identity (case-sensitive here).
//
// Thread rules: LoadTrackList touches nothing shared but the log and runs on
// any thread. The state operations lock as they say: a source's lock is
// always taken before the list lock; the lock-map lock is held only for
// short map accesses.

#include "Common/com_streamtypes.h"
#include "Common/sv_basetypes.h"
#include "Utils/nv_types.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class TLog;

class ENotImplemented : public Exception {
public:
    using Exception::Exception;
};

// A library track list whose database is not open, not connected, or fails
// to answer.
class ETrackListError : public Exception {
public:
    using Exception::Exception;
};

// ---- The state cache's stream classes ----

class TTrackListStateItem : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("kind:D", "datetime")
    Q_PROPERTY(QString Src MEMBER Src)
    Q_PROPERTY(double D MEMBER D)
    Q_PROPERTY(QString LastFN MEMBER LastFN)
    Q_PROPERTY(int LastIdx MEMBER LastIdx)

public:
    using TCollectionItem::TCollectionItem;

    QString Src;
    TDateTime D = 0;
    QString LastFN;
    int LastIdx = 0;
};

class TTrackListStateItemC : public TItemCollection<TTrackListStateItem> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;
};

class TTrackListState : public QObject {
    Q_OBJECT
    Q_PROPERTY(TTrackListStateItemC* C READ GetC)

public:
    explicit TTrackListState(QObject* parent = nullptr) : QObject(parent), FC(new TTrackListStateItemC(this)) {}
    TTrackListStateItemC* GetC() const { return FC; }

private:
    TTrackListStateItemC* FC;
};

// The repeat-protection options of a track list, kept in files for the
// player; the scheduler does not evaluate them.
class TTrackListPreset : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool DoNotRepeatArtist MEMBER DoNotRepeatArtist)
    Q_PROPERTY(int DoNotRepeatArtistTime MEMBER DoNotRepeatArtistTime)
    Q_PROPERTY(bool DoNotRepeatTrack MEMBER DoNotRepeatTrack)
    Q_PROPERTY(int DoNotRepeatTrackTime MEMBER DoNotRepeatTrackTime)
    Q_PROPERTY(bool DoNotRepeatAlbum MEMBER DoNotRepeatAlbum)
    Q_PROPERTY(int DoNotRepeatAlbumTime MEMBER DoNotRepeatAlbumTime)
    Q_PROPERTY(bool DoNotRepeatTrackTitle MEMBER DoNotRepeatTrackTitle)
    Q_PROPERTY(int DoNotRepeatTrackTitleTime MEMBER DoNotRepeatTrackTitleTime)
    Q_PROPERTY(bool TrackListCheckLastPlayed MEMBER TrackListCheckLastPlayed)

public:
    using QObject::QObject;

    bool DoNotRepeatArtist = false;
    int DoNotRepeatArtistTime = 0;
    bool DoNotRepeatTrack = false;
    int DoNotRepeatTrackTime = 0;
    bool DoNotRepeatAlbum = false;
    int DoNotRepeatAlbumTime = 0;
    bool DoNotRepeatTrackTitle = false;
    int DoNotRepeatTrackTitleTime = 0;
    bool TrackListCheckLastPlayed = false;
};

// ---- Per-source state ----

enum TTrackListItemSrcState { stOK, stModified };

struct TTrackListItem {
    bool FLoading = false;
    TPlaylistEntryArr Tracks;
    TTrackListItemSrcState SourceState = stModified;
    qint32 SrcHash = 0;
    TDateTime LastAccess = 0;
    QString LastSelectedFN;
    int LastSelectedIdx = 0;
    bool IsTrackSelected = false;
    qint32 SerialNumber = 0;
};

using TTLSerialNumberCallback = std::function<void(qint32& ASerial)>;

class TTrackListCommon : public TTrackListBase {
public:
    // Logging is on when the marker file exists in UsrDir now.
    TTrackListCommon();
    ~TTrackListCommon() override;

    // ---- TTrackListBase ----
    QString GetNextTrack(const QString& FN, bool Del, bool NoMsg) override;   // raises ENotImplemented
    QString PeekNextTrack(const QString& FN) override;                        // raises ENotImplemented
    bool TrackSelected(const QString& FN) override;
    void InvalidateTL(const QString& FN) override;
    QString GetAnyTrack(const QString& FN) override;                          // raises ENotImplemented
    void GetNextTrackThrd(HWND AWndHandle, const QString& AFN, bool ARemoveFromList, bool ANoErrMsg) override;
    qint32 GetSerialNumber() override;
    qint32 GetTLSerialNumber(const QString& FN) override;

    // The audio files of the track-list entry FN, appended to SL: a
    // library's files (supported extensions) in the library's order; a
    // folder's regular files (with subfolders when option bit 2 is set, at
    // any depth; hidden files too) with supported extensions, sorted by the
    // natural order of their paths; a playlist's entries with supported
    // extensions in playlist order (SL is cleared first). Anything else, an
    // entry without options suffix included, adds nothing, and so does a
    // library that does not exist. Raises ETrackListError when a library's
    // tracks cannot be read (no database, not connected, a database error
    // or time-out): an export must not drop its intros without a word.
    void LoadTrackList(const QString& FN, QStringList& SL);
    // lookup3 (hashlittle, initial value 0) of the UTF-16LE bytes of the
    // loaded list's text (every file followed by CR LF).
    qint32 GetTrackListSourceHash(const QString& FN);

    void EnterListCS() { FListCS.lock(); }
    void LeaveListCS() { FListCS.unlock(); }
    void EnterTLCS(const QString& Src);
    // Raises Exception for a source that was never entered.
    void LeaveTLCS(const QString& Src);
    // True when the source's lock is asked for or held; also true when the
    // lock map is busy at this moment.
    bool InsideTLCS(const QString& Src);
    int TLCSLockCount() const { return FTLCSLockCount.load(); }

    void SetSerialNumberCallback(TTLSerialNumberCallback ACallback);

    // The state of one source, created when missing (under the list lock;
    // tests and the state loader).
    TTrackListItem& SourceItem(const QString& Src);
    bool HasSource(const QString& Src);

    // Writes the state cache: now on this thread (AThrd false), or on one
    // background saver (a request while one runs is dropped). Errors are
    // ignored.
    void SaveState(bool AThrd);
    // Replaces the state by the cache's entries of the last 14 days.
    void LoadState();
    // Waits until no background saver runs (program end, tests).
    void WaitForSavers();

    static QString StateFileName(); // UsrDir + "Temp/TrackList_v2.cache"
    static QString LogFileName();   // UsrDir + "Log/tracklistlog.txt"

    // Now, for the 14-day rule (replaceable for tests).
    std::function<TDateTime()> Clock;

private:
    struct TTLCriticalSection {
        std::mutex CS;
        bool Locked = false;
    };

    void Log(const QString& S);
    void WriteState();

    std::atomic<int> FThreadCnt{0};
    std::mutex FListCS;
    QHash<QString, TTrackListItem> FTLS; // under FListCS
    std::mutex TLCSLock;
    QHash<QString, std::shared_ptr<TTLCriticalSection>> TLCS; // under TLCSLock
    std::atomic<int> FTLCSLockCount{0};
    TTLSerialNumberCallback FSerialCB;

    bool FLogOn = false;
    std::mutex FLogLock;
    std::unique_ptr<TLog> FLog;
};

// The process-wide instance the export uses.
TTrackListCommon& AdTrackLists();

// Bob Jenkins' lookup3 hashlittle.
quint32 HashLittle(const void* AKey, size_t ALength, quint32 AInitVal);
