/*
 * Holds the demo clock as a start reading on the shared Clock plus an offset in seconds; paused,
 * it stands at paused_at_ instead, and set_paused() converts between the two forms so the reading
 * carries over.
 */
#include "platform/frame_timer.h"

namespace bw {

void FrameTimer::start() {
  offset_seconds_ = next_start_armed_ ? next_start_ : 0.0;
  next_start_armed_ = false;
  start_ns_ = clock_->now_ns();
  if (paused_) paused_at_ = offset_seconds_;
}

double FrameTimer::get() {
  if (paused_) return paused_at_;
  const std::int64_t elapsed = clock_->now_ns() - start_ns_;
  double t = static_cast<double>(elapsed) / 1'000'000'000.0 + offset_seconds_;
  if (t < 0.0) {
    // For example, shift(-0.5) 0.2 s after start gives t = -0.3; the offset rises by 0.3, so get()
    // reads 0 and climbs from here.
    offset_seconds_ -= t;
    t = 0.0;
  }
  return t;
}

void FrameTimer::shift(double seconds) {
  if (paused_) {
    paused_at_ += seconds;
    if (paused_at_ < 0.0) paused_at_ = 0.0;
  } else {
    offset_seconds_ += seconds;
  }
}

void FrameTimer::set(double seconds) {
  if (seconds < 0.0) seconds = 0.0;
  if (paused_) {
    paused_at_ = seconds;
    return;
  }
  start_ns_ = clock_->now_ns();
  offset_seconds_ = seconds;
}

void FrameTimer::set_paused(bool paused) {
  if (paused == paused_) return;
  if (paused) {
    paused_at_ = get();
    paused_ = true;
  } else {
    paused_ = false;
    start_ns_ = clock_->now_ns();
    offset_seconds_ = paused_at_;
  }
}

}  // namespace bw
