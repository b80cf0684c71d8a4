#include "platform/headless/headless_display.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/frame_timer.h"
#include "platform/platform.h"
#include "platform/window_state.h"

namespace bw {
namespace {

// A w x h BGR frame whose every byte depends on its position and on `seed`.
std::vector<std::uint8_t> pattern(int w, int h, int seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + seed * 31);
  return px;
}

FrameView view(const std::vector<std::uint8_t>& px, int w, int h, int channels = 3) {
  return FrameView{w, h, channels, px.data(), px.size()};
}

TEST(HeadlessDisplay, KeepsLastFrameAndFeedsSink) {
  std::vector<std::vector<std::uint8_t>> seen;
  std::vector<std::int64_t> numbers;
  HeadlessDisplay d(nullptr, [&](const FrameView& f, std::int64_t n) {
    seen.emplace_back(f.bytes, f.bytes + f.size);
    numbers.push_back(n);
  });
  ASSERT_TRUE(d.create(5, 3, false));  // an odd width: no row padding anywhere
  EXPECT_TRUE(d.last_frame().empty());
  const auto a = pattern(5, 3, 1);
  const auto b = pattern(5, 3, 2);
  d.present(view(a, 5, 3));
  d.present(view(b, 5, 3));
  EXPECT_EQ(d.last_frame(), b);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], a);
  EXPECT_EQ(seen[1], b);
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{1, 2}));
}

TEST(HeadlessDisplay, IgnoresFramesThatDoNotFit) {
  HeadlessDisplay d;
  ASSERT_TRUE(d.create(4, 4, true));
  EXPECT_TRUE(d.fullscreen());
  const auto good = pattern(4, 4, 3);
  const auto grey = std::vector<std::uint8_t>(16, 9);
  const auto small = pattern(4, 3, 4);
  d.present(view(grey, 4, 4, 1));
  d.present(view(small, 4, 3));
  d.present(FrameView{4, 4, 3, good.data(), good.size() - 1});  // too few bytes
  EXPECT_EQ(d.frames_presented(), 0);
  d.present(view(good, 4, 4));
  EXPECT_EQ(d.frames_presented(), 1);
  d.destroy();
  d.present(view(good, 4, 4));
  EXPECT_EQ(d.frames_presented(), 1);
  d.destroy();  // twice is fine
}

TEST(HeadlessDisplay, DeliversPushedEventsOnce) {
  HeadlessDisplay d;
  ASSERT_TRUE(d.create(2, 2, false));
  d.push_event(DisplayEvent::Right);
  d.push_event(DisplayEvent::Escape);
  std::vector<DisplayEvent> events;
  d.pump(events);
  EXPECT_EQ(events, (std::vector<DisplayEvent>{DisplayEvent::Right, DisplayEvent::Escape}));
  events.clear();
  d.pump(events);
  EXPECT_TRUE(events.empty());
}

// The capture contract through the headless platform: after the k-th blit the demo
// clock reads k / fps (to the nanosecond), every frame reaches the sink byte for
// byte, and the frame limit ends the script's loop.
TEST(HeadlessPlatform, CaptureLoopFollowsFramesAndStops) {
  std::vector<std::vector<std::uint8_t>> frames;
  HeadlessSettings settings;
  settings.fps = 30;
  settings.max_frames = 4;
  settings.on_frame = [&](const FrameView& f, std::int64_t) {
    frames.emplace_back(f.bytes, f.bytes + f.size);
  };
  Platform p = make_platform(PlatformKind::Headless, std::move(settings));
  FrameTimer timer(*p.clock);
  WindowState window(p.make_display, timer, *p.clock);
  timer.start();
  ASSERT_TRUE(window.create(3, 2, false));

  std::vector<double> times;
  std::int64_t k = 0;
  while (window.run()) {
    window.sleep_ms(1000);  // an offline run never waits, and its clock stays put
    const auto px = pattern(3, 2, static_cast<int>(k));
    k = window.blit(view(px, 3, 2));
    times.push_back(timer.get());
    ASSERT_LE(k, 10) << "the frame limit did not end the loop";
  }
  ASSERT_EQ(k, 4);
  ASSERT_EQ(frames.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(frames[i], pattern(3, 2, i)) << "frame " << i + 1;
    // The clock counts whole nanoseconds: k / 30 s is met to the nearest one.
    EXPECT_NEAR(times[i], (i + 1) / 30.0, 0.5e-9) << "frame " << i + 1;
  }
}

TEST(HeadlessPlatform, SecondsLimitCountsVirtualTime) {
  HeadlessSettings settings;
  settings.fps = 10;
  settings.max_seconds = 0.5;
  Platform p = make_platform(PlatformKind::Headless, std::move(settings));
  FrameTimer timer(*p.clock);
  WindowState window(p.make_display, timer, *p.clock);
  ASSERT_TRUE(window.create(1, 1, false));
  const std::vector<std::uint8_t> px{1, 2, 3};
  std::int64_t k = 0;
  while (window.run() && k < 100) k = window.blit(view(px, 1, 1));
  EXPECT_EQ(k, 5);
  EXPECT_EQ(p.pacer->frames(), 5);
}

TEST(NativePlatform, UsesTheSteadyClock) {
  Platform p = make_platform(PlatformKind::Native);
  ASSERT_NE(p.clock, nullptr);
  EXPECT_EQ(p.pacer, nullptr);
  EXPECT_NE(dynamic_cast<SteadyClock*>(p.clock.get()), nullptr);
#if defined(BW_HAVE_SDL)
  EXPECT_TRUE(static_cast<bool>(p.make_display));
#endif
}

}  // namespace
}  // namespace bw
