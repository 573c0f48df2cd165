#pragma once

// APE version 2 tags at the end of a file: the tag of APE-family audio files,
// the container of the additional track information (inside the audio file or
// in its stream), and the format of the sidecar files.
//
// Layout written: header (32 bytes, "APETAGEX"), the items in list order, the
// footer (32 bytes), then the file's ID3v1 tag when it has one. Rewriting or
// removing a tag changes only the bytes after the audio (the old tag and the
// ID3v1 tag); the audio part is never rewritten.
//
// A name ending with the stream suffix (":sonveroinfo", exact case) is the
// stream of the file before it, kept in the extended attribute
// "user.sonveroinfo" (platform/fs/sv_xattr.h). Stream names and names with
// the sidecar extension (".svdata", any case) are special: they may be
// missing (an empty tag is read) and are created by the first write. Other
// files must exist.
//
// Thread rules: a TAPETag object belongs to one thread at a time. Callers
// serialise writes to the same file (the track-information store holds its
// lock around each read or write). The two unit names are set once at start.

#include <QByteArray>
#include <QList>
#include <QString>

// Set by the track-information store at start.
extern QString APEStreamSuffix;      // ":sonveroinfo"
extern QString APESidecarExtension;  // ".svdata"

// One item; the value is the item's raw bytes (UTF-8 for text items).
struct TField {
    QByteArray Name;  // UTF-8
    QByteArray Value;
    // The item flags as read (bits 1-2: 0 text, 1 binary, 2 link), written
    // back unchanged so that a rewritten picture stays a binary item; new
    // items are text items (0).
    quint32 Flags = 0;
};

class TAPETag {
public:
    // Readers stop the item list at an item beyond these.
    static constexpr int kMaxItems = 500;                   // a footer claiming this many or more: no tag
    static constexpr qint64 kMaxValueSize = 20 * 1024 * 1024;
    static constexpr int kMaxKeySize = 512;
    // The writer refuses tags beyond this.
    static constexpr qint64 kMaxTagSize = 256 * 1024 * 1024;

    TAPETag() = default;

    // Clears the items and Exists, then reads the tag of FN. False (LastError
    // set) only when the file cannot be opened or read; a file without a
    // tag, a missing special file, or a broken tag (footer that does not fit
    // the file, 500 or more items) reads as true with no tag. A damaged item
    // list ends early at the bad item with the earlier items kept.
    bool ReadFromFile(const QString& FN);
    // Writes the current items as the tag of FN, replacing any tag there and
    // keeping an ID3v1 tag at the end. False with LastError set on failure;
    // the file then keeps its old tag.
    bool WriteToFile(const QString& FN);
    // Removes the tag of sFile, keeping an ID3v1 tag that follows it. True
    // also when there was none; false (LastError set) on a read or write
    // error. The items in memory stay.
    bool RemoveTagFromFile(const QString& sFile);

    // Value of the first item whose name matches ignoring case; empty when
    // none.
    QByteArray SeekField(const QString& Field) const;
    // SeekField as a number with '.' as separator; 0 when missing or invalid.
    double SeekFieldD(const QString& Field) const;

    // Empty Name: nothing. Empty Value: DeleteField. An item of that name
    // (any case) takes Name as given and Value in its place, keeping its
    // flags; otherwise the item is appended.
    void EditField(const QString& Name, const QByteArray& Value);
    void EditField(const QString& Name, const QString& Value) { EditField(Name, Value.toUtf8()); }
    void EditField(const QString& Name, const char* Value) { EditField(Name, QByteArray(Value)); }
    // Decimal text.
    void EditField(const QString& Name, int Value);
    // Shortest text that reads back as the same number, '.' as separator.
    void EditField(const QString& Name, double Value);
    // Removes the first item whose name matches ignoring case.
    void DeleteField(const QString& Name);

    const QList<TField>& Fields() const { return FFields; }
    bool Exists() const { return FExists; }
    const QString& LastError() const { return FLastError; }

private:
    qsizetype IndexOf(const QString& Name) const;

    QList<TField> FFields;
    bool FExists = false;
    QString FLastError;
};
