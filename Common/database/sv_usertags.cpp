/*
 * Keeps the user's list of coloured tags in an ini file, one section per tag, and works on the
 * tab-separated strings that hold a track's tags. Loading turns sections into tag records, from
 * which the colour lookup and the name list are built; saving writes the list back as a whole.
 * Separate helpers split, join, match and sort tag strings. The tag windows' position file and
 * their set-up callback are process-wide values, which the settings code fills through the hooks
 * installed at the end, so those hooks must be installed before the settings code calls them.
 */
#include "Common/database/sv_usertags.h"

#include "Common/com_settings.h"
#include "Utils/nv_inifile.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_types.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_datafolder.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

// A function-local static is created on first use, so it is ready even when called during static
// initialisation. The setter assigns through the returned reference.
QString& PosFile()
{
    static QString file;
    return file;
}

TInitTagFormCallback& FormCallback()
{
    static TInitTagFormCallback callback;
    return callback;
}

// Decimal (also the negative system colours and their unsigned spelling) or
// hexadecimal with "$" or "0x".
bool ParseColor(const QString& text, TColor& color)
{
    const QString s = text.trimmed();
    bool ok = false;
    quint32 u = 0;
    if (s.startsWith(QLatin1Char('$'))) {
        u = s.mid(1).toUInt(&ok, 16);
    } else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        u = s.mid(2).toUInt(&ok, 16);
    } else {
        const qlonglong v = s.toLongLong(&ok, 10);
        // Both spellings of a system colour fit this range and end as the same 32 bits: -16777211
        // and 4278190085 both give 0xFF000005.
        if (!ok || v < qlonglong(INT32_MIN) || v > qlonglong(UINT32_MAX))
            return false;
        u = quint32(v);
    }
    if (!ok)
        return false;
    // Reached only after a successful parse, so on failure the caller's colour is left as it was.
    color = TColor(u);
    return true;
}

// A tag string is blank when nothing but spaces and control characters.
bool IsBlank(const QString& s)
{
    for (const QChar c : s) {
        if (c.unicode() > 0x20)
            return false;
    }
    return true;
}

// Makes a name fit on one ini header line: brackets go and line breaks become spaces, so "[Live]"
// followed by a line break and "2001" is stored as "Live 2001". The result may be empty.
QString SectionName(const QString& name)
{
    QString s = name;
    s.remove(QLatin1Char('['));
    s.remove(QLatin1Char(']'));
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s.trimmed();
}

} // namespace

void TTagColors::Insert(const QString& name, TColor color)
{
    const QString k = Key(name);
    // The first colour stored under a key wins; later tags with the same key don't replace it.
    if (!FColors.contains(k))
        FColors.insert(k, color);
}

// A piece that starts with a quote runs to its closing quote and may contain tabs; other pieces
// run to the next tab, with quotes inside them kept literally. An empty string gives no pieces,
// and a missing closing quote takes the rest of the string.
QStringList SplitTagsString(const QString& s)
{
    QStringList r;
    const qsizetype n = s.size();
    qsizetype i = 0;
    while (i < n) {
        QString piece;
        if (s[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (s[i] == QLatin1Char('"')) {
                    // A doubled quote inside a quoted piece stands for one quote character: "a""b"
                    // in quotes reads as a"b.
                    if (i + 1 < n && s[i + 1] == QLatin1Char('"')) {
                        piece += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                piece += s[i++];
            }
        } else {
            const qsizetype start = i;
            while (i < n && s[i] != QLatin1Char('\t'))
                ++i;
            piece = s.mid(start, i - start);
        }
        r << piece;
        if (i < n && s[i] == QLatin1Char('\t')) {
            // A tab at the very end is followed by an empty tag that the loop would not reach, so
            // "a" plus a tab gives "a" and an empty tag.
            if (i + 1 == n)
                r << QString();
            ++i;
        }
    }
    return r;
}

QString JoinTagsString(const QStringList& tags)
{
    // A single empty tag needs explicit quotes, because a plain empty string would split back into
    // no tags.
    if (tags.size() == 1 && tags.first().isEmpty())
        return QStringLiteral("\"\"");
    QStringList parts;
    parts.reserve(tags.size());
    for (const QString& t : tags) {
        if (t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\t')) || t.contains(QChar(0))) {
            QString q = t;
            q.replace(QLatin1String("\""), QLatin1String("\"\""));
            parts << QLatin1Char('"') + q + QLatin1Char('"');
        } else {
            parts << t;
        }
    }
    return parts.join(QLatin1Char('\t'));
}

// A missing file counts as an empty list with readOk true; readOk is false only when an existing
// file failed to load, which lets a caller tell an empty list from an unreadable one.
TSVTrackTags TSVTags::LoadSVTrackTags(const QString& fileName, bool* readOk)
{
    if (readOk)
        *readOk = true;
    TSVTrackTags result;
    if (fileName.isEmpty() || !QFileInfo::exists(fileName))
        return result;
    const TMemIniFile ini(fileName);
    if (ini.LoadFailed()) {
        if (readOk)
            *readOk = false;
        MyMessageBox(QStringLiteral("Unable to load list of tags: ") + ini.ErrorText(), QStringLiteral("Error"),
                     MB_ICONERROR);
        return result;
    }
    for (const QString& section : ini.ReadSections()) {
        TSVTrackTag tag;
        tag.Name = section;
        // A tag whose colour can't be parsed stays in the list, in white.
        if (!ParseColor(ini.ReadString(section, QStringLiteral("Color"), QString()), tag.Color))
            tag.Color = clWhite;
        result << tag;
    }
    return result;
}

// Throws when no file is set or the write fails. Tags whose cleaned name is empty are left out.
void TSVTags::SaveSVTrackTags(const QString& fileName, const TSVTrackTags& tags)
{
    if (fileName.isEmpty())
        throw Exception(QStringLiteral("Tag list source not set"));
    QString text;
    for (const TSVTrackTag& t : tags) {
        const QString name = SectionName(t.Name);
        if (name.isEmpty())
            continue;
        text += QLatin1Char('[') + name + QStringLiteral("]\nColor=") + QString::number(t.Color) +
                QStringLiteral("\n\n");
    }
    MakeFolderPath(QFileInfo(fileName).absolutePath());
    // Complete or not at all: a full disk keeps the old list.
    TAtomicFileWriter f(fileName);
    // Commit runs only after the whole text was written, since a failed Write ends the condition
    // first.
    if (!f.Write(QByteArray("\xEF\xBB\xBF") + text.toUtf8()) || !f.Commit())
        throw Exception(f.ErrorString());
}

TTagColors TSVTags::TagColors(const TSVTrackTags& tags)
{
    TTagColors colors;
    for (const TSVTrackTag& t : tags)
        colors.Insert(t.Name, t.Color);
    return colors;
}

TTagColors TSVTags::GetTagColors(const QString& fileName)
{
    return TagColors(LoadSVTrackTags(fileName));
}

QStringList TSVTags::TagNames(const TSVTrackTags& tags)
{
    QStringList names;
    names.reserve(tags.size());
    for (const TSVTrackTag& t : tags)
        names << t.Name;
    return names;
}

TColor TSVTags::GetTrackTagFontColor(TColor backColor)
{
    // Picks readable text for a tag's background: luminance 149 gives white, 150 gives black.
    return ColorLuminance(backColor) < 150 ? clWhite : clBlack;
}

// Tags are compared whole and case-sensitively, so "Rock" doesn't match "Hard Rock" or "rock". An
// empty search matches every track.
bool TSVTags::ContainsAllTags(const QStringList& search, const QString& track)
{
    if (search.isEmpty())
        return true;
    const QStringList pieces = track.split(QLatin1Char('\t'));
    for (const QString& s : search) {
        if (!pieces.contains(s))
            return false;
    }
    return true;
}

bool TSVTags::ContainsAnyTags(const QStringList& search, const QString& track)
{
    if (search.isEmpty())
        return true;
    const QStringList pieces = track.split(QLatin1Char('\t'));
    for (const QString& s : search) {
        if (pieces.contains(s))
            return true;
    }
    return false;
}

bool TSVTags::ContainsNoneOfTags(const QStringList& search, const QString& track)
{
    // Splitting an empty string still yields one empty piece, which an empty search tag would
    // match; the blank test makes an untagged track pass regardless.
    if (search.isEmpty() || IsBlank(track))
        return true;
    const QStringList pieces = track.split(QLatin1Char('\t'));
    for (const QString& s : search) {
        if (pieces.contains(s))
            return false;
    }
    return true;
}

// Rebuilds tags in the order and spelling of tagsList, ignoring case and dropping names the list
// lacks: "rock", "Jazz" against "Jazz", "Pop", "Rock" becomes "Jazz", "Rock". The two arguments
// must be different lists, because tags is cleared before tagsList is read.
void TSVTags::SortTagsStringList(QStringList& tags, const QStringList& tagsList)
{
    QSet<QString> wanted;
    for (const QString& t : tags)
        wanted.insert(t.toCaseFolded());
    tags.clear();
    for (const QString& name : tagsList) {
        if (wanted.contains(name.toCaseFolded()))
            tags << name;
    }
}

QString TSVTags::TagsFormPosFile()
{
    return PosFile();
}

void TSVTags::SetTagsFormPosFile(const QString& fileName)
{
    PosFile() = fileName;
}

bool TSVTags::ReadFormSize(const QString& section, int& width, int& height)
{
    if (PosFile().isEmpty())
        return false;
    const TMemIniFile ini(PosFile());
    // The caller's sizes serve as defaults, so a missing value leaves them unchanged and the
    // result is still true.
    width = ini.ReadInteger(section, QStringLiteral("W"), width);
    height = ini.ReadInteger(section, QStringLiteral("H"), height);
    return true;
}

bool TSVTags::WriteFormSize(const QString& section, int width, int height)
{
    if (PosFile().isEmpty())
        return false;
    TMemIniFile ini(PosFile());
    ini.WriteInteger(section, QStringLiteral("W"), width);
    ini.WriteInteger(section, QStringLiteral("H"), height);
    try {
        // The values reach the disk only here; a failure is reported as false instead of an
        // exception.
        ini.UpdateFile();
    } catch (const EIniFileError&) {
        return false;
    }
    return true;
}

void TSVTags::SetInitFormCallback(const TInitTagFormCallback& callback)
{
    FormCallback() = callback;
}

void TSVTags::CallInitFormCallback(QObject* form)
{
    if (FormCallback())
        FormCallback()(form);
}

void TSVTags::InstallTagSettingsHooks()
{
    SettingsStartHooks.SetTagFormsPosFile = [](const QString& posFile) { SetTagsFormPosFile(posFile); };
    SettingsStartHooks.SetTagFormInitCallback = [](const std::function<void(QObject*)>& initForm) {
        SetInitFormCallback(initForm);
    };
}
