// A display with no window: it keeps the last frame shown in memory, hands every
// frame to an optional sink (capture writes files there), and steps a FramePacer so
// the demo clock follows the frames. Used by capture and by tests.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"

namespace bw {

// Called with each frame shown and its 1-based number.
using FrameSink = std::function<void(const FrameView& frame, std::int64_t number)>;

class HeadlessDisplay final : public Display {
 public:
  // `pacer` (may be null) moves the clock one frame per present and ends the run
  // once its limit is reached; `sink` (may be empty) sees every frame.
  explicit HeadlessDisplay(FramePacer* pacer = nullptr, FrameSink sink = {});

  bool create(int width, int height, bool fullscreen) override;
  void pump(std::vector<DisplayEvent>& events) override;
  void present(const FrameView& frame) override;
  void destroy() override;
  std::string error() const override { return error_; }

  // For tests: events to deliver at the next pump, and a create() that fails.
  void push_event(DisplayEvent e) { pending_.push_back(e); }
  void fail_create(std::string reason) { fail_reason_ = std::move(reason); }

  bool is_open() const { return open_; }
  bool fullscreen() const { return fullscreen_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::int64_t frames_presented() const { return presented_; }
  // The last frame shown: width * height * 3 bytes, blue, green, red; empty before
  // the first.
  const std::vector<std::uint8_t>& last_frame() const { return last_; }

 private:
  FramePacer* pacer_;
  FrameSink sink_;
  std::deque<DisplayEvent> pending_;
  std::string fail_reason_;
  std::string error_;
  std::vector<std::uint8_t> last_;
  int width_ = 0;
  int height_ = 0;
  bool fullscreen_ = false;
  bool open_ = false;
  bool close_sent_ = false;
  std::int64_t presented_ = 0;
};

}  // namespace bw
