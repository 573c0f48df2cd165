/*
 * Keeps a window's placement in one section of an INI file. The file name and key are to be set
 * before RestorePos, which applies the stored values and then unlocks SavePos. Both go through
 * StoredWindowRect, so the numbers written are of the same kind as those read back.
 */
#include "Utils/controls/nv_possave.h"

#include "Utils/controls/nv_formutils.h"
#include "Utils/nv_inifile.h"

#include <QWidget>

TNvPosSave::TNvPosSave(QWidget* form)
    : QObject(form)
    , F(form)
{
    // F is a QPointer and turns null when the window is destroyed, hence the checks in both
    // methods below.
    if (!form || !form->isWindow())
        throw Exception(QStringLiteral("TNvPosSave: the owner must be a form"));
}

void TNvPosSave::RestorePos()
{
    if (!F)
        return;
    TMemIniFile ini(FIniFile);
    const QRect now = StoredWindowRect(F);
    const int x = ini.ReadInteger(FKey, QStringLiteral("X"), now.x());
    const int y = ini.ReadInteger(FKey, QStringLiteral("Y"), now.y());
    int w = ini.ReadInteger(FKey, QStringLiteral("W"), now.width());
    int h = ini.ReadInteger(FKey, QStringLiteral("H"), now.height());
    const int s = ini.ReadInteger(FKey, QStringLiteral("S"), 0);
    // A maximized save holds 0 × 0; such a size is never applied.
    if (w <= 0 || h <= 0) {
        w = now.width();
        h = now.height();
    }
    // The stored size is 0 × 0 here, so only the position is applied, before maximizing.
    if (s == 1) {
        RestoreWindowRect(F, QRect(QPoint(x, y), now.size()));
        F->setWindowState(F->windowState() | Qt::WindowMaximized);
    } else {
        // Clears just the maximized bit, ahead of the rectangle, so that the size goes to a normal
        // window.
        F->setWindowState(F->windowState() & ~Qt::WindowMaximized);
        RestoreWindowRect(F, QRect(x, y, w, h));
    }
    // Set last: an exception above leaves saving locked.
    CanWriteFlag = true;
}

void TNvPosSave::SavePos()
{
    if (!F || !CanWriteFlag || FIniFile.isEmpty())
        return;
    const bool maximized = F->windowState() & Qt::WindowMaximized;
    const QRect r = StoredWindowRect(F);
    TMemIniFile ini(FIniFile);
    ini.WriteInteger(FKey, QStringLiteral("X"), r.x());
    ini.WriteInteger(FKey, QStringLiteral("Y"), r.y());
    ini.WriteInteger(FKey, QStringLiteral("W"), maximized ? 0 : r.width());
    ini.WriteInteger(FKey, QStringLiteral("H"), maximized ? 0 : r.height());
    ini.WriteInteger(FKey, QStringLiteral("S"), maximized ? 1 : 0);
    try {
        ini.UpdateFile();
    } catch (const EIniFileError&) {
        // A read-only or unreadable position file only loses the position.
    }
}
