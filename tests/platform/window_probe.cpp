// window_probe: opens the SDL display for the probe frame, shows the probe pattern
// over and over while pumping events, and ends on Escape or the close box.
//
//   window_probe [TIMEOUT_SECONDS] [fullscreen]
//
// Exit status: 0 after Escape or the close box, 2 when the timeout passed first,
// 3 when no window could be opened. "probe: shown" goes to stdout after the first
// frame, so a driver knows the window is up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/display.h"
#include "platform/sdl/sdl_display.h"
#include "tests/platform/probe_pattern.h"

int main(int argc, char** argv) {
  const double timeout_s = argc > 1 ? std::atof(argv[1]) : 15.0;
  const bool fullscreen = argc > 2 && std::strcmp(argv[2], "fullscreen") == 0;
  const std::vector<std::uint8_t> px = bw::test::probe_frame();
  const bw::FrameView frame{bw::test::kProbeWidth, bw::test::kProbeHeight, 3, px.data(), px.size()};

  std::unique_ptr<bw::Display> display = bw::make_sdl_display();
  if (!display->create(frame.width, frame.height, fullscreen)) {
    std::printf("probe: no window: %s\n", display->error().c_str());
    return 3;
  }
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<long long>(timeout_s * 1000));
  bool announced = false;
  int status = 2;
  std::vector<bw::DisplayEvent> events;
  while (std::chrono::steady_clock::now() < deadline) {
    events.clear();
    display->pump(events);
    bool done = false;
    for (bw::DisplayEvent e : events) {
      if (e == bw::DisplayEvent::Escape || e == bw::DisplayEvent::Close) done = true;
      if (e == bw::DisplayEvent::Left) std::printf("probe: left\n");
      if (e == bw::DisplayEvent::Right) std::printf("probe: right\n");
    }
    if (done) {
      status = 0;
      break;
    }
    display->present(frame);
    if (!announced) {
      std::printf("probe: shown\n");
      announced = true;
    }
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  display->destroy();
  return status;
}
