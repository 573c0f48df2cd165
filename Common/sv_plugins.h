#pragma once

// The DSP chain: the integrated effects (equaliser, compressor, gain) and
// the plug-in items of one list, started and stopped on one work channel.
// Plug-ins are LV2 plug-ins (PluginPath holds the plug-in's URI or its
// bundle folder); their control ports are the parameters, stored one value
// a line in the item's Params.
//
// Threads: the manager and the items belong to the main thread. The
// effects run on the work channel's pulling thread; their parameters reach
// it as values (the gain reads its level once per block).

#include "Common/com_dspitems.h"
#include "Common/com_systemini.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class TIntegratedDSP {
public:
    TIntegratedDSP(TDSPItemC* inD, quint32 inChan) : FD(inD), Chan(inChan) {}
    virtual ~TIntegratedDSP() = default;
    virtual void SetDSP(bool A) = 0;
    virtual void UpdateDSP() = 0;
    quint32 Handle() const { return HFX; }

protected:
    TDSPItemC* FD;
    quint32 HFX = 0;
    quint32 Chan;
};

class TIntegratedDSPEq final : public TIntegratedDSP {
public:
    using TIntegratedDSP::TIntegratedDSP;
    ~TIntegratedDSPEq() override;
    void SetDSP(bool A) override;
    void UpdateDSP() override;
};

class TIntegratedDSPCompressor final : public TIntegratedDSP {
public:
    using TIntegratedDSP::TIntegratedDSP;
    ~TIntegratedDSPCompressor() override;
    void SetDSP(bool A) override;
    void UpdateDSP() override;
};

class TIntegratedDSPGain final : public TIntegratedDSP {
public:
    using TIntegratedDSP::TIntegratedDSP;
    ~TIntegratedDSPGain() override;
    void SetDSP(bool A) override;
    void UpdateDSP() override;
    double Gain() const { return FData.load(); }

private:
    static void Proc(quint32, quint32, void* Buffer, quint32 Length, void* User);
    std::atomic<double> FData{0}; // dB
};

std::shared_ptr<TIntegratedDSP> CreateIntegratedDSP(TIntDSPKind Kind, TDSPItemC* D, quint32 Chan);

// The equaliser layout, AllowVstPlugins and VSTSkipSettings of the chain
// (not owned; none set: ten bands of the defaults, plug-ins off).
void SetPluginsSystemIni(TSystemIniBase* Ini);
TSystemIniBase* PluginsSystemIni();

// The plug-in host: loaded means plug-ins may start.
bool LoadVSTLibrary();
bool VSTLibraryLoaded();
void UnloadVSTLibrary();
// The plug-in's URI, bundle or file name is one of the ";"-separated names
// of VSTSkipSettings (case-insensitive).
bool IsInVSTSkipList(const QString& PluginPath);
// One line per parameter (invariant numbers) from a running plug-in item;
// loading applies them only when the line count is the parameter count.
void SaveVSTParams(TDSPItemC* Item);
void LoadVSTParams(TDSPItemC* Item);

class TDSPManager {
public:
    explicit TDSPManager(const QString& AName);
    ~TDSPManager();
    TDSPManager(const TDSPManager&) = delete;
    TDSPManager& operator=(const TDSPManager&) = delete;

    void StartAllDSPs();
    void StartDSP(int Idx);
    void StopDSP(int Idx);
    void StopVST();
    void SaveAllVSTParams();
    void SetSongTitle(const QString& Value) { FSongTitle = Value; }
    void Changed();

    TDSPItemsC* DSPList = nullptr;
    quint32 WorkChannel = 0;
    std::function<void(TDSPManager*)> OnChange;
    // Start failures ("Unable to start VST plugin (%s): %s"); without it
    // they go to the programs' message box.
    std::function<void(const QString&)> OnError;
    QString Name() const { return FName; }

    static std::vector<TDSPManager*> Managers();

private:
    QString FSongTitle;
    QString FName;
};
