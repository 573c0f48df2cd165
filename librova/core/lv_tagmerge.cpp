/*
 * Merges the tag editor's collected edit into a freshly read record, then judges whether the write
 * that followed stored what was meant. MergeTagEdit tests each field against the rule for one
 * track or for several, gathers changes in two copies of the record, one for tags and one for
 * additional information, and puts into the caller's record just the parts that the read
 * delivered. The returned Mode must drive the write, and TagEditWriteOk then takes that same
 * result together with the write's flags.
 */
#include "librova/core/lv_tagmerge.h"

#include <array>
#include <utility>

// A control character instead of an empty text, because an empty Identifier or TagsList is a value
// that gets written.
const QString TagEditNoChange = QString(QChar(0x0001));

namespace {

using TTextField = QString TPlaylistEntry::*;

constexpr std::array<TTextField, 11> kTagFields = {
    &TPlaylistEntry::Title,       &TPlaylistEntry::Artist,   &TPlaylistEntry::Album,     &TPlaylistEntry::Year,
    &TPlaylistEntry::Comment,     &TPlaylistEntry::Genre,    &TPlaylistEntry::Publisher, &TPlaylistEntry::AlbumArtist,
    &TPlaylistEntry::Composer,    &TPlaylistEntry::Copyright, &TPlaylistEntry::TrackNumber};

constexpr std::array<TTextField, 3> kAddInfoTexts = {&TPlaylistEntry::Language, &TPlaylistEntry::StartDate,
                                                     &TPlaylistEntry::EndDate};

} // namespace

TTagEditMerge MergeTagEdit(const TTagEdit& AEdit, TPlaylistEntry& R, TTagEditResult Read)
{
    TTagEditMerge m;
    const TPlaylistEntry& V = AEdit.Values;
    const TPlaylistEntry& S = AEdit.Shown;
    const bool single = AEdit.Single;
    // A change of each kind of field: with one track a value other than the
    // one shown, with several one that is not "no change".
    auto textChanged = [&](const QString& value, const QString& shown) {
        return single ? value != shown : !value.isEmpty();
    };

    // Tag edits and additional information go into separate copies, so that a part that cannot be
    // written is dropped without losing the other.
    TPlaylistEntry tags = R;
    for (TTextField f : kTagFields)
        if (textChanged(V.*f, S.*f)) {
            tags.*f = V.*f;
            m.TagsChanged = true;
        }

    TPlaylistEntry info = R;
    auto set = [&m](auto& field, const auto& value) {
        field = value;
        m.AddInfoChanged = true;
    };
    for (TTextField f : kAddInfoTexts)
        if (textChanged(V.*f, S.*f))
            set(info.*f, V.*f);
    // The count is held to the size of SVField, and a negative one edits no custom field.
    const int fields = qBound(0, AEdit.CustomFieldCnt, int(V.SVField.size()));
    for (int i = 0; i < fields; ++i)
        if (textChanged(V.SVField[size_t(i)], S.SVField[size_t(i)]))
            set(info.SVField[size_t(i)], V.SVField[size_t(i)]);
    if (single ? V.Gender != S.Gender : V.Gender != 0)
        set(info.Gender, V.Gender);
    // With several tracks a rating of 0 leaves each as it is, so -1 is what clears it there,
    // stored as 0.
    if (single ? V.Rating != S.Rating : V.Rating != 0)
        set(info.Rating, V.Rating == -1 ? 0 : V.Rating);
    if (V.Identifier != TagEditNoChange && (!single || V.Identifier != S.Identifier))
        set(info.Identifier, V.Identifier);
    if (single ? V.PlayCount != S.PlayCount : V.PlayCount != -1)
        set(info.PlayCount, V.PlayCount);
    if (V.TagsList != TagEditNoChange && (!single || V.TagsList != S.TagsList))
        set(info.TagsList, V.TagsList);
    if (AEdit.Disable != TDisableChoice::NoChange && (!single || AEdit.Disable != AEdit.ShownDisable))
        set(info.DisableSong, AEdit.Disable == TDisableChoice::On);
    // Comes after the play count's own edit so that clearing wins: a typed 7 with this option set
    // ends as 0.
    if (AEdit.ClearPlays) {
        set(info.PlayCount, 0);
        info.DateLastPlayed.clear();
        info.LastPlayedHistory.clear();
    }

    // Leaves before R is assigned, so the caller's record stays as read and Unwritable stays
    // false, whatever Read holds.
    if (AEdit.RemoveInfo) {
        m.Mode = toDeleteAddInfo;
        return m;
    }
    const bool writeTags = m.TagsChanged && (Read & trTag);
    const bool writeInfo = m.AddInfoChanged && (Read & trAdd);
    // When Title and Rating both changed but Read holds just trTag, the title is still written
    // with mode 0, while Unwritable makes TagEditWriteOk report failure.
    m.Unwritable = (m.TagsChanged && !writeTags) || (m.AddInfoChanged && !writeInfo);
    // info holds the fresh tag fields, tags the fresh additional information.
    TPlaylistEntry out = writeInfo ? std::move(info) : R;
    if (writeTags)
        for (TTextField f : kTagFields)
            out.*f = tags.*f;
    R = std::move(out);
    if (writeTags && writeInfo)
        m.Mode = toAddInfo;
    else if (writeTags)
        m.Mode = TTagEditOptions(0);
    else if (writeInfo)
        m.Mode = toAddInfoOnly;
    return m;
}

bool TagEditWriteOk(const TTagEditMerge& AMerge, TTagEditResult Written)
{
    if (AMerge.Unwritable)
        return false;
    // No mode and nothing unwritable means the user changed nothing, which counts as success.
    if (!AMerge.Mode)
        return true;
    const TTagEditOptions mode = *AMerge.Mode;
    if (mode == toDeleteAddInfo)
        return (Written & trAdd) != 0;
    const bool tagsOk = mode == toAddInfoOnly || (Written & trTag);
    const bool infoOk = mode == TTagEditOptions(0) || ((Written & trAdd) && !(Written & trAddNotStored));
    return tagsOk && infoOk;
}
