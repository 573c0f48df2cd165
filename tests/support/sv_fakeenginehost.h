/*
 * Answers an engine's queries from public fields, which a test may change between calls, and
 * appends state changes and event texts to two lists for it to check afterwards.
 */
#pragma once

// An engine's host for tests: the player's settings, levels and switches
// the test sets, and what the engine reports.

#include "Common/audio/audio_engine.h"
#include "Common/com_playerini.h"

#include <QStringList>

#include <vector>

namespace svtest {

class TFakeEngineHost : public TEngineHost {
public:
    TPlayerSettings Player;
    HWND Notify = 77;
    TStreamLevels Levels;
    bool Mixdown = false;
    bool VTNow = false;
    // Not deleted here: whoever sets Slider or Mic keeps ownership.
    TVolumeSlider* Slider = nullptr;
    TMicrophoneBase* Mic = nullptr;
    QStringList Reports;
    std::vector<TPlaybackState> States;

    // Points at the member itself, so later edits to Player show through it; valid only while this
    // host lives.
    const TPlayerSettings* PlayerSettings() override { return &Player; }
    HWND Wnd() override { return Notify; }
    // Reads the state during the call, so States keeps call order, repeats included.
    void PlaybackStateChanged(TPlaybackEngine* AEngine) override { States.push_back(AEngine->PlaybackState()); }
    void DebugLog(const QString&) override {}
    TStreamLevels StreamLevels() override { return Levels; }
    TPlaylist* CurrentPlaylist() override { return nullptr; }
    TVolumeSlider* VTSlider() override { return Slider; }
    TMicrophoneBase* Microphone() override { return Mic; }
    bool MixDown() override { return Mixdown; }
    bool VoicetrackNow() override { return VTNow; }
    void DoReportEvent(const QString& AMsg, int) override { Reports << AMsg; }
};

} // namespace svtest
