#include "platform/frame_timer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

namespace bw {
namespace {

constexpr std::int64_t kMs = 1'000'000;

// The demo clock over a virtual clock, so every reading is an exact fact.
class FrameTimerTest : public testing::Test {
 protected:
  VirtualClock clock{5'000 * kMs};  // far from the clock's zero, as a real one would be
  FrameTimer timer{clock};
};

TEST_F(FrameTimerTest, ReadsSecondsSinceStart) {
  timer.start();
  EXPECT_EQ(timer.get(), 0.0);
  clock.advance_ns(1'250 * kMs);
  EXPECT_EQ(timer.get(), 1.25);
  clock.advance_ns(1);
  EXPECT_EQ(timer.get(), 1.250000001);
}

TEST_F(FrameTimerTest, BeforeStartMeasuresFromClockZero) {
  EXPECT_EQ(timer.start_ns(), 0);
  EXPECT_EQ(timer.get(), 5.0);
}

TEST_F(FrameTimerTest, TwoRightPressesRunOneSecondAhead) {
  timer.start();
  clock.advance_ns(300 * kMs);
  timer.shift(+0.5);
  timer.shift(+0.5);
  EXPECT_DOUBLE_EQ(timer.get(), 1.3);
  clock.advance_ns(700 * kMs);
  EXPECT_DOUBLE_EQ(timer.get(), 2.0);
}

// Left at 0.3 s: -0.2 is clamped to 0, and from then on the clock counts the time
// since that reading; it never shows a negative stretch to wait through.
TEST_F(FrameTimerTest, SkippingBackPastStartClampsAndRunsOn) {
  timer.start();
  clock.advance_ns(300 * kMs);
  timer.shift(-0.5);
  EXPECT_EQ(timer.get(), 0.0);
  EXPECT_DOUBLE_EQ(timer.offset_seconds(), -0.3);
  clock.advance_ns(400 * kMs);
  EXPECT_NEAR(timer.get(), 0.4, 1e-12);
  // A second reading at the same moment does not move the clock again.
  EXPECT_NEAR(timer.get(), 0.4, 1e-12);
}

TEST_F(FrameTimerTest, SecondStartClearsOffsetAndRestarts) {
  timer.start();
  clock.advance_ns(2'000 * kMs);
  timer.shift(+0.5);
  timer.shift(-0.5);
  timer.shift(-0.5);
  EXPECT_DOUBLE_EQ(timer.get(), 1.5);
  clock.advance_ns(100 * kMs);
  timer.start();
  EXPECT_EQ(timer.offset_seconds(), 0.0);
  EXPECT_EQ(timer.get(), 0.0);
  clock.advance_ns(20 * kMs);
  EXPECT_DOUBLE_EQ(timer.get(), 0.02);
}

// On the real steady clock a reading right after start is tiny and never negative.
TEST(FrameTimerSteady, ReadsNearZeroAfterStart) {
  SteadyClock clock;
  FrameTimer timer(clock);
  timer.start();
  const double t = timer.get();
  EXPECT_GE(t, 0.0);
  EXPECT_LT(t, 1.0);
}

// A run that begins part way in: the first start reads the given time, a later one
// reads 0 again.
TEST_F(FrameTimerTest, FirstStartAfterStartNextAtBeginsThere) {
  timer.start_next_at(30.0);
  timer.start();
  EXPECT_EQ(timer.get(), 30.0);
  clock.advance_ns(500 * kMs);
  EXPECT_EQ(timer.get(), 30.5);
  timer.start();
  EXPECT_EQ(timer.get(), 0.0);
}

// Paused, the reading stands still while the clock runs; the keys still move it,
// never below zero; resumed, it runs on from the standing reading.
TEST_F(FrameTimerTest, PauseHoldsTheReadingAndResumeRunsOnFromIt) {
  timer.start();
  clock.advance_ns(2'000 * kMs);
  timer.set_paused(true);
  EXPECT_TRUE(timer.paused());
  clock.advance_ns(3'000 * kMs);
  EXPECT_EQ(timer.get(), 2.0);
  timer.shift(+10.0);
  EXPECT_EQ(timer.get(), 12.0);
  timer.shift(-20.0);
  EXPECT_EQ(timer.get(), 0.0);
  timer.set(4.0);
  EXPECT_EQ(timer.get(), 4.0);
  timer.start_next_at(7.0);
  timer.start();
  EXPECT_EQ(timer.get(), 7.0);
  timer.set_paused(false);
  clock.advance_ns(250 * kMs);
  EXPECT_EQ(timer.get(), 7.25);
  timer.set(0.0);
  EXPECT_EQ(timer.get(), 0.0);
  clock.advance_ns(1'000 * kMs);
  EXPECT_EQ(timer.get(), 1.0);
}

}  // namespace
}  // namespace bw
