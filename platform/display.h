// The display seam: a window that shows one frame texture and reports the few
// events the player reacts to.
//
// Backends: sdl/ (SDL2 + OpenGL 1.1, Linux), win32/ (a Win32 window + WGL, OpenGL
// 1.1, Windows), headless/ (frames kept in memory, for capture and tests). A backend
// knows nothing of scripts, images or the demo clock; the rules that turn its events
// into actions live in WindowState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bw {

// A frame as plain bytes: rows top to bottom without padding, `channels` bytes a
// pixel, three-channel pixels blue, green, red. The bytes are borrowed.
struct FrameView {
  int width = 0;
  int height = 0;
  int channels = 0;
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;  // number of bytes readable at `bytes`
};

enum class DisplayEvent {
  Close,   // the close box, or the system asking the program to end
  Escape,  // key presses (auto-repeats included, as the keyboard sends them)
  Left,
  Right,
  // Only while a demo folder is watched do these mean anything.
  Space,
  Home,
  PageUp,
  PageDown,
  F1,  // the problems overlay
};

class Display {
 public:
  virtual ~Display() = default;

  // Opens the window for frames of width x height: windowed with a client area of
  // twice that size, or full-screen over the desktop without changing the display
  // mode. False when no window can be opened; error() then says why. Called once.
  virtual bool create(int width, int height, bool fullscreen) = 0;

  // Handles every pending window-system message without waiting and appends the
  // events that matter to `events`.
  virtual void pump(std::vector<DisplayEvent>& events) = 0;

  // Shows a three-channel frame of exactly the size given to create(); the caller
  // has checked that. Letterboxed to keep its aspect ratio, top row at the top.
  virtual void present(const FrameView& frame) = 0;

  // Closes the window and releases what create() took. Safe to call twice and
  // without a successful create().
  virtual void destroy() = 0;

  // Sets the window's title (UTF-8). Backends without a title ignore it.
  virtual void set_title(const std::string& title) { (void)title; }

  // Why create() failed, in one line.
  virtual std::string error() const = 0;
};

}  // namespace bw
