#include "platform/frame_timer.h"

namespace bw {

void FrameTimer::start() {
  offset_seconds_ = 0.0;
  start_ns_ = clock_->now_ns();
}

double FrameTimer::get() {
  const std::int64_t elapsed = clock_->now_ns() - start_ns_;
  double t = static_cast<double>(elapsed) / 1'000'000'000.0 + offset_seconds_;
  if (t < 0.0) {
    offset_seconds_ -= t;
    t = 0.0;
  }
  return t;
}

}  // namespace bw
