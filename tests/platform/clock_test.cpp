#include "platform/clock.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

// After the k-th frame the clock reads exactly start + k / fps (nearest ns), with
// no drift from summing rounded steps.
TEST(FramePacer, ClockFollowsFramesWithoutDrift) {
  VirtualClock clock(777);
  FramePacer pacer(clock, 60);
  for (std::int64_t k = 1; k <= 6000; ++k) {
    pacer.frame_shown();
    const std::int64_t expect = 777 + (k * 1'000'000'000 + 30) / 60;
    ASSERT_EQ(clock.now_ns(), expect) << "frame " << k;
  }
  EXPECT_EQ(clock.now_ns(), 777 + 100'000'000'000);
  EXPECT_EQ(pacer.frames(), 6000);
}

TEST(FramePacer, LimitsEndTheRun) {
  struct Case {
    int fps;
    std::int64_t max_frames;
    double max_seconds;
    std::int64_t frames_to_finish;  // 0: never within the test
  };
  const Case cases[] = {
      {60, 3, 0.0, 3},    {60, 0, 1.0, 60},
      {60, 0, 0.51, 31},                    // 30 frames are 0.5 s, short of 0.51
      {25, 100, 2.0, 50},                   // whichever comes first
      {25, 10, 2.0, 10},  {30, 0, 0.0, 0},  // no limit
      {0, 0, 1.0, 1},                       // fps 0 counts as 1
      {60, -5, -1.0, 0},                    // negative limits mean none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.fps << " fps, " << c.max_frames << " frames, " << c.max_seconds << " s");
    VirtualClock clock;
    FramePacer pacer(clock, c.fps, c.max_frames, c.max_seconds);
    std::int64_t k = 0;
    while (!pacer.finished() && k < 1000) {
      pacer.frame_shown();
      ++k;
    }
    EXPECT_EQ(pacer.finished() ? k : 0, c.frames_to_finish);
  }
}

TEST(VirtualClock, SleepDoesNotMoveIt) {
  VirtualClock clock(42);
  clock.sleep_ns(1'000'000'000);
  EXPECT_EQ(clock.now_ns(), 42);
  clock.advance_ns(8);
  EXPECT_EQ(clock.now_ns(), 50);
}

TEST(SteadyClock, IsMonotonicAndSleeps) {
  SteadyClock clock;
  const std::int64_t a = clock.now_ns();
  clock.sleep_ns(2'000'000);
  clock.sleep_ns(-1);  // returns at once
  const std::int64_t b = clock.now_ns();
  EXPECT_GE(b - a, 2'000'000);
}

}  // namespace
}  // namespace bw
