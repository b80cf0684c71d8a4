// Chooses the platform at start-up: the display, audio device and clock that the
// rest of the player uses, for a real run or an offline (headless) one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/display.h"
#include "platform/headless/headless_display.h"
#include "platform/headless/offline_audio.h"
#include "platform/window_state.h"

namespace bw {

using AudioDeviceFactory = std::function<std::unique_ptr<AudioDevice>()>;

enum class PlatformKind {
  Native,    // the system's window and audio, the real steady clock
  Headless,  // no window, frames in memory, a virtual clock stepped per frame
};

// Offline-run settings; the native platform ignores them.
struct HeadlessSettings {
  int fps = 60;
  std::int64_t max_frames = 0;  // 0: no limit
  double max_seconds = 0.0;     // 0: no limit
  FrameSink on_frame;           // sees every frame shown
  // Frames per run of the audio fill callback; 0: the run has no audio device.
  std::size_t audio_block_frames = 0;
};

struct Platform {
  std::unique_ptr<Clock> clock;
  // Headless only: steps `clock` per frame shown and ends the run at its limit.
  std::unique_ptr<FramePacer> pacer;
  DisplayFactory make_display;
  // Empty when the platform has no audio; callers then run without sound.
  AudioDeviceFactory make_audio_device;
  // Headless only: the recorder behind make_audio_device, mixed on demand.
  std::unique_ptr<OfflineAudio> offline_audio;
};

// The factories may be called several times (a script may open a second window);
// they refer to the returned object's clock and pacer, which live on the heap and
// so stay put when the Platform is moved.
Platform make_platform(PlatformKind kind, HeadlessSettings settings = {});

}  // namespace bw
