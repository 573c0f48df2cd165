// Where the window meets its preview tests and its measurements. These are
// the inert forms: no test plays and no measurement starts until those parts
// fill them in.

#include "clipvane/forms/cvmain.h"

void TForm2::PlayPoint(int)
{
}

bool TForm2::PreviewPlaying() const
{
    return false;
}

void TForm2::PlayVoiceInsert()
{
}

void TForm2::StartPointDetection()
{
}

void TForm2::StartBPMDetection()
{
}

void TForm2::StartLoudnessMeasurement(double)
{
}
