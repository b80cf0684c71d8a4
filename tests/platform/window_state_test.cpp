#include "platform/window_state.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error_screen.h"
#include "platform/frame_timer.h"
#include "platform/headless/headless_display.h"

namespace bw {
namespace {

// A headless display that records when it is destroyed, so a test can see what
// teardown closed after the display itself is gone.
class RecordingDisplay final : public Display {
 public:
  RecordingDisplay(int id, std::vector<int>* destroyed, std::vector<std::string>* titles)
      : id_(id), destroyed_(destroyed), titles_(titles) {}
  bool create(int w, int h, bool fs) override { return inner.create(w, h, fs); }
  void pump(std::vector<DisplayEvent>& events) override { inner.pump(events); }
  void present(const FrameView& frame) override { inner.present(frame); }
  void destroy() override {
    if (inner.is_open()) destroyed_->push_back(id_);
    inner.destroy();
  }
  std::string error() const override { return inner.error(); }
  void set_title(const std::string& title) override { titles_->push_back(title); }

  HeadlessDisplay inner;

 private:
  int id_;
  std::vector<int>* destroyed_;
  std::vector<std::string>* titles_;
};

// A window state over headless displays, with the displays it made kept in reach
// (valid while the state that owns them is alive).
class WindowStateTest : public testing::Test {
 protected:
  DisplayFactory factory() {
    return [this]() -> std::unique_ptr<Display> {
      auto d = std::make_unique<RecordingDisplay>(static_cast<int>(made.size()), &destroyed,
                                                  &titles);
      if (!fail_reason.empty()) d->inner.fail_create(fail_reason);
      made.push_back(&d->inner);
      return d;
    };
  }

  VirtualClock clock{0};
  FrameTimer timer{clock};
  std::string fail_reason;
  std::vector<HeadlessDisplay*> made;
  std::vector<int> destroyed;       // ids of displays closed, in order
  std::vector<std::string> titles;  // every title set, in order
};

std::vector<std::uint8_t> frame_bytes(int w, int h, std::uint8_t v) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 3, v);
}

TEST_F(WindowStateTest, RunReturnsTrueUntilQuitIsRequested) {
  // Escape, the close box and Window.exit each end the loop at the next run().
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    WindowState w(factory(), timer, clock);
    ASSERT_TRUE(w.create(8, 6, false));
    EXPECT_TRUE(w.run());
    EXPECT_TRUE(w.run());
    if (way == 0) made.back()->push_event(DisplayEvent::Escape);
    if (way == 1) made.back()->push_event(DisplayEvent::Close);
    if (way == 2) w.request_quit();
    EXPECT_FALSE(w.run());
    EXPECT_FALSE(w.run());        // never cleared
    EXPECT_TRUE(w.has_window());  // the window stays until teardown
  }
}

TEST_F(WindowStateTest, ArrowKeysMoveTheDemoClock) {
  WindowState w(factory(), timer, clock);
  ASSERT_TRUE(w.create(8, 6, false));
  timer.start();
  clock.advance_ns(300'000'000);
  made.back()->push_event(DisplayEvent::Right);
  made.back()->push_event(DisplayEvent::Right);
  ASSERT_TRUE(w.run());
  EXPECT_DOUBLE_EQ(timer.get(), 1.3);
  for (int i = 0; i < 4; ++i) made.back()->push_event(DisplayEvent::Left);
  ASSERT_TRUE(w.run());
  EXPECT_EQ(timer.get(), 0.0);  // 1.3 - 2.0 clamps
}

// Space, Home, PageUp and PageDown mean nothing unless a demo folder is watched,
// and the title is then left alone.
TEST_F(WindowStateTest, WatchKeysDoNothingWithoutWatching) {
  WindowState w(factory(), timer, clock);
  ASSERT_TRUE(w.create(8, 6, false));
  timer.start();
  clock.advance_ns(2'000'000'000);
  for (DisplayEvent e :
       {DisplayEvent::Space, DisplayEvent::Home, DisplayEvent::PageUp, DisplayEvent::PageDown}) {
    made.back()->push_event(e);
  }
  ASSERT_TRUE(w.run());
  EXPECT_FALSE(timer.paused());
  EXPECT_EQ(timer.get(), 2.0);
  EXPECT_TRUE(titles.empty());
}

// Watching: the keys pause and move the clock, the title follows the demo time, a
// change seen at run() or blit() makes a reload due until the next run begins, and
// Window.create keeps the open window for the same size but replaces it for another.
TEST_F(WindowStateTest, WatchingAddsKeysTitleReloadsAndKeepsTheWindow) {
  bool change = false;
  WindowState w(factory(), timer, clock);
  w.watch([&change] { return change; });
  ASSERT_TRUE(w.create(8, 6, false));
  timer.start();
  clock.advance_ns(2'500'000'000);
  ASSERT_TRUE(w.run());
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.back(), "brindlewick - 2.5 s");

  struct Step {
    DisplayEvent key;
    double reads;  // after a second more on the clock
    bool paused;
  } steps[] = {
      {DisplayEvent::Space, 2.5, true},      // paused: the second is not counted
      {DisplayEvent::PageDown, 12.5, true},  // ten ahead, still standing
      {DisplayEvent::PageUp, 2.5, true},    {DisplayEvent::PageUp, 0.0, true},  // never below zero
      {DisplayEvent::Space, 1.0, false},  // runs on from the standing reading
      {DisplayEvent::Home, 1.0, false},   // back to 0, then a second
  };
  for (const Step& s : steps) {
    made.back()->push_event(s.key);
    ASSERT_TRUE(w.run());
    clock.advance_ns(1'000'000'000);
    EXPECT_DOUBLE_EQ(timer.get(), s.reads) << static_cast<int>(s.key);
    EXPECT_EQ(timer.paused(), s.paused);
  }
  made.back()->push_event(DisplayEvent::Space);
  ASSERT_TRUE(w.run());
  EXPECT_EQ(titles.back(), "brindlewick - 1.0 s - paused");

  const auto frame = frame_bytes(8, 6, 0x33);
  EXPECT_FALSE(w.reload_due());
  EXPECT_EQ(w.blit({8, 6, 3, frame.data(), frame.size()}), 1);
  EXPECT_EQ(w.last_frame(), frame);
  // Between runs the last frame is shown again, or a frame put in its place until
  // the next frame is shown.
  const auto other = frame_bytes(8, 6, 0x44);
  w.show_instead(other);
  w.idle();
  EXPECT_EQ(made.back()->last_frame(), other);
  EXPECT_EQ(w.blit({8, 6, 3, frame.data(), frame.size()}), 2);
  w.idle();
  EXPECT_EQ(made.back()->last_frame(), frame);
  EXPECT_EQ(made.back()->frames_presented(), 4);
  change = true;
  EXPECT_TRUE(w.run());
  EXPECT_TRUE(w.reload_due());
  change = false;
  w.begin_run();
  EXPECT_FALSE(w.reload_due());
  EXPECT_EQ(w.frames_shown(), 0);

  ASSERT_TRUE(w.create(8, 6, false));
  EXPECT_EQ(made.size(), 1u);
  EXPECT_TRUE(destroyed.empty());
  ASSERT_TRUE(w.create(10, 6, false));
  EXPECT_EQ(made.size(), 2u);
  EXPECT_EQ(destroyed, std::vector<int>{0});
  EXPECT_TRUE(made.back()->is_open());
  EXPECT_FALSE(w.viewer_quit());
  made.back()->push_event(DisplayEvent::Escape);
  EXPECT_FALSE(w.run());
  EXPECT_TRUE(w.viewer_quit());
}

// While watching, the problems go over what the window shows but never into the
// kept frame; F1 hides and shows them; a new run starts without them. Without
// watching nothing is ever drawn over the demo.
TEST_F(WindowStateTest, ProblemsGoOverTheShownFramesWhileWatching) {
  constexpr int kW = 40, kH = 20;
  const std::vector<std::uint8_t> frame = frame_bytes(kW, kH, 77);
  std::vector<std::uint8_t> overlaid = frame;
  draw_problem_overlay(overlaid, kW, kH, {"Image.load: no", "second"});
  ASSERT_NE(overlaid, frame);
  const FrameView view{kW, kH, 3, frame.data(), frame.size()};

  {
    WindowState w(factory(), timer, clock);
    ASSERT_TRUE(w.create(kW, kH, false));
    w.add_problem("Image.load: no");
    made.back()->push_event(DisplayEvent::F1);
    ASSERT_TRUE(w.run());
    EXPECT_TRUE(w.problems_shown());
    w.blit(view);
    EXPECT_EQ(made.back()->last_frame(), frame);
  }

  WindowState w(factory(), timer, clock);
  w.watch([] { return false; });
  ASSERT_TRUE(w.create(kW, kH, false));
  w.blit(view);
  EXPECT_EQ(made.back()->last_frame(), frame);  // no problems yet
  w.add_problem("Image.load: no");
  w.add_problem("second");
  w.blit(view);
  EXPECT_EQ(made.back()->last_frame(), overlaid);
  EXPECT_EQ(w.last_frame(), frame);
  w.idle();
  EXPECT_EQ(made.back()->last_frame(), overlaid);

  made.back()->push_event(DisplayEvent::F1);
  w.idle();
  EXPECT_FALSE(w.problems_shown());
  EXPECT_EQ(made.back()->last_frame(), frame);
  w.blit(view);
  EXPECT_EQ(made.back()->last_frame(), frame);

  made.back()->push_event(DisplayEvent::F1);
  ASSERT_TRUE(w.run());
  w.blit(view);
  EXPECT_EQ(made.back()->last_frame(), overlaid);

  w.begin_run();
  EXPECT_TRUE(w.problems().empty());
  w.blit(view);
  EXPECT_EQ(made.back()->last_frame(), frame);

  // Only the latest few are kept.
  for (int i = 0; i < 20; ++i) w.add_problem(std::to_string(i));
  const std::vector<std::string> kept = w.problems();
  ASSERT_EQ(kept.size(), static_cast<std::size_t>(kOverlayLines));
  EXPECT_EQ(kept.back(), "19");
}

TEST_F(WindowStateTest, BlitCountsOnlyFramesThatFit) {
  WindowState w(factory(), timer, clock);
  ASSERT_TRUE(w.create(5, 3, false));
  const auto good = frame_bytes(5, 3, 0x40);
  const auto wrong_size = frame_bytes(3, 5, 0x41);
  const std::vector<std::uint8_t> grey(15, 0x42);
  EXPECT_EQ(w.blit({5, 3, 3, good.data(), good.size()}), 1);
  EXPECT_EQ(w.blit({5, 3, 3, good.data(), good.size()}), 2);
  EXPECT_EQ(w.blit({3, 5, 3, wrong_size.data(), wrong_size.size()}), 2);
  EXPECT_EQ(w.blit({5, 3, 1, grey.data(), grey.size()}), 2);
  EXPECT_EQ(w.blit({5, 3, 3, good.data(), good.size() - 3}), 2);
  EXPECT_EQ(w.blit({5, 3, 3, nullptr, 0}), 2);
  EXPECT_EQ(w.blit({0, 0, 3, nullptr, 0}), 2);
  EXPECT_EQ(w.blit({5, 3, 3, good.data(), good.size()}), 3);
  EXPECT_EQ(made.back()->frames_presented(), 3);
  EXPECT_EQ(made.back()->last_frame(), good);
}

// Before any window: nothing is shown, nothing crashes, and an exit request still
// ends the loop.
TEST_F(WindowStateTest, CallsBeforeCreateDoNoHarm) {
  WindowState w(factory(), timer, clock);
  const auto px = frame_bytes(2, 2, 1);
  EXPECT_TRUE(w.run());
  EXPECT_EQ(w.blit({2, 2, 3, px.data(), px.size()}), 0);
  w.sleep_ms(5);
  w.request_quit();
  EXPECT_FALSE(w.run());
  EXPECT_TRUE(made.empty());
}

TEST_F(WindowStateTest, FailedCreatePrintsOneLineAndRequestsQuit) {
  fail_reason = "no video device: X server not found";
  WindowState w(factory(), timer, clock);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(w.create(640, 360, false));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "window: could not open a window: no video device: X server not found\n");
  EXPECT_FALSE(w.has_window());
  EXPECT_FALSE(w.run());
  const auto px = frame_bytes(640, 360, 1);
  EXPECT_EQ(w.blit({640, 360, 3, px.data(), px.size()}), 0);
}

// A second window that cannot be opened leaves the first current, and ends the loop.
TEST_F(WindowStateTest, FailedSecondCreateKeepsFirstWindow) {
  WindowState w(factory(), timer, clock);
  ASSERT_TRUE(w.create(4, 4, false));
  fail_reason = "display went away";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(w.create(8, 8, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "window: could not open a window: display went away\n");
  EXPECT_TRUE(w.has_window());
  EXPECT_EQ(w.frame_width(), 4);
  EXPECT_FALSE(w.run());
  const auto px = frame_bytes(4, 4, 5);
  EXPECT_EQ(w.blit({4, 4, 3, px.data(), px.size()}), 1);  // it still draws
}

TEST_F(WindowStateTest, UnusableSizesAreRefusedWithOneLine) {
  const int sizes[][2] = {{0, 360}, {640, 0}, {-1, 10}, {kMaxFrameSide + 1, 10}, {10, 1 << 30}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
    WindowState w(factory(), timer, clock);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(w.create(s[0], s[1], false));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("window: could not open a window: frame size ", 0), 0u) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1);
    EXPECT_FALSE(w.run());
  }
  EXPECT_TRUE(made.empty());  // refused before any display was asked
}

TEST_F(WindowStateTest, NoBackendIsReportedLikeNoDisplay) {
  WindowState w(DisplayFactory{}, timer, clock);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(w.create(8, 8, false));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "window: could not open a window: this build has no display\n");
  EXPECT_FALSE(w.run());
}

// A second create opens a new current window with no quit pending; the first stays
// open, undrawn, until teardown closes both.
TEST_F(WindowStateTest, SecondCreateReplacesCurrentWindow) {
  WindowState w(factory(), timer, clock);
  ASSERT_TRUE(w.create(4, 4, false));
  w.request_quit();
  ASSERT_TRUE(w.create(2, 2, true));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_TRUE(w.run());
  EXPECT_EQ(w.frame_width(), 2);
  const auto small = frame_bytes(2, 2, 7);
  const auto big = frame_bytes(4, 4, 8);
  EXPECT_EQ(w.blit({4, 4, 3, big.data(), big.size()}), 0);
  EXPECT_EQ(w.blit({2, 2, 3, small.data(), small.size()}), 1);
  EXPECT_EQ(made[0]->frames_presented(), 0);
  EXPECT_EQ(made[1]->frames_presented(), 1);
  EXPECT_TRUE(made[0]->is_open());
  EXPECT_TRUE(destroyed.empty());
  w.teardown();  // the current window first, then the one before it
  EXPECT_EQ(destroyed, (std::vector<int>{1, 0}));
  EXPECT_FALSE(w.has_window());
  EXPECT_EQ(w.frames_shown(), 0);
}

TEST_F(WindowStateTest, SleepUsesTheClock) {
  SteadyClock real;
  WindowState w(factory(), timer, real);
  const std::int64_t a = real.now_ns();
  w.sleep_ms(0);
  w.sleep_ms(-5);
  EXPECT_LT(real.now_ns() - a, 1'000'000'000);  // returned at once, well within a second
  w.sleep_ms(3);
  EXPECT_GE(real.now_ns() - a, 3'000'000);
}

}  // namespace
}  // namespace bw
