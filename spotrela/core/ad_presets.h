#pragma once

// The saved presets of one kind: files "<name>.<ext>" directly in one
// folder. The main window's preset menus build on this list; the export
// dialog and the headless run list the profiles with it.
//
// Thread rules: any thread.

#include <QString>
#include <QStringList>

// The full names of the regular files of APresetFolder (not its
// subfolders) whose names end with "." + APresetExt, in name order ignoring
// case (the order the other platform's file system yields them in). The
// extension is matched exactly, since a preset's file is found again from
// its name plus the extension. A missing folder gives an empty list.
QStringList GetPresetList(const QString& APresetFolder, const QString& APresetExt);
// The entries of the folder named like presets that are no regular file (a
// folder, a FIFO, a socket), which GetPresetList leaves out, in name order.
QStringList GetPresetListOthers(const QString& APresetFolder, const QString& APresetExt);

// A preset's name: the file name without folder and without its last
// extension.
QString PresetName(const QString& AFileName);
