#pragma once

// The folder search behind "Add folder..." and dropped folders: every regular
// file (or link to one) of a folder tree whose extension is a supported one,
// folder by folder in name order (a folder's files and subfolders mixed by
// name), without following links to folders. The progress window runs it on its search thread; the
// adding code and its benchmark call it directly, so every caller takes the
// same road.
//
// Names on disk that are not valid UTF-8 cannot be kept in a QString
// round-trip safe; such files (of a supported extension) and folders are
// listed all the same, under their decoded name, so that adding counts them
// as not added and says why (FileNameLostInDecoding).
//
// Blocks on the file system; any thread.

#include <QString>
#include <QStringList>

#include <functional>

struct TFolderSearchHooks {
    // Asked before each folder and entry; true stops the search.
    std::function<bool()> Stopped;
    // Called with each folder before it is listed.
    std::function<void(const QString& folder)> OnFolder;
};

// Appends the files below AFolder (trailing '/' removed) to AFiles.
void SearchSupportedFiles(const QString& AFolder, QStringList& AFiles, const TFolderSearchHooks& AHooks = {});

// True when APath came from a name on disk that was not valid UTF-8: it holds
// the replacement character and nothing exists under its encoded form.
bool FileNameLostInDecoding(const QString& APath);
