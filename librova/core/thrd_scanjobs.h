#pragma once

// The per-file steps of the five analysis jobs: playback level, Start and
// End marks, mix point, Mix Start point and BPM. Each worker reads the
// file's additional information, clears its value (FRemove) or measures it
// unless it is set already (FSkipAlready), and writes that value alone over
// what the file holds at the time of the write.
//
// A measurement that fails, finds no signal or is stopped stores nothing:
// a stopped step writes nothing at all and the file is not counted.
//
// Threads: the constructors read the settings they need on the main thread;
// ProcessFile runs on the worker.

#include "librova/core/thrd_process.h"

// Playback level (Level; 0 = not set).
class TNormalizeScanThread : public TScanThreadBase {
public:
    TNormalizeScanThread();
    double Target = -9.0;
    // NormalizeType (0 loudness, 1 peak) and NormalizePreventClipping of the
    // system settings when the worker was made.
    quint8 Mode = 0;
    bool PreventClipping = false;

protected:
    void ProcessFile(int Index) override;
};

// Start and End marks (CueIn, CueOut) from the leading and trailing silence.
class TSilenceScanThread : public TScanThreadBase {
public:
    TSilenceScanThread();
    // Linear thresholds, the player settings' Threshold and ThresholdEnd.
    double ThresholdStart = 0.0177827941;
    double ThresholdEnd = 0.0070794578438;

protected:
    void ProcessFile(int Index) override;
};

// Mix point (ms before the end).
class TMixScanThread : public TScanThreadBase {
public:
    TMixScanThread();
    double Threshold = -14.0; // dB
    // The General file type's mix length in ms when its mix is on, else 0.
    qint32 FMixPoint = 0;

protected:
    void ProcessFile(int Index) override;
};

// Mix Start point (ms from the start).
class TMixStartScanThread : public TScanThreadBase {
public:
    double Threshold = -4.0; // dB

protected:
    void ProcessFile(int Index) override;
};

// BPM (a text; blank = not set; "-1" when the tempo could not be measured).
class TBPMScanThread : public TScanThreadBase {
protected:
    void ProcessFile(int Index) override;
};
