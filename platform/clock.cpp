#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace bw {

std::int64_t SteadyClock::now_ns() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SteadyClock::sleep_ns(std::int64_t ns) {
  if (ns <= 0) return;
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

namespace {
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
// Ten years of frames: beyond this a limit means "never" and the arithmetic stays
// far from overflow.
constexpr double kMaxLimitSeconds = 10.0 * 365 * 24 * 3600;
}  // namespace

FramePacer::FramePacer(VirtualClock& clock, int fps, std::int64_t max_frames, double max_seconds)
    : clock_(clock),
      start_ns_(clock.now_ns()),
      fps_(fps < 1 ? 1 : fps),
      max_frames_(max_frames < 0 ? 0 : max_frames),
      max_ns_(0) {
  if (max_seconds > 0.0 && std::isfinite(max_seconds)) {
    const double s = max_seconds < kMaxLimitSeconds ? max_seconds : kMaxLimitSeconds;
    max_ns_ = std::llround(s * static_cast<double>(kNsPerSecond));
    if (max_ns_ < 1) max_ns_ = 1;
  }
}

std::int64_t FramePacer::frame_time_ns(std::int64_t k) const {
  // k * 1e9 / fps, rounded to nearest, without overflowing for any realistic k.
  const std::int64_t whole = k / fps_;
  const std::int64_t part = k % fps_;
  return whole * kNsPerSecond + (part * kNsPerSecond + fps_ / 2) / fps_;
}

void FramePacer::frame_shown() {
  ++frames_;
  clock_.set_ns(start_ns_ + frame_time_ns(frames_));
}

bool FramePacer::finished() const {
  if (max_frames_ > 0 && frames_ >= max_frames_) return true;
  if (max_ns_ > 0 && frame_time_ns(frames_) >= max_ns_) return true;
  return false;
}

}  // namespace bw
