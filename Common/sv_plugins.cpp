/*
 * Puts equalizer, compressor, gain and LV2 plug-in effects on an audio channel according to the
 * DSP items that describe them. A TDSPManager walks its DSPList: StartDSP makes an integrated
 * effect object or a plug-in handle on WorkChannel and applies the item's Params, and StopDSP
 * saves a plug-in's values back before releasing it. Plug-ins start only once LoadVSTLibrary has
 * set the host flag. That flag, the settings object and the list of managers are shared by the
 * whole program.
 */
#include "Common/sv_plugins.h"

#include "platform/audiolib/sv_audiolib.h"
#include "platform/audiolib/sv_lv2host.h"
#include "Utils/nv_messagebox.h"
#include "Utils/nv_utils.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

using namespace svaudio;

// Not owned: nothing here deletes it, so it must stay alive until SetPluginsSystemIni replaces it.
TSystemIniBase* GIni = nullptr;
bool GHostLoaded = false;
std::mutex GManagersLock;
std::vector<TDSPManager*> GManagers;

// Falls back to default settings, so callers need no null test.
const TSystemIniBase& Ini()
{
    static TSystemIniBase defaults;
    return GIni ? *GIni : defaults;
}

double ParseNumber(const QString& S)
{
    bool ok = false;
    const double v = S.trimmed().toDouble(&ok); // QString::toDouble is the C locale
    return ok && std::isfinite(v) ? v : 0.0;
}

} // namespace

// ---- Integrated effects ----

TIntegratedDSPEq::~TIntegratedDSPEq()
{
    SetDSP(false);
}

// Switching on always builds the effect anew, so changed band settings take hold; the compressor
// and the gain keep an effect that already exists. The new bands have gain 0 until UpdateDSP runs.
void TIntegratedDSPEq::SetDSP(bool A)
{
    if (HFX)
        ChannelRemoveFX(Chan, HFX);
    HFX = 0;
    if (!A)
        return;
    HFX = ChannelSetFX(Chan, FX_PEAKEQ, 49);
    const TSystemIniBase& ini = Ini();
    for (int b = 0; HFX && b < ini.BandsNum; ++b) {
        TFXPeakEq p;
        p.lBand = b;
        p.fBandwidth = ini.Bandwidth;
        p.fQ = 0;
        // Bands beyond the configured list get 1000 Hz: with BandsNum 10 and 8 listed bands, these
        // are bands 8 and 9.
        p.fCenter = b < ini.GetEQBands()->Count() ? float(ini.GetEQBands()->GetItem(b)->CenterFreq) : 1000.0f;
        p.fGain = 0;
        p.lChannel = FX_CHANALL;
        FXSetParameters(HFX, &p);
    }
}

void TIntegratedDSPEq::UpdateDSP()
{
    const int bands = Ini().BandsNum;
    // When the number of values does not fit the bands, the gains stay as they are.
    if (!HFX || FD->Params.size() != bands)
        return;
    for (int b = 0; b < bands; ++b) {
        TFXPeakEq p;
        // Selects the band to read; the call fills in the rest, so writing p back changes the gain
        // only.
        p.lBand = b;
        if (!FXGetParameters(HFX, &p))
            continue;
        bool ok = false;
        const int gain = FD->Params[b].trimmed().toInt(&ok);
        // Gains are whole numbers: "3.5" fails toInt and sets 0.
        p.fGain = ok ? float(gain) : 0.0f;
        FXSetParameters(HFX, &p);
    }
}

TIntegratedDSPCompressor::~TIntegratedDSPCompressor()
{
    SetDSP(false);
}

void TIntegratedDSPCompressor::SetDSP(bool A)
{
    if (A && !HFX)
        HFX = ChannelSetFX(Chan, FX_COMPRESSOR2, 49);
    else if (!A && HFX) {
        ChannelRemoveFX(Chan, HFX);
        HFX = 0;
    }
}

void TIntegratedDSPCompressor::UpdateDSP()
{
    if (!HFX || FD->Params.size() != 5)
        return;
    TFXCompressor2 p;
    p.fGain = float(ParseNumber(FD->Params[0]));
    p.fThreshold = float(ParseNumber(FD->Params[1]));
    // An unreadable ratio becomes 0, which makes the whole set below be refused.
    p.fRatio = float(ParseNumber(FD->Params[2]));
    p.fAttack = float(ParseNumber(FD->Params[3]));
    p.fRelease = float(ParseNumber(FD->Params[4]));
    p.lChannel = FX_CHANALL;
    FXSetParameters(HFX, &p); // a ratio below 1 is refused: the old values stay
}

TIntegratedDSPGain::~TIntegratedDSPGain()
{
    // The channel holds this object as the callback's user pointer, so the callback must be
    // removed before the object is gone.
    SetDSP(false);
}

void TIntegratedDSPGain::Proc(quint32, quint32, void* Buffer, quint32 Length, void* User)
{
    // Read once per call, so one gain applies to the whole buffer even if UpdateDSP stores a new
    // one meanwhile. 20 dB gives a factor of 10, 0 dB exactly 1, which leaves the samples alone.
    const double g = std::clamp(static_cast<TIntegratedDSPGain*>(User)->FData.load(), -60.0, 50.0);
    const float f = float(std::pow(10.0, g / 20));
    if (f == 1.0f)
        return;
    auto* s = static_cast<float*>(Buffer);
    // Length counts bytes and a float sample takes 4: 4096 bytes are 1024 samples over all
    // channels.
    for (quint32 i = 0; i < Length / 4; ++i)
        s[i] *= f;
}

void TIntegratedDSPGain::SetDSP(bool A)
{
    if (A && !HFX)
        HFX = ChannelSetDSP(Chan, &Proc, this, 49);
    else if (!A && HFX) {
        ChannelRemoveDSP(Chan, HFX);
        HFX = 0;
    }
}

void TIntegratedDSPGain::UpdateDSP()
{
    // Only stores the value; a running callback picks it up with its next buffer, so no handle is
    // needed.
    if (FD->Params.size() == 1)
        FData = ParseNumber(FD->Params[0]);
}

std::shared_ptr<TIntegratedDSP> CreateIntegratedDSP(TIntDSPKind Kind, TDSPItemC* D, quint32 Chan)
{
    switch (Kind) {
    case dspEqualizer:
        return std::make_shared<TIntegratedDSPEq>(D, Chan);
    case dspCompressor:
        return std::make_shared<TIntegratedDSPCompressor>(D, Chan);
    case dspGain:
        return std::make_shared<TIntegratedDSPGain>(D, Chan);
    }
    return nullptr;
}

// ---- Plug-ins ----

void SetPluginsSystemIni(TSystemIniBase* Ini)
{
    GIni = Ini;
}

TSystemIniBase* PluginsSystemIni()
{
    return GIni;
}

bool LoadVSTLibrary()
{
    // Only sets the flag that StartDSP tests; clearing it later does not stop plug-ins that
    // already run.
    GHostLoaded = true;
    return true;
}

bool VSTLibraryLoaded()
{
    return GHostLoaded;
}

void UnloadVSTLibrary()
{
    GHostLoaded = false;
}

// An entry matches, ignoring case and surrounding blanks, the file name, the whole text or the
// last part of a URI.
bool IsInVSTSkipList(const QString& PluginPath)
{
    QStringList names{QFileInfo(PluginPath).fileName(), PluginPath};
    // A URI's last part names the plug-in too.
    const QUrl url(PluginPath);
    if (url.isValid() && !url.scheme().isEmpty())
        names << url.fileName();
    for (const QString& entry : Ini().VSTSkipSettings.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        for (const QString& n : names)
            if (!n.isEmpty() && entry.trimmed().compare(n, Qt::CaseInsensitive) == 0)
                return true;
    return false;
}

void SaveVSTParams(TDSPItemC* Item)
{
    if (!Item || Item->PluginType != ptVST || !Item->H || Item->State != psActive)
        return;
    const int n = LV2_GetParamCount(Item->H);
    // On a failed count the item keeps the values it had.
    if (n < 0)
        return;
    QStringList lines;
    // Nine significant digits are enough to read a 32-bit float back unchanged.
    for (int i = 0; i < n; ++i)
        lines << QString::number(double(LV2_GetParam(Item->H, i)), 'g', 9);
    Item->Params = lines;
}

void LoadVSTParams(TDSPItemC* Item)
{
    if (!Item || Item->PluginType != ptVST || !Item->H || Item->State != psActive)
        return;
    const int n = LV2_GetParamCount(Item->H);
    // With a different count the values could land on the wrong parameters, so none is set.
    if (n < 0 || Item->Params.size() != n)
        return;
    for (int i = 0; i < n; ++i)
        LV2_SetParam(Item->H, i, float(ParseNumber(Item->Params[i])));
}

// ---- Manager ----

TDSPManager::TDSPManager(const QString& AName) : FName(AName)
{
    std::lock_guard g(GManagersLock);
    GManagers.push_back(this);
}

TDSPManager::~TDSPManager()
{
    std::lock_guard g(GManagersLock);
    GManagers.erase(std::remove(GManagers.begin(), GManagers.end(), this), GManagers.end());
}

std::vector<TDSPManager*> TDSPManager::Managers()
{
    std::lock_guard g(GManagersLock);
    // Returns a copy, so the caller can walk it without the lock; the pointers hold only while
    // those managers live.
    return GManagers;
}

void TDSPManager::Changed()
{
    if (OnChange)
        OnChange(this);
}

void TDSPManager::StartAllDSPs()
{
    if (!DSPList)
        return;
    if (Ini().AllowVstPlugins)
        LoadVSTLibrary();
    // Everything is stopped before anything starts, so the effects are added again in list order.
    // StopDSP leaves State alone, which is how the next loop knows what to restart.
    for (int i = 0; i < DSPList->Count(); ++i)
        StopDSP(i);
    for (int i = 0; i < DSPList->Count(); ++i)
        if (DSPList->GetItem(i)->State == psActive)
            StartDSP(i);
}

void TDSPManager::StartDSP(int Idx)
{
    if (!DSPList || Idx < 0 || Idx >= DSPList->Count())
        return;
    TDSPItemC* d = DSPList->GetItem(Idx);
    if (d->T == dspIntegrated) {
        d->State = psActive;
        d->IntDsp = CreateIntegratedDSP(d->IntDSPKind, d, WorkChannel);
        if (d->IntDsp) {
            // The effect must exist before UpdateDSP, which does nothing for an equalizer or
            // compressor without a handle.
            d->IntDsp->SetDSP(true);
            d->IntDsp->UpdateDSP();
        }
    } else if (d->PluginType == ptVST && VSTLibraryLoaded() && !d->H) {
        d->H = LV2_ChannelSetDSP(WorkChannel, d->PluginPath, 49);
        if (!d->H) {
            const QString text = QStringLiteral("Unable to start VST plugin (") + d->PluginPath +
                                 QStringLiteral("): ") + BassErrorText(ErrorGetCode(), true);
            if (OnError)
                OnError(text);
            else
                ShowErrorMessage(text); // queued to the main thread when started elsewhere
        } else {
            // Must come before LoadVSTParams, which ignores an item that is not active. After a
            // failed start State is left unchanged.
            d->State = psActive;
            TLV2Info info;
            LV2_GetInfo(d->H, info);
            // A plug-in listed by path, URI or bundle still runs, but its saved values are not
            // applied.
            if (!IsInVSTSkipList(d->PluginPath) && !IsInVSTSkipList(info.uri) && !IsInVSTSkipList(info.bundle))
                LoadVSTParams(d);
        }
    }
    Changed();
}

void TDSPManager::StopDSP(int Idx)
{
    if (!DSPList || Idx < 0 || Idx >= DSPList->Count())
        return;
    TDSPItemC* d = DSPList->GetItem(Idx);
    if (d->PluginType == ptVST && d->T != dspIntegrated && d->H) {
        // Must come before the removal, as the values are read through the handle.
        SaveVSTParams(d);
        LV2_ChannelRemoveDSP(WorkChannel, d->H);
        // A stopped plug-in has no handle (its State still says whether it should run).
        d->H = 0;
        d->Frm.reset();
    } else if (d->T == dspIntegrated && d->IntDsp) {
        d->IntDsp->SetDSP(false);
        d->IntDsp.reset();
    }
    Changed();
}

void TDSPManager::StopVST()
{
    if (!DSPList)
        return;
    for (int i = 0; i < DSPList->Count(); ++i)
        if (DSPList->GetItem(i)->PluginType == ptVST && DSPList->GetItem(i)->T != dspIntegrated)
            StopDSP(i);
}

void TDSPManager::SaveAllVSTParams()
{
    if (!DSPList)
        return;
    // SaveVSTParams passes over integrated effects without a handle and plug-ins that are not
    // running, so their Params stay.
    for (int i = 0; i < DSPList->Count(); ++i)
        SaveVSTParams(DSPList->GetItem(i));
}
