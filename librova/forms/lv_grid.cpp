/*
 * Shows the tracks of a library as a flat table and reads a track's record only when one of its
 * cells is first needed. TLibraryModel holds one node per row; EnsureEntry checks the file, runs
 * the record reader and caches the result, and a late file check makes the row read again.
 * TLibraryTreeView turns keys, clicks and hovers into signals, and TLibraryGrid joins view, model,
 * delegates, filter panel and menus. Row numbers are positions in the model's node list and hold
 * until the next SetTracks, while row ids are never reused.
 */
#include "librova/forms/lv_grid.h"

#include "Common/com_baseini.h"
#include "Common/com_lang.h"
#include "Common/com_profile.h"
#include "Common/com_settings.h"
#include "Common/audio/audio_duration.h"
#include "Common/database/forms/sv_tagpaint.h"
#include "Common/database/sv_trackinfo.h"
#include "Common/forms/com_formstyle.h"
#include "Common/forms/com_icons.h"
#include "Common/sv_entrykinds.h"
#include "Common/sv_playlistcmd.h"
#include "Utils/nv_colors.h"
#include "Utils/nv_dpi.h"
#include "Utils/nv_utils.h"
#include "librova/forms/lv_loading.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QFileInfo>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Tags and length through the tag cache, the additional information from the
// database row whatever the storage kind, the prefilled fields kept.
constexpr TTagEditOptions kGridReadFlags = toAddInfo | toKeepEntry | toAddInfoFromDatabase;  // 37

// Default record reader. When the read does not report a length, or throws, the duration is
// measured from the file name and track id already in T.
void ReadRecordFromStore(qint64 ATrackId, TPlaylistEntry& T)
{
    // Stays 0 when the read throws, so the duration is still asked for below.
    TTagEditResult r = 0;
    try {
        r = ReadTrackInfoById(ATrackId, T, kGridReadFlags, nullptr);
    } catch (const Exception&) {
        // A record that cannot be read shows empty cells.
    }
    if (!(r & trLength))
        T.Duration = qint32(GetMediaDuration(T.Filename, T.TrackId));
}

// Holds the reader in use. Never empty, because SetLibraryRecordReader puts the default in place
// of a null one.
TLibraryRecordReader& ReaderSlot()
{
    static TLibraryRecordReader reader = ReadRecordFromStore;
    return reader;
}

const QString kDot = QStringLiteral("\u25CF");
const QString kCheck = QStringLiteral("\u2714");

// Background of disabled rows on a light and on a dark grid.
constexpr TColor kDisabledLight = 14474460;
// The model picks between the two shades by the luminance of the list color, with 100 as the
// limit.
constexpr TColor kDisabledDark = 5921370;
// Artist and title taken from the file name.
constexpr TColor kEmptyTagsText = 8421504;
constexpr int kHintTimeMS = 60000;

// Built-in caption and width of a column; the width is unscaled, and ApplyDefaultColumns adapts it
// to the screen.
struct TColumnDef {
    const char* Caption;
    int Width;
};

// Indexed by column number, so the order here must match the lc constants. A column inserted in
// only one of the two shifts every later caption and width.
const TColumnDef kColumns[LibraryColumnCount] = {
    {"Artist", 150},      {"Title", 150},      {"Album", 150},        {"Year", 50},         {"Genre", 50},
    {"Comment", 150},     {"Duration", 75},    {"Filename", 50},      {"Added", 100},       {"Last played", 100},
    {"Playcount", 50},    {"File type", 50},   {"Start date", 50},    {"End date", 50},     {"Tags", 50},
    {"Level", 50},        {"Disabled", 50},    {"Intro", 50},         {"Outro", 50},        {"Hook In", 50},
    {"Hook Out", 50},     {"Voiceover", 50},   {"Rating", 50},        {"(userfield1)", 50}, {"(userfield2)", 50},
    {"(userfield3)", 50}, {"(userfield4)", 50}, {"(userfield5)", 50}, {"BPM", 50},          {"Gender", 50},
    {"Prelisten", 30},    {"#", 50},           {"Language", 100},     {"Publisher", 50},    {"Album Artist", 50},
    {"Composer", 50},     {"Copyright", 50},   {"Track Number", 50},  {"Lyrics", 50},       {"Mix", 50},
    {"Cue In", 50},       {"Cue Out", 50},
};

// Milliseconds as seconds with two decimals: 1234 gives "1.23".
QString Seconds2(qint32 AMS)
{
    return QString::asprintf("%.2f", AMS / 1000.0);
}

// Horizontal and vertical grid lines along the cell's right and bottom edge,
// in the view's "gridLineColor" (a TColor) when the window set one.
void PaintGridLines(QPainter* painter, const QStyleOptionViewItem& option)
{
    // The pen is changed below, and the view goes on to paint other cells with the same painter.
    painter->save();
    const QVariant lineColor = option.widget ? option.widget->property("gridLineColor") : QVariant();
    painter->setPen(lineColor.isValid() ? QColorFromTColor(TColor(lineColor.toInt()))
                                        : option.palette.color(QPalette::Midlight));
    const QRect r = option.rect;
    painter->drawLine(r.bottomLeft(), r.bottomRight());
    painter->drawLine(r.topRight(), r.bottomRight());
    painter->restore();
}

// Every row gets the same height without the view asking the model: with
// uniform row heights the view measures one row, and this answers without
// reading it.
class TLibraryItemDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Must equal the height in TLibraryTagsDelegate, as the view measures one row for all.
    int RowHeight = 0;  // set by TLibraryGrid::UpdateRowHeight
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(50, RowHeight); }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cell goes first; its background would otherwise cover the lines.
        QStyledItemDelegate::paint(painter, option, index);
        PaintGridLines(painter, option);
    }
};

// The tags column paints through another base class, so the fixed height and the grid lines are
// repeated here.
class TLibraryTagsDelegate : public TTagsCellDelegate {
public:
    using TTagsCellDelegate::TTagsCellDelegate;
    int RowHeight = 0;  // set by TLibraryGrid::UpdateRowHeight
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return QSize(50, RowHeight); }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        TTagsCellDelegate::paint(painter, option, index);
        PaintGridLines(painter, option);
    }
};

} // namespace

// A null reader restores the default. Rows already read keep their entries until they are cleared
// or reloaded.
void SetLibraryRecordReader(TLibraryRecordReader AReader)
{
    ReaderSlot() = AReader ? std::move(AReader) : TLibraryRecordReader(ReadRecordFromStore);
}

TLibraryRecordReader LibraryRecordReader()
{
    return ReaderSlot();
}

// Joins the shortened artist and title with nothing between them. EnsureEntry looks up the file
// type in this text.
QString FileTypeLookupText(const TPlaylistEntry& T)
{
    return DisplayedStart(T.Artist) + DisplayedStart(T.Title);
}

// Length between the cues in milliseconds; a negative cue means not set. CueIn -1, CueOut 180000
// and Duration 200000 give 180000. The result is not clamped, so a CueIn behind the end makes it
// negative.
qint64 PlayableLength(const TPlaylistEntry& T)
{
    const qint64 s = qMax<qint64>(T.CueIn, 0);
    const qint64 e = T.CueOut >= 0 ? T.CueOut : T.Duration;
    return e - s;
}

// Drops the part of a second and shows hours only when there are any: 3725000 gives "1:02:05",
// 65000 gives "01:05" and -65000 gives "-01:05".
QString FormatGridTime(qint64 AMS)
{
    const bool negative = AMS < 0;
    // The sign is taken off first, so that the divisions and remainders below work on a positive
    // number.
    const qint64 secs = (negative ? -AMS : AMS) / 1000;
    const qint64 h = secs / 3600;
    const qint64 m = secs / 60 % 60;
    const qint64 s = secs % 60;
    const QString text = h > 0 ? QString::asprintf("%lld:%.2lld:%.2lld", h, m, s)
                               : QString::asprintf("%.2lld:%.2lld", secs / 60, s);
    return negative ? QLatin1Char('-') + text : text;
}

// ---------------------------------------------------------------------------
// TLibraryModel

TLibraryModel::TLibraryModel(QObject* parent)
    : QAbstractItemModel(parent), FFileChecks(new TLibraryFileChecks(this))
{
    connect(FFileChecks, &TLibraryFileChecks::Known, this, &TLibraryModel::FileKnown);
}

TLibraryModel::~TLibraryModel() = default;

// Replaces all rows. Entries are not read here, so the cost per row is one small node however
// large the library is.
void TLibraryModel::SetTracks(const QList<TLibraryTrack>& ATracks)
{
    // Goes on counting over every load and every model, so an answer for a row of an earlier list
    // cannot match a new one.
    static qint64 lastRowId = 0;
    beginResetModel();
    FNodes.clear();
    // Questions, awaited rows and known kinds belong to the old nodes and go with them.
    FFileChecks->Forget();
    FAwaiting.clear();
    FKnownKinds.clear();
    FNodes.reserve(size_t(ATracks.size()));
    for (const TLibraryTrack& t : ATracks) {
        auto node = std::make_unique<TLibraryNode>();
        node->TrackId = t.TrackId;
        node->RowId = ++lastRowId;
        node->FN = t.FN;
        FNodes.push_back(std::move(node));
    }
    endResetModel();
}

void TLibraryModel::Clear()
{
    SetTracks({});
}

// Null for a row out of range. The pointer holds until the next SetTracks.
TLibraryNode* TLibraryModel::Node(int ARow) const
{
    if (ARow < 0 || ARow >= Count())
        return nullptr;
    return FNodes[size_t(ARow)].get();
}

// Returns the row's record, reading it on first use; null only for a row out of range. Although
// const, it fills the node, and a first call can wait for the file check, up to kWaitMs. The
// pointer is good until ClearNodeEntry or SetTracks.
const TPlaylistEntry* TLibraryModel::EnsureEntry(int ARow) const
{
    TLibraryNode* node = Node(ARow);
    if (!node)
        return nullptr;
    if (!node->Entry) {
        auto entry = std::make_unique<TPlaylistEntry>();
        entry->Reset();
        // The reader needs both values: the default one reads by the id, keeps prefilled fields
        // and measures the duration by file name.
        entry->Filename = node->FN;
        entry->TrackId = node->TrackId;
        node->EmptyTags = 0;
        // Looks without opening, so a FIFO cannot block the paint (the
        // readers refuse such names themselves), and on a worker, so a
        // share that does not answer cannot either: the read waits for the
        // answer.
        std::optional<TLibraryFileKind> kind;
        // A kind that came late through FileKnown is used once and removed. Asking again instead
        // could time out again and never get the row read.
        if (const auto known = FKnownKinds.constFind(node->RowId); known != FKnownKinds.cend()) {
            kind = *known;
            FKnownKinds.erase(known);
        } else {
            kind = FFileChecks->Ask(node->RowId, node->FN);
        }
        // Marks a placeholder: the entry then holds just the file name and id.
        node->FileUnknown = !kind;
        if (!kind) {
            // Remembers which row waits. Storing the placeholder as the entry keeps the row's
            // other cells from asking the same question again.
            FAwaiting.insert(node->RowId, ARow);
            node->Entry = std::move(entry);
            return node->Entry.get();
        }
        // A missing file does not set this flag. The record is read for every kind, so the stored
        // data of such rows still shows.
        node->NotRegularFile = *kind == TLibraryFileKind::NotRegular;
        ++FReadCount;
        ReaderSlot()(node->TrackId, *entry);
        // The artist and title rule and the file type of the cells, settled
        // once per read.
        node->EmptyTags = IsBlankText(entry->Artist) && IsBlankText(entry->Title) ? 1 : 0;
        node->NameArtist.clear();
        node->NameTitle.clear();
        if (node->EmptyTags == 1)
            ArtistTitleFromFileName(node->FN, node->NameArtist, node->NameTitle);
        // The type is sought in what the cells show of the artist and the
        // title: lowering and searching texts of a megabyte for every row
        // shown would cost each sort and filter a second.
        node->FileType = Profile ? GetFileTypeIndex(entry->Filename, FileTypeLookupText(*entry), entry->Identifier, -1)
                                 : -1;
        node->Entry = std::move(entry);
    }
    return node->Entry.get();
}

// Forgets the record and everything derived from it, then announces the whole row, so that the
// next request for a cell reads it again. Pointers from EnsureEntry to this row are invalid
// afterwards.
void TLibraryModel::ClearNodeEntry(int ARow)
{
    TLibraryNode* node = Node(ARow);
    if (!node)
        return;
    node->Entry.reset();
    node->EmptyTags = 0;
    node->NameArtist.clear();
    node->NameTitle.clear();
    node->FileType = -1;
    node->NotRegularFile = false;
    node->FileUnknown = false;
    emit dataChanged(index(ARow, 0), index(ARow, LibraryColumnCount - 1));
}

// Takes a file check that came too late for Ask. The row goes from placeholder to unread, with the
// kind kept ready for the next EnsureEntry.
void TLibraryModel::FileKnown(qint64 ARowId, TLibraryFileKind AKind)
{
    const auto it = FAwaiting.constFind(ARowId);
    if (it == FAwaiting.cend())
        return; // a row of an earlier load
    const int row = *it;
    FAwaiting.erase(it);
    TLibraryNode* node = Node(row);
    // The row number alone is not enough, as another track could stand there now.
    if (!node || node->RowId != ARowId)
        return;
    // Stored before the row is cleared, because the change signal can lead straight back into
    // EnsureEntry, which looks here first.
    FKnownKinds.insert(ARowId, AKind);
    ClearNodeEntry(row); // the next paint reads it
}

// Entry 0 belongs to lcUserField1. A short list or an empty name falls back to the other captions
// in headerData.
void TLibraryModel::SetUserFieldCaptions(const QStringList& ACaptions)
{
    FUserFieldCaptions = ACaptions;
    emit headerDataChanged(Qt::Horizontal, lcUserField1, lcUserField5);
}

// An empty caption removes the override, so the built-in text shows again.
void TLibraryModel::SetColumnCaption(int AColumn, const QString& ACaption)
{
    if (AColumn < 0 || AColumn >= LibraryColumnCount)
        return;
    if (ACaption.isEmpty())
        FCaptions.remove(AColumn);
    else
        FCaptions.insert(AColumn, ACaption);
    emit headerDataChanged(Qt::Horizontal, AColumn, AColumn);
}

QString TLibraryModel::ColumnCaption(int AColumn)
{
    if (AColumn < 0 || AColumn >= LibraryColumnCount)
        return QString();
    return QString::fromUtf8(kColumns[AColumn].Caption);
}

int TLibraryModel::ColumnWidth(int AColumn)
{
    if (AColumn < 0 || AColumn >= LibraryColumnCount)
        return 50;
    return kColumns[AColumn].Width;
}

// The full text of a cell, of any length; painting goes through DisplayText, which limits it.
// Asking for any column reads the whole record of the row.
QString TLibraryModel::CellText(int ARow, int AColumn) const
{
    const TPlaylistEntry* T = EnsureEntry(ARow);
    if (!T)
        return QString();
    TLibraryNode* node = Node(ARow);
    // Start and end of the part that plays, in milliseconds. Cue values below 0 are not set, while
    // 0 is a valid position.
    const qint64 S = qMax<qint64>(T->CueIn, 0);
    const qint64 E = T->CueOut >= 0 ? T->CueOut : T->Duration;

    switch (AColumn) {
    case lcArtist:
    case lcTitle: {
        // Names taken from the file replace the tags only when both artist and title are blank.
        if (node->EmptyTags != 1)
            return AColumn == lcArtist ? T->Artist : T->Title;
        return AColumn == lcArtist ? node->NameArtist : node->NameTitle;
    }
    case lcAlbum: return T->Album;
    case lcYear: return T->Year;
    case lcGenre: return T->Genre;
    case lcComment: return T->Comment;
    // CueIn 5000 with no CueOut and a Duration of 200000 shows the length of 195000 ms.
    case lcDuration: return FormatTrackLength(E - S);
    case lcFilename: {
        // Setting 0 shows the full path; any other value puts the name first, as in "a.mp3
        // (/music/)".
        if (!BaseIni || BaseIni->FilenameColumn == 0)
            return node->FN;
        const QFileInfo fi(node->FN);
        QString folder = fi.path();
        // Only the root path comes with its slash, so "/a.mp3" shows "a.mp3 (/)" and not a doubled
        // one.
        if (!folder.endsWith(QLatin1Char('/')))
            folder += QLatin1Char('/');
        // Both values go into one arg call: with two calls, a "%2" inside a file name would be
        // replaced by the folder.
        return QStringLiteral("%1 (%2)").arg(fi.fileName(), folder);
    }
    case lcAdded: return ISODateTimeToStr(T->DateAdded);
    case lcLastPlayed: return ISODateTimeToStr(T->DateLastPlayed);
    case lcPlaycount: return QString::number(T->PlayCount);
    case lcFileType: {
        TFileTypesArray* types = Profile ? Profile->GetFileTypes() : nullptr;
        const int i = node->FileType;
        // Type numbers below 2 show as blank, and so does a number past the end of the profile's
        // current list.
        if (i >= 2 && types && i < types->Count())
            return types->GetItem(i)->Name;
        return QString();
    }
    case lcStartDate: return ISODateToMonthDay(T->StartDate);
    case lcEndDate: return ISODateToMonthDay(T->EndDate);
    case lcTags: return T->TagsList;
    case lcLevel: return T->Level != 0.0 ? QString::asprintf("%.1f dB", T->Level) : QString();
    case lcDisabled: return T->DisableSong ? kDot : QString();
    // Counted from the start cue: an Intro of 12000 with CueIn 5000 shows "00:07".
    case lcIntro: return T->Intro >= 0 ? FormatGridTime(T->Intro - S) : QString();
    // Outro is a length counted back from the end of the file, so the part cut off by CueOut is
    // subtracted: 15000 - (200000 - 190000) leaves 5000, shown as "00:05".
    case lcOutro: return T->Outro >= 0 ? FormatGridTime(T->Outro - (T->Duration - E)) : QString();
    // The hook times are positions in the file and are not shifted by CueIn.
    case lcHookIn: return T->HookIn >= 0 ? FormatGridTime(T->HookIn) : QString();
    case lcHookOut: return T->HookOut >= 0 ? FormatGridTime(T->HookOut) : QString();
    case lcVoiceover: return T->VoiceIns >= 0 ? kDot : QString();
    case lcRating: return T->Rating >= 1 ? QString::number(T->Rating) : QString();
    case lcUserField1:
    case lcUserField2:
    case lcUserField3:
    case lcUserField4:
    // Relies on the five user field columns being numbered in a row: lcUserField3 reads element 2.
    case lcUserField5: return T->SVField[size_t(AColumn - lcUserField1)];
    case lcBPM: return T->BPM;
    case lcGender: return GetGenderName(T->Gender, false);
    case lcPrelisten: return QString();
    case lcPosition: return QString::number(ARow + 1);
    case lcLanguage: return T->Language;
    case lcPublisher: return T->Publisher;
    case lcAlbumArtist: return T->AlbumArtist;
    case lcComposer: return T->Composer;
    case lcCopyright: return T->Copyright;
    case lcTrackNumber: return T->TrackNumber;
    // The cell has only the mark; a click on it opens the text itself.
    case lcLyrics: return T->Lyrics.isEmpty() ? QString() : kCheck;
    case lcMix: return T->MixPoint >= 0 ? Seconds2(T->MixPoint) : QString();
    case lcCueIn: return T->CueIn >= 0 ? Seconds2(T->CueIn) : QString();
    case lcCueOut: return T->CueOut >= 0 ? Seconds2(T->CueOut) : QString();
    default: return QString();
    }
}

QString TLibraryModel::DisplayText(int ARow, int AColumn) const
{
    return BoundForDisplay(CellText(ARow, AColumn));
}

QModelIndex TLibraryModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || row >= Count() || column < 0 || column >= LibraryColumnCount)
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex TLibraryModel::parent(const QModelIndex&) const
{
    return QModelIndex();
}

// Rows have no children, so any valid parent answers 0; a view would otherwise look for a tree
// under each row.
int TLibraryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int TLibraryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LibraryColumnCount;
}

QVariant TLibraryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    const int col = index.column();
    TLibraryNode* node = Node(row);
    if (!node)
        return QVariant();
    switch (role) {
    // The two track roles answer from the node, so code that needs just the id or the name causes
    // no record read.
    case LibraryTrackIdRole: return node->TrackId;
    case LibraryFileNameRole: return node->FN;
    case Qt::DisplayRole: return DisplayText(row, col);
    case Qt::ToolTipRole: return HintFor(row, col);
    case Qt::DecorationRole: {
        // The play column: a click pre-listens the row.
        if (col != lcPrelisten)
            return QVariant();
        static const QIcon play = SvIcon(QStringLiteral("play"));
        return play;
    }
    case Qt::ForegroundRole: {
        // Run for its effect: the two flags tested below are set while the record is read.
        EnsureEntry(row);
        // Comes before the column test, so the whole row is gray when the path is not a regular
        // file.
        if (node->NotRegularFile)
            return QColorFromTColor(kEmptyTagsText);
        if (col != lcArtist && col != lcTitle)
            return QVariant();
        if (node->EmptyTags == 1 && BaseIni && BaseIni->MarkEmptyTags)
            return QColorFromTColor(kEmptyTagsText);
        return QVariant();
    }
    case Qt::BackgroundRole:
    // Shares the branch with the background, so a painter can ask for the disabled state itself
    // and not guess it from a color.
    case LibraryDisabledRole: {
        const TPlaylistEntry* T = EnsureEntry(row);
        const bool disabled = T && T->DisableSong;
        if (role == LibraryDisabledRole)
            return disabled;
        if (!disabled)
            return QVariant();
        return QColorFromTColor(ColorLuminance(FListColor) > 100 ? kDisabledLight : kDisabledDark);
    }
    default: return QVariant();
    }
}

// Texts for two columns only; the other columns get their hint from HintText in the view, when the
// cell is cut.
QVariant TLibraryModel::HintFor(int ARow, int AColumn) const
{
    TLibraryNode* node = Node(ARow);
    if (!node)
        return QVariant();
    // Uses an entry that is already there and does not start a read for a mouse hover.
    if (AColumn == lcLastPlayed && node->Entry) {
        const QString played = FTexts ? FTexts->PlayedAt : QStringLiteral("Played at:");
        return played + QStringLiteral("\r\n") +
               AppendTimeAgo(BoundForDisplay(node->Entry->LastPlayedHistory.trimmed()), LangString(76),
                             LangString(78), LangString(79));
    }
    if (AColumn == lcTags) {
        QString text = DisplayText(ARow, AColumn);
        return text.replace(QLatin1Char('\t'), QStringLiteral("  "));
    }
    return QVariant();
}

// Captions are sought in this order: user field name, caption set for the column, built-in
// caption.
QVariant TLibraryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= LibraryColumnCount)
        return QVariant();
    if (role == Qt::DisplayRole) {
        // The user's field names come after the language file at start, so
        // they win over its captions.
        if (section >= lcUserField1 && section <= lcUserField5) {
            const int i = section - lcUserField1;
            if (i < FUserFieldCaptions.size() && !FUserFieldCaptions[i].isEmpty())
                return FUserFieldCaptions[i];
        }
        if (const auto it = FCaptions.constFind(section); it != FCaptions.cend())
            return *it;
        return ColumnCaption(section);
    }
    return QVariant();
}

Qt::ItemFlags TLibraryModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QStringList TLibraryModel::mimeTypes() const
{
    return {QStringLiteral("text/uri-list")};
}

// Offers the rows as file URLs in grid order, whatever order they were selected in. Null when no
// valid row is left, so callers must test for it.
QMimeData* TLibraryModel::mimeData(const QModelIndexList& indexes) const
{
    // Sorted once and made unique: a list lookup per index would take
    // seconds for a selection of 100,000 rows.
    std::vector<int> rows;
    rows.reserve(size_t(indexes.size()));
    // A selection brings an index for each column, so one row can occur many times.
    for (const QModelIndex& i : indexes)
        if (i.isValid())
            rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<QUrl> urls;
    urls.reserve(qsizetype(rows.size()));
    for (int r : rows)
        if (TLibraryNode* node = Node(r))
            urls.append(QUrl::fromLocalFile(node->FN));
    if (urls.isEmpty())
        return nullptr;
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

Qt::DropActions TLibraryModel::supportedDragActions() const
{
    // Copy only: a drop target is never offered a move, which could take the files from their
    // folder.
    return Qt::CopyAction;
}

// ---------------------------------------------------------------------------
// TLibraryTreeView

TLibraryTreeView::TLibraryTreeView(QWidget* parent)
    : QTreeView(parent)
{
    setAccessibleName(QStringLiteral("Playlist"));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    // Holds because both delegates answer with one fixed height; a delegate with heights of its
    // own would break the layout.
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    setDefaultDropAction(Qt::CopyAction);
    setSortingEnabled(false);  // the database sorts; the header only shows the glyph
    setTextElideMode(Qt::ElideRight);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* h = header();
    h->setSectionsMovable(true);
    h->setSectionsClickable(true);
    h->setSortIndicatorShown(true);
    // Section -1 shows no sort glyph until an order is set.
    h->setSortIndicator(-1, Qt::AscendingOrder);
    h->setStretchLastSection(false);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setContextMenuPolicy(Qt::CustomContextMenu);
    // A right click on the header always asks for the header menu; the view's own contextMenuEvent
    // decides for the rows.
    connect(h, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& p) { emit ContextMenuAsked(header()->mapToGlobal(p), true); });
}

void TLibraryTreeView::changeEvent(QEvent* event)
{
    // The base class goes first, so that listeners to FontChanged measure with the new font
    // applied.
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        emit FontChanged();
}

void TLibraryTreeView::keyPressEvent(QKeyEvent* event)
{
    // Enter on the number pad carries KeypadModifier and has to count as a plain key. With Shift,
    // Ctrl or Alt held, the keys go to the base class.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit PrelistenRequested();
            return;
        }
        if (event->key() == Qt::Key_Delete) {
            emit DeleteRequested();
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

void TLibraryTreeView::mousePressEvent(QMouseEvent* event)
{
    // Each new press starts fresh. Qt sends press, release, double click, release, with no second
    // press, so the flag lives until that last release.
    FDoubleClicked = false;
    QTreeView::mousePressEvent(event);
}

void TLibraryTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class finishes the selection first, as the signals below act on the focused row.
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex idx = indexAt(event->position().toPoint());
    // Alt and a click pre-listens from any column. It is tested before the index, so the spot
    // clicked need not be a row.
    if (event->modifiers() & Qt::AltModifier) {
        emit PrelistenRequested();
        return;
    }
    // The release that ends a double click must not start the same action again.
    if (FDoubleClicked || !idx.isValid())
        return;
    if (idx.column() == lcPrelisten)
        emit PrelistenRequested();
    else if (idx.column() == lcLyrics)
        emit LyricsRequested();
}

void TLibraryTreeView::mouseDoubleClickEvent(QMouseEvent* event)
{
    FDoubleClicked = true;
    QTreeView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && indexAt(event->position().toPoint()).isValid())
        emit PrelistenRequested();
}

// The flag asks for the header menu. Over a row that needs Shift; in the empty area below the rows
// it is the only menu.
void TLibraryTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    const bool noRow = !indexAt(event->pos()).isValid();
    emit ContextMenuAsked(event->globalPos(), noRow || (event->modifiers() & Qt::ShiftModifier));
}

void TLibraryTreeView::startDrag(Qt::DropActions)
{
    // Gives one index per selected row and not one per cell, which keeps the list small for
    // mimeData.
    const QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    if (rows.isEmpty())
        return;
    QMimeData* mime = model()->mimeData(rows);
    if (!mime)
        return;
    auto* drag = new QDrag(this);
    // The drag object takes ownership of the data, and Qt deletes the drag itself after the drop.
    drag->setMimeData(mime);
    drag->exec(Qt::CopyAction, Qt::CopyAction);
}

// Decides whether a cell has a hint: a text of its own for the last played and tags columns, else
// the cell's text when it does not fit. Empty means no hint.
QString TLibraryTreeView::HintText(const QModelIndex& AIndex) const
{
    auto* m = qobject_cast<TLibraryModel*>(model());
    if (!AIndex.isValid() || !m)
        return QString();
    QString hint;
    if (AIndex.column() == lcLastPlayed || AIndex.column() == lcTags)
        hint = m->data(AIndex, Qt::ToolTipRole).toString();
    if (hint.isEmpty()) {
        // Only a cut cell has a hint; a text longer than a screen can show
        // is cut in any column.
        const QString text = m->DisplayText(AIndex.row(), AIndex.column());
        // The length is tested first, so a very long text is never measured. Otherwise a text 60
        // pixels wide in a column of 50 gets a hint, and one of 40 gets none.
        if (!text.isEmpty() && (text.size() > kDisplayChars ||
                                fontMetrics().horizontalAdvance(text) >= columnWidth(AIndex.column())))
            hint = text;
    }
    return hint.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

bool TLibraryTreeView::viewportEvent(QEvent* event)
{
    if (event->type() != QEvent::ToolTip)
        return QTreeView::viewportEvent(event);
    auto* he = static_cast<QHelpEvent*>(event);
    const QModelIndex idx = indexAt(he->pos());
    const QString hint = HintText(idx);
    if (hint.isEmpty()) {
        // Takes away the hint of the cell the mouse came from; it could otherwise stay for up to
        // kHintTimeMS.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The cell's rectangle ties the hint to the cell, so it goes when the mouse leaves it.
    QToolTip::showText(he->globalPos(), hint, viewport(), visualRect(idx), kHintTimeMS);
    return true;
}

// ---------------------------------------------------------------------------
// TLyricsFrm

TLyricsFrm::TLyricsFrm(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    // The window frees itself when closed, so a pointer kept from ShowLyrics or LyricsShown
    // dangles after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Lyrics"));
    resize(624, 441);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(6, 6, 6, 6);
    mLyrics = new QPlainTextEdit(this);
    mLyrics->setObjectName(QStringLiteral("mLyrics"));
    mLyrics->setReadOnly(true);
    mLyrics->setLineWrapMode(QPlainTextEdit::NoWrap);
    mLyrics->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mLyrics->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    lay->addWidget(mLyrics);
}

// ---------------------------------------------------------------------------
// TLibraryGrid

TLibraryGrid::TLibraryGrid(QWidget* parent)
    : QWidget(parent)
{
    FLV = new TLibraryTreeView(this);
    FLV->setObjectName(QStringLiteral("FLV"));
    FModel = new TLibraryModel(this);
    // The model gets the address of a member of the grid, so later changes to FTexts show in its
    // hints without a new call.
    FModel->SetTexts(&FTexts);
    FLV->setModel(FModel);
    auto* itemDelegate = new TLibraryItemDelegate(FLV);
    // The view does not own its delegates; their parent FLV deletes them. UpdateRowHeight casts
    // both back to these exact classes, so a delegate of another type must not be set here alone.
    FLV->setItemDelegate(itemDelegate);
    auto* tagsDelegate = new TLibraryTagsDelegate(FLV);
    FTagsDelegate = tagsDelegate;
    FLV->setItemDelegateForColumn(lcTags, FTagsDelegate);

    FFilter = new TLibraryFilterPanel(this, this);
    FFilter->setObjectName(QStringLiteral("pnBottom"));

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    lay->addWidget(FLV, 1);
    lay->addWidget(FFilter);

    // Each change of focus or selection restarts the 50 ms, so a held arrow key or a large
    // selection leads to one count of the totals at the end.
    tmrSelChange.setSingleShot(true);
    tmrSelChange.setInterval(50);
    connect(&tmrSelChange, &QTimer::timeout, this, [this] {
        tmrSelChange.stop();
        UpdateSelectionTotals();
    });
    tmrFilter.setSingleShot(true);
    tmrFilter.setInterval(kFilterPauseMs);
    connect(&tmrFilter, &QTimer::timeout, this, [this] { StartFilterQuery(); });
    // Connected after setModel, which creates the selection model. One click can raise both
    // signals, and the timer makes one update of them.
    connect(FLV->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { FocusChanged(); });
    connect(FLV->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { FocusChanged(); });
    // The model swaps its selection model only with a new model; ours stays.
    connect(FLV->header(), &QHeaderView::sectionClicked, this, [this](int col) { HeaderClick(col, true); });
    connect(FLV, &TLibraryTreeView::PrelistenRequested, this, [this] {
        const int row = FocusedRow();
        // With nothing focused the request ends here, so receivers get only valid rows.
        if (row >= 0)
            emit PrelistenRequested(row);
    });
    connect(FLV, &TLibraryTreeView::DeleteRequested, this, &TLibraryGrid::DeleteRequested);
    connect(FLV, &TLibraryTreeView::LyricsRequested, this, &TLibraryGrid::ShowFocusedLyrics);
    connect(FLV, &TLibraryTreeView::ContextMenuAsked, this, &TLibraryGrid::ContextMenuAsked);
    connect(FLV, &TLibraryTreeView::FontChanged, this, &TLibraryGrid::UpdateRowHeight);

    ApplyDefaultColumns();
    UpdateRowHeight();
    UpdateStatusBar();
}

TLibraryGrid::~TLibraryGrid() = default;

// Goes by logical column, so it works whatever order the user has dragged the columns into. It
// also hides or shows each column anew.
void TLibraryGrid::ApplyDefaultColumns()
{
    QHeaderView* h = FLV->header();
    for (int c = 0; c < LibraryColumnCount; ++c) {
        h->resizeSection(c, ScaleByDPI(TLibraryModel::ColumnWidth(c)));
        h->setSectionHidden(c, c == lcMix || c == lcCueIn || c == lcCueOut);
    }
}

// Height is the scaled spacing plus 6, plus the text height: at normal scale a spacing of 2 and a
// text of 15 pixels give 23. Runs at start and on each font change.
void TLibraryGrid::UpdateRowHeight()
{
    const int spacing = BaseIni ? BaseIni->ItemSpacing : 0;
    const int h = ScaleByDPI(spacing + 6) + FLV->fontMetrics().boundingRect(QStringLiteral("Wy")).height();
    auto* items = static_cast<TLibraryItemDelegate*>(FLV->itemDelegate());
    // Skips the layout when nothing changed. Both delegates start at 0, so the first call passes.
    if (items->RowHeight == h)
        return;
    items->RowHeight = h;
    static_cast<TLibraryTagsDelegate*>(FTagsDelegate)->RowHeight = h;
    FLV->doItemsLayout();
}

// Row numbers in ascending order, each once. Ranges can cover the same row in different columns,
// hence the sort and unique.
QList<int> TLibraryGrid::SelectedRows() const
{
    QList<int> rows;
    const QItemSelection sel = FLV->selectionModel()->selection();
    for (const QItemSelectionRange& r : sel)
        for (int i = r.top(); i <= r.bottom(); ++i)
            rows.append(i);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// Returns copies of id and name, which stay usable when a reload has replaced the rows.
QList<TLibraryTrack> TLibraryGrid::SelectedTracks() const
{
    QList<TLibraryTrack> tracks;
    for (int r : SelectedRows())
        if (TLibraryNode* n = FModel->Node(r))
            tracks.append({n->TrackId, n->FN});
    return tracks;
}

// The current row, or -1. It need not be selected, so it can differ from the rows in SelectedRows.
int TLibraryGrid::FocusedRow() const
{
    const QModelIndex cur = FLV->selectionModel()->currentIndex();
    return cur.isValid() ? cur.row() : -1;
}

// AStart is a lower bound: index 3 with a start of 5 gives null, as does any index past the last
// row.
TLibraryNode* TLibraryGrid::FindNodeByIndex(int AIndex, int AStart) const
{
    if (AIndex < 0 || AIndex < AStart)
        return nullptr;
    return FModel->Node(AIndex);
}

// Makes the row the only selected one, focuses it and scrolls to it. False, with the selection
// untouched, when there is no such row.
bool TLibraryGrid::SelectRow(int AIndex)
{
    if (!FModel->Node(AIndex))
        return false;
    const QModelIndex idx = FModel->index(AIndex, 0);
    FLV->selectionModel()->setCurrentIndex(
        idx, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows | QItemSelectionModel::Current);
    FLV->scrollTo(idx);
    return true;
}

void TLibraryGrid::SelectAll()
{
    FLV->selectAll();
}

void TLibraryGrid::InvertSelection()
{
    // Without rows the last index would be -1 and the range below invalid.
    if (FModel->Count() == 0)
        return;
    const QItemSelection all(FModel->index(0, 0), FModel->index(FModel->Count() - 1, LibraryColumnCount - 1));
    // Toggling the full range turns selected rows off and the others on in one change.
    FLV->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

// Selects the row at AIndex and returns its file. An empty name means there is no such row, and
// the selection then stays. AIndex itself is not advanced here.
QString TLibraryGrid::PrelistenGetNextTrack(int& AIndex)
{
    TLibraryNode* node = FindNodeByIndex(AIndex);
    if (!node)
        return QString();
    SelectRow(AIndex);
    return node->FN;
}

// The topmost selected row, whichever was clicked first; -1 without a selection.
int TLibraryGrid::PrelistenGetInitialIndex() const
{
    const QList<int> rows = SelectedRows();
    return rows.isEmpty() ? -1 : rows.first();
}

// The delegate and the filter panel both get the tags, so that cells and filter agree.
void TLibraryGrid::LoadTagsList(const QString& ATagsFN)
{
    FTagNames = TSVTags::LoadSVTrackTags(ATagsFN);
    FTagsDelegate->SetTags(FTagNames);
    FFilter->SetTagsFN(ATagsFN);
    // New tags do not touch the model, so no change signal repaints the cells.
    FLV->viewport()->update();
}

TLyricsFrm* TLibraryGrid::ShowLyrics(const QString& AText)
{
    auto* frm = new TLyricsFrm(window());
    QString text = AText;
    // The pairs go first. Replacing single returns before them would turn "a\r\nb" into two line
    // breaks, with an empty line between.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    frm->mLyrics->setPlainText(text);
    ApplySecondaryFormStyle(frm);
    frm->show();
    emit LyricsShown(frm);
    return frm;
}

// Uses only an entry already read; a row still unread, or one without lyrics, opens nothing.
void TLibraryGrid::ShowFocusedLyrics()
{
    TLibraryNode* node = FModel->Node(FocusedRow());
    if (node && node->Entry && !node->Entry->Lyrics.isEmpty())
        ShowLyrics(node->Entry->Lyrics);
}

// Either menu may be null; ContextMenuAsked then shows nothing for that area.
void TLibraryGrid::SetMenus(QMenu* AHeaderMenu, QMenu* ARowMenu)
{
    FHeaderMenu = AHeaderMenu;
    FRowMenu = ARowMenu;
}

void TLibraryGrid::ContextMenuAsked(const QPoint& APos, bool AOnHeader)
{
    QMenu* menu = AOnHeader ? FHeaderMenu.data() : FRowMenu.data();
    if (menu)
        menu->popup(APos);
}

void TLibraryGrid::FocusChanged()
{
    // Starting a running timer begins its wait again, so the totals are counted after the last
    // change.
    tmrSelChange.start();
}
