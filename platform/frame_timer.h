// The demo clock that scripts read: seconds since the last start, shifted by the
// viewer's arrow keys, never below zero.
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

  // Time.start: the clock's zero is now, and any arrow-key offset is dropped.
  void start();

  // Time.get: seconds since start() plus the offset. A reading below zero is
  // clamped by folding the deficit into the offset, so the clock reads 0 now and
  // runs on from here: skipping back past the start leaves nothing to wait through.
  double get();

  // The arrow keys: moves the demo clock by `seconds` (+0.5 or -0.5).
  void shift(double seconds) { offset_seconds_ += seconds; }

  std::int64_t start_ns() const { return start_ns_; }
  double offset_seconds() const { return offset_seconds_; }

 private:
  const Clock* clock_;
  std::int64_t start_ns_ = 0;
  double offset_seconds_ = 0.0;
};

}  // namespace bw
