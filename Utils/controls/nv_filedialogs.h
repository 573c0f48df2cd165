#pragma once

// The file and folder dialogs of all three programs.
//
// Every dialog is Qt's own, over a file model that only looks at what it
// lists (stat): the desktop's dialogs and Qt's default icon provider read
// the files they show to guess their types, and opening and closing any
// descriptor of the open track database drops the POSIX locks that SQLite
// holds for the whole process (another program then deletes the -wal and
// -shm files under us). The files of the open database are also left out
// of the listing and its completer.
//
// A dialog starts at the folder its caller prefers (a selected track's
// folder), else the folder last chosen in a dialog of the same key during
// this run, else the user's music folder, else the home folder: never the
// working folder, which is the program folder.
//
// Main thread only.

#include <QString>
#include <QStringList>

#include <functional>

class QFileDialog;
class QWidget;

// Where a dialog of key starts; preferred counts only when it is an
// existing folder that answers within a second (a share that stops
// answering never holds the window).
QString DialogStartFolder(const QString& key, const QString& preferred = QString());
// The folder of a chosen file or the chosen folder itself, for the next
// dialog of key.
void RememberDialogFolder(const QString& key, const QString& chosen);
// Tests: how DialogStartFolder looks whether a folder is there (default:
// stat); it runs on a thread of its own (RunWithDeadline), so it must own
// what it uses. Empty restores the default.
void SetDialogFolderProbe(std::function<bool(const QString& dir)> probe);

// Makes dlg one of ours: Qt's dialog, the stat-only model, the database
// files hidden. CreateFileDialog does it; callers that build their own
// QFileDialog call it before showing it.
void PrepareFileDialog(QFileDialog& dlg);
// A new dialog (the caller owns it) prepared as above, at
// DialogStartFolder(key, preferred), that remembers its folder on OK.
QFileDialog* CreateFileDialog(QWidget* parent, const QString& key, const QString& preferred = QString());

// A filter of the form "Name|*.a;*.b|Name2|*.c" in Qt's form
// "Name (*.a *.b);;Name2 (*.c)"; a name without its patterns is dropped.
QString QtFileFilter(const QString& AFilter);

// The usual dialogs on top of it; qtFilter is Qt's "Name (*.a *.b);;..."
// form. Empty on Cancel.
QString OpenFileNameDialog(QWidget* parent, const QString& key, const QString& qtFilter,
                           const QString& defaultExt = QString(), const QString& preferred = QString());
QStringList OpenFileNamesDialog(QWidget* parent, const QString& key, const QString& qtFilter,
                                const QString& preferred = QString());
// Asks before overwriting; a name typed without an extension takes the
// chosen filter's (defaultExt before any choice).
QString SaveFileNameDialog(QWidget* parent, const QString& key, const QString& qtFilter,
                           const QString& defaultExt = QString(), const QString& preferred = QString());
// One existing folder; empty on Cancel.
QString ExistingFolderDialog(QWidget* parent, const QString& key, const QString& preferred = QString());
