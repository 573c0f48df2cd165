#pragma once

// Saves and restores a window's position, size and maximized state in an INI
// file ("windowpos.ini" of the data folder), section Key:
//   X, Y  left and top of the window's client area (StoredWindowRect of
//         nv_formutils.h: a frame's corner would not come back the same)
//   W, H  size of the client area; both 0 when saved maximized
//   S     1 when maximized, else 0
// Saving is allowed only after the first RestorePos, so a window that never
// restored (it failed early, say) does not overwrite the saved position with
// its designed one. The file is shared with the tag forms' sizes; both go
// through TMemIniFile.
//
// Main thread only.

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

class TNvPosSave : public QObject {
    Q_OBJECT
public:
    // form is the window saved and the owner; null or a widget that is not a
    // window raises Exception.
    explicit TNvPosSave(QWidget* form);

    const QString& IniFileName() const { return FIniFile; }
    void SetIniFileName(const QString& fileName) { FIniFile = fileName; }
    const QString& Key() const { return FKey; }
    void SetKey(const QString& key) { FKey = key; }
    bool CanWrite() const { return CanWriteFlag; }

    // Missing values keep the form's current ones (S: not maximized); a
    // missing or empty size keeps the current size. Allows later saving.
    void RestorePos();
    // Nothing before RestorePos or without a file name. A file that cannot
    // be written is ignored.
    void SavePos();

private:
    QPointer<QWidget> F;
    QString FIniFile;
    QString FKey;
    bool CanWriteFlag = false;
};
