/*
 * Turns a stream's level corrections into one sample factor, moves a value along a clock and fades
 * a bed channel. Level readers share a lock that writers take alone. A slider keeps its own
 * thread: Advance signals it, the thread computes a step from the clock, and the result goes to
 * the handler on the application's thread. StartSlider must come first, since an inactive slider
 * ignores steps.
 */
#include "Common/audio/audio_levels.h"

#include "Utils/nv_handoff.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cmath>

// ---- TPreampValues ----

double TPreampValues::GetValue(int Index) const
{
    if (Index < 0 || Index > 7)
        return 0;
    std::shared_lock g(FSync);
    return FValues[Index];
}

void TPreampValues::SetValue(int Index, double Value)
{
    if (Index < 0 || Index > 7)
        return;
    {
        std::unique_lock g(FSync);
        FValues[Index] = Value;
    }
    // Runs after the lock is released, so the handler can read the levels back without
    // deadlocking. It also runs when the value is unchanged.
    if (OnChange)
        OnChange(this);
}

bool TPreampValues::Mute() const
{
    std::shared_lock g(FSync);
    return FMute;
}

void TPreampValues::SetMute(bool Value)
{
    std::unique_lock g(FSync);
    FMute = Value;
}

// The caller must hold FSync. lvVolume stays out because it is a percentage, not dB.
double TPreampValues::SumLocked() const
{
    return FValues[lvGain] + FValues[lvMic] + FValues[lvFileType] + FValues[lvReplayGain] + FValues[lvTagLevel] +
           FValues[lvSegueLevel] + FValues[lvGain2];
}

double TPreampValues::GetLevel() const
{
    std::shared_lock g(FSync);
    return SumLocked();
}

double TPreampValues::GetLevelForMixed() const
{
    std::shared_lock g(FSync);
    return -(FValues[lvReplayGain] + FValues[lvTagLevel] + FValues[lvSegueLevel]);
}

QString TPreampValues::GetLevelStr() const
{
    std::shared_lock g(FSync);
    // Our own numbers only, so one format string is safe.
    return QString::asprintf("G%.0f/M%.0f/F%.0f/R%.0f/T%.0f/S%.0f/g%.0f/V%.0f", FValues[lvGain], FValues[lvMic],
                             FValues[lvFileType], FValues[lvReplayGain], FValues[lvTagLevel], FValues[lvSegueLevel],
                             FValues[lvGain2], FValues[lvVolume]);
}

double TPreampValues::GetSampleMultiplier() const
{
    std::shared_lock g(FSync);
    // Only the dB sum is clamped; volume scales afterwards. A sum of -6 dB at volume 50 gives
    // about 0.501 * 0.5 = 0.25.
    const double level = std::clamp(SumLocked(), -60.0, 50.0);
    const bool silenced = FValues[lvMic] <= -50 || FValues[lvGain] <= -31 || FMute;
    const double factor = silenced ? 0.0 : std::pow(10.0, level / 20);
    return factor * FValues[lvVolume] / 100;
}

// ---- TVolumeSlider ----

TVolumeSlider::TVolumeSlider(std::function<double()> Clock) : FClock(std::move(Clock))
{
    FThread = std::thread([this] {
        for (;;) {
            {
                std::unique_lock g(FEventLock);
                FEvent.wait(g, [&] { return FSignalled || FTerminated; });
                if (FTerminated)
                    return;
                // Several signals during one step collapse into one further step; nothing is lost,
                // because the position comes from the clock and not from a step count.
                FSignalled = false; // auto-reset
            }
            DoAdvanceSlider();
        }
    });
}

TVolumeSlider::~TVolumeSlider()
{
    // Calls queued to the main thread that have not run yet are dropped; one
    // that runs now on another thread is waited for.
    {
        // Taking this lock waits for a queued handler that is running, so a handler must not
        // destroy its own slider.
        std::lock_guard g(FLife->Lock);
        FLife->Alive = false;
    }
    {
        std::lock_guard g(FEventLock);
        FTerminated = true;
    }
    FEvent.notify_all();
    FThread.join();
}

std::function<double()> TVolumeSlider::ChannelClock(svaudio::THandle Channel)
{
    return [Channel] {
        const qint64 pos = svaudio::ChannelGetPosition(Channel, svaudio::POS_BYTE);
        return pos < 0 ? 0.0 : svaudio::ChannelBytes2Seconds(Channel, pos);
    };
}

void TVolumeSlider::StartSlider(double AStart, double ATarget, int ADuration)
{
    const double now = FClock ? FClock() : 0; // before the lock: the clock may take a channel's
    std::unique_lock g(FSync);
    FStartTS = now;
    // Equal start and target leave the slider inactive at that value, and no update is reported.
    FActive = AStart != ATarget;
    FStart = FPosition = AStart;
    FTarget = ATarget;
    FDuration = ADuration / 1000.0;
}

void TVolumeSlider::Stop()
{
    std::unique_lock g(FSync);
    FActive = false;
}

bool TVolumeSlider::Active() const
{
    std::shared_lock g(FSync);
    return FActive;
}

double TVolumeSlider::Position() const
{
    std::shared_lock g(FSync);
    return FPosition;
}

void TVolumeSlider::Advance()
{
    {
        std::lock_guard g(FEventLock);
        FSignalled = true;
    }
    FEvent.notify_one();
}

void TVolumeSlider::DoAdvanceSlider()
{
    {
        std::shared_lock g(FSync);
        if (!FActive)
            return;
    }
    // Read outside FSync, as in StartSlider, so FActive has to be checked again afterwards.
    const double now = FClock ? FClock() : 0;
    {
        std::unique_lock g(FSync);
        if (!FActive)
            return;
        const double elapsed = now - FStartTS;
        // From 0 to 1 over 2 s, 0.5 s elapsed gives 0.25. A zero duration skips the division and
        // ends at the target.
        if (FDuration != 0)
            FPosition = FStart + (FTarget - FStart) / FDuration * elapsed;
        else
            FActive = false;
        const bool rising = FTarget > FStart;
        if (elapsed > FDuration || (rising && FPosition >= FTarget) || (!rising && FPosition <= FTarget))
            FActive = false;
        // The last update reports the exact target, without overshoot.
        if (!FActive)
            FPosition = FTarget;
    }
    if (!OnSliderUpdate)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        OnSliderUpdate(this);
        return;
    }
    // Queued to the main thread with a copy of the handler; it runs only
    // while the slider still exists.
    PostToThread(app, [handler = OnSliderUpdate, life = FLife, this] {
        // The shared life record outlives the slider, so this check is valid even after
        // destruction.
        std::lock_guard g(life->Lock);
        if (life->Alive)
            handler(this);
    });
}

// ---- TPlaybackBed ----

void TPlaybackBed::FadeIn(int AMs)
{
    // A negative time becomes 0, as the unsigned cast would otherwise make it a huge one.
    svaudio::ChannelSlideAttribute(Chan, svaudio::ATTRIB_VOL, 1.0f, quint32(std::max(AMs, 0)));
}

void TPlaybackBed::FadeOut(int AMs)
{
    svaudio::ChannelSlideAttribute(Chan, svaudio::ATTRIB_VOL, 0.0f, quint32(std::max(AMs, 0)));
}
