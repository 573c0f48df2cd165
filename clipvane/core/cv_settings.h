#pragma once

// Clipvane's own settings, "clipvane.ini" of the data folder: the preview
// volume, the window style, the width of the tag panel and the two choices of
// the level normalize. Everything else comes from the player's settings and
// the current profile.
//
// The file is read once at start, before any window exists, and written when
// the main window closes (every key, always), before the window waits for
// anything; nothing is written while the program runs.
//
// Thread rules: main thread only.

#include <QObject>
#include <QString>

class TClipvaneIni : public QObject {
    Q_OBJECT
    Q_PROPERTY(int CVVolume MEMBER CVVolume)
    Q_PROPERTY(QString Style MEMBER Style)
    Q_PROPERTY(int LeftSize MEMBER LeftSize)
    Q_PROPERTY(double NormalizeTarget MEMBER NormalizeTarget)
    Q_PROPERTY(bool NormalizeNoAsk MEMBER NormalizeNoAsk)

public:
    explicit TClipvaneIni(QObject* parent = nullptr);

    // dataDir + "clipvane.ini" (a trailing "/" is added when missing).
    static QString FileName(const QString& dataDir);

    // Restores an empty or unreadable file from its ".bak" copy, then loads
    // it; a file that cannot be read or parsed leaves the values read so far
    // or the defaults. A failed restore is raised when silent, shown
    // otherwise.
    void Read(bool silent, const QString& dataDir);
    // Writes every key and then the ".bak" copy. A NormalizeTarget of
    // exactly 0 is written as 5e-10: the file format leaves out a double of
    // 0, which would read back as the default. An error is shown as "Error
    // saving file (clipvane.ini): <message>." (caption "Error", error icon);
    // false then, and the old file stays.
    bool Save(const QString& dataDir);

    int CVVolume = 100;          // preview volume in percent
    QString Style;               // window style; empty: the desktop's own
    int LeftSize = 219;          // width of the tag panel in pixels
    double NormalizeTarget = -9.0; // LUFS
    bool NormalizeNoAsk = false;
};

// The one instance, created and read by the program's start, saved when the
// main window closes and freed at the program's end.
extern TClipvaneIni* ClipvaneIni;
