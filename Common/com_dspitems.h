#pragma once

// The stored form of one effect of a DSP chain (TDSPItemC) and of the ordered
// list of effects (TDSPItemsC). Only the keys and the run-time slots live here;
// the chain that runs the items sits above this unit.
//
// Thread rules: items are filled on the main thread when the settings are
// read; the DSP chain then owns the run-time fields (Frm, H, IntDsp).

#include "Common/com_streamtypes.h"

#include <QStringList>

#include <memory>

class TFrmVSTParam;
class TIntegratedDSP;

// In a Qt namespace so the settings file stores them by identifier; the
// identifiers are global as elsewhere.
namespace SvDspEnums {
Q_NAMESPACE
enum TDSPType { dspPlugin, dspIntegrated };
Q_ENUM_NS(TDSPType)
enum TPluginType { ptDSP, ptGEN, ptVST };
Q_ENUM_NS(TPluginType)
enum TPluginState { psOff, psActive };
Q_ENUM_NS(TPluginState)
enum TIntDSPKind { dspEqualizer, dspCompressor, dspGain };
Q_ENUM_NS(TIntDSPKind)
} // namespace SvDspEnums

using SvDspEnums::TDSPType;
using SvDspEnums::TPluginType;
using SvDspEnums::TPluginState;
using SvDspEnums::TIntDSPKind;
using enum SvDspEnums::TDSPType;
using enum SvDspEnums::TPluginType;
using enum SvDspEnums::TPluginState;
using enum SvDspEnums::TIntDSPKind;

class TDSPItemC : public TCollectionItem {
    Q_OBJECT
    Q_PROPERTY(SvDspEnums::TDSPType T MEMBER T)
    // One parameter value per line; numbers use "." as decimal separator.
    Q_PROPERTY(QStringList Params MEMBER Params)
    Q_PROPERTY(QString DispName MEMBER DispName)
    Q_PROPERTY(QString PluginPath MEMBER PluginPath)
    Q_PROPERTY(SvDspEnums::TPluginType PluginType MEMBER PluginType)
    Q_PROPERTY(SvDspEnums::TPluginState State MEMBER State)
    Q_PROPERTY(SvDspEnums::TIntDSPKind IntDSPKind MEMBER IntDSPKind)
    Q_PROPERTY(QString PresetName MEMBER PresetName)

public:
    explicit TDSPItemC(QObject* parent = nullptr);
    ~TDSPItemC() override;

    // Copies T, DispName, PluginPath, PluginType, IntDSPKind and H; the
    // target keeps its Params, State, PresetName and run-time objects.
    void AssignTo(TDSPItemC* dest) const;

    TDSPType T = dspPlugin;
    QStringList Params;
    QString DispName;
    QString PluginPath;
    TPluginType PluginType = ptDSP;
    TPluginState State = psOff;
    TIntDSPKind IntDSPKind = dspEqualizer;
    QString PresetName;

    // Run-time fields of the DSP chain, never stored. The item is the only
    // owner of the window and the effect: the chain hands them over as
    // shared_ptr made where the class is complete (so it also decides how
    // they are destroyed) and keeps no other strong reference.
    std::shared_ptr<TFrmVSTParam> Frm;
    quint32 H = 0; // running VST handle, 0 none
    std::shared_ptr<TIntegratedDSP> IntDsp;
};

// The effects of one chain, in the order the chain applies them.
class TDSPItemsC : public TItemCollection<TDSPItemC> {
    Q_OBJECT
public:
    using TItemCollection::TItemCollection;

    // Like assigning to Items[index]: value's AssignTo fields go to the item
    // at index (value stays the caller's).
    void SetItem(int index, const TDSPItemC* value);
};
