#pragma once

// Saving one track of Clipvane: read the file's tags and additional
// information again, put the window's values over them, and write the tags
// only when a tag field was edited (or delete the additional information
// when the user asked for it). The store is an interface so the decisions
// (flags, expected parts, messages) can be checked against a fake.
//
// Blocks on file I/O; main thread.

#include "Common/database/sv_trackinfo.h"

#include <QString>

#include <functional>

class ITrackInfoStore {
public:
    virtual ~ITrackInfoStore() = default;
    virtual TTagEditResult Read(const QString& FN, TPlaylistEntry& T, TTagEditOptions Flags) = 0;
    virtual TTagEditResult Write(const QString& FN, const TPlaylistEntry& T, TTagEditOptions Flags) = 0;
};

// ReadTrackInfo / WriteTrackInfo of the track-information store.
class TTrackInfoStore : public ITrackInfoStore {
public:
    TTagEditResult Read(const QString& FN, TPlaylistEntry& T, TTagEditOptions Flags) override;
    TTagEditResult Write(const QString& FN, const TPlaylistEntry& T, TTagEditOptions Flags) override;
};

struct TTrackSaveResult {
    bool Ok = false;
    bool Written = false;      // a write was tried
    QString Message;           // the error to show; empty when none
    TPlaylistEntry Entry;      // what was written (the genre and language lists take theirs)
};

// fill puts the window's values into the re-read entry (not called when the
// re-read failed or the additional information is deleted).
TTrackSaveResult SaveTrackInfo(ITrackInfoStore& store, const QString& FN, bool deleteAddInfo, bool tagsChanged,
                               const std::function<void(TPlaylistEntry&)>& fill);
