#pragma once

// A host for LV2 plug-ins (over lilv) on the channels of the audio layer:
// the plug-in host of the DSP chain. A plug-in is named by its URI or by
// the path of its bundle folder (the bundle's first plug-in). Its audio
// ports process the channel's samples (a mono plug-in runs once per
// channel); its control input ports are the parameters, as values 0..1
// over each port's range.
//
// Threads: any thread may set up, remove or change parameters; the plug-in
// runs on the pulling thread as an effect of its channel, and takes new
// parameter values at the start of each block.

#include "platform/audiolib/sv_audiolib.h"

#include <QString>

namespace svaudio {

struct TLV2Info {
    QString uri;
    QString name;
    QString bundle; // the bundle folder's name
};

struct TLV2ParamInfo {
    QString name;
    QString symbol;
    float min = 0, max = 1, def = 0;
};

// The plug-in runs on Channel at Priority among its DSPs. 0 with
// ERROR_FILEOPEN when no such plug-in is installed, ERROR_NOTAVAIL when it
// cannot run here (it needs host features we do not give, or has no audio
// ports).
THandle LV2_ChannelSetDSP(THandle Channel, const QString& UriOrBundle, int Priority);
bool LV2_ChannelRemoveDSP(THandle Channel, THandle Plugin);
bool LV2_GetInfo(THandle Plugin, TLV2Info& Info);
int LV2_GetParamCount(THandle Plugin);
// -1 on error.
float LV2_GetParam(THandle Plugin, int Index);
bool LV2_SetParam(THandle Plugin, int Index, float Value);
bool LV2_GetParamInfo(THandle Plugin, int Index, TLV2ParamInfo& Info);
// The value as the user reads it (the port's value with up to 4 digits),
// at most 16 characters.
QString LV2_GetParamDisplay(THandle Plugin, int Index);

} // namespace svaudio
