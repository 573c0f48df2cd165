/*
 * Rewrites string properties across a QObject tree from a language file, and keeps the message
 * texts in memory. A translation pass groups the objects into scopes, one for the root and, on
 * request, one for each frame. It first replaces texts found in the general English table, then
 * applies the window's own section by object name, so a section entry wins over the general one.
 * The message rows in memory start empty, so a reset or load has to run before LangString returns
 * any text; DefaultLangString reads the compiled-in table and needs neither.
 */
#include "Common/com_lang.h"

#include "Common/com_settings.h"
#include "Utils/nv_inifile.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QVariant>

#include <array>

namespace {

// ---- Message table ----

// Rows without a text here are empty until a language file fills them.
constexpr std::array<const char*, kLangStringCount> kDefaultLangStrings = [] {
    // The braces set every row to a null pointer, and DefaultLangString relies on that to
    // recognise rows without a text, such as 27, 33 and 80. The table is evaluated at compile
    // time, so an index past the end stops the build.
    std::array<const char*, kLangStringCount> t{};
    t[18] = "Male";
    t[19] = "Female";
    t[20] = "Group";
    t[21] = "Last repeat: ";
    t[22] = "Playing time left:";
    t[23] = "Male Group";
    t[24] = "Female Group";
    t[25] = "Duet";
    t[26] = "(All)";
    t[28] = "You don't have permission to perform this action.";
    t[29] = "Error playing file (code %d: \"%s\"). Please check \"Prelisten\" device settings. "
            "Do you want to open Settings window now?";
    t[30] = "Not found.";
    t[31] = "Are you sure?";
    t[32] = "Warning: expiration date is in the past. The event will not be removed. Proceed?";
    t[34] = "S|M|T|W|T|F|S";
    t[35] = "Unable to initialize playback device for preview (PFL). "
            "Please click the Help button for more information. ";
    t[36] = "Please save Librova before using this feature.";
    t[37] = "Please save preset before using this feature.";
    t[38] = "File already exists. Overwrite?";
    t[39] = "Current";
    t[40] = "Peak";
    t[41] = "Sorry, events in the list cannot be dragged when one or more groups are currently minimized "
            "or if the filter is active.";
    t[42] = "Est. duration";
    t[43] = "Virtual sound cards installed: %d";
    t[44] = "Please wait...";
    t[45] = "Main sound card cannot be initialized. Please check the sound card configuration.\n"
            "Click \"Yes\" to use the default sound card, \"No\" to open the settings window, "
            "or \"Cancel\" to do nothing.";
    t[46] = "> right-click: seek \n> middle-click: switch mode";
    t[47] = "Encoder settings have been changed. Reconnection required for the changes to take effect. "
            "Reconnect now?";
    t[48] = "File type identifier can not be empty.";
    t[49] = "Ads were changed but playlists and events were not updated. Update now?";
    t[50] = "Rule condition value can not be empty.";
    t[51] = "d";
    t[52] = "h";
    t[53] = "m";
    t[55] = "The minutes string is incorrect.";
    t[56] = "Save profile";
    t[57] = "Profile name:";
    t[58] = "Screen reader mode";
    t[59] = "enabled";
    t[60] = "disabled";
    t[61] = "Please restart Sonvero.";
    t[62] = "Sonvero needs to be closed in order to install an update. Proceed?";
    t[63] = "Are you sure you want to turn off broadcasting?";
    t[64] = "Range condition is not correctly defined.";
    t[65] = "Add default file types to the list?";
    t[66] = "s";
    t[67] = "Playcount";
    t[68] = "Played";
    t[69] = "Played at";
    t[70] = "Folder:";
    t[71] = "Select...";
    t[72] = "Recording";
    t[73] = "Listeners";
    t[74] = "Volume";
    t[75] = "Total";
    t[76] = "days ago";
    t[77] = "Ends at";
    t[78] = "hours ago";
    t[79] = "minutes ago";
    return t;
}();

// The rows in use. Reset, load and clear write them without a lock, so none of these may run while
// another thread reads.
std::array<QString, kLangStringCount> GLangStrings;

// ---- Translation ----

const char kCaption[] = "Caption";

// A missing "svFrame" property gives an invalid variant, which converts to false, so ordinary
// objects need no marker.
bool IsFrame(const QObject* o)
{
    return o->inherits("TFrameEx") || o->property("svFrame").toBool();
}

// The property that propName stands for on o, or empty when o has no such
// string property.
QByteArray TranslatedProperty(const QObject* o, const QString& propName)
{
    // The type is compared exactly: a number or other value that could be converted to text does
    // not count.
    auto isString = [o](const char* name) {
        const QVariant v = o->property(name);
        return v.isValid() && v.metaType().id() == QMetaType::QString;
    };
    if (propName == QLatin1String(kCaption)) {
        // Tested before "text" because an edit field has that property too, and there it holds
        // what the user typed.
        if (o->inherits("QLineEdit"))
            return {};
        if (isString("text"))
            return "text";
        if (isString("title"))
            return "title";
        return {};
    }
    const QByteArray name = propName.toUtf8();
    return isString(name.constData()) ? name : QByteArray();
}

// The objects that belong to owner: its descendants, not entering frames;
// the frames met on the way go to frames.
void CollectOwned(const QObject* owner, QList<QObject*>& owned, QList<QObject*>* frames)
{
    // Depth first, with a parent listed before its children; the section lookup takes the first
    // name match in this order. For a root holding a panel with a button, then a frame with a
    // label, owned becomes panel, button, frame, and the label is left for the frame's own scope.
    for (QObject* child : owner->children()) {
        owned.append(child);
        if (IsFrame(child)) {
            if (frames)
                frames->append(child);
            continue;
        }
        CollectOwned(child, owned, frames);
    }
}

// One pair of surrounding single quotes removed, '' inside made one.
QString Dequote(const QString& s)
{
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    // For example 'It''s ' loses its outer pair and becomes It's with the final blank kept, while
    // two quotes alone give an empty text.
    if (s.size() >= 2 && s.startsWith(QLatin1Char('\'')) && s.endsWith(QLatin1Char('\''))) {
        QString inner = s.mid(1, s.size() - 2);
        inner.replace(QLatin1String("''"), QLatin1String("'"));
        return inner;
    }
    return s;
}

// The objects of one owner, the unit within which an object name is looked up.
struct TScope {
    QList<QObject*> Owned;
};

}  // namespace

void TranslateComponent(QObject* root, const QString& langFile, const QString& section, const QString& propName,
                        bool withFrames)
{
    if (!root)
        return;
    const TMemIniFile ini(langFile);
    if (ini.LoadFailed())
        return;

    // English text -> translation; empty translations count as absent.
    QHash<QString, QString> table;
    // Keys are folded so that the later lookup ignores case. Among keys that differ only in case,
    // the first one with a non-empty value is kept.
    for (const QString& key : ini.ReadSection(QStringLiteral("TranslationStrings"))) {
        const QString value = ini.ReadString(QStringLiteral("TranslationStrings"), key, QString());
        const QString folded = key.toCaseFolded();
        if (!value.isEmpty() && !table.contains(folded))
            table.insert(folded, value);
    }

    // The window's own objects first, then (WithFrames) each frame's, frames
    // inside frames included.
    QList<TScope> scopes(1);
    QList<QObject*> frames;
    CollectOwned(root, scopes[0].Owned, &frames);
    if (withFrames) {
        // The list grows while it is walked: CollectOwned appends the frames it finds inside
        // frames[i]. With frame A containing frame B, pass 0 adds B and pass 1 handles it. The
        // size must therefore be read again on each pass, and an index is used because appending
        // can invalidate iterators.
        for (int i = 0; i < frames.size(); ++i) {
            TScope s;
            CollectOwned(frames[i], s.Owned, &frames);
            scopes.append(s);
        }
    }

    // The root is in no scope, so its own property is not translated here; only its window title
    // can change, through "@" below.
    if (!table.isEmpty()) {
        for (const TScope& s : scopes)
            for (QObject* o : s.Owned) {
                const QByteArray prop = TranslatedProperty(o, propName);
                if (prop.isEmpty())
                    continue;
                const QString current = o->property(prop.constData()).toString();
                if (current.isEmpty())
                    continue;
                // The whole current text has to match, ampersand included: the key "&Save" finds
                // "&save" but not "Save". Since the current text is the key, an object already
                // translated is normally not found again when the same window is translated twice.
                const auto it = table.constFind(current.toCaseFolded());
                if (it != table.constEnd())
                    o->setProperty(prop.constData(), *it);
            }
    }

    if (section.isEmpty())
        return;
    for (const QString& key : ini.ReadSection(section)) {
        if (key == QLatin1String("@")) {
            const QVariant title = root->property("windowTitle");
            // The present title is the fallback, so a failed read leaves the window with its old
            // title.
            if (title.isValid())
                root->setProperty("windowTitle", Dequote(ini.ReadString(section, key, title.toString())));
            continue;
        }
        // Empty values are not filtered out here, unlike in the general table: an entry that reads
        // as empty blanks the caption.
        const QString value = Dequote(ini.ReadString(section, key, QStringLiteral("~StringLoadError")));
        // Every scope is searched for each key, so two frames that both hold an object of that
        // name both receive the text.
        for (const TScope& s : scopes) {
            for (QObject* o : s.Owned) {
                if (o->objectName().compare(key, Qt::CaseInsensitive) != 0)
                    continue;
                const QByteArray prop = TranslatedProperty(o, propName);
                if (!prop.isEmpty())
                    o->setProperty(prop.constData(), value);
                // Leaves only the search in this scope. It also ends when the named object has no
                // suitable property, so a later object of the same name is not tried instead.
                break;  // names are unique per owner: the first one is meant
            }
        }
    }
}

void TranslateForm(QObject* form, const QString& section, bool withFrames)
{
    TranslateComponent(form, GetLangFileName(QString()), section, QLatin1String(kCaption), withFrames);
}

void TranslateTagsListForm(QObject* form)
{
    TranslateComponent(form, GetLangFileName(QStringLiteral("lang.ini")), QStringLiteral("TagsList.Captions"),
                       QLatin1String(kCaption), false);
}

QString DefaultLangString(int row)
{
    // The range is tested first so that a bad row never indexes the array.
    if (row < 0 || row >= kLangStringCount || !kDefaultLangStrings[row])
        return QString();
    return QString::fromUtf8(kDefaultLangStrings[row]);
}

// A row that was cleared or not yet filled comes back empty; there is no fallback to the built-in
// text.
QString LangString(int row)
{
    if (row < 0 || row >= kLangStringCount)
        return QString();
    return GLangStrings[row];
}

void ResetLangStrings()
{
    for (int i = 0; i < kLangStringCount; ++i)
        GLangStrings[i] = DefaultLangString(i);
}

void ClearLangStrings()
{
    for (QString& s : GLangStrings)
        s.clear();
}

void LoadLangStringsFrom(const QString& langIniFile)
{
    // Has to come first: each row's present text is the fallback for a missing key, so without the
    // reset a key absent from this file would keep the text of the previously loaded language.
    ResetLangStrings();
    const TNvMemIniFile ini(langIniFile);
    for (int i = 0; i < kLangStringCount; ++i) {
        QString s = ini.ReadString(QStringLiteral("Strings"), QStringLiteral("s%1").arg(i), GLangStrings[i]);
        // An INI value sits on a single line, so a TAB marks the place of a line break. Fallback
        // texts pass through this step as well.
        s.replace(QLatin1Char('\t'), QLatin1Char('\n'));
        GLangStrings[i] = s;
    }
}

void LoadLangStrings()
{
    LoadLangStringsFrom(GetLangFileName(QStringLiteral("lang.ini")));
}

QString GetGenderName(int gender, bool english)
{
    // The rows are not consecutive, because 21 and 22 hold unrelated texts. Gender 4, for example,
    // takes kRows[3], which is row 23, "Male Group".
    static const int kRows[] = {18, 19, 20, 23, 24, 25};
    if (gender < 1 || gender > 6)
        return QString();
    const int row = kRows[gender - 1];
    return english ? DefaultLangString(row) : LangString(row);
}
