#include "Utils/controls/nv_possave.h"

#include "Utils/nv_inifile.h"

#include <QWidget>

TNvPosSave::TNvPosSave(QWidget* form)
    : QObject(form)
    , F(form)
{
    if (!form || !form->isWindow())
        throw Exception(QStringLiteral("TNvPosSave: the owner must be a form"));
}

void TNvPosSave::RestorePos()
{
    if (!F)
        return;
    TMemIniFile ini(FIniFile);
    const int x = ini.ReadInteger(FKey, QStringLiteral("X"), F->x());
    const int y = ini.ReadInteger(FKey, QStringLiteral("Y"), F->y());
    const int w = ini.ReadInteger(FKey, QStringLiteral("W"), F->width());
    const int h = ini.ReadInteger(FKey, QStringLiteral("H"), F->height());
    const int s = ini.ReadInteger(FKey, QStringLiteral("S"), 0);
    F->move(x, y);
    if (s == 1) {
        F->setWindowState(F->windowState() | Qt::WindowMaximized);
    } else {
        F->setWindowState(F->windowState() & ~Qt::WindowMaximized);
        F->move(x, y);
        // A maximized save holds 0 × 0; such a size is never applied.
        if (w > 0 && h > 0)
            F->resize(w, h);
    }
    CanWriteFlag = true;
}

void TNvPosSave::SavePos()
{
    if (!F || !CanWriteFlag || FIniFile.isEmpty())
        return;
    const bool maximized = F->windowState() & Qt::WindowMaximized;
    TMemIniFile ini(FIniFile);
    ini.WriteInteger(FKey, QStringLiteral("X"), F->x());
    ini.WriteInteger(FKey, QStringLiteral("Y"), F->y());
    ini.WriteInteger(FKey, QStringLiteral("W"), maximized ? 0 : F->width());
    ini.WriteInteger(FKey, QStringLiteral("H"), maximized ? 0 : F->height());
    ini.WriteInteger(FKey, QStringLiteral("S"), maximized ? 1 : 0);
    try {
        ini.UpdateFile();
    } catch (const EIniFileError&) {
        // A read-only or unreadable position file only loses the position.
    }
}
