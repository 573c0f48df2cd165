#pragma once

// A small zip writer for the remote export: entries deflated from memory or
// stored from a stream (copied through a 1 MiB buffer), every name in UTF-8
// with the general-purpose flag bit 11 set, local headers patched with the
// CRC and sizes after the data, then the central directory.
//
// Zip64 only where an archive needs it, so that an archive within the
// classic limits has the bytes it always had:
//   - an entry of 4 GiB or more (its size known from the source before the
//     data is copied) gets the zip64 sizes in its local header and in its
//     central directory record (version 4.5 needed);
//   - an entry that starts 4 GiB or more into the archive gets its offset in
//     a zip64 field of its central directory record;
//   - 65,535 entries or more, or a central directory of 4 GiB or more, or one
//     that starts 4 GiB or more into the archive, add the zip64 end of
//     central directory record and its locator; the classic end record then
//     holds 0xFFFF / 0xFFFFFFFF in the fields that overflow.
// A header field holds the 0xFFFFFFFF marker exactly when a zip64 field
// carries its value.
//
// Thread rules: one writer belongs to one thread.

#include <QByteArray>
#include <QList>
#include <QString>

class QDateTime;
class QFile;
class QIODevice;

class TZipWriter {
public:
    static constexpr qint64 CopyBufferSize = 1048576;
    static constexpr qint64 Max32 = 0xFFFFFFFF;
    static constexpr qint64 Max16 = 0xFFFF;

    // AFile: open for reading and writing, empty, seekable; not owned.
    // Entries carry the local time of the writer's creation.
    explicit TZipWriter(QFile* AFile);

    // The time the entries carry (tests: archives of fixed bytes).
    void SetTime(const QDateTime& ATime);
    // Tests: a size, offset or count from which on the zip64 records are
    // written (instead of 0xFFFFFFFF and 0xFFFF), so that a small archive
    // takes the paths of a big one.
    void SetZip64Thresholds(qint64 ASizeOrOffset, qint64 ACount);

    // Raise Exception on a write failure. Entries from memory must stay
    // below 4 GiB (they are playlists and events files).
    void AddDeflated(const QString& AName, const QByteArray& AData);
    // A source whose size is unknown (sequential) must stay below 4 GiB; a
    // file that grows past 4 GiB while it is copied is refused.
    void AddStored(const QString& AName, QIODevice* ASource);
    // Writes the central directory; the writer is done afterwards.
    void Finish();

    int Count() const { return int(FEntries.size()); }

private:
    struct TEntry {
        QByteArray Name;
        quint16 Method = 0;
        quint32 Crc = 0;
        quint64 CompressedSize = 0;
        quint64 Size = 0;
        quint64 Offset = 0;
        bool Zip64Sizes = false; // the sizes travel in zip64 fields
    };

    void Write(const QByteArray& AData);
    void WriteLocalHeader(const TEntry& E);
    bool Over32(quint64 AValue) const { return AValue >= quint64(FSizeThreshold); }

    QFile* FFile;
    QList<TEntry> FEntries;
    QByteArray FBuffer; // the copy buffer, made by the first stored entry
    quint16 FTime = 0;
    quint16 FDate = 0;
    qint64 FSizeThreshold = Max32;
    qint64 FCountThreshold = Max16;
    bool FFinished = false;
};
