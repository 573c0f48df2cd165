#pragma once

// INI texts read whole into memory (installer files, the last-profile file,
// window positions, language files, list files).
//
// Sections and keys keep their file order and the case they were written
// with; every lookup ignores case. Names and values are trimmed, lines that
// start with ';' and lines without '=' are kept as they are and written back
// but never found by a lookup. A section that appears twice is one section
// (the later keys are appended to the first); of two equal keys the first
// one counts.
//
// Reading accepts UTF-8 with or without a byte-order mark and UTF-16 with a
// byte-order mark; a text that is not valid UTF-8 is taken in the ANSI code
// page (Utils/nv_ansi.h). Writing is UTF-8 without a byte-order mark, one
// "\n" per line.
//
// Thread rules: one object belongs to one thread at a time; no locking.

#include "Utils/nv_types.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class EIniFileError : public Exception {
public:
    using Exception::Exception;
};

class TMemIniFile {
public:
    // A larger file is not read (LoadFailed).
    static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

    // Reads fileName. A missing file gives an empty object; a file that
    // exists but cannot be read sets LoadFailed() (nothing is raised), and so
    // does anything but a regular file in its place (a FIFO or a device is
    // refused at once, never waited on).
    explicit TMemIniFile(const QString& fileName);
    // An object without a file, filled from text (see SetText).
    TMemIniFile();
    virtual ~TMemIniFile() = default;
    TMemIniFile(const TMemIniFile&) = default;
    TMemIniFile& operator=(const TMemIniFile&) = default;

    const QString& FileName() const { return FFileName; }
    void SetFileName(const QString& fileName) { FFileName = fileName; }

    // The file existed but could not be read; ErrorText() says why.
    bool LoadFailed() const { return FLoadFailed; }
    const QString& ErrorText() const { return FErrorText; }

    // The value of key in section; def when either is missing. An existing
    // key with an empty value gives the empty text.
    virtual QString ReadString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal with "0x" or "$"; def when missing or invalid.
    int ReadInteger(const QString& section, const QString& key, int def) const;
    // An integer other than 0 is true; also the words true and false.
    bool ReadBool(const QString& section, const QString& key, bool def) const;
    // '.' as the decimal separator, whatever the locale.
    double ReadFloat(const QString& section, const QString& key, double def) const;

    // Replaces the value of an existing key in place, otherwise appends the
    // key to its section (appending the section when missing). Line breaks
    // in value become blanks, since they would split the entry.
    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    // "1" or "0".
    void WriteBool(const QString& section, const QString& key, bool value);
    void WriteFloat(const QString& section, const QString& key, double value);

    // Key names of section in file order, as written.
    QStringList ReadSection(const QString& section) const;
    // Section names in file order, as written.
    QStringList ReadSections() const;
    // "key=value" lines of section in file order.
    QStringList ReadSectionValues(const QString& section) const;
    bool SectionExists(const QString& section) const;
    bool ValueExists(const QString& section, const QString& key) const;
    void EraseSection(const QString& section);
    void DeleteKey(const QString& section, const QString& key);
    void Clear();

    // The whole content as INI text / replaces it by parsing text.
    QString Text() const;
    void SetText(const QString& text);

    // Writes the content to FileName() (creating missing parent folders)
    // through TAtomicFileWriter (platform/fs/sv_atomicfile.h): the file is
    // either the old one, byte-identical, or the whole new text. Raises
    // EIniFileError when the file cannot be written, and when the load had
    // failed, so an unreadable file is never replaced by a partial copy.
    void UpdateFile();

    // Bytes of a text file as text: BOM-marked UTF-8 or UTF-16, else UTF-8,
    // else the ANSI code page.
    static QString DecodeText(const QByteArray& bytes);

private:
    struct TEntry {
        QString Name;   // empty for a raw line
        QString Value;  // the whole line for a raw line
        bool Raw = false;
    };
    struct TSection {
        QString Name;
        QList<TEntry> Entries;
        QHash<QString, int> Index;  // folded name -> first entry
        void Reindex();
    };

    static QString Fold(const QString& s) { return s.toCaseFolded(); }
    const TSection* FindSection(const QString& section) const;
    TSection* FindSection(const QString& section);
    const TEntry* FindEntry(const QString& section, const QString& key) const;

    QString FFileName;
    QString FErrorText;
    bool FLoadFailed = false;
    QStringList FPreamble;  // raw lines before the first section
    QList<TSection> FSections;
    QHash<QString, int> FSectionIndex;  // folded name -> section
};

// Language and profile-list files: ReadString drops a leading single quote
// and then, when one is left at the end, the trailing one, so that values
// can keep blanks at their ends ('Line one ' reads as "Line one ").
class TNvMemIniFile : public TMemIniFile {
public:
    using TMemIniFile::TMemIniFile;

    QString ReadString(const QString& section, const QString& key, const QString& def) const override;
};
