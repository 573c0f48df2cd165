#pragma once

// Librova's side of the cue editor: starting Clipvane for a track, and the
// program-wide list of the files the editors were handed or left, which the
// first editor to end turns into re-reads of those rows.
//
// Main thread only, except the waiter thread of each started editor, which
// only waits for the process and posts WM_EDITORCLOSED. The waiters are no
// threads that the program's end waits for: the window that started the
// editors stops them when it closes (StopEditorWaiters).

#include "Utils/nv_types.h"

#include <QString>
#include <QStringList>

// Posted by an editor's waiter thread when the editor has ended: wParam the
// grid row id (TLibraryNode::RowId) the editor was started for.
constexpr quint32 WM_EDITORCLOSED = 0x8085;

// The cue editor in the program folder.
QString ClipvaneProgram();

// Starts the editor on FN with the argument list {FN, "--profile=" +
// AProfileFile, "--handle=" + (-AWnd)} (never a command line: the names go
// as they are) and a waiter thread that posts WM_EDITORCLOSED with ARowId
// to AWnd when it ends (nothing for ARowId 0). False when the program does
// not start; no thread then.
bool StartClipvane(const QString& FN, const QString& AProfileFile, qint64 ARowId, HWND AWnd);

// Ends the waiters of the editors still open, within a tenth of a second:
// the editors go on, and their end is posted nowhere. For the close of the
// window that started them.
void StopEditorWaiters();

// The files handed to or left by the editors since the last editor ended,
// in order, duplicates kept.
void AddChangedFile(const QString& FN);
// The list so far; the program-wide one is emptied.
QStringList TakeChangedFiles();
