// The player's window as the Window natives see it: the current display, the
// frame size, the quit request and the count of frames shown, with the rules that
// turn display events into actions (Escape and the close box end the demo, Left
// and Right move the demo clock by half a second).
//
// The natives only read their arguments and call in here; everything else about
// the window lives in this file and in the display backends. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/display.h"
#include "platform/frame_timer.h"

namespace bw {

using DisplayFactory = std::function<std::unique_ptr<Display>()>;

// Frames wider or taller than this are refused: twice the size must still be a
// window size, and the frame texture must fit any graphics library.
inline constexpr int kMaxFrameSide = 16384;

// How far the arrow keys move the demo clock.
inline constexpr double kSkipSeconds = 0.5;
// How far PageUp and PageDown move it while watching.
inline constexpr double kPageSkipSeconds = 10.0;

// What the title starts with; while watching the demo time follows it.
inline constexpr const char* kWindowTitle = "brindlewick";

class WindowState {
 public:
  // `factory` makes the backend's display; `timer` is the demo clock the arrow keys
  // move; `clock` does the sleeping. All three outlive this object.
  WindowState(DisplayFactory factory, FrameTimer& timer, Clock& clock);
  ~WindowState();
  WindowState(const WindowState&) = delete;
  WindowState& operator=(const WindowState&) = delete;

  // Window.create: opens a display for frames of width x height and makes it the
  // current window, with no quit requested. A window created before stays open but
  // is never drawn to again. When no window can be opened (no display, an unusable
  // size) one line saying so goes to stdout and quit is requested, so the script's
  // loop ends and the program exits normally. True when a window was opened.
  bool create(int width, int height, bool fullscreen);

  // Window.run: handles pending window events without waiting; true while no quit
  // is requested. Without a window there is nothing to pump, only the request.
  bool run();

  // Window.blit: shows a three-channel frame of exactly the current frame size and
  // counts it. Anything else (another size or channel count, too few bytes, no
  // window) shows nothing and is not counted. Returns the number of frames shown.
  std::int64_t blit(const FrameView& frame);

  // Window.exit: the next run() returns false; the window stays open.
  void request_quit() { quit_requested_ = true; }

  // Window.sleep: waits `ms` milliseconds on the clock; 0 or less returns at once.
  void sleep_ms(std::int64_t ms);

  // Applies one display event: the key and close-box rules.
  void handle(DisplayEvent event);

  // Teardown: destroys every window this state opened and clears it all.
  void teardown();

  // Watching a demo folder for edits. From now on: `changed` is asked at each run()
  // and blit() whether the data changed, and once it says so reload_due() holds
  // until begin_run(); Space pauses the demo clock, Home sets it to 0, PageUp and
  // PageDown move it by ten seconds; the title shows the demo time; Window.create
  // with the size and mode of the open window keeps that window (another size
  // replaces it), so a reloaded script finds its window as it left it.
  void watch(std::function<bool()> changed);
  bool watching() const { return static_cast<bool>(changed_); }
  bool reload_due() const { return reload_due_; }

  // A fresh run of the script on the same window: no quit or reload pending and no
  // frames counted.
  void begin_run();

  // True once Escape or the close box asked to quit (not Window.exit).
  bool viewer_quit() const { return viewer_quit_; }

  // Between runs while watching: handles the window's events and shows the last
  // frame again, so the window stays alive and answers Escape.
  void idle();

  // The last frame shown, kept while watching (width * height * 3 bytes).
  const std::vector<std::uint8_t>& last_frame() const { return last_frame_; }

  // Makes idle() show `frame` (the window's size, 3 bytes a pixel; another size is
  // ignored) instead of the last frame, until the next frame is shown.
  void show_instead(std::vector<std::uint8_t> frame);

  // While watching, the reporter's lines are listed over the frames shown (never
  // into the script's images), the latest few in a corner; F1 hides and shows the
  // list, shown at first. Each run starts with an empty list. add_problem may be
  // called from any thread.
  void add_problem(const std::string& line);
  std::vector<std::string> problems() const;
  bool problems_shown() const { return problems_shown_; }

  bool has_window() const { return current_ != nullptr; }
  bool quit_requested() const { return quit_requested_; }
  std::int64_t frames_shown() const { return frames_shown_; }
  int frame_width() const { return frame_width_; }
  int frame_height() const { return frame_height_; }

 private:
  DisplayFactory factory_;
  FrameTimer& timer_;
  Clock& clock_;
  std::unique_ptr<Display> current_;
  // Earlier windows, kept open (and undrawn) until teardown.
  std::vector<std::unique_ptr<Display>> retired_;
  std::vector<DisplayEvent> events_;
  int frame_width_ = 0;
  int frame_height_ = 0;
  bool quit_requested_ = false;
  std::int64_t frames_shown_ = 0;

  void pump_events();
  void update_title();
  std::function<bool()> changed_;
  bool reload_due_ = false;
  bool viewer_quit_ = false;
  bool fullscreen_ = false;
  std::vector<std::uint8_t> last_frame_;
  std::vector<std::uint8_t> instead_;
  std::string title_;
  mutable std::mutex problems_mutex_;
  std::vector<std::string> problems_;  // the latest kOverlayLines at most
  bool problems_shown_ = true;
  std::vector<std::uint8_t> overlaid_;  // scratch: a frame with the list drawn over it

  // `frame` as it goes to the window: with the problem list over it while watching.
  FrameView with_problems(const FrameView& frame);
};

}  // namespace bw
