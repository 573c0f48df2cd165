#pragma once

// A small zip writer for the remote export: entries deflated from memory or
// stored from a stream (copied through a 1 MiB buffer), every name in UTF-8
// with the general-purpose flag bit 11 set, local headers patched with the
// CRC and sizes after the data, then the central directory. No Zip64: an
// entry or an archive beyond 4 GiB, or more than 65535 entries, is refused.
//
// Thread rules: one writer belongs to one thread.

#include <QByteArray>
#include <QList>
#include <QString>

class QFile;
class QIODevice;

class TZipWriter {
public:
    static constexpr qint64 CopyBufferSize = 1048576;

    // AFile: open for reading and writing, empty, seekable; not owned.
    explicit TZipWriter(QFile* AFile);

    // Raise Exception on a write failure or a size beyond the limits.
    void AddDeflated(const QString& AName, const QByteArray& AData);
    void AddStored(const QString& AName, QIODevice* ASource);
    // Writes the central directory; the writer is done afterwards.
    void Finish();

    int Count() const { return int(FEntries.size()); }

private:
    struct TEntry {
        QByteArray Name;
        quint16 Method = 0;
        quint32 Crc = 0;
        quint32 CompressedSize = 0;
        quint32 Size = 0;
        quint32 Offset = 0;
    };

    void Write(const QByteArray& AData);
    void WriteLocalHeader(const TEntry& E);
    void CheckOffset(qint64 APos) const;

    QFile* FFile;
    QList<TEntry> FEntries;
    quint16 FTime = 0;
    quint16 FDate = 0;
    bool FFinished = false;
};
