#pragma once

// The recycle bin: the freedesktop trash.
//
// A file or folder on the same file system as the data home
// ($XDG_DATA_HOME, ~/.local/share) goes to $XDG_DATA_HOME/Trash (files/ plus
// an info/*.trashinfo record, so the desktop can restore it); anything else is
// left to QFile::moveToTrash, which picks the volume's own trash.
// Blocks on the file system; safe on any thread.

#include <QString>

// 0 on success, else an errno value (ENOENT for a missing file).
int MoveToTrash(const QString& path);
