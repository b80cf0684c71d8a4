// The clock seam: a steady reading in nanoseconds, and a sleep that goes with it.
//
// The player runs on the real steady clock; capture and tests run on a virtual one
// that moves only when told, so the demo clock they read is an exact function of
// the frames shown.
#pragma once

#include <cstdint>

namespace bw {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic reading in nanoseconds from the clock's own zero point.
  virtual std::int64_t now_ns() const = 0;
  // Waits about `ns` nanoseconds; 0 or less returns at once.
  virtual void sleep_ns(std::int64_t ns) = 0;
};

// The standard library's steady clock.
class SteadyClock final : public Clock {
 public:
  std::int64_t now_ns() const override;
  void sleep_ns(std::int64_t ns) override;
};

// A clock that reads whatever it was last set to. Sleeping does not move it: an
// offline run must not wait, and its time is decided by the frames it shows.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::int64_t start_ns = 0) : now_(start_ns) {}
  std::int64_t now_ns() const override { return now_; }
  void sleep_ns(std::int64_t) override {}

  void set_ns(std::int64_t ns) { now_ = ns; }
  void advance_ns(std::int64_t ns) { now_ += ns; }

 private:
  std::int64_t now_;
};

// Steps a virtual clock one frame per shown picture, for capture: after the k-th
// frame it reads its start plus k / fps seconds, computed from k each time (to the
// nearest nanosecond) rather than accumulated, so no rounding drift builds up over
// a long run. It also decides when a capture limit is reached.
class FramePacer {
 public:
  // fps below 1 counts as 1. max_frames 0 and max_seconds 0 (or less) mean no limit.
  FramePacer(VirtualClock& clock, int fps, std::int64_t max_frames = 0, double max_seconds = 0.0);

  // One more frame was shown: the clock moves to its time.
  void frame_shown();

  std::int64_t frames() const { return frames_; }
  int fps() const { return fps_; }
  // True once the frame limit is reached or the frames shown cover max_seconds.
  bool finished() const;
  // Nanoseconds from the start to the end of frame k.
  std::int64_t frame_time_ns(std::int64_t k) const;

 private:
  VirtualClock& clock_;
  std::int64_t start_ns_;
  int fps_;
  std::int64_t max_frames_;
  std::int64_t max_ns_;  // 0: no time limit
  std::int64_t frames_ = 0;
};

}  // namespace bw
