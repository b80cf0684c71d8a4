// The demo clock that scripts read: seconds since the last start, shifted by the
// viewer's keys, never below zero. While watching a demo folder the viewer may also
// pause it and set it outright.
//
// The Time natives are thin wrappers over start() and get(); the window's key
// handling calls shift(). Main thread only.
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace bw {

class FrameTimer {
 public:
  // Both fields start at 0, so get() before any start() measures from the clock's
  // own zero point.
  explicit FrameTimer(const Clock& clock) : clock_(&clock) {}

  // Time.start: the clock's zero is now, and any arrow-key offset is dropped. After
  // start_next_at(s) the one next start makes the clock read s instead of 0.
  void start();

  // The next start() (that one only) sets the clock to `seconds`: a run that begins
  // part way into the demo, or one that resumes where a reloaded run had got to.
  void start_next_at(double seconds) {
    next_start_ = seconds < 0.0 ? 0.0 : seconds;
    next_start_armed_ = true;
  }

  // Time.get: seconds since start() plus the offset. A reading below zero is
  // clamped by folding the deficit into the offset, so the clock reads 0 now and
  // runs on from here: skipping back past the start leaves nothing to wait through.
  double get();

  // The arrow keys: moves the demo clock by `seconds` (+0.5 or -0.5). Paused, the
  // standing reading moves (never below zero).
  void shift(double seconds);

  // The clock reads `seconds` from now on (paused: stands at it).
  void set(double seconds);

  // Paused, get() keeps returning the reading it had when paused; resumed, the
  // clock runs on from there.
  void set_paused(bool paused);
  bool paused() const { return paused_; }

  std::int64_t start_ns() const { return start_ns_; }
  double offset_seconds() const { return offset_seconds_; }

 private:
  const Clock* clock_;
  std::int64_t start_ns_ = 0;
  double offset_seconds_ = 0.0;
  double next_start_ = 0.0;
  bool next_start_armed_ = false;
  bool paused_ = false;
  double paused_at_ = 0.0;  // the reading while paused
};

}  // namespace bw
