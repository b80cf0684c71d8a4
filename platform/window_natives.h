// The Time and Window natives: the demo clock and the one window, as scripts see
// them. Thin wrappers over FrameTimer and WindowState.
#pragma once

#include <span>

#include "platform/frame_timer.h"
#include "platform/platform.h"
#include "platform/window_state.h"

namespace bw {

class CTinyJS;
struct NativeEntry;
class ImageModule;

struct PresentationModule {
  // The timer reads the platform's clock; the window opens the platform's displays.
  // `images` is where Window.blit finds its image.
  PresentationModule(Platform& platform, ImageModule& images);

  FrameTimer timer;
  WindowState window;
  ImageModule* images;
};

// The registration steps, each registering its natives in their order with `mod` as
// their userdata.
void register_time_natives(CTinyJS& js, PresentationModule& mod);
void register_window_natives(CTinyJS& js, PresentationModule& mod);
std::span<const NativeEntry> time_native_table();  // what they register
std::span<const NativeEntry> window_native_table();

}  // namespace bw
