/*
 * Builds the Platform for a run: headless gets a virtual clock, a pacer stepping it and factories
 * for in-memory displays and optional offline audio; native gets a clock and the factories of
 * whichever backend the build compiled in.
 */
#include "platform/platform.h"

#include <utility>

#if defined(BW_HAVE_SDL)
#include "platform/sdl/sdl_audio.h"
#include "platform/sdl/sdl_display.h"
#endif
#if defined(BW_HAVE_WEB)
#include "platform/web/web_audio.h"
#include "platform/web/web_clock.h"
#include "platform/web/web_display.h"
#endif
#ifdef _WIN32
#include "platform/win32/waveout_audio.h"
#include "platform/win32/win32_display.h"
#endif

namespace bw {

Platform make_platform(PlatformKind kind, HeadlessSettings settings) {
  Platform p;
  if (kind == PlatformKind::Headless) {
    // The pacer binds to the clock before the clock is moved into the Platform; the heap object
    // stays put, so its reference holds.
    auto clock = std::make_unique<VirtualClock>();
    p.pacer = std::make_unique<FramePacer>(*clock, settings.fps, settings.max_frames,
                                           settings.max_seconds);
    p.clock = std::move(clock);
    FramePacer* pacer = p.pacer.get();
    FrameSink sink = std::move(settings.on_frame);
    // Each display made by this factory gets its own copy of the sink and shares the one pacer.
    p.make_display = [pacer, sink]() -> std::unique_ptr<Display> {
      return std::make_unique<HeadlessDisplay>(pacer, sink);
    };
    if (settings.audio_block_frames > 0) {
      p.offline_audio = std::make_unique<OfflineAudio>(settings.audio_block_frames);
      OfflineAudio* rec = p.offline_audio.get();
      p.make_audio_device = [rec] { return rec->make_device(); };
    }
    return p;
  }
  // One native display backend per system; a Windows build picks its own here.
#if defined(BW_HAVE_WEB)
  p.clock = std::make_unique<WebClock>();
  // A web build returns here, so the steady clock and the native backends below are left unused.
  p.make_display = [] { return make_web_display(); };
  p.make_audio_device = [] { return make_web_audio_device(); };
  return p;
#endif
  p.clock = std::make_unique<SteadyClock>();
#ifdef _WIN32
  p.make_display = [] { return make_win32_display(); };
  p.make_audio_device = [] { return make_waveout_audio_device(); };
#elif defined(BW_HAVE_SDL)
  p.make_display = [] { return make_sdl_display(); };
  p.make_audio_device = [] { return make_sdl_audio_device(); };
#endif
  // Without a native backend make_display stays empty and WindowState reports that
  // no window can be opened.
  return p;
}

}  // namespace bw
