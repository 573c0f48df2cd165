// The tag editor's merge without a window: which fields go to a track, from
// what the window showed, what the user changed and what a fresh read finds,
// and that a part that could not be read is never written.

#include "librova/core/lv_tagmerge.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// The track as the window opened it.
TPlaylistEntry Opened()
{
    TPlaylistEntry T;
    T.Reset();
    T.Title = QStringLiteral("Title");
    T.Artist = QStringLiteral("Artist");
    T.Genre = QStringLiteral("Rock");
    T.Rating = 5;
    T.Gender = 2;
    T.Language = QStringLiteral("English");
    T.PlayCount = 3;
    T.CueIn = 100;
    T.TagsList = QStringLiteral("Chill");
    T.SVField[0] = QStringLiteral("first");
    // Filled although the edits below have only two custom fields in use, so a write must leave
    // this third one as it is.
    T.SVField[2] = QStringLiteral("third");
    T.DateLastPlayed = QStringLiteral("2024-01-01 09:00:00");
    T.LastPlayedHistory = QStringLiteral("2024-01-01 09:00:00");
    return T;
}

// The file when it is written: the player counted plays and Clipvane moved
// the start meanwhile.
TPlaylistEntry Fresh()
{
    // Play count 3 became 9 and the start 100 became 500: a merge that wrote the opened record
    // back would undo both.
    TPlaylistEntry T = Opened();
    T.PlayCount = 9;
    T.DateLastPlayed = QStringLiteral("2024-05-01 10:00:00");
    T.CueIn = 500;
    return T;
}

// One track: the controls show the opened track, "no change" of the file type.
TTagEdit SingleEdit()
{
    TTagEdit e;
    e.Single = true;
    e.Shown = Opened();
    // For one track a field counts as changed when Values differs from Shown, not when it differs
    // from the file. Hence Values is copied only after the file type's marker is in Shown.
    e.Shown.Identifier = TagEditNoChange;
    e.Values = e.Shown;
    e.ShownDisable = TDisableChoice::Off;
    e.Disable = TDisableChoice::Off;
    e.CustomFieldCnt = 2;
    return e;
}

// Several tracks: every control at "no change".
TTagEdit SeveralEdit()
{
    TTagEdit e;
    e.Values.Reset();
    // Several tracks have no common shown record to compare with, so a control needs a value that
    // means "leave it": 0 for rating and gender, -1 for the play count, an empty text for fields
    // such as title and genre, and a marker for file type and tag list. A rating of -1 is
    // something else, the request to clear it.
    e.Values.Rating = 0;
    e.Values.Gender = 0;
    e.Values.PlayCount = -1;
    e.Values.Identifier = TagEditNoChange;
    e.Values.TagsList = TagEditNoChange;
    e.Disable = TDisableChoice::NoChange;
    e.CustomFieldCnt = 2;
    return e;
}

constexpr TTagEditResult kBoth = trTag | trAdd;
// No value means no write at all, while the options value 0 means a write of the tags alone; the
// two must not be mixed up.
const std::optional<TTagEditOptions> kNothing;
const std::optional<TTagEditOptions> kTagsOnly = TTagEditOptions(0);

// One row of the merge table: Edit changes the untouched window state, Read says which parts the
// fresh read got, and Mode and Unwritable are the expected answer. Unwritable is set when a change
// falls in a part that was not read, even if the other part is written.
struct TCase {
    const char* Label;
    bool Single;
    std::function<void(TTagEdit&)> Edit;
    TTagEditResult Read;
    std::optional<TTagEditOptions> Mode;
    bool Unwritable;
    // What the record to write holds besides the fresh read's values.
    std::function<void(TPlaylistEntry&)> Expected;
};

TEST(TagEditMerge, FieldsTheUserChangedOverAFreshRead)
{
    const auto none = [](TPlaylistEntry&) {};
    const TCase cases[] = {
        // One track.
        {"one track, nothing changed", true, [](TTagEdit&) {}, kBoth, kNothing, false, none},
        {"one track, title changed: the tags alone", true,
         [](TTagEdit& e) { e.Values.Title = QStringLiteral("New"); }, kBoth, kTagsOnly, false,
         [](TPlaylistEntry& T) { T.Title = QStringLiteral("New"); }},
        {"one track, title erased", true, [](TTagEdit& e) { e.Values.Title.clear(); }, kBoth, kTagsOnly, false,
         [](TPlaylistEntry& T) { T.Title.clear(); }},
        {"one track, rating changed: the play count raised meanwhile stays", true,
         [](TTagEdit& e) { e.Values.Rating = 8; }, kBoth, toAddInfoOnly, false,
         [](TPlaylistEntry& T) { T.Rating = 8; }},
        {"one track, title and language changed", true,
         [](TTagEdit& e) {
             // The title belongs to the tags and the language to the additional information, so
             // the mode has to be toAddInfo, which writes both.
             e.Values.Title = QStringLiteral("New");
             e.Values.Language = QStringLiteral("German");
         },
         kBoth, toAddInfo, false,
         [](TPlaylistEntry& T) {
             T.Title = QStringLiteral("New");
             T.Language = QStringLiteral("German");
         }},
        {"one track, the user's own play count wins", true, [](TTagEdit& e) { e.Values.PlayCount = 4; }, kBoth,
         toAddInfoOnly, false, [](TPlaylistEntry& T) { T.PlayCount = 4; }},
        {"one track, rating (clear)", true, [](TTagEdit& e) { e.Values.Rating = -1; }, kBoth, toAddInfoOnly, false,
         [](TPlaylistEntry& T) { T.Rating = 0; }},
        {"one track, a file type chosen", true, [](TTagEdit& e) { e.Values.Identifier = QStringLiteral("jingle"); },
         kBoth, toAddInfoOnly, false, [](TPlaylistEntry& T) { T.Identifier = QStringLiteral("jingle"); }},
        {"one track, disabled", true, [](TTagEdit& e) { e.Disable = TDisableChoice::On; }, kBoth, toAddInfoOnly,
         false, [](TPlaylistEntry& T) { T.DisableSong = true; }},
        {"one track, a custom field beyond those in use is not written", true,
         [](TTagEdit& e) { e.Values.SVField[2] = QStringLiteral("changed"); }, kBoth, kNothing, false, none},
        {"one track, a custom field in use", true,
         [](TTagEdit& e) { e.Values.SVField[1] = QStringLiteral("second"); }, kBoth, toAddInfoOnly, false,
         [](TPlaylistEntry& T) { T.SVField[1] = QStringLiteral("second"); }},
        // One track, a part that the fresh read did not get.
        {"one track, rating changed, additional information unread: nothing written", true,
         [](TTagEdit& e) { e.Values.Rating = 8; }, trTag, kNothing, true, none},
        {"one track, title changed, tags unread: nothing written", true,
         [](TTagEdit& e) { e.Values.Title = QStringLiteral("New"); }, trAdd, kNothing, true, none},
        {"one track, title and rating changed, tags unread: the rating alone", true,
         [](TTagEdit& e) {
             // The tags were not read, so the record cannot be relied on for their other fields,
             // and a write could put wrong values over the file's. The mode narrows to the
             // information and the title is reported as unwritable.
             e.Values.Title = QStringLiteral("New");
             e.Values.Rating = 8;
         },
         trAdd, toAddInfoOnly, true, [](TPlaylistEntry& T) { T.Rating = 8; }},
        {"one track, title and rating changed, information unread: the title alone", true,
         [](TTagEdit& e) {
             // The reverse: with trTag alone the rating is dropped, and the options value 0 writes
             // only the tags with the new title.
             e.Values.Title = QStringLiteral("New");
             e.Values.Rating = 8;
         },
         trTag, kTagsOnly, true, [](TPlaylistEntry& T) { T.Title = QStringLiteral("New"); }},
        {"one track, nothing changed, nothing read", true, [](TTagEdit&) {}, 0, kNothing, false, none},
        // One track whose additional information was not read at open: the
        // window showed blanks (and an empty play count); only what the user
        // changes counts.
        {"one track opened without its information, genre changed", true,
         [](TTagEdit& e) {
             // The file has rating 5 and play count 9, while the window showed neither. Comparing
             // with the file would take these blanks for edits and erase the values; compared with
             // Shown, only the genre differs.
             e.Shown.Rating = 0;
             e.Shown.PlayCount = -1;
             e.Shown.Language.clear();
             e.Shown.TagsList.clear();
             e.Values = e.Shown;
             e.Values.Genre = QStringLiteral("Jazz");
         },
         kBoth, kTagsOnly, false, [](TPlaylistEntry& T) { T.Genre = QStringLiteral("Jazz"); }},
        // Several tracks.
        {"several, nothing filled in", false, [](TTagEdit&) {}, kBoth, kNothing, false, none},
        {"several, genre filled in: other tags stay", false,
         [](TTagEdit& e) { e.Values.Genre = QStringLiteral("Jazz"); }, kBoth, kTagsOnly, false,
         [](TPlaylistEntry& T) { T.Genre = QStringLiteral("Jazz"); }},
        {"several, rating (clear)", false, [](TTagEdit& e) { e.Values.Rating = -1; }, kBoth, toAddInfoOnly, false,
         [](TPlaylistEntry& T) { T.Rating = 0; }},
        {"several, tags and gender", false,
         [](TTagEdit& e) {
             // The text filled in replaces the track's list: "Chill" becomes "Party", not both.
             e.Values.TagsList = QStringLiteral("Party");
             e.Values.Gender = 1;
         },
         kBoth, toAddInfoOnly, false,
         [](TPlaylistEntry& T) {
             T.TagsList = QStringLiteral("Party");
             T.Gender = 1;
         }},
        {"several, enabled again", false, [](TTagEdit& e) { e.Disable = TDisableChoice::Off; }, kBoth,
         toAddInfoOnly, false, [](TPlaylistEntry& T) { T.DisableSong = false; }},
        {"several, genre filled in, tags unread", false, [](TTagEdit& e) { e.Values.Genre = QStringLiteral("Jazz"); },
         trAdd, kNothing, true, none},
        {"several, play count cleared", false, [](TTagEdit& e) { e.ClearPlays = true; }, kBoth, toAddInfoOnly, false,
         [](TPlaylistEntry& T) {
             // Clearing the plays takes the count, the last date and the history together;
             // otherwise all three would stay as the fresh read found them.
             T.PlayCount = 0;
             T.DateLastPlayed.clear();
             T.LastPlayedHistory.clear();
         }},
        {"several, play count cleared, information unread", false, [](TTagEdit& e) { e.ClearPlays = true; }, trTag,
         kNothing, true, none},
        // Removing the information writes no tag.
        {"one track, removal with an edited title", true,
         [](TTagEdit& e) {
             // Removal goes before other edits: the new title is neither written nor reported as
             // unwritable.
             e.RemoveInfo = true;
             e.Values.Title = QStringLiteral("New");
         },
         kBoth, toDeleteAddInfo, false, none},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Label);
        TTagEdit edit = c.Single ? SingleEdit() : SeveralEdit();
        c.Edit(edit);
        TPlaylistEntry R = Fresh();
        // The merge lays the changed fields over R, so R is both the fresh read and the record to
        // write. For a new rating of 8 the result is 8 with the play count still 9, not the 3 the
        // window showed.
        const TTagEditMerge m = MergeTagEdit(edit, R, c.Read);
        EXPECT_EQ(m.Mode, c.Mode);
        EXPECT_EQ(m.Unwritable, c.Unwritable);
        // Without a write, or with a removal, only the mode and the unwritable flag matter here,
        // so the record's fields are not compared.
        if (!m.Mode || *m.Mode == toDeleteAddInfo)
            continue;
        // Starting from Fresh() means that a field the row does not name has to keep the file's
        // value.
        TPlaylistEntry expected = Fresh();
        c.Expected(expected);
        // What the write takes from the record: the tags unless only the
        // information is written, the information unless only the tags.
        if (*m.Mode != toAddInfoOnly) {
            EXPECT_EQ(R.Title, expected.Title);
            EXPECT_EQ(R.Artist, expected.Artist);
            EXPECT_EQ(R.Genre, expected.Genre);
        }
        if (*m.Mode != TTagEditOptions(0)) {
            EXPECT_EQ(R.Rating, expected.Rating);
            EXPECT_EQ(R.Gender, expected.Gender);
            EXPECT_EQ(R.Language, expected.Language);
            EXPECT_EQ(R.Identifier, expected.Identifier);
            EXPECT_EQ(R.PlayCount, expected.PlayCount);
            EXPECT_EQ(R.DateLastPlayed, expected.DateLastPlayed);
            EXPECT_EQ(R.LastPlayedHistory, expected.LastPlayedHistory);
            EXPECT_EQ(R.TagsList, expected.TagsList);
            EXPECT_EQ(R.DisableSong, expected.DisableSong);
            EXPECT_EQ(R.SVField, expected.SVField);
            // No row edits the start, so it must still be 500 here and not the 100 from when the
            // window opened.
            EXPECT_EQ(R.CueIn, expected.CueIn);
        }
    }
}

TEST(TagEditMerge, AWriteCountsWhenEveryPartItWroteArrived)
{
    // Builds the merge result by hand, so that TagEditWriteOk is tested apart from MergeTagEdit.
    auto merge = [](std::optional<TTagEditOptions> mode, bool unwritable = false) {
        TTagEditMerge m;
        m.Mode = mode;
        m.Unwritable = unwritable;
        return m;
    };
    struct TWriteCase {
        const char* Label;
        TTagEditMerge Merge;
        TTagEditResult Written;
        bool Ok;
    };
    // The mode sets which bits Written must hold: trTag for the tags alone, trAdd for the
    // information or its removal, both for toAddInfo. trAddNotStored does not count as trAdd. An
    // unwritable change makes the answer false even when all that was written arrived.
    const TWriteCase cases[] = {
        {"nothing to write", merge(kNothing), 0, true},
        {"a change left unwritable", merge(kNothing, true), 0, false},
        {"tags written", merge(kTagsOnly), trTag, true},
        {"tags not written", merge(kTagsOnly), 0, false},
        {"information written", merge(toAddInfoOnly), trAdd, true},
        {"information only in the database copy", merge(toAddInfoOnly), trAddNotStored, false},
        {"both, the tags failed", merge(toAddInfo), trAdd, false},
        {"both written", merge(toAddInfo), trTag | trAdd, true},
        {"information deleted", merge(toDeleteAddInfo), trAdd, true},
        {"information not deleted", merge(toDeleteAddInfo), 0, false},
        {"the written part arrived, another was unwritable", merge(toAddInfoOnly, true), trAdd, false},
    };
    for (const TWriteCase& c : cases) {
        SCOPED_TRACE(c.Label);
        EXPECT_EQ(TagEditWriteOk(c.Merge, c.Written), c.Ok);
    }
}

} // namespace
