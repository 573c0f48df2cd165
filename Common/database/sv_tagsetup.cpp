/*
 * Sets up the tag layer in two halves: the loader half decides how tags are read and adjusts the
 * loader, the store half prepares the file care, the track database and the options of the tag
 * store. The loader half runs first when both are asked for. The duration hooks and their receiver
 * are kept under one mutex and may be registered in either order; whichever comes second brings
 * the two together. The rest words the message for a track database that cannot be used and finds
 * named icons in the program folder.
 */
#include "Common/database/sv_tagsetup.h"

#include "Common/com_baseini.h"
#include "Common/com_paths.h"
#include "Common/com_settings.h"
#include "Common/com_systemini.h"
#include "Common/database/sv_taghelperclient.h"
#include "Common/database/sv_taglibbinding.h"
#include "Common/database/sv_trackdb.h"
#include "Common/database/sv_trackinfo.h"
#include "Utils/nv_ansi.h"
#include "platform/fs/sv_leftovers.h"
#include "platform/fs/sv_safereplace.h"

#include <QFile>

#include <mutex>

namespace {

// Guards gHooks and gHooksSink. It is let go before a sink is called, so a sink may come back into
// these functions without a deadlock.
std::mutex gHooksLock;
TMediaDurationHooks gHooks;
TMediaDurationHooksSink gHooksSink;

void LoaderHalf(bool AFlag, const TSystemIni& ini)
{
    RegisterTagLibExternal();
    // Must come before InitTagLoader, which chooses between the helper client and the library by
    // this mode.
    SetTagHelperMode(AFlag && ini.TagReadHelper);
    // A missing library shows its loading-error box here; set-up goes on and
    // reads then fail as "no tags".
    InitTagLoader();
    const int cp = ini.AnsiCodePage != 0 ? int(ini.AnsiCodePage) : AnsiCodePage();
    TagLibSetCodePage(quint32(cp));
    // Changes a field of the loader made above, so it has to follow InitTagLoader; a loader put in
    // place later would bring its own ReadTag again.
    if (ini.DisableTags)
        TagLoader().ReadTag = ReadTagFromFileName;
    SetMultipleArtistSeparator(ini.MultipleArtistSeparator);
}

void FileCareToProgramLog(const std::string& line)
{
    AppendToProgramLog(QString::fromStdString(line));
}

void StoreHalf(const TSystemIni& ini)
{
    // Set first, so that notes from completing the pending rewrites below already reach the log.
    SetFileCareLog(FileCareToProgramLog);
    // A tag rewrite that a kill cut short is finished at the start of any
    // of our programs, not only at its file's next open, so that the player
    // never reads a torn tag for long.
    if (!UsrDir.isEmpty()) {
        SetTailRewriteIndexFolder(QFile::encodeName(UsrDir + QStringLiteral("TailRewrites/")).toStdString());
        CompletePendingTailRewrites();
    }
    // Installed before InitTrackDatabase, which opens the tag store through it. The hook takes its
    // two arguments in the reverse order of InitTagEdit.
    SetInitTagEditHook([](const TDatabaseParams& params, TAddInfoStorageType storage) {
        InitTagEdit(storage, params);
    });
    // A track database that was in use is never made anew where it was (on
    // a drive or share that is not there now). Librova knows from its own
    // settings and says so before this; the other programs go by Librova's.
    if (!TrackDatabaseExpected())
        SetTrackDatabaseExpected(LibraryWasOpenAtLastClose(UsrDir));
    InitTrackDatabase(ini);
    SetMediaDurationHooks({DurationCacheGet, DurationCacheSet});
    SetTagEditorParams(TTagEditorParams::Create(AppDir + QStringLiteral("nocover.png"), ini.UseAPEv2TagForFlac,
                                                ini.ReadCoverArtFromFolder, ini.TagEditKeepModifiedTime));
}

} // namespace

void SetMediaDurationHooksSink(TMediaDurationHooksSink sink)
{
    TMediaDurationHooks hooks;
    {
        std::lock_guard l(gHooksLock);
        gHooksSink = std::move(sink);
        // A null sink ends here as a plain removal. Without a registered Get hook the sink just
        // stays installed, and SetMediaDurationHooks calls it later.
        if (!gHooksSink || !gHooks.Get)
            return;
        hooks = gHooks;
        // The parameter was moved from above, so it is filled again with a copy that can be called
        // outside the lock.
        sink = gHooksSink;
    }
    sink(hooks);
}

void SetMediaDurationHooks(const TMediaDurationHooks& hooks)
{
    TMediaDurationHooksSink sink;
    {
        std::lock_guard l(gHooksLock);
        gHooks = hooks;
        sink = gHooksSink;
    }
    if (sink)
        sink(hooks);
}

TMediaDurationHooks MediaDurationHooks()
{
    std::lock_guard l(gHooksLock);
    return gHooks;
}

void InitTagEditor(quint8 APart, bool AFlag, const TSystemIni& ini)
{
    if (APart > 2)
        return;
    if (APart == 0 || APart == 1)
        LoaderHalf(AFlag, ini);
    if (APart == 0 || APart == 2)
        StoreHalf(ini);
}

QString TrackDatabaseProblemText()
{
    if (!dmSQLite || dmSQLite->PingResult())
        return QString();
    const QString unusable = QStringLiteral(" Track information kept in the database cannot be read or saved until "
                                            "it is back.");
    switch (dmSQLite->ConnectFailure()) {
    // The ping result can be false without a failed connect, for example when an open file is lost
    // later; that gives no text.
    case TConnectFailure::None:
        return QString();
    case TConnectFailure::FileMissing:
        return QStringLiteral("The track database \"") + dmSQLite->DBPath() +
               QStringLiteral("\" is missing. A library was open in Librova at its last close, so its folder may be "
                              "on a drive or network share that is not available now.") +
               unusable;
    case TConnectFailure::FileEmpty:
        return QStringLiteral("The track database \"") + dmSQLite->DBPath() +
               QStringLiteral("\" is empty (0 bytes). A library was open in Librova at its last close, so a failed "
                              "copy or a sync tool may have emptied it; nothing is made in its place.") +
               unusable;
    // For the other kinds the sentence was composed when the connect failed, with the reason the
    // database gave.
    default:
        return dmSQLite->ConnectFailureText() + unusable;
    }
}

void InitTagEditor(quint8 APart, bool AFlag)
{
    if (!SystemIni)
        throw Exception(QStringLiteral("The system settings are not loaded."));
    InitTagEditor(APart, AFlag, *SystemIni);
}

// ---- Shared data module ----

const QStringList& CommonIconNames()
{
    static const QStringList kNames = {
        "settings", "Plus",   "minus",    "down",     "clear",   "Save",   "left",
        "right",    "Sort Down", "Reset", "new",      "open",    "edit",   "import",
        "Save2",    "Wizard", "multiple_action", "Warning", "Cancel_32px", "Fast Forward", "Rewind",
        "AddList",  "filter", "clear2",   "export2",  "edit2",   "play",   "duplicate",
    };
    return kNames;
}

QString TImageCollection::FileName(const QString& name) const
{
    // A name outside the collection never becomes a path, so ImageData opens no file for it.
    if (IndexOf(name) < 0)
        return QString();
    return AppDir + QStringLiteral("Icons/32/") + name + QStringLiteral(".png");
}

QByteArray TImageCollection::ImageData(const QString& name) const
{
    const QString path = FileName(name);
    if (path.isEmpty())
        return QByteArray();
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TdmCommon::TdmCommon(QObject* AOwner) : QObject(AOwner), icImages(CommonIconNames())
{
    setObjectName(QStringLiteral("dmCommon"));
}
