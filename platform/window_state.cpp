/*
 * Keeps one current display plus the windows it replaced, and turns the Window natives and display
 * events into presented frames, demo-clock moves and quit requests. create opens a display or,
 * while watching, keeps the matching one; run and idle pump its events through handle; blit
 * presents frames and, while watching, keeps a copy for idle to show again. Setting a callback
 * with watch() turns on reload detection, title updates and the extra keys. begin_run resets the
 * per-run state, and teardown destroys every display. Only the problem list is guarded by a mutex,
 * since add_problem may come from another thread.
 */
#include "platform/window_state.h"

#include "platform/error_screen.h"

#include <cstdio>
#include <string>
#include <utility>

namespace bw {

WindowState::WindowState(DisplayFactory factory, FrameTimer& timer, Clock& clock)
    : factory_(std::move(factory)), timer_(timer), clock_(clock) {}

WindowState::~WindowState() { teardown(); }

bool WindowState::create(int width, int height, bool fullscreen) {
  // While watching, a repeat create(640, 480, false) on an open 640 x 480 windowed display reuses
  // it and only clears the quit request, so a reloaded script keeps its window.
  if (watching() && current_) {
    if (width == frame_width_ && height == frame_height_ && fullscreen == fullscreen_) {
      quit_requested_ = false;
      return true;
    }
    // Another size: this window goes rather than staying open undrawn over reloads.
    current_->destroy();
    current_.reset();
    last_frame_.clear();
    instead_.clear();
    title_.clear();
  }
  std::string reason;
  std::unique_ptr<Display> display;
  // Each side must be 1 to kMaxFrameSide, checked before the factory runs: 0 x 480 or 20000 x 100
  // fails here.
  if (width <= 0 || height <= 0 || width > kMaxFrameSide || height > kMaxFrameSide) {
    reason = "frame size " + std::to_string(width) + " x " + std::to_string(height) +
             " is not usable (1 to " + std::to_string(kMaxFrameSide) + " pixels a side)";
  } else {
    // A null factory and a factory that returns null both end as "this build has no display".
    display = factory_ ? factory_() : nullptr;
    if (!display) {
      reason = "this build has no display";
    } else if (!display->create(width, height, fullscreen)) {
      reason = display->error();
      display->destroy();
      display.reset();
      // A failing backend with no message of its own still gives the printed line a reason.
      if (reason.empty()) reason = "unknown error";
    }
  }
  if (!display) {
    // The script cannot tell, so say it once and let its loop end.
    std::printf("window: could not open a window: %s\n", reason.c_str());
    std::fflush(stdout);
    quit_requested_ = true;
    return false;
  }
  // Only outside watching can a window still be current here; it is kept open in retired_ until
  // teardown rather than destroyed.
  if (current_) retired_.push_back(std::move(current_));
  current_ = std::move(display);
  frame_width_ = width;
  frame_height_ = height;
  fullscreen_ = fullscreen;
  quit_requested_ = false;
  if (watching()) update_title();
  return true;
}

void WindowState::pump_events() {
  if (!current_) return;
  // events_ is a reused buffer, cleared so earlier events are not handled twice.
  events_.clear();
  current_->pump(events_);
  for (DisplayEvent e : events_) handle(e);
}

bool WindowState::run() {
  pump_events();
  if (watching()) {
    update_title();
    // changed_ is asked only until it first says yes; reload_due_ then holds until begin_run.
    if (!reload_due_ && changed_()) reload_due_ = true;
  }
  return !quit_requested_;
}

void WindowState::watch(std::function<bool()> changed) { changed_ = std::move(changed); }

void WindowState::begin_run() {
  quit_requested_ = false;
  reload_due_ = false;
  frames_shown_ = 0;
  std::lock_guard<std::mutex> hold(problems_mutex_);
  problems_.clear();
}

void WindowState::add_problem(const std::string& line) {
  std::lock_guard<std::mutex> hold(problems_mutex_);
  // Keeps at most kOverlayLines lines by dropping the oldest.
  if (problems_.size() == static_cast<std::size_t>(kOverlayLines))
    problems_.erase(problems_.begin());
  problems_.push_back(line);
}

std::vector<std::string> WindowState::problems() const {
  std::lock_guard<std::mutex> hold(problems_mutex_);
  return problems_;
}

FrameView WindowState::with_problems(const FrameView& frame) {
  if (!watching() || !problems_shown_) return frame;
  const std::vector<std::string> lines = problems();
  if (lines.empty()) return frame;
  const std::size_t needed = static_cast<std::size_t>(frame_width_) *
                             static_cast<std::size_t>(frame_height_) * 3u;
  // Copies exactly width * height * 3 bytes, so the caller's frame must be that size; the list is
  // then drawn on the copy, never on the script's image.
  overlaid_.assign(frame.bytes, frame.bytes + needed);
  draw_problem_overlay(overlaid_, frame_width_, frame_height_, lines);
  return FrameView{frame_width_, frame_height_, 3, overlaid_.data(), overlaid_.size()};
}

void WindowState::idle() {
  pump_events();
  if (!current_) return;
  update_title();
  // A frame set by show_instead wins over the last frame shown.
  const std::vector<std::uint8_t>& frame = instead_.empty() ? last_frame_ : instead_;
  if (!frame.empty())
    current_->present(
        with_problems(FrameView{frame_width_, frame_height_, 3, frame.data(), frame.size()}));
}

void WindowState::show_instead(std::vector<std::uint8_t> frame) {
  // A 640 x 480 window accepts only 921600 bytes; any other size is dropped without notice.
  if (current_ && frame.size() == static_cast<std::size_t>(frame_width_) * frame_height_ * 3u)
    instead_ = std::move(frame);
}

void WindowState::update_title() {
  if (!current_) return;
  char time[48];
  std::snprintf(time, sizeof time, "%.1f s", timer_.get());
  // Plain ASCII: some window systems show other bytes only under a UTF-8 locale.
  std::string title = std::string(kWindowTitle) + " - " + time;
  if (timer_.paused()) title += " - paused";
  // set_title is called only when the text changes, which with one decimal of time is at most
  // about ten times a second.
  if (title == title_) return;
  title_ = title;
  current_->set_title(title_);
}

void WindowState::handle(DisplayEvent event) {
  switch (event) {
    case DisplayEvent::Close:
    case DisplayEvent::Escape:
      quit_requested_ = true;
      // viewer_quit_ marks a quit from the viewer, which Window.exit never sets.
      viewer_quit_ = true;
      break;
    // The arrow keys move the clock whether or not watching; the keys below work only while
    // watching.
    case DisplayEvent::Left: timer_.shift(-kSkipSeconds); break;
    case DisplayEvent::Right: timer_.shift(+kSkipSeconds); break;
    case DisplayEvent::Space:
      if (watching()) timer_.set_paused(!timer_.paused());
      break;
    case DisplayEvent::Home:
      if (watching()) timer_.set(0.0);
      break;
    case DisplayEvent::PageUp:
      if (watching()) timer_.shift(-kPageSkipSeconds);
      break;
    case DisplayEvent::PageDown:
      if (watching()) timer_.shift(+kPageSkipSeconds);
      break;
    case DisplayEvent::F1:
      if (watching()) problems_shown_ = !problems_shown_;
      break;
  }
}

std::int64_t WindowState::blit(const FrameView& frame) {
  if (!current_ || frame.bytes == nullptr || frame.channels != 3 || frame.width != frame_width_ ||
      frame.height != frame_height_) {
    // A rejected frame returns the count unchanged, so the script sees no frame shown.
    return frames_shown_;
  }
  const std::size_t needed = static_cast<std::size_t>(frame_width_) *
                             static_cast<std::size_t>(frame_height_) * 3u;
  if (frame.size < needed) return frames_shown_;
  current_->present(with_problems(frame));
  if (watching()) {
    // The copy is made only while watching, so idle can show it again between runs.
    last_frame_.assign(frame.bytes, frame.bytes + needed);
    instead_.clear();
    if (!reload_due_ && changed_()) reload_due_ = true;
  }
  return ++frames_shown_;
}

void WindowState::sleep_ms(std::int64_t ms) {
  if (ms <= 0) return;
  // Beyond this the product would overflow; nobody waits that long anyway.
  constexpr std::int64_t kMaxMs = INT64_MAX / 1'000'000;
  // kMaxMs * 1000000 still fits an int64, so any larger wait is cut to about 9.2e12 ms.
  clock_.sleep_ns((ms < kMaxMs ? ms : kMaxMs) * 1'000'000);
}

void WindowState::teardown() {
  // Newest first: the current window owns the graphics context in use.
  if (current_) current_->destroy();
  current_.reset();
  for (auto it = retired_.rbegin(); it != retired_.rend(); ++it) (*it)->destroy();
  retired_.clear();
  // The size, counters and flags go back to their start values, so a later create begins as on a
  // fresh object.
  frame_width_ = 0;
  frame_height_ = 0;
  quit_requested_ = false;
  frames_shown_ = 0;
  fullscreen_ = false;
  reload_due_ = false;
  viewer_quit_ = false;
  last_frame_.clear();
  instead_.clear();
  title_.clear();
}

}  // namespace bw
