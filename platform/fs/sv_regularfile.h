#pragma once

// Readers of outside files (tracks, playlists, tag and cover files) open them
// through here, so that a FIFO, a socket, a device or a dangling link named
// like a track is refused at once instead of hanging the reader.

#include <QFile>
#include <QString>

// Opens the file f names (its file name set, not open) the way
// OpenRegularFile of sv_fdio.h does. mode: ReadOnly or ReadWrite, with
// Unbuffered where wanted; never creates or truncates. On success f reads and
// writes through that descriptor and closes it; Qt then reports an empty
// fileName() for f, so callers keep the name themselves. On failure f stays
// closed and *err (when given) says why: the system's text, or
// "Not a regular file".
bool OpenRegularFile(QFile& f, QIODevice::OpenMode mode, QString* err = nullptr);

// True when path names a regular file or a link to one. Looks without
// opening (stat), so it never blocks; a reader still opens with
// OpenRegularFile, since the name may change in between.
bool IsRegularFile(const QString& path);

// The text of a refused file that is no regular file.
QString NotRegularFileText();
