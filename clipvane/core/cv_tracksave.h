#pragma once

// Saving one track of Clipvane: what the user changed in the window, put
// over the file's information as it is at the moment of saving, in one
// update of the track-information store (UpdateTrackInfo: a fresh read and
// the write under the store's lock of the file). The rules:
//   - A field is written only when the user changed its control since the
//     load; every other field keeps what the file holds at the save, so a
//     play, a rating or a title another program wrote while the track was
//     open stays (the controls do not even keep every text as it is: the
//     memo turns CR LF into LF).
//   - The tags are written only when a tag field was edited; the additional
//     information always (or it is deleted when the user asked for that).
//   - A file only partly read (the same rule as Librova's tag editor): a
//     part (the tags, the additional information) is written only from a
//     fresh read that holds it. A needed part that could not be read is
//     not written, the other part is, and the save counts as failed with a
//     message that says what was saved and what not, and why.
//   - A file that is gone, or that is no longer the file that was opened
//     (another recording renamed over it), is refused and nothing is
//     written.
//
// Blocks on file I/O; any thread (the edit is a copy of the window's
// values, taken on the main thread).

#include "Common/database/sv_trackinfo.h"
#include "clipvane/core/cv_points.h"

#include <QString>

#include <bitset>

// Which file a track was loaded from: the same inode, or the same audio
// (length, rate, channels) under a new inode, as a tag writer that copies
// the file leaves it.
struct TTrackFileIdentity {
    bool Exists = false;
    quint64 Dev = 0;
    quint64 Ino = 0;
    bool AudioRead = false;
    int LengthMs = 0;
    int SampleRate = 0;
    int Channels = 0;
};

// Blocks on the file (stat and an audio-properties read).
TTrackFileIdentity TrackFileIdentity(const QString& FN);

enum class TTrackFileMatch { Same, Gone, Replaced };
TTrackFileMatch MatchTrackFile(const TTrackFileIdentity& opened, const TTrackFileIdentity& now);

// What the user did to the loaded track.
struct TTrackEdit {
    // The controls' values in their fields: the texts as shown, Rating and
    // Gender the item index, PlayCount the play count edit's number, TagsList
    // the chips, StartDate/EndDate the season, VoiceInsParams, Identifier
    // (empty for item 0) and DisableSong. Only touched controls count.
    TPlaylistEntry Values;
    std::bitset<kTrackControlCount> Touched;
    std::bitset<5> CustomFieldTouched;
    int CustomFieldCnt = 0;
    // The point rows; Store writes the touched ones.
    TCuePointModel Points;
    int LevelPosition = 0;  // the level slider
    bool TagsChanged = false;
    bool DeleteAddInfo = false;
    // The file as loaded; a default one (Exists false) is not checked.
    TTrackFileIdentity Opened;
};

// Puts the touched fields of AEdit into R (the record as the file holds
// it); the others stay.
void ApplyTrackEdit(const TTrackEdit& AEdit, TPlaylistEntry& R);

// The store's update; a test gives a fake.
class ITrackInfoStore {
public:
    virtual ~ITrackInfoStore() = default;
    virtual TTrackInfoUpdate Update(const QString& FN, TTagEditOptions ReadFlags, const TTrackInfoChange& Change) = 0;
};

// UpdateTrackInfo of the track-information store.
class TTrackInfoStore : public ITrackInfoStore {
public:
    TTrackInfoUpdate Update(const QString& FN, TTagEditOptions ReadFlags, const TTrackInfoChange& Change) override;
};

struct TTrackSaveResult {
    bool Ok = false;
    bool Written = false;      // a write was tried
    QString Message;           // the error to show; empty when none
    TPlaylistEntry Entry;      // what was written (the genre and language lists take theirs)
};

TTrackSaveResult SaveTrackInfo(ITrackInfoStore& store, const QString& FN, const TTrackEdit& AEdit);
