#pragma once

// The data folder a program started with. Its path may come to name another
// folder while the program runs: its drive or share goes away (a lazy
// unmount leaves the mount point, with whatever lies beneath it), or it is
// replaced. A save there would make a new data folder where no one looks
// once the share is back, so every writer of ours refuses targets below a
// noted folder whose path no longer names the same folder (device and
// inode), and makes no folders there.
//
// Thread rules: any thread; the noted folder has its own lock.

#include <QString>

// The error the writers give for such a target (beside the errno values and
// the codes of sv_filemove.h, sv_livedatabase.h and sv_atomicfile.h).
constexpr int kDataFolderChangedError = 0x10004;

// Notes folder (an existing folder) as the data folder; empty forgets it.
void NoteDataFolder(const QString& folder);
// 0 for a path that is not below the noted folder, or while that folder's
// path still names it (one stat); kDataFolderChangedError otherwise.
int CheckDataFolder(const QString& path);
// "The data folder ... is no longer the one the program started with ...".
QString DataFolderChangedErrorText();
// QDir::mkpath for folder, unless CheckDataFolder refuses it.
bool MakeFolderPath(const QString& folder);
