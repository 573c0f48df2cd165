#include "Common/com_dspitems.h"

TDSPItemC::TDSPItemC(QObject* parent)
    : TCollectionItem(parent)
{
}

// The window goes before the effect: a parameter window may still point at
// the running effect.
TDSPItemC::~TDSPItemC()
{
    Frm.reset();
    IntDsp.reset();
}

void TDSPItemC::AssignTo(TDSPItemC* dest) const
{
    if (!dest || dest == this)
        return;
    dest->T = T;
    dest->DispName = DispName;
    dest->PluginPath = PluginPath;
    dest->PluginType = PluginType;
    dest->IntDSPKind = IntDSPKind;
    dest->H = H;
}

void TDSPItemsC::SetItem(int index, const TDSPItemC* value)
{
    if (value)
        value->AssignTo(GetItem(index));
}
