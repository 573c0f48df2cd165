/*
 * Scales layout sizes by a dialog's own ratio on top of DPI.
 */
#include "Utils/controls/nv_formex.h"

#include "Utils/nv_dpi.h"

TFormEx::TFormEx(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
}

int TFormEx::DPISize(int v) const
{
    return ScaleByDPIFactor(v, FScaleFactor);
}
