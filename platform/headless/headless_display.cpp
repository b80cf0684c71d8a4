/*
 * Stands in for a window: create() records the frame size, present() copies each matching frame,
 * steps the pacer and then calls the sink, and pump() drains queued test events and reports Close
 * once the pacer says the run is finished.
 */
#include "platform/headless/headless_display.h"

#include <algorithm>
#include <utility>

namespace bw {

HeadlessDisplay::HeadlessDisplay(FramePacer* pacer, FrameSink sink)
    : pacer_(pacer), sink_(std::move(sink)) {}

bool HeadlessDisplay::create(int width, int height, bool fullscreen) {
  if (!fail_reason_.empty()) {
    error_ = fail_reason_;
    return false;
  }
  if (width <= 0 || height <= 0) {
    error_ = "headless: frame size must be positive";
    return false;
  }
  width_ = width;
  height_ = height;
  fullscreen_ = fullscreen;
  open_ = true;
  error_.clear();
  return true;
}

void HeadlessDisplay::pump(std::vector<DisplayEvent>& events) {
  if (!open_) return;
  while (!pending_.empty()) {
    events.push_back(pending_.front());
    pending_.pop_front();
  }
  // A finished capture ends the script's loop the way the close box would.
  if (pacer_ && pacer_->finished() && !close_sent_) {
    events.push_back(DisplayEvent::Close);
    close_sent_ = true;
  }
}

void HeadlessDisplay::present(const FrameView& frame) {
  if (!open_ || frame.channels != 3 || frame.width != width_ || frame.height != height_ ||
      frame.bytes == nullptr) {
    return;
  }
  const std::size_t n = static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_) * 3u;
  // A short buffer is dropped whole, so the clock and frame count move only for frames actually
  // kept.
  if (frame.size < n) return;
  last_.assign(frame.bytes, frame.bytes + n);
  ++presented_;
  // The clock moves before the sink runs, so both see the frame's own time.
  if (pacer_) pacer_->frame_shown();
  if (sink_) {
    FrameView kept{width_, height_, 3, last_.data(), last_.size()};
    sink_(kept, presented_);
  }
}

void HeadlessDisplay::destroy() { open_ = false; }

}  // namespace bw
