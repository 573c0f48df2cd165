#pragma once

// The lists a profile (Common/com_profile.h) and the library manager's
// settings (Common/com_baseini.h) hold: playlist tabs, column layouts,
// automatic-jingle rules, cart panels with their buttons, and plain lists of
// integers and strings. Each is a TCollection stored inside its owner's key.
//
// A key with a storage default (Q_CLASSINFO "default:") starts with that
// value and is left out of the file while it has it; the player writes the
// same files, so these defaults are part of the format.
//
// Thread rules: filled and changed on the main thread with their owner.

#include "Common/com_streamtypes.h"

#include <QList>
#include <QStringList>

// Sorted without regard to case, duplicates (in any case) dropped: the form
// the schedule's minimized-group lists keep.
QStringList SortedCaseInsensitiveUnique(const QStringList& list);

// Index of text in list compared without regard to case; -1 when absent.
// The lists that the files keep as case-insensitive (the skip lists, the
// playlist histories) are searched with it.
int IndexOfText(const QStringList& list, const QString& text);

// ---------------------------------------------------------------------------
// Column layouts

class TMyColumn : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("default:Pos", "-1")
    Q_PROPERTY(int Width MEMBER Width)
    Q_PROPERTY(int Pos MEMBER Pos)
    Q_PROPERTY(bool Visible MEMBER Visible)

public:
    using TCollectionItem::TCollectionItem;

    // Copies the three values.
    void AssignTo(TMyColumn* dest) const;

    int Width = 0;
    int Pos = -1; // display position; -1 not set
    bool Visible = false;
};

class TMyColumns : public TItemCollection<TMyColumn> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    void SetItem(int index, const TMyColumn* value);

    // Every item's Pos / Width, in item order.
    QList<int> GetOrderArray() const;
    QList<int> GetWidthArray() const;

    // Makes this list a copy of source (count and values).
    void Assign(const TMyColumns* source);
};

// ---------------------------------------------------------------------------
// Playlist tabs

class TPlaylistTab : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("kind:Color", "color")
    Q_CLASSINFO("kind:FontColor", "color")
    Q_CLASSINFO("default:SearchIdx", "0")
    Q_CLASSINFO("default:SearchSortDir", "1")
    Q_CLASSINFO("default:NonPlayable", "False")
    Q_CLASSINFO("default:PlaylistContents", "")
    Q_CLASSINFO("default:NotepadContents", "")
    Q_CLASSINFO("default:AuxOutput", "1")
    Q_CLASSINFO("default:AuxRepeat", "False")
    Q_CLASSINFO("default:AuxBreak", "True")
    Q_CLASSINFO("default:AuxVolume", "1000")
    Q_CLASSINFO("default:AuxAttMainPlaylist", "False")
    Q_CLASSINFO("default:AuxAttMainPlaylistLevel", "0")
    Q_CLASSINFO("default:QueueMode", "False")
    Q_CLASSINFO("default:HourMarkers", "False")
    Q_CLASSINFO("default:StatPeriodIndex", "0")
    Q_CLASSINFO("default:ScheduleSortColumn", "-1")
    Q_CLASSINFO("default:ScheduleSortDirection", "0")
    Q_CLASSINFO("default:ScheduleShowGroups", "True")
    Q_CLASSINFO("default:ScheduleShowFilters", "False")
    Q_CLASSINFO("default:ScheduleFilterEnabledEvents", "False")
    Q_CLASSINFO("default:Color", "clNone")
    Q_CLASSINFO("default:FontColor", "clNone")
    Q_CLASSINFO("default:LogFilter", "0")
    Q_CLASSINFO("default:LogFileType", "-1")
    Q_CLASSINFO("default:NoUAC", "False")
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(int TabType MEMBER TabType)
    Q_PROPERTY(QString FileName MEMBER FileName)
    Q_PROPERTY(bool ShowQuickAccessFolders MEMBER ShowQuickAccessFolders)
    Q_PROPERTY(QStringList QuickAccessFolders MEMBER QuickAccessFolders)
    Q_PROPERTY(int SearchIdx MEMBER SearchIdx)
    Q_PROPERTY(int SearchSortDir MEMBER SearchSortDir)
    Q_PROPERTY(int LibraryId MEMBER LibraryId)
    Q_PROPERTY(TMyColumns* Cols READ GetCols)
    Q_PROPERTY(bool NonPlayable MEMBER NonPlayable)
    Q_PROPERTY(QString PlaylistContents MEMBER PlaylistContents)
    Q_PROPERTY(QString NotepadContents MEMBER NotepadContents)
    Q_PROPERTY(int AuxOutput MEMBER AuxOutput)
    Q_PROPERTY(bool AuxRepeat MEMBER AuxRepeat)
    Q_PROPERTY(bool AuxBreak MEMBER AuxBreak)
    Q_PROPERTY(int AuxVolume MEMBER AuxVolume)
    Q_PROPERTY(bool AuxAttMainPlaylist MEMBER AuxAttMainPlaylist)
    Q_PROPERTY(int AuxAttMainPlaylistLevel MEMBER AuxAttMainPlaylistLevel)
    Q_PROPERTY(QString Folder MEMBER Folder)
    Q_PROPERTY(bool QueueMode MEMBER QueueMode)
    Q_PROPERTY(bool HourMarkers MEMBER HourMarkers)
    Q_PROPERTY(int StatPeriodIndex MEMBER StatPeriodIndex)
    Q_PROPERTY(int ScheduleSortColumn MEMBER ScheduleSortColumn)
    Q_PROPERTY(int ScheduleSortDirection MEMBER ScheduleSortDirection)
    Q_PROPERTY(bool ScheduleShowGroups MEMBER ScheduleShowGroups)
    Q_PROPERTY(bool ScheduleShowFilters MEMBER ScheduleShowFilters)
    Q_PROPERTY(bool ScheduleFilterEnabledEvents MEMBER ScheduleFilterEnabledEvents)
    Q_PROPERTY(QString ScheduleFilterDays MEMBER ScheduleFilterDays)
    Q_PROPERTY(QStringList ScheduleMinGroups READ GetScheduleMinGroups WRITE SetScheduleMinGroups)
    Q_PROPERTY(int Color MEMBER Color)
    Q_PROPERTY(int FontColor MEMBER FontColor)
    Q_PROPERTY(int LogFilter MEMBER LogFilter)
    Q_PROPERTY(int LogFileType MEMBER LogFileType)
    Q_PROPERTY(bool NoUAC MEMBER NoUAC)

public:
    explicit TPlaylistTab(QObject* parent = nullptr);

    // Copies only Caption, FileName and TabType.
    void AssignTo(TPlaylistTab* dest) const;

    TMyColumns* GetCols() const { return Cols; }
    const QStringList& GetScheduleMinGroups() const { return ScheduleMinGroups; }
    // Kept sorted, duplicates ignored, without regard to case.
    void SetScheduleMinGroups(const QStringList& value);

    QString Caption;
    int TabType = 0;
    QString FileName;
    bool ShowQuickAccessFolders = false;
    QStringList QuickAccessFolders;
    int SearchIdx = 0;
    int SearchSortDir = 1;
    int LibraryId = 0;
    TMyColumns* Cols; // owned
    bool NonPlayable = false;
    QString PlaylistContents;
    QString NotepadContents;
    int AuxOutput = 1;
    bool AuxRepeat = false;
    bool AuxBreak = true;
    int AuxVolume = 1000;
    bool AuxAttMainPlaylist = false;
    int AuxAttMainPlaylistLevel = 0;
    QString Folder;
    bool QueueMode = false;
    bool HourMarkers = false;
    int StatPeriodIndex = 0;
    int ScheduleSortColumn = -1;
    int ScheduleSortDirection = 0;
    bool ScheduleShowGroups = true;
    bool ScheduleShowFilters = false;
    bool ScheduleFilterEnabledEvents = false;
    QString ScheduleFilterDays;
    TColor Color = clNone;
    TColor FontColor = clNone;
    int LogFilter = 0;
    int LogFileType = -1;
    bool NoUAC = false;

private:
    QStringList ScheduleMinGroups;
};

class TPlaylistTabs : public TItemCollection<TPlaylistTab> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    // value's AssignTo fields go to the item at index.
    void SetItem(int index, const TPlaylistTab* value);
};

// ---------------------------------------------------------------------------
// Automatic jingles

namespace SvListEnums {
Q_NAMESPACE
enum TAJConditionField {
    cfArtist,
    cfGenre,
    cfComment,
    cfPath,
    cfYear,
    cfBpm,
    cfRating,
    cfDuration,
    cfDateAdded,
    cfIntro,
    cfFullPath,
};
Q_ENUM_NS(TAJConditionField)
enum TAJConditionRule {
    crStarts,
    crEnds,
    crContains,
    crNotContains,
    crEquals,
    crNotEquals,
    crRange,
    crLessThan,
    crMoreThan,
};
Q_ENUM_NS(TAJConditionRule)
enum TAJPosType { ptStartAt, ptEndAt };
Q_ENUM_NS(TAJPosType)
enum TAJPosSpecial { psNone, psIntro, psFadeIn };
Q_ENUM_NS(TAJPosSpecial)
} // namespace SvListEnums

using SvListEnums::TAJConditionField;
using SvListEnums::TAJConditionRule;
using SvListEnums::TAJPosType;
using SvListEnums::TAJPosSpecial;
using enum SvListEnums::TAJConditionField;
using enum SvListEnums::TAJConditionRule;
using enum SvListEnums::TAJPosType;
using enum SvListEnums::TAJPosSpecial;

class TAutoJingle : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(bool Enabled MEMBER Enabled)
    Q_PROPERTY(QString Name MEMBER Name)
    Q_PROPERTY(QString Path MEMBER Path)
    Q_PROPERTY(int Probability MEMBER Probability)
    Q_PROPERTY(int Cooldown MEMBER Cooldown)
    Q_PROPERTY(bool Condition MEMBER Condition)
    Q_PROPERTY(SvListEnums::TAJConditionField CondField MEMBER CondField)
    Q_PROPERTY(SvListEnums::TAJConditionRule CondRule MEMBER CondRule)
    Q_PROPERTY(QString CondText MEMBER CondText)
    Q_PROPERTY(bool Condition2 MEMBER Condition2)
    Q_PROPERTY(SvListEnums::TAJConditionField CondField2 MEMBER CondField2)
    Q_PROPERTY(SvListEnums::TAJConditionRule CondRule2 MEMBER CondRule2)
    Q_PROPERTY(QString CondText2 MEMBER CondText2)
    Q_PROPERTY(bool IntroFilterMinDuration MEMBER IntroFilterMinDuration)
    Q_PROPERTY(int IntroFilterMinDurationValue MEMBER IntroFilterMinDurationValue)
    Q_PROPERTY(bool IntroFilterMaxDuration MEMBER IntroFilterMaxDuration)
    Q_PROPERTY(int IntroFilterMaxDurationValue MEMBER IntroFilterMaxDurationValue)
    Q_PROPERTY(bool IntroFilterFitMusic MEMBER IntroFilterFitMusic)
    Q_PROPERTY(bool TagsFilter MEMBER TagsFilter)
    Q_PROPERTY(QString TagsList MEMBER TagsList)
    Q_PROPERTY(int TagsType MEMBER TagsType)
    Q_PROPERTY(bool NotTagsFilter MEMBER NotTagsFilter)
    Q_PROPERTY(QString NotTagsList MEMBER NotTagsList)
    Q_PROPERTY(int NotTagsType MEMBER NotTagsType)
    Q_PROPERTY(bool SkipFileTypes MEMBER SkipFileTypes)
    Q_PROPERTY(SvListEnums::TAJPosType PosType MEMBER PosType)
    Q_PROPERTY(int PosValue MEMBER PosValue)
    Q_PROPERTY(SvListEnums::TAJPosSpecial PosSpecial MEMBER PosSpecial)
    Q_PROPERTY(bool SkipAfterFileTypes MEMBER SkipAfterFileTypes)
    Q_PROPERTY(QStringList SkipFTList MEMBER SkipFTList)

public:
    using TCollectionItem::TCollectionItem;

    // Makes dest a duplicate of this rule: Name + " (copy)" and every value
    // but Cooldown, which dest keeps.
    void AssignTo(TAutoJingle* dest) const;
    // The five intro-filter values from src.
    void CopyFilterValues(const TAutoJingle* src);

    bool Enabled = true;
    QString Name;
    QString Path;
    int Probability = 100;
    int Cooldown = 0;
    bool Condition = false;
    TAJConditionField CondField = cfArtist;
    TAJConditionRule CondRule = crStarts;
    QString CondText;
    bool Condition2 = false;
    TAJConditionField CondField2 = cfArtist;
    TAJConditionRule CondRule2 = crStarts;
    QString CondText2;
    bool IntroFilterMinDuration = false;
    int IntroFilterMinDurationValue = 0;
    bool IntroFilterMaxDuration = false;
    int IntroFilterMaxDurationValue = 0;
    bool IntroFilterFitMusic = false;
    bool TagsFilter = false;
    QString TagsList;
    int TagsType = 0;
    bool NotTagsFilter = false;
    QString NotTagsList;
    int NotTagsType = 0;
    bool SkipFileTypes = false;
    TAJPosType PosType = ptEndAt;
    int PosValue = 0;
    TAJPosSpecial PosSpecial = psFadeIn;
    bool SkipAfterFileTypes = false;
    QStringList SkipFTList; // file-type identifiers, compared without regard to case
};

class TAutoJingles : public TItemCollection<TAutoJingle> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    // value's AssignTo goes to the item at index (the item becomes a copy).
    void SetItem(int index, const TAutoJingle* value);
};

// ---------------------------------------------------------------------------
// Cart panels

// One cart button. The accessors are virtual and only store or return the
// field, so a descendant (a button on screen) can react to changes.
class TCartItem : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("kind:Color", "color")
    Q_CLASSINFO("kind:FontColor", "color")
    Q_CLASSINFO("default:Color", "clMoneyGreen")
    Q_CLASSINFO("default:FontColor", "clBlack")
    Q_CLASSINFO("default:Len", "0")
    Q_CLASSINFO("default:Loop", "False")
    Q_CLASSINFO("default:Volume", "100")
    Q_PROPERTY(int Color READ GetColor WRITE SetColor)
    Q_PROPERTY(int FontColor READ GetFontColor WRITE SetFontColor)
    Q_PROPERTY(QString FN READ GetFN WRITE SetFN)
    Q_PROPERTY(QString Title READ GetTitle WRITE SetTitle)
    Q_PROPERTY(int Len READ GetLen WRITE SetLen)
    Q_PROPERTY(bool Loop READ GetLoop WRITE SetLoop)
    Q_PROPERTY(int Volume READ GetVolume WRITE SetVolume)
    Q_PROPERTY(bool OverridePlaylistVol MEMBER OverridePlaylistVol)
    Q_PROPERTY(int PlaylistVol MEMBER PlaylistVol)

public:
    using TCollectionItem::TCollectionItem;

    // Copies all nine values, the first seven through dest's setters.
    void AssignTo(TCartItem* dest) const;

    virtual void SetFN(const QString& value) { FFN = value; }
    virtual void SetTitle(const QString& value) { FTitle = value; }
    virtual void SetLen(int value) { FLen = value; }
    virtual void SetColor(int value) { FColor = value; }
    virtual int GetColor() const { return FColor; }
    virtual void SetVolume(int value) { FVolume = value; }
    virtual void SetFontColor(int value) { FFontColor = value; }
    virtual void SetLoop(bool value) { FLoop = value; }

    int GetFontColor() const { return FFontColor; }
    QString GetFN() const { return FFN; }
    QString GetTitle() const { return FTitle; }
    int GetLen() const { return FLen; }
    bool GetLoop() const { return FLoop; }
    int GetVolume() const { return FVolume; }

    bool OverridePlaylistVol = false;
    int PlaylistVol = 100;

protected:
    TColor FColor = clMoneyGreen; // $C0DCC0
    TColor FFontColor = clBlack;
    QString FFN;
    QString FTitle;
    int FLen = 0;
    bool FLoop = false;
    int FVolume = 100;
};

class TCartItemsColl : public TItemCollection<TCartItem> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    void SetItem(int index, const TCartItem* value);
};

// One cart panel: its buttons and its grid.
class TCartPanelSetItem : public TCollectionItem {
    Q_OBJECT
    Q_CLASSINFO("default:Cols", "0")
    Q_CLASSINFO("default:Rows", "0")
    Q_CLASSINFO("default:HotKeyBase", "0")
    Q_CLASSINFO("default:OneAtATime", "False")
    Q_PROPERTY(TCartItemsColl* CartItems READ GetCartItems)
    Q_PROPERTY(QString Caption MEMBER Caption)
    Q_PROPERTY(int Cols MEMBER Cols)
    Q_PROPERTY(int Rows MEMBER Rows)
    Q_PROPERTY(int HotKeyBase MEMBER HotKeyBase)
    Q_PROPERTY(bool OneAtATime MEMBER OneAtATime)

public:
    explicit TCartPanelSetItem(QObject* parent = nullptr);

    // Copies the panel's values and its buttons (dest gets as many buttons).
    void AssignTo(TCartPanelSetItem* dest) const;

    TCartItemsColl* GetCartItems() const { return CartItems; }

    TCartItemsColl* CartItems; // owned
    QString Caption;
    int Cols = 0;
    int Rows = 0;
    int HotKeyBase = 0;
    bool OneAtATime = false;
};

class TCartPanelSet : public TItemCollection<TCartPanelSetItem> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    void SetItem(int index, const TCartPanelSetItem* value);
};

// ---------------------------------------------------------------------------
// Plain lists

class TIntegerItem : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(int Value MEMBER Value)
public:
    using TCollectionItem::TCollectionItem;
    int Value = 0;
};

class TIntegerArr : public TItemCollection<TIntegerItem> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    // A new item (Value 0) at index (0..Count); the values from index on move
    // one place up. Item objects stay in their slots, so pointers taken
    // earlier point at the slot, not at the value.
    TIntegerItem* Insert(int index);
    void SetItem(int index, const TIntegerItem* value);
};

class TStringItem : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(QString Value MEMBER Value)
public:
    using TCollectionItem::TCollectionItem;
    QString Value;
};

class TStringArr : public TItemCollection<TStringItem> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    void SetItem(int index, const TStringItem* value);
};
