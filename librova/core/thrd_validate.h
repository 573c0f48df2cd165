#pragma once

// The check of music tracks: for each file, whether it exists, whether the
// audio layer can open it, a quiet stretch longer than the silence limit, a
// decode that ends early (less than 90 % of the stated length), and a blank
// artist or title. Up to four workers for 20 files or more.
//
// Threads: the worker's fields are set on the main thread before Start();
// OnResult runs on the worker and must not wait for the main thread.

#include "Utils/nv_thread.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// The reason texts s0..s4 (the dialog replaces them from the language file
// on the main thread before a run; workers only read them).
enum TValidateReason { vrMissing = 0, vrNotPlayable, vrSilence, vrCorrupted, vrNoTag, vrCount };
QString ValidateReasonText(int Index);
void SetValidateReasonText(int Index, const QString& Text);
void ResetValidateReasonTexts();

extern std::atomic<qint32> ValidateProcessed;
extern std::atomic<qint32> ValidateJobSize;

// 4 workers for 20 files or more, else 1.
int ValidateWorkerCount(int N);

// Magnitudes below this (-45 dBFS) count as quiet.
constexpr float ValidateSilenceLevel = 0.005623f;

// The reason text for FN; empty when nothing is wrong. Blocks: decodes the
// whole file on the calling thread's current audio device. Stopped (the
// decode cut short) when Terminated answers true.
QString ValidateFile(const QString& FN, int SilenceSec, const std::function<bool()>& Terminated);

class TValidateThread : public TNvThread {
public:
    // The silence limit from ValidationMinSilenceAmt of the system settings.
    TValidateThread();
    // Terminates and waits.
    ~TValidateThread() override;

    int FSilenceDuration = 5;
    QStringList L;
    // A file with problems and its reason text.
    std::function<void(const QString& FN, const QString& Reason)> OnResult;

protected:
    void Execute() override;
};
