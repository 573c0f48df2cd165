/*
 * Resolves a track-list entry to its media files, hashes that result, and keeps a state record and
 * a lock for each source. Loading and hashing work on the caller's or a local list and never touch
 * the stored records. The records live in one map under the list lock, the source locks in a
 * second map under its own lock, and both maps are indexed through Key. LoadState fills the
 * records from the disk cache; WriteState copies them out source by source, on the caller's thread
 * or a detached one that the destructor waits for.
 */
#include "spotrela/core/ad_tracklist.h"

#include "Common/com_paths.h"
#include "Common/com_settingsfile.h"
#include "Common/database/sv_m3u.h"
#include "Common/database/sv_trackdb.h"
#include "Common/sv_entrykinds.h"
#include "Utils/nv_log.h"
#include "Utils/nv_utils.h"
#include "platform/fs/sv_datafolder.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>
#include <thread>

namespace {

// k must stay within 1 to 31, because a shift by 32 is undefined for a 32-bit value.
// Rot(0x80000001, 4) gives 0x00000018: the top four bits come back in at the bottom.
inline quint32 Rot(quint32 x, int k)
{
    return (x << k) | (x >> (32 - k));
}

// Every step can be undone, so a block mixed in loses nothing of the earlier ones. The rotation
// counts and the order of the steps are part of the hash; changing one changes the results for
// input longer than 12 bytes.
inline void Mix(quint32& a, quint32& b, quint32& c)
{
    a -= c; a ^= Rot(c, 4);  c += b;
    b -= a; b ^= Rot(a, 6);  a += c;
    c -= b; c ^= Rot(b, 8);  b += a;
    a -= c; a ^= Rot(c, 16); c += b;
    b -= a; b ^= Rot(a, 19); a += c;
    c -= b; c ^= Rot(b, 4);  b += a;
}

inline void Final(quint32& a, quint32& b, quint32& c)
{
    c ^= b; c -= Rot(b, 14);
    a ^= c; a -= Rot(c, 11);
    b ^= a; b -= Rot(a, 25);
    c ^= b; c -= Rot(b, 16);
    a ^= c; a -= Rot(c, 4);
    b ^= a; b -= Rot(a, 14);
    c ^= b; c -= Rot(b, 24);
}

// A lookup that skipped this step could miss an existing record, or take a different lock for the
// same source.
QString Key(const QString& src)
{
    return FileNameKey(src);
}

constexpr double kStateMaxAgeDays = 14.0;

} // namespace

quint32 HashLittle(const void* AKey, size_t ALength, quint32 AInitVal)
{
    // The byte-wise reading of the reference; it gives the same value as its
    // word-wise paths on this little-endian platform.
    const auto* k = static_cast<const quint8*>(AKey);
    quint32 a, b, c;
    a = b = c = 0xdeadbeef + quint32(ALength) + AInitVal;
    // Strictly more than 12, so a last full block is left for the switch and Final: 24 bytes make
    // one round here and leave 12. Zero bytes can therefore remain only when the input was empty.
    while (ALength > 12) {
        a += k[0] + (quint32(k[1]) << 8) + (quint32(k[2]) << 16) + (quint32(k[3]) << 24);
        b += k[4] + (quint32(k[5]) << 8) + (quint32(k[6]) << 16) + (quint32(k[7]) << 24);
        c += k[8] + (quint32(k[9]) << 8) + (quint32(k[10]) << 16) + (quint32(k[11]) << 24);
        Mix(a, b, c);
        ALength -= 12;
        k += 12;
    }
    // Each case adds its byte and falls into the next lower one, so exactly the remaining bytes
    // are read and nothing beyond the input.
    switch (ALength) {
    case 12: c += quint32(k[11]) << 24; [[fallthrough]];
    case 11: c += quint32(k[10]) << 16; [[fallthrough]];
    case 10: c += quint32(k[9]) << 8; [[fallthrough]];
    case 9: c += k[8]; [[fallthrough]];
    case 8: b += quint32(k[7]) << 24; [[fallthrough]];
    case 7: b += quint32(k[6]) << 16; [[fallthrough]];
    case 6: b += quint32(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += quint32(k[3]) << 24; [[fallthrough]];
    case 3: a += quint32(k[2]) << 16; [[fallthrough]];
    case 2: a += quint32(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    // Empty input skips Final; with an initial value of 0 the result is 0xdeadbeef.
    case 0: return c;
    }
    Final(a, b, c);
    return c;
}

// ---------------------------------------------------------------------------

TTrackListCommon::TTrackListCommon()
    : Clock([] { return NowDateTime(); }),
      FLogOn(!UsrDir.isEmpty() && QFileInfo::exists(UsrDir + QStringLiteral("tracklistlog")))
{
}

TTrackListCommon::~TTrackListCommon()
{
    // Must come first: a background saver still uses this object's maps and locks.
    WaitForSavers();
    std::lock_guard logLock(FLogLock);
    if (FLog)
        FLog->Close();
}

QString TTrackListCommon::StateFileName()
{
    return UsrDir + QStringLiteral("Temp/TrackList_v2.cache");
}

QString TTrackListCommon::LogFileName()
{
    return UsrDir + QStringLiteral("Log/tracklistlog.txt");
}

// Has a lock of its own because InvalidateTL calls it while holding the list lock, which is not
// recursive. The file is opened by the first message, not by the constructor.
void TTrackListCommon::Log(const QString& S)
{
    if (!FLogOn)
        return;
    std::lock_guard lock(FLogLock);
    try {
        if (!FLog)
            FLog = std::make_unique<TLog>(LogFileName(), 1);
        FLog->Log(S);
    } catch (const Exception&) {
        // One failure turns logging off for the rest of the object's life, so a log that cannot be
        // written never disturbs the caller.
        FLogOn = false;
    }
}

QString TTrackListCommon::GetNextTrack(const QString&, bool, bool)
{
    throw ENotImplemented(QStringLiteral("GetNextTrack"));
}

QString TTrackListCommon::PeekNextTrack(const QString&)
{
    throw ENotImplemented(QStringLiteral("PeekNextTrack"));
}

QString TTrackListCommon::GetAnyTrack(const QString&)
{
    throw ENotImplemented(QStringLiteral("GetAnyTrack"));
}

void TTrackListCommon::GetNextTrackThrd(HWND, const QString&, bool, bool)
{
    throw ENotImplemented(QStringLiteral("GetNextTrackThrd"));
}

bool TTrackListCommon::TrackSelected(const QString& FN)
{
    std::lock_guard lock(FListCS);
    const auto it = FTLS.constFind(Key(FN));
    return it != FTLS.constEnd() && it->IsTrackSelected;
}

// Drops only the selected flag; the last selected file, its index and the serial number stay. An
// unknown source is logged but gets no record.
void TTrackListCommon::InvalidateTL(const QString& FN)
{
    std::lock_guard lock(FListCS);
    Log(QStringLiteral("InvalidateTL [") + FN + QLatin1Char(']'));
    const auto it = FTLS.find(Key(FN));
    if (it != FTLS.end())
        it->IsTrackSelected = false;
}

qint32 TTrackListCommon::GetSerialNumber()
{
    qint32 serial = 0;
    if (FSerialCB)
        FSerialCB(serial);
    return serial;
}

// 0 can mean an unknown source or a record whose number was never set.
qint32 TTrackListCommon::GetTLSerialNumber(const QString& FN)
{
    std::lock_guard lock(FListCS);
    const auto it = FTLS.constFind(Key(FN));
    return it == FTLS.constEnd() ? 0 : it->SerialNumber;
}

void TTrackListCommon::SetSerialNumberCallback(TTLSerialNumberCallback ACallback)
{
    FSerialCB = std::move(ACallback);
}

TTrackListItem& TTrackListCommon::SourceItem(const QString& Src)
{
    std::lock_guard lock(FListCS);
    return FTLS[Key(Src)];
}

bool TTrackListCommon::HasSource(const QString& Src)
{
    std::lock_guard lock(FListCS);
    return FTLS.contains(Key(Src));
}

void TTrackListCommon::LoadTrackList(const QString& FN, QStringList& SL)
{
    Log(QStringLiteral("LoadTL-in [") + FN + QLatin1Char(']'));
    if (FN.isEmpty())
        return;
    // The kind is decided in a fixed order: library, folder, playlist. A folder whose name ends in
    // ".m3u" is thus read as a folder.
    const QString source = GetTrackListSource(FN);
    const int options = GetTrackListOptions(FN);

    if (source.startsWith(QLatin1String("library:"))) {
        // A library that is not there gives no tracks; a database that does
        // not answer must not give none silently.
        auto fail = [&FN](const QString& why) {
            throw ETrackListError(QStringLiteral("The track list \"") + FN + QStringLiteral("\" cannot be loaded: ") +
                                  why);
        };
        // fail always throws, so the lines after each check can rely on it, here on dmSQLite not
        // being null.
        if (!dmSQLite)
            fail(QStringLiteral("the track database is not open."));
        if (!dmSQLite->PingResult())
            fail(QStringLiteral("the track database is not connected (the database log says why)."));
        bool failed = false;
        // mid(8) cuts off "library:", so "library:Jingles" looks up "Jingles". A negative id
        // without the failed flag means there is no such library: tracks stays empty and no error
        // is raised.
        const qint32 id = dmSQLite->LibraryGetIdByName(source.mid(8), &failed);
        QList<TLibraryTrack> tracks;
        if (failed || (id >= 0 && !dmSQLite->LibrarySelect(id, tracks)))
            fail(QStringLiteral("the track database did not answer (the database log says why)."));
        for (const TLibraryTrack& t : tracks) {
            if (HasMediaFileExt(t.FN))
                SL.append(t.FN);
        }
    } else if (!source.isEmpty() && QFileInfo(source).isDir()) {
        QString folder = source;
        // "/music/jingles//" becomes "/music/jingles"; the size test keeps the root "/" from
        // becoming empty.
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        const QStringList all = ListFolderFiles(folder, (options & TL_OPT_SUBFOLDERS) != 0);
        Log(QStringLiteral("LoadTL [") + FN + QStringLiteral("] srcsize(dir): ") + QString::number(all.size()));
        QStringList found;
        for (const QString& f : all) {
            if (HasMediaFileExt(f))
                found.append(f);
        }
        // Sorting makes the result, and so the source hash, independent of the order in which the
        // folder was listed, except among names that compare equal, which keep that order.
        std::stable_sort(found.begin(), found.end(),
                         [](const QString& a, const QString& b) { return CompareTextLogical(a, b) < 0; });
        SL.append(found);
    } else if (source.endsWith(QLatin1String(".m3u"), Qt::CaseInsensitive) ||
               source.endsWith(QLatin1String(".m3u8"), Qt::CaseInsensitive)) {
        TPlaylistEntryArr entries;
        LoadM3UPlaylistFile(source, entries);
        Log(QStringLiteral("LoadTL [") + FN + QStringLiteral("] srcsize(pl): ") + QString::number(entries.size()));
        SL.clear();
        for (const TPlaylistEntry& e : entries) {
            if (HasMediaFileExt(e.Filename))
                SL.append(e.Filename);
        }
    }
    Log(QStringLiteral("LoadTL-out [") + FN + QStringLiteral("] items: ") + QString::number(SL.size()));
}

// Covers only file names and their order, so a changed file under the same name goes unnoticed. A
// load error passes through instead of yielding the hash of an empty list, which is -559038737
// (0xdeadbeef as a signed number).
qint32 TTrackListCommon::GetTrackListSourceHash(const QString& FN)
{
    QStringList list;
    LoadTrackList(FN, list);
    QString text;
    // The line end marks where a name stops; without it "ab", "c" and "a", "bc" would hash alike.
    for (const QString& s : list)
        text += s + QStringLiteral("\r\n");
    // size() counts UTF-16 units of two bytes each: "a.mp3" with its line end is 7 units, hashed
    // as 14 bytes.
    const qint32 result = qint32(HashLittle(text.utf16(), size_t(text.size()) * 2, 0));
    Log(QStringLiteral("HashTL [") + FN + QStringLiteral("] res=") + QString::number(result));
    return result;
}

// Blocks until the source is free. The lock is not recursive, so a thread must not enter a source
// it already holds. The count goes up before the wait and so includes waiting threads.
void TTrackListCommon::EnterTLCS(const QString& Src)
{
    ++FTLCSLockCount;
    std::shared_ptr<TTLCriticalSection> cs;
    {
        std::lock_guard lock(TLCSLock);
        auto& slot = TLCS[Key(Src)];
        if (!slot)
            slot = std::make_shared<TTLCriticalSection>();
        slot->Locked = true;
        // The map lock ends with this block, before the wait below. Waiting while holding it would
        // deadlock, since the holder needs it in LeaveTLCS.
        cs = slot;
    }
    cs->CS.lock();
}

// Must run on the thread that entered, as std::mutex requires.
void TTrackListCommon::LeaveTLCS(const QString& Src)
{
    --FTLCSLockCount;
    std::lock_guard lock(TLCSLock);
    const auto it = TLCS.constFind(Key(Src));
    if (it == TLCS.constEnd())
        throw Exception(QStringLiteral("Item not found: ") + Src);
    (*it)->Locked = false;
    (*it)->CS.unlock();
}

bool TTrackListCommon::InsideTLCS(const QString& Src)
{
    // Trying instead of waiting keeps this call from ever blocking, so true is only a hint.
    std::unique_lock lock(TLCSLock, std::try_to_lock);
    if (!lock.owns_lock())
        return true;
    const auto it = TLCS.constFind(Key(Src));
    return it != TLCS.constEnd() && (*it)->Locked;
}

void TTrackListCommon::LoadState()
{
    std::lock_guard lock(FListCS);
    FTLS.clear();
    const QString file = StateFileName();
    TTrackListState state;
    try {
        // Runs before the existence check, so that a file it puts back is read in this same call.
        RestoreSettingsFile(file, true);
    } catch (const Exception&) {
        // Nothing to restore from; read what is there.
    }
    if (QFileInfo::exists(file)) {
        try {
            LoadComponentFromTextFile(&state, file);
        } catch (const Exception&) {
            // The records were cleared above, so an unreadable cache leaves an empty state, not
            // the old one.
            return;
        }
    }
    const TDateTime now = Clock();
    for (int i = 0; i < state.GetC()->Count(); ++i) {
        const TTrackListStateItem* item = state.GetC()->GetItem(i);
        // Dates count in days: with now at 45000.0, an item of 44986.0 is kept and one of 44985.9
        // is dropped. A record whose last access was never set is saved as 0 and falls out here.
        if (item->D < now - kStateMaxAgeDays)
            continue;
        TTrackListItem t;
        // The cache holds no tracks, hash or serial number; those keep their defaults, and the
        // item counts as modified.
        t.SourceState = stModified;
        t.LastAccess = item->D;
        t.LastSelectedFN = item->LastFN;
        t.LastSelectedIdx = item->LastIdx;
        FTLS.insert(Key(item->Src), t);
    }
}

void TTrackListCommon::WriteState()
{
    QStringList sources;
    {
        std::lock_guard lock(FListCS);
        for (auto it = FTLS.constBegin(); it != FTLS.constEnd(); ++it) {
            // The trimmed copy only tests for blank keys, which are left out; other keys are saved
            // with their blanks.
            QString trimmed = it.key();
            while (!trimmed.isEmpty() && trimmed.front().unicode() <= 0x20)
                trimmed.remove(0, 1);
            while (!trimmed.isEmpty() && trimmed.back().unicode() <= 0x20)
                trimmed.chop(1);
            if (!trimmed.isEmpty())
                sources.append(it.key());
        }
    }
    TTrackListState state;
    for (const QString& src : sources) {
        // A source lock comes before the list lock, so the keys are collected first and the list
        // lock is taken anew for each source. A record may vanish in between, for example through
        // LoadState, hence the second lookup.
        EnterTLCS(src);
        {
            std::lock_guard lock(FListCS);
            const auto it = FTLS.constFind(src);
            if (it != FTLS.constEnd()) {
                TTrackListStateItem* item = state.GetC()->Add();
                item->Src = src;
                item->D = it->LastAccess;
                item->LastFN = it->LastSelectedFN;
                item->LastIdx = it->LastSelectedIdx;
            }
        }
        LeaveTLCS(src);
    }
    MakeFolderPath(UsrDir + QStringLiteral("Temp"));
    try {
        SaveComponentToTextFile(&state, StateFileName());
        // Reached only after a successful save, so a failed one does not replace the backup.
        BackupSettingsFile(StateFileName());
    } catch (const Exception&) {
        // A cache: the next save tries again.
    }
}

void TTrackListCommon::SaveState(bool AThrd)
{
    if (!AThrd) {
        WriteState();
        return;
    }
    int expected = 0;
    // Only the step from 0 to 1 succeeds, so two simultaneous requests start one thread.
    if (!FThreadCnt.compare_exchange_strong(expected, 1))
        return;
    std::thread([this] {
        WriteState();
        // Must stay the thread's last use of this object: once the count is 0, the destructor may
        // go on.
        --FThreadCnt;
    }).detach();
}

void TTrackListCommon::WaitForSavers()
{
    while (FThreadCnt.load() > 0)
        QThread::msleep(5);
}

TTrackListCommon& AdTrackLists()
{
    // Built on the first call, and the constructor looks for the log marker file then, so UsrDir
    // must be set before.
    static TTrackListCommon lists;
    return lists;
}
