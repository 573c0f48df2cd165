/*
 * Copies and edits the lists that settings are kept in, with two string-list helpers that ignore
 * case. Items with several values copy themselves into an existing destination through AssignTo,
 * and the collections' SetItem methods use it to overwrite a slot, doing nothing for a null value.
 * What is copied differs by type: a playlist tab hands over three fields, a jingle rule changes
 * its name, and a cart panel rebuilds its buttons. Items with a sub-list create it in their
 * constructor, so copying changes its content and not the pointer.
 */
#include "Common/com_lists.h"

#include <algorithm>

// The result is sorted after each insertion, which the binary search depends on. The first
// spelling met is kept: "b", "A", "B" gives "A", "b", because "B" equals the "b" already there.
QStringList SortedCaseInsensitiveUnique(const QStringList& list)
{
    QStringList result;
    for (const QString& s : list) {
        const auto pos = std::lower_bound(result.begin(), result.end(), s, [](const QString& a, const QString& b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
        // The end test must come first, since there is no element to compare when s belongs after
        // all the others.
        if (pos != result.end() && pos->compare(s, Qt::CaseInsensitive) == 0)
            continue;
        result.insert(pos, s);
    }
    return result;
}

int IndexOfText(const QStringList& list, const QString& text)
{
    for (int i = 0; i < list.size(); ++i) {
        if (list[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

// --- Columns ---------------------------------------------------------------

void TMyColumn::AssignTo(TMyColumn* dest) const
{
    if (!dest || dest == this)
        return;
    dest->Width = Width;
    dest->Pos = Pos;
    dest->Visible = Visible;
}

// The values go into the item already at index, so the object itself stays and pointers to it keep
// their meaning.
void TMyColumns::SetItem(int index, const TMyColumn* value)
{
    if (value)
        value->AssignTo(GetItem(index));
}

// Entry i belongs to item i and is not sorted by position: 2, 0, 1 means the first item is
// displayed at position 2. A column without a set position contributes -1.
QList<int> TMyColumns::GetOrderArray() const
{
    QList<int> result;
    result.reserve(Count());
    for (int i = 0; i < Count(); ++i)
        result << GetItem(i)->Pos;
    return result;
}

QList<int> TMyColumns::GetWidthArray() const
{
    QList<int> result;
    result.reserve(Count());
    for (int i = 0; i < Count(); ++i)
        result << GetItem(i)->Width;
    return result;
}

void TMyColumns::Assign(const TMyColumns* source)
{
    // Without the self test, Clear would empty the very list that is about to be copied.
    if (!source || source == this)
        return;
    Clear();
    for (int i = 0; i < source->Count(); ++i)
        source->GetItem(i)->AssignTo(Add());
}

// --- Playlist tabs -----------------------------------------------------------

TPlaylistTab::TPlaylistTab(QObject* parent)
    : TCollectionItem(parent), Cols(new TMyColumns(this))
{
}

void TPlaylistTab::AssignTo(TPlaylistTab* dest) const
{
    if (!dest || dest == this)
        return;
    dest->Caption = Caption;
    dest->FileName = FileName;
    dest->TabType = TabType;
}

// The field is private and this is its only writer, so values loaded through the property are
// sorted and freed of duplicates too.
void TPlaylistTab::SetScheduleMinGroups(const QStringList& value)
{
    ScheduleMinGroups = SortedCaseInsensitiveUnique(value);
}

void TPlaylistTabs::SetItem(int index, const TPlaylistTab* value)
{
    if (value)
        value->AssignTo(GetItem(index));
}

// --- Automatic jingles -------------------------------------------------------

void TAutoJingle::AssignTo(TAutoJingle* dest) const
{
    if (!dest || dest == this)
        return;
    // The suffix is added to the source's name, so repeating the assignment does not pile it up,
    // but copying a copy gives "X (copy) (copy)". SetItem goes through here and renames its target
    // as well.
    dest->Name = Name + QStringLiteral(" (copy)");
    dest->Enabled = Enabled;
    dest->Path = Path;
    dest->Probability = Probability;
    dest->Condition = Condition;
    dest->CondField = CondField;
    dest->CondRule = CondRule;
    dest->CondText = CondText;
    dest->Condition2 = Condition2;
    dest->CondField2 = CondField2;
    dest->CondRule2 = CondRule2;
    dest->CondText2 = CondText2;
    dest->TagsFilter = TagsFilter;
    dest->TagsList = TagsList;
    dest->TagsType = TagsType;
    dest->NotTagsFilter = NotTagsFilter;
    dest->NotTagsList = NotTagsList;
    dest->NotTagsType = NotTagsType;
    dest->SkipFileTypes = SkipFileTypes;
    dest->PosType = PosType;
    dest->PosValue = PosValue;
    dest->PosSpecial = PosSpecial;
    dest->SkipAfterFileTypes = SkipAfterFileTypes;
    dest->SkipFTList = SkipFTList;
    dest->CopyFilterValues(this);
}

// Called on the destination and pulls from src, the opposite direction to AssignTo.
void TAutoJingle::CopyFilterValues(const TAutoJingle* src)
{
    if (!src || src == this)
        return;
    IntroFilterMinDuration = src->IntroFilterMinDuration;
    IntroFilterMinDurationValue = src->IntroFilterMinDurationValue;
    IntroFilterMaxDuration = src->IntroFilterMaxDuration;
    IntroFilterMaxDurationValue = src->IntroFilterMaxDurationValue;
    IntroFilterFitMusic = src->IntroFilterFitMusic;
}

void TAutoJingles::SetItem(int index, const TAutoJingle* value)
{
    if (value)
        value->AssignTo(GetItem(index));
}

// --- Cart panels -------------------------------------------------------------

void TCartItem::AssignTo(TCartItem* dest) const
{
    if (!dest || dest == this)
        return;
    // The setters are virtual, so a descendant can react to each change. The two playlist volume
    // values are plain fields written last, so code run by a setter still sees the destination's
    // old ones.
    dest->SetColor(GetColor());
    dest->SetFontColor(FFontColor);
    dest->SetFN(FFN);
    dest->SetTitle(FTitle);
    dest->SetLen(FLen);
    dest->SetLoop(FLoop);
    dest->SetVolume(FVolume);
    dest->OverridePlaylistVol = OverridePlaylistVol;
    dest->PlaylistVol = PlaylistVol;
}

void TCartItemsColl::SetItem(int index, const TCartItem* value)
{
    if (value)
        value->AssignTo(GetItem(index));
}

TCartPanelSetItem::TCartPanelSetItem(QObject* parent)
    : TCollectionItem(parent), CartItems(new TCartItemsColl(this))
{
}

void TCartPanelSetItem::AssignTo(TCartPanelSetItem* dest) const
{
    if (!dest || dest == this)
        return;
    // The old buttons go first so that the counts match afterwards. The self test above protects
    // this step, as a panel copied onto itself would lose its buttons.
    dest->CartItems->Clear();
    for (int i = 0; i < CartItems->Count(); ++i)
        CartItems->GetItem(i)->AssignTo(dest->CartItems->Add());
    dest->Caption = Caption;
    dest->Cols = Cols;
    dest->Rows = Rows;
    dest->HotKeyBase = HotKeyBase;
    dest->OneAtATime = OneAtATime;
}

void TCartPanelSet::SetItem(int index, const TCartPanelSetItem* value)
{
    if (value)
        value->AssignTo(GetItem(index));
}

// --- Plain lists -------------------------------------------------------------

TIntegerItem* TIntegerArr::Insert(int index)
{
    // An index outside the list moves to the nearest end: with three items, 9 becomes 3 and
    // appends, -2 becomes 0. It is done before Add, while Count() is still the append position.
    index = std::clamp(index, 0, Count());
    Add();
    // Runs from the top down so that no value is overwritten before it has moved. Inserting at 1
    // into 5, 7, 9 first gives 5, 7, 9, 0, then 5, 7, 7, 9.
    for (int i = Count() - 1; i > index; --i)
        GetItem(i)->Value = GetItem(i - 1)->Value;
    TIntegerItem* item = GetItem(index);
    // The slot still holds the value that was copied upwards, so it is set to 0: the example ends
    // as 5, 0, 7, 9.
    item->Value = 0;
    return item;
}

void TIntegerArr::SetItem(int index, const TIntegerItem* value)
{
    if (value)
        GetItem(index)->Value = value->Value;
}

void TStringArr::SetItem(int index, const TStringItem* value)
{
    if (value)
        GetItem(index)->Value = value->Value;
}
