/*
 * Runs LV2 plug-ins as effects on audio channels, through lilv. LV2_ChannelSetDSP finds the
 * plug-in, makes as many instances as the channel count needs, wires their ports to buffers the
 * effect owns, adds the effect to the channel and registers it under a handle. The other calls
 * find the effect by that handle, and parameter values reach Process through atomics, so setting
 * one takes no channel lock. The locks of the lilv world, the channel and the registry are taken
 * one after another, never one inside another.
 */
#include "platform/audiolib/sv_lv2host.h"

#include "platform/audiolib/sv_audiochannel.h"

#include <lilv/lilv.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <unordered_map>

namespace svaudio {

using namespace detail;

namespace {

// The process's one lilv world, loaded at first use, with the nodes that ports are tested against.
// Lock is held from the lookup of a plug-in until its instances are made.
struct TWorld {
    std::mutex Lock;
    LilvWorld* World = nullptr;
    LilvNode *AudioPort = nullptr, *ControlPort = nullptr, *InputPort = nullptr, *OutputPort = nullptr,
             *Optional = nullptr;
};

// Lock held.
TWorld& WorldLocked(TWorld& W)
{
    if (!W.World) {
        W.World = lilv_world_new();
        lilv_world_load_all(W.World);
        W.AudioPort = lilv_new_uri(W.World, LILV_URI_AUDIO_PORT);
        W.ControlPort = lilv_new_uri(W.World, LILV_URI_CONTROL_PORT);
        W.InputPort = lilv_new_uri(W.World, LILV_URI_INPUT_PORT);
        W.OutputPort = lilv_new_uri(W.World, LILV_URI_OUTPUT_PORT);
        W.Optional = lilv_new_uri(W.World, LILV_NS_LV2 "connectionOptional");
    }
    return W;
}

TWorld& World()
{
    static TWorld w;
    return w;
}

constexpr qint64 kBlock = 4096;

// One plug-in on one channel. The instances hold raw pointers into the port buffers and control
// vectors, so none of these may be resized once the ports are connected. Params keeps its size too
// once the handle is out, which lets other threads index it without a lock.
class TLv2Effect final : public TEffect {
public:
    ~TLv2Effect() override
    {
        // Each instance in the list has been activated, also when making a later one failed, so
        // each is deactivated before it is freed.
        for (LilvInstance* i : Instances) {
            lilv_instance_deactivate(i);
            lilv_instance_free(i);
        }
    }

    void Process(float* Data, qint64 Frames, int Chans) override
    {
        // Copied once per call: a value set after this takes effect at the next call, and all
        // instances work with the same one.
        for (size_t p = 0; p < Params.size(); ++p)
            ControlValues[p] = Params[p].Value.load(std::memory_order_relaxed);
        // The port buffers hold kBlock frames, so 10000 frames run as 4096, 4096 and 1808.
        for (qint64 done = 0; done < Frames;) {
            const qint64 n = std::min(kBlock, Frames - done);
            float* block = Data + done * Chans;
            for (size_t k = 0; k < Instances.size(); ++k) {
                // Instance k takes channels k*ins .. (a mono plug-in: one channel each).
                for (int a = 0; a < AudioIns; ++a) {
                    // With a stereo plug-in on 5 channels, instance 2 would take channels 4 and 5;
                    // the clamp feeds channel 4 to both its inputs, and its second output is
                    // dropped below.
                    const int c = std::min(int(k) * AudioIns + a, Chans - 1);
                    float* in = InBufs[k * size_t(AudioIns) + size_t(a)].data();
                    for (qint64 f = 0; f < n; ++f)
                        in[f] = block[f * Chans + c];
                }
                lilv_instance_run(Instances[k], uint32_t(n));
                for (int a = 0; a < AudioOuts; ++a) {
                    const int c = int(k) * AudioOuts + a;
                    if (c >= Chans)
                        break;
                    const float* out = OutBufs[k * size_t(AudioOuts) + size_t(a)].data();
                    for (qint64 f = 0; f < n; ++f)
                        block[f * Chans + c] = out[f];
                }
            }
            done += n;
        }
    }
    bool SetParams(const void*) override { return false; }
    bool GetParams(void*) const override { return false; }

    struct TParam {
        TLV2ParamInfo Info;
        std::atomic<float> Value{0}; // the port's own value
        TParam() = default;
        // An atomic cannot be copied by itself, and the vector copies its elements as it grows. It
        // grows only before other threads can see the effect.
        TParam(const TParam& O) : Info(O.Info), Value(O.Value.load()) {}
    };
    TLV2Info Info;
    std::vector<LilvInstance*> Instances;
    int AudioIns = 0, AudioOuts = 0;
    std::vector<std::vector<float>> InBufs, OutBufs;
    std::vector<TParam> Params;
    std::vector<float> ControlValues; // connected to every instance's control inputs
    std::vector<float> ControlOutputs;
    THandle Channel = 0;
};

std::mutex GLock;
std::unordered_map<THandle, std::shared_ptr<TLv2Effect>> GPlugins;

// The shared pointer keeps the effect alive for the caller even if LV2_ChannelRemoveDSP takes it
// out of the registry meanwhile.
std::shared_ptr<TLv2Effect> Plugin(THandle H)
{
    std::lock_guard g(GLock);
    auto it = GPlugins.find(H);
    return it == GPlugins.end() ? nullptr : it->second;
}

// The plug-in of a URI or of a bundle folder; lock held.
const LilvPlugin* FindPlugin(TWorld& W, const QString& UriOrBundle)
{
    const LilvPlugins* all = lilv_world_get_all_plugins(W.World);
    QString uri = UriOrBundle;
    if (QFileInfo(UriOrBundle).isDir()) {
        // lilv wants a bundle's URI to end in a slash, and the comparison below needs the same
        // form.
        QString path = QDir(UriOrBundle).absolutePath() + QLatin1Char('/');
        LilvNode* bundle = lilv_new_file_uri(W.World, nullptr, QFile::encodeName(path).constData());
        // The bundle may lie outside the folders lilv scans. It stays loaded, so its plug-ins can
        // be found by URI afterwards.
        lilv_world_load_bundle(W.World, bundle);
        const LilvPlugin* found = nullptr;
        LILV_FOREACH (plugins, i, all) {
            const LilvPlugin* p = lilv_plugins_get(all, i);
            if (lilv_node_equals(lilv_plugin_get_bundle_uri(p), bundle)) {
                // Of several plug-ins in a bundle the first one listed is taken.
                found = p;
                break;
            }
        }
        lilv_node_free(bundle);
        return found;
    }
    LilvNode* node = lilv_new_uri(W.World, uri.toUtf8().constData());
    const LilvPlugin* p = node ? lilv_plugins_get_by_uri(all, node) : nullptr;
    lilv_node_free(node);
    return p;
}

} // namespace

THandle LV2_ChannelSetDSP(THandle Channel, const QString& UriOrBundle, int Priority)
{
    const TChannelPtr c = FindChannel(Channel);
    if (!c || c->Freed)
        return SetLastError(ERROR_HANDLE), 0;
    // Declared ahead of the world's lock, so an early return below releases that lock first and
    // then destroys the half-built effect with its instances.
    auto fx = std::make_shared<TLv2Effect>();
    {
        TWorld& w = World();
        std::lock_guard g(w.Lock);
        WorldLocked(w);
        const LilvPlugin* p = FindPlugin(w, UriOrBundle);
        if (!p)
            return SetLastError(ERROR_FILEOPEN), 0;
        const uint32_t ports = lilv_plugin_get_num_ports(p);
        std::vector<float> mins(ports), maxs(ports), defs(ports);
        lilv_plugin_get_port_ranges_float(p, mins.data(), maxs.data(), defs.data());
        std::vector<uint32_t> audioIn, audioOut, controlIn, controlOut;
        // Sorts the port numbers by kind and direction. The order in controlIn becomes the
        // parameter index of the public calls.
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            const bool input = lilv_port_is_a(p, port, w.InputPort);
            if (lilv_port_is_a(p, port, w.AudioPort))
                (input ? audioIn : audioOut).push_back(i);
            else if (lilv_port_is_a(p, port, w.ControlPort))
                (input ? controlIn : controlOut).push_back(i);
            else if (!lilv_port_has_property(p, port, w.Optional))
                return SetLastError(ERROR_NOTAVAIL), 0; // a port kind we do not feed
        }
        // This also refuses generators without an audio input; the division below relies on at
        // least one.
        if (audioIn.empty() || audioOut.empty())
            return SetLastError(ERROR_NOTAVAIL), 0;
        fx->AudioIns = int(audioIn.size());
        fx->AudioOuts = int(audioOut.size());
        const int chans = int(c->Format.Chans);
        // Rounded up so that every channel is taken: a mono plug-in on a stereo channel gets 2
        // instances, a stereo one on 5 channels (5 + 2 - 1) / 2 = 3.
        const int instances = fx->AudioIns >= chans ? 1 : (chans + fx->AudioIns - 1) / fx->AudioIns;
        for (uint32_t i : controlIn) {
            TLv2Effect::TParam prm;
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            LilvNode* name = lilv_port_get_name(p, port);
            prm.Info.name = QString::fromUtf8(lilv_node_as_string(name));
            lilv_node_free(name);
            prm.Info.symbol = QString::fromUtf8(lilv_node_as_string(lilv_port_get_symbol(p, port)));
            // lilv gives NaN for a bound the plug-in does not state: the range then falls back to
            // 0 and 1, the default to the minimum.
            prm.Info.min = std::isnan(mins[i]) ? 0.0f : mins[i];
            prm.Info.max = std::isnan(maxs[i]) ? 1.0f : maxs[i];
            prm.Info.def = std::isnan(defs[i]) ? prm.Info.min : defs[i];
            prm.Value = prm.Info.def;
            fx->Params.push_back(prm);
        }
        fx->ControlValues.resize(controlIn.size());
        for (size_t k = 0; k < fx->Params.size(); ++k)
            fx->ControlValues[k] = fx->Params[k].Value;
        fx->ControlOutputs.resize(std::max<size_t>(controlOut.size(), 1));
        fx->InBufs.assign(size_t(instances * fx->AudioIns), std::vector<float>(size_t(kBlock)));
        fx->OutBufs.assign(size_t(instances * fx->AudioOuts), std::vector<float>(size_t(kBlock)));
        for (int k = 0; k < instances; ++k) {
            LilvInstance* inst = lilv_plugin_instantiate(p, double(c->Format.Freq), nullptr);
            if (!inst)
                return SetLastError(ERROR_NOTAVAIL), 0;
            fx->Instances.push_back(inst);
            // Buffers lie instance by instance, as Process expects: with two inputs, input 1 of
            // instance 2 is InBufs[5].
            for (size_t a = 0; a < audioIn.size(); ++a)
                lilv_instance_connect_port(inst, audioIn[a], fx->InBufs[size_t(k) * audioIn.size() + a].data());
            for (size_t a = 0; a < audioOut.size(); ++a)
                lilv_instance_connect_port(inst, audioOut[a], fx->OutBufs[size_t(k) * audioOut.size() + a].data());
            // All instances point at the same values, so one parameter drives them all.
            for (size_t a = 0; a < controlIn.size(); ++a)
                lilv_instance_connect_port(inst, controlIn[a], &fx->ControlValues[a]);
            for (size_t a = 0; a < controlOut.size(); ++a)
                lilv_instance_connect_port(inst, controlOut[a], &fx->ControlOutputs[a]);
            lilv_instance_activate(inst);
        }
        fx->Info.uri = QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_uri(p)));
        LilvNode* name = lilv_plugin_get_name(p);
        fx->Info.name = name ? QString::fromUtf8(lilv_node_as_string(name)) : fx->Info.uri;
        lilv_node_free(name);
        const QString bundle = QUrl(QString::fromUtf8(lilv_node_as_uri(lilv_plugin_get_bundle_uri(p)))).toLocalFile();
        fx->Info.bundle = QDir(bundle).dirName();
    }
    fx->Channel = Channel;
    THandle h;
    {
        std::lock_guard g(c->Lock);
        // The first test ran without the lock, and the channel may have been freed while the
        // plug-in was loading.
        if (c->Freed)
            return SetLastError(ERROR_HANDLE), 0;
        c->Reserve(kBlock);
        h = c->AddDsp(nullptr, nullptr, Priority, NewHandle(), fx);
    }
    std::lock_guard g(GLock);
    GPlugins[h] = fx;
    SetLastError(ERROR_OK);
    return h;
}

bool LV2_ChannelRemoveDSP(THandle Channel, THandle Plugin)
{
    const TChannelPtr c = FindChannel(Channel);
    std::shared_ptr<TLv2Effect> fx;
    {
        std::lock_guard g(GLock);
        auto it = GPlugins.find(Plugin);
        // A handle paired with a channel other than its own counts as unknown and stays
        // registered.
        if (it == GPlugins.end() || it->second->Channel != Channel)
            return SetLastError(ERROR_HANDLE), false;
        // Held until the return, so if this is the last reference the instances are freed outside
        // both locks.
        fx = it->second;
        GPlugins.erase(it);
    }
    if (c) {
        std::lock_guard g(c->Lock);
        c->RemoveDsp(Plugin);
    }
    SetLastError(ERROR_OK);
    return true;
}

bool LV2_GetInfo(THandle Plugin, TLV2Info& Info)
{
    // Qualified because the parameter hides the function of the same name.
    const auto fx = svaudio::Plugin(Plugin);
    if (!fx)
        return SetLastError(ERROR_HANDLE), false;
    Info = fx->Info;
    SetLastError(ERROR_OK);
    return true;
}

int LV2_GetParamCount(THandle Plugin)
{
    const auto fx = svaudio::Plugin(Plugin);
    if (!fx)
        return SetLastError(ERROR_HANDLE), -1;
    SetLastError(ERROR_OK);
    return int(fx->Params.size());
}

// The value's place in the port's range, 0 at the minimum and 1 at the maximum: 10 in a range of
// -20 to 20 gives 30 / 40 = 0.75. Failure returns -1.
float LV2_GetParam(THandle Plugin, int Index)
{
    const auto fx = svaudio::Plugin(Plugin);
    if (!fx || Index < 0 || size_t(Index) >= fx->Params.size())
        return SetLastError(fx ? ERROR_ILLPARAM : ERROR_HANDLE), -1;
    const auto& p = fx->Params[size_t(Index)];
    SetLastError(ERROR_OK);
    const float range = p.Info.max - p.Info.min;
    return range == 0 ? 0.0f : (p.Value.load() - p.Info.min) / range;
}

bool LV2_SetParam(THandle Plugin, int Index, float Value)
{
    const auto fx = svaudio::Plugin(Plugin);
    // NaN would pass through the clamp below, so values that are not finite are refused here.
    if (!fx || Index < 0 || size_t(Index) >= fx->Params.size() || !std::isfinite(Value))
        return SetLastError(fx ? ERROR_ILLPARAM : ERROR_HANDLE), false;
    auto& p = fx->Params[size_t(Index)];
    // The reverse of LV2_GetParam: 0.75 in a range of -20 to 20 stores 10, and 1.5 counts as 1.
    p.Value = p.Info.min + std::clamp(Value, 0.0f, 1.0f) * (p.Info.max - p.Info.min);
    SetLastError(ERROR_OK);
    return true;
}

bool LV2_GetParamInfo(THandle Plugin, int Index, TLV2ParamInfo& Info)
{
    const auto fx = svaudio::Plugin(Plugin);
    if (!fx || Index < 0 || size_t(Index) >= fx->Params.size())
        return SetLastError(fx ? ERROR_ILLPARAM : ERROR_HANDLE), false;
    Info = fx->Params[size_t(Index)].Info;
    SetLastError(ERROR_OK);
    return true;
}

// Shows the port's own value, not its place in the range, to 4 significant digits: 1234.56 reads
// 1235. A bad handle or index gives an empty string and leaves the last error as it was.
QString LV2_GetParamDisplay(THandle Plugin, int Index)
{
    const auto fx = svaudio::Plugin(Plugin);
    if (!fx || Index < 0 || size_t(Index) >= fx->Params.size())
        return QString();
    return QString::number(double(fx->Params[size_t(Index)].Value.load()), 'g', 4).left(16);
}

} // namespace svaudio
