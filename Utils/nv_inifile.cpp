/*
 * Parses INI text into an ordered list of sections and entries, answers lookups on it and turns it
 * back into text. Loading runs from the raw bytes through DecodeText to SetText; saving runs from
 * Text through an atomic writer in UpdateFile. Hash indexes on both levels map case-folded names
 * to list positions, so a removal has to rebuild the index concerned. The typed readers and
 * writers go through ReadString and WriteString.
 */
#include "Utils/nv_inifile.h"

#include "Utils/nv_ansi.h"
#include "platform/fs/sv_atomicfile.h"
#include "platform/fs/sv_datafolder.h"
#include "platform/fs/sv_readall.h"
#include "platform/fs/sv_regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStringDecoder>

TMemIniFile::TMemIniFile() = default;

TMemIniFile::TMemIniFile(const QString& fileName)
    : FFileName(fileName)
{
    QFile f(fileName);
    // A missing file is no failure: FLoadFailed stays false, so UpdateFile may create it later.
    if (!f.exists())
        return;
    // Never waits on a FIFO or a device put in the file's place.
    QString why;
    if (!OpenRegularFile(f, QIODevice::ReadOnly, &why)) {
        FLoadFailed = true;
        FErrorText = QString("Cannot open file \"%1\". %2").arg(fileName, why);
        return;
    }
    bool ok = false;
    const QByteArray bytes = ReadAtMost(f, kMaxFileSize, &ok);
    if (bytes.size() > kMaxFileSize) {
        FLoadFailed = true;
        FErrorText = QString("File \"%1\" is too large.").arg(fileName);
        return;
    }
    if (!ok) {
        FLoadFailed = true;
        FErrorText = QString("Cannot read file \"%1\". %2").arg(fileName, f.errorString());
        return;
    }
    SetText(DecodeText(bytes));
}

QString TMemIniFile::DecodeText(const QByteArray& bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder dec(bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                           QStringDecoder::Flag::Stateless);
        return dec.decode(QByteArrayView(bytes).sliced(2));
    }
    // Stateless makes a sequence cut off at the end of the bytes count as an error instead of
    // being held back for a next call, so such a text goes to AnsiDecode too.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(bytes);
    if (utf8.hasError())
        return AnsiDecode(bytes);
    return s;
}

void TMemIniFile::TSection::Reindex()
{
    // The contains test lets the first of equal names win, as in SetText; a plain insert would let
    // the last one win.
    Index.clear();
    for (int i = 0; i < Entries.size(); ++i) {
        const TEntry& e = Entries[i];
        if (!e.Raw && !Index.contains(Fold(e.Name)))
            Index.insert(Fold(e.Name), i);
    }
}

void TMemIniFile::Clear()
{
    // The file name and the load-failure state stay, so after a failed load UpdateFile still
    // refuses, even once SetText has supplied new content.
    FPreamble.clear();
    FSections.clear();
    FSectionIndex.clear();
}

void TMemIniFile::SetText(const QString& text)
{
    Clear();
    // Points into FSections, whose elements may move on an append, so it is taken anew after each
    // one.
    TSection* cur = nullptr;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int li = 0; li < lines.size(); ++li) {
        // Trimming also removes the CR of a CR LF line end. Blank lines are dropped; Text puts its
        // own after each section.
        const QString line = lines[li].trimmed();
        if (line.isEmpty())
            continue;
        // Tested before the search for '=', so "[a=b]" is a section named "a=b" and not a key.
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            const QString name = line.mid(1, line.size() - 2).trimmed();
            cur = FindSection(name);
            if (!cur) {
                FSections.append(TSection{name, {}, {}});
                FSectionIndex.insert(Fold(name), FSections.size() - 1);
                cur = &FSections.last();
            }
            continue;
        }
        TEntry e;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        // eq is -1 without a '=' and 0 when the name would be empty, so "=x" is kept raw too. The
        // first '=' splits: "a = b=c" gives the name "a" and the value "b=c".
        if (line.startsWith(QLatin1Char(';')) || eq <= 0) {
            e.Raw = true;
            e.Value = line;
        } else {
            e.Name = line.left(eq).trimmed();
            e.Value = line.mid(eq + 1).trimmed();
        }
        // Before the first section even a key=value line is just text to write back; no lookup
        // searches FPreamble.
        if (!cur) {
            FPreamble.append(line);
            continue;
        }
        cur->Entries.append(e);
        if (!e.Raw && !cur->Index.contains(Fold(e.Name)))
            cur->Index.insert(Fold(e.Name), cur->Entries.size() - 1);
    }
}

QString TMemIniFile::Text() const
{
    // The layout is normalised, not copied: "a = b" comes out as "a=b", and a repeated section is
    // merged under its first heading.
    QString out;
    for (const QString& l : FPreamble)
        out += l + QLatin1Char('\n');
    for (const TSection& s : FSections) {
        out += QLatin1Char('[') + s.Name + QLatin1String("]\n");
        for (const TEntry& e : s.Entries)
            out += (e.Raw ? e.Value : e.Name + QLatin1Char('=') + e.Value) + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    return out;
}

void TMemIniFile::UpdateFile()
{
    if (FLoadFailed)
        throw EIniFileError(QString("File \"%1\" was not read and is not overwritten. %2").arg(FFileName, FErrorText));
    if (FFileName.isEmpty())
        throw EIniFileError("No file name.");
    // A data folder that went away gets no new folder in its place.
    MakeFolderPath(QFileInfo(FFileName).absolutePath());
    TAtomicFileWriter f(FFileName);
    if (!f.Open())
        throw EIniFileError(QString("Cannot create file \"%1\". %2").arg(FFileName, f.ErrorString()));
    // Commit is skipped when Write failed, so incomplete content is not put in place of the old
    // file.
    if (!f.Write(Text().toUtf8()) || !f.Commit())
        throw EIniFileError(QString("Cannot write file \"%1\". %2").arg(FFileName, f.ErrorString()));
}

const TMemIniFile::TSection* TMemIniFile::FindSection(const QString& section) const
{
    // The returned pointer leads into FSections and holds only until that list changes.
    const auto it = FSectionIndex.constFind(Fold(section.trimmed()));
    return it == FSectionIndex.constEnd() ? nullptr : &FSections[*it];
}

TMemIniFile::TSection* TMemIniFile::FindSection(const QString& section)
{
    const auto it = FSectionIndex.constFind(Fold(section.trimmed()));
    // Non-const access detaches a list still shared with a copied object, so changes made through
    // the pointer stay in this one.
    return it == FSectionIndex.constEnd() ? nullptr : &FSections[*it];
}

const TMemIniFile::TEntry* TMemIniFile::FindEntry(const QString& section, const QString& key) const
{
    const TSection* s = FindSection(section);
    if (!s)
        return nullptr;
    const auto it = s->Index.constFind(Fold(key.trimmed()));
    return it == s->Index.constEnd() ? nullptr : &s->Entries[*it];
}

QString TMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    const TEntry* e = FindEntry(section, key);
    return e ? e->Value : def;
}

int TMemIniFile::ReadInteger(const QString& section, const QString& key, int def) const
{
    // ReadString is virtual, so in a TNvMemIniFile a quoted '12' reads as 12. The empty default
    // sends a missing key and an empty value alike to def.
    const QString s = ReadString(section, key, QString()).trimmed();
    if (s.isEmpty())
        return def;
    bool ok = false;
    int v = 0;
    // The prefix is cut off before parsing: "$1F" and "0x1F" give 31, "-0x10" gives -16. Trailing
    // text as in "12px", or a number too large for int, clears ok and gives def.
    if (s.startsWith(QLatin1Char('$')))
        v = s.mid(1).toInt(&ok, 16);
    else if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        v = s.mid(2).toInt(&ok, 16);
    else if (s.startsWith(QLatin1String("-0x"), Qt::CaseInsensitive))
        v = -s.mid(3).toInt(&ok, 16);
    else
        v = s.toInt(&ok, 10);
    return ok ? v : def;
}

bool TMemIniFile::ReadBool(const QString& section, const QString& key, bool def) const
{
    const QString s = ReadString(section, key, QString()).trimmed();
    if (s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return false;
    // "2" is true and "0" false; "yes", an empty value or a missing key gives def, carried through
    // as 1 or 0.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TMemIniFile::ReadFloat(const QString& section, const QString& key, double def) const
{
    bool ok = false;
    const double v = ReadString(section, key, QString()).trimmed().toDouble(&ok);
    return ok ? v : def;
}

void TMemIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    QString v = value;
    // The pair goes first, so that a CR LF becomes one blank and not two.
    v.replace(QLatin1String("\r\n"), QLatin1String(" "));
    v.replace(QLatin1Char('\r'), QLatin1Char(' '));
    v.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // SetText would trim the value on the next load; trimming now keeps memory and file alike.
    v = v.trimmed();
    const QString name = key.trimmed();
    const QString secName = section.trimmed();
    TSection* s = FindSection(secName);
    if (!s) {
        FSections.append(TSection{secName, {}, {}});
        FSectionIndex.insert(Fold(secName), FSections.size() - 1);
        s = &FSections.last();
    }
    const auto it = s->Index.constFind(Fold(name));
    if (it != s->Index.constEnd()) {
        // Of several equal keys this changes the first, the one that lookups read.
        s->Entries[*it].Value = v;
        return;
    }
    s->Entries.append(TEntry{name, v, false});
    s->Index.insert(Fold(name), s->Entries.size() - 1);
}

void TMemIniFile::WriteInteger(const QString& section, const QString& key, int value)
{
    WriteString(section, key, QString::number(value));
}

void TMemIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void TMemIniFile::WriteFloat(const QString& section, const QString& key, double value)
{
    // The fewest digits that read back as the same double, so ReadFloat restores a finite value
    // exactly.
    WriteString(section, key, QString::number(value, 'g', QLocale::FloatingPointShortest));
}

QStringList TMemIniFile::ReadSection(const QString& section) const
{
    QStringList out;
    if (const TSection* s = FindSection(section))
        for (const TEntry& e : s->Entries)
            if (!e.Raw)
                out.append(e.Name);
    return out;
}

QStringList TMemIniFile::ReadSections() const
{
    QStringList out;
    for (const TSection& s : FSections)
        out.append(s.Name);
    return out;
}

QStringList TMemIniFile::ReadSectionValues(const QString& section) const
{
    // Values come straight from the entries, not through ReadString, so a TNvMemIniFile still
    // shows the quotes here.
    QStringList out;
    if (const TSection* s = FindSection(section))
        for (const TEntry& e : s->Entries)
            if (!e.Raw)
                out.append(e.Name + QLatin1Char('=') + e.Value);
    return out;
}

bool TMemIniFile::SectionExists(const QString& section) const
{
    return FindSection(section) != nullptr;
}

bool TMemIniFile::ValueExists(const QString& section, const QString& key) const
{
    return FindEntry(section, key) != nullptr;
}

void TMemIniFile::EraseSection(const QString& section)
{
    const auto it = FSectionIndex.constFind(Fold(section.trimmed()));
    if (it == FSectionIndex.constEnd())
        return;
    // Sections behind the erased one move down, from position 2 to 1 for example, so the whole
    // index is rebuilt.
    FSections.removeAt(*it);
    FSectionIndex.clear();
    for (int i = 0; i < FSections.size(); ++i)
        FSectionIndex.insert(Fold(FSections[i].Name), i);
}

void TMemIniFile::DeleteKey(const QString& section, const QString& key)
{
    TSection* s = FindSection(section);
    if (!s)
        return;
    const QString k = Fold(key.trimmed());
    bool removed = false;
    // Every entry of that name, so the key is really gone afterwards.
    for (int i = s->Entries.size() - 1; i >= 0; --i)
        if (!s->Entries[i].Raw && Fold(s->Entries[i].Name) == k) {
            // The loop runs from the end, so a removal moves only entries already passed. The Raw
            // test keeps an empty key from matching comment lines, whose Name is empty.
            s->Entries.removeAt(i);
            removed = true;
        }
    if (removed)
        s->Reindex();
}

QString TNvMemIniFile::ReadString(const QString& section, const QString& key, const QString& def) const
{
    // Tested first so that def comes back untouched; only a stored value loses its quotes.
    if (!ValueExists(section, key))
        return def;
    QString s = TMemIniFile::ReadString(section, key, def);
    if (s.startsWith(QLatin1Char('\''))) {
        s.remove(0, 1);
        // Looked for after the opening quote is gone, so a value of one lone quote becomes empty,
        // and one with only an opening quote loses just that.
        if (s.endsWith(QLatin1Char('\'')))
            s.chop(1);
    }
    return s;
}
