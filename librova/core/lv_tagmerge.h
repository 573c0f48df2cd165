#pragma once

// What the tag editor writes to one track: the merge of what the user did in
// the window, what the window showed when it opened, and what the file
// holds when it is written. The window collects its controls into a
// TTagEdit and calls MergeTagEdit inside the store's update of each selected
// file (UpdateTrackInfo), so the merge runs on a fresh read under the
// store's lock of that file.
//
// The rules:
//   - A field is set only when the user changed it: with one track, when its
//     value differs from what the window showed; with several, when it holds
//     something (an empty text, rating or gender, a play count of -1, "no
//     change" of the file type, the tags or "Disable song" leave it).
//   - Every other field keeps what the fresh read found, so a play count,
//     cue point or date another program wrote while the window was open
//     stays.
//   - A part (the tags, the additional information) is written only from a
//     fresh read that holds it: a change to a part that could not be read
//     is not written and the track counts as failed, and the tag writer,
//     which writes every tag field at once, never writes over tags it could
//     not read.
//   - "Remove Sonvero info from file" deletes the additional information and
//     writes no tag field.
//
// Pure functions, no I/O: any thread.

#include "Common/database/sv_trackinfo.h"
#include "Common/sv_basetypes.h"

#include <QString>

#include <optional>

// "No change" of the file type and of the tags in a collected record.
extern const QString TagEditNoChange;

// "Disable song": set, cleared, or left as each track has it.
enum class TDisableChoice { NoChange, On, Off };

struct TTagEdit {
    // The controls' values: texts and fields as the window collects them,
    // Rating -1 for "(clear)", Identifier and TagsList TagEditNoChange for
    // "no change", PlayCount -1 for an empty or unreadable play count.
    TPlaylistEntry Values;
    TDisableChoice Disable = TDisableChoice::NoChange;
    bool ClearPlays = false;   // "Clear playcount and last played"
    bool RemoveInfo = false;   // "Remove Sonvero info from file"
    int CustomFieldCnt = 0;    // custom fields in use (1 to 5 are edited)

    // Exactly one track was shown; then Shown and ShownDisable hold the
    // controls' values as the window showed them (in the form of Values).
    bool Single = false;
    TPlaylistEntry Shown;
    TDisableChoice ShownDisable = TDisableChoice::Off;
};

struct TTagEditMerge {
    // The write's flags (as WriteTrackInfo takes them: 0 tags only,
    // toAddInfo, toAddInfoOnly, toDeleteAddInfo); nothing when there is
    // nothing to write.
    std::optional<TTagEditOptions> Mode;
    // The user changed a tag field, an additional-information field.
    bool TagsChanged = false;
    bool AddInfoChanged = false;
    // A change could not be written because its part was not read.
    bool Unwritable = false;
};

// Applies AEdit to R, the record freshly read with the result Read, and
// says what to write. R keeps the fresh read's values in every field that
// is not set.
TTagEditMerge MergeTagEdit(const TTagEdit& AEdit, TPlaylistEntry& R, TTagEditResult Read);

// The write of AMerge went where it should: the tags when they were written,
// the additional information where the settings keep it when it was written
// or deleted; and nothing was left unwritable.
bool TagEditWriteOk(const TTagEditMerge& AMerge, TTagEditResult Written);
