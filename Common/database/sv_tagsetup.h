#pragma once

// The tag layer's set-up at program start: how tags are read (the tag
// library in our process or the tag helper program), the library's code
// page, tags from file names only, the separator between artists, the track
// database under the configured storage kind, the media-duration cache hooks
// and the options of the track-information store. Also the shared data
// module with the named icons of the shared and program windows.
//
// Thread rules: InitTagEditor, SetMediaDurationHooksSink and TdmCommon on the
// main thread, once at start (before any track is read). The duration hooks
// handed out may then be called from any thread.

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class TSystemIni;

// ---- Media-duration hooks ----
//
// The media-duration unit asks the track cache for a file's length before
// measuring it and stores what it measured. It receives the two hooks
// through the sink it installs here; set-up registers the track database's
// DurationCacheGet / DurationCacheSet (Common/database/sv_trackdb.h).
//   Get: true and ADuration (ms) when a valid length is cached for FN
//        (ATrackId -1 when not known).
//   Set: stores ADuration for FN; its answer is always false.
using TDurationCacheHook = std::function<bool(const QString& FN, qint64& ADuration, qint64 ATrackId)>;

struct TMediaDurationHooks {
    TDurationCacheHook Get;
    TDurationCacheHook Set;
};

using TMediaDurationHooksSink = std::function<void(const TMediaDurationHooks&)>;

// Installs the receiver of the hooks. When the hooks are registered already
// the sink gets them at once; null removes it.
void SetMediaDurationHooksSink(TMediaDurationHooksSink sink);
// Registers the hooks and hands them to the sink, when one is installed.
void SetMediaDurationHooks(const TMediaDurationHooks& hooks);
// The hooks registered last; empty functions before set-up.
TMediaDurationHooks MediaDurationHooks();

// ---- Set-up ----

// APart 0: both halves; 1: the loader half; 2: the store half; any other
// value: nothing. AFlag allows the loader half to take TagReadHelper.
// Loader half: helper mode (AFlag and TagReadHelper), InitTagLoader, the
// code page (AnsiCodePage; 0 = the system ANSI code page), DisableTags
// (ReadTag becomes ReadTagFromFileName), MultipleArtistSeparator.
// Store half: the file-care notes to the program's log, the index of
// pending tag rewrites in UsrDir + "TailRewrites/" with every record it
// names completed (a record whose file does not answer is waited for a
// short time only, CompletePendingTailRewrites), InitTrackDatabase (which calls InitTagEdit through the hook
// installed here), the duration hooks, and SetTagEditorParams with
// AppDir + "nocover.png", UseAPEv2TagForFlac, ReadCoverArtFromFolder and
// TagEditKeepModifiedTime.
// Uses the global SystemIni; raises Exception when it does not exist.
void InitTagEditor(quint8 APart, bool AFlag);
// The same on the given settings (tests and tools).
void InitTagEditor(quint8 APart, bool AFlag, const TSystemIni& ini);
// For the programs that manage no libraries, after InitTagEditor: what to
// tell the user when the track database cannot be used: missing or emptied
// where Librova had one open, not answering, damaged (they go on without
// it; nothing is made in its place). Empty when the database is there or
// none is in use.
QString TrackDatabaseProblemText();

// ---- Shared data module ----

// Named icons in a fixed order; each is the PNG file "Icons/32/<name>.png"
// of the program folder, with a 16-pixel drawing in "Icons/16/<name>.png"
// (the window targets make icons of them, Common/forms/com_icons.h).
class TImageCollection {
public:
    explicit TImageCollection(QStringList names) : FNames(std::move(names)) {}
    const QStringList& Names() const { return FNames; }
    int Count() const { return int(FNames.size()); }
    // -1 when the name is not in the collection (exact case).
    int IndexOf(const QString& name) const { return int(FNames.indexOf(name)); }
    // The 32-pixel file; empty for an unknown name.
    QString FileName(const QString& name) const;
    // The PNG bytes; empty when the file cannot be read.
    QByteArray ImageData(const QString& name) const;

private:
    QStringList FNames;
};

// Created by each program right after InitTagEditor; no behaviour of its own.
class TdmCommon : public QObject {
    Q_OBJECT

public:
    explicit TdmCommon(QObject* AOwner = nullptr);

    const TImageCollection icImages;
};

// The icon names of icImages, in order.
const QStringList& CommonIconNames();
