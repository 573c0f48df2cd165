#pragma once

// The outputs of a test that listens to the pre-listen/preview output:
// roles 0 and 1 on decode mixers that nobody plays, role 2 on the audio
// layer's WAV sink recording into wav, all at rate.

#include "Common/com_systemini.h"

#include <QString>

namespace svtest {

inline void RouteRoleTwoToWavSink(TSystemIni& ini, const QString& wav, int rate)
{
    auto* out = ini.GetOutputDevice();
    while (out->Count() < 3)
        out->Add();
    for (int i = 0; i < 3; ++i) {
        TOutputDevice* d = out->GetItem(i);
        d->DevType = odMixer;
        d->Method = 0;
        d->DeviceID = i == 2 ? QStringLiteral("sink:wav:") + wav : QStringLiteral(":decode");
        d->DeviceName2 = i == 2 ? QStringLiteral("Sink: WAV") : QString();
        d->SampleFreq = rate;
        d->BufSize = 100;
    }
}

} // namespace svtest
