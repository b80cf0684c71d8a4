// SDL2 + OpenGL 1.1 display backend.
//
// Windowed: a resizable window titled "brindlewick" whose client area is twice the
// frame. Full-screen: a borderless window over the whole desktop at its current
// mode, cursor hidden. The frame lives in one texture of exactly the frame size;
// each present uploads the new bytes and draws one letterboxed quad (gl_frame.h).
#include "platform/sdl/sdl_display.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <string>

#include "platform/gl_frame.h"
#include "platform/sdl/quiet_stderr.h"

namespace bw {

namespace {

// The keys the player reacts to; every other key is ignored. (Space, Home, PageUp,
// PageDown and F1 mean something only while a demo folder is watched.)
struct KeyMapping {
  SDL_Keycode key;
  DisplayEvent event;
};
constexpr KeyMapping kKeyTable[] = {
    {SDLK_ESCAPE, DisplayEvent::Escape},     {SDLK_LEFT, DisplayEvent::Left},
    {SDLK_RIGHT, DisplayEvent::Right},       {SDLK_SPACE, DisplayEvent::Space},
    {SDLK_HOME, DisplayEvent::Home},         {SDLK_PAGEUP, DisplayEvent::PageUp},
    {SDLK_PAGEDOWN, DisplayEvent::PageDown}, {SDLK_F1, DisplayEvent::F1},
};

// With no display to talk to, SDL falls back on drivers that draw nowhere; a demo
// would then run unseen and never end. Those count only when asked for by name.
bool real_video_driver() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (!driver) return false;
  const std::string name = driver;
  if (name != "offscreen" && name != "dummy") return true;
  const char* asked = SDL_getenv("SDL_VIDEODRIVER");
  return asked && name == asked;
}

class SdlDisplay final : public Display {
 public:
  ~SdlDisplay() override { destroy(); }

  bool create(int width, int height, bool fullscreen) override;
  void pump(std::vector<DisplayEvent>& events) override;
  void present(const FrameView& frame) override;
  void destroy() override;
  std::string error() const override { return error_; }
  void set_title(const std::string& title) override {
    if (window_) SDL_SetWindowTitle(window_, title.c_str());
  }

 private:
  bool fail(const std::string& what) {
    error_ = what + ": " + SDL_GetError();
    return false;
  }

  SDL_Window* window_ = nullptr;
  SDL_GLContext context_ = nullptr;
  GLuint texture_ = 0;
  Uint32 window_id_ = 0;
  int frame_width_ = 0;
  int frame_height_ = 0;
  bool video_started_ = false;
  bool cursor_hidden_ = false;
  std::string error_;
};

bool SdlDisplay::create(int width, int height, bool fullscreen) {
  destroy();  // a second call starts over rather than leaking the first window
  // SDL counts subsystem starts, so every display starts and stops its own.
  {
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return fail("no video device");
  }
  video_started_ = true;
  if (!real_video_driver()) {
    error_ = "no display found (DISPLAY and WAYLAND_DISPLAY name none that answers)";
    return false;
  }

  SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  // Nothing is depth-tested; asking for no depth buffer lets any visual do.
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);

  Uint32 flags = SDL_WINDOW_OPENGL;
  int w = 2 * width;
  int h = 2 * height;
  if (fullscreen) {
    // The desktop's own mode: the display mode is never changed.
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP;
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      w = mode.w;
      h = mode.h;
    }
  } else {
    flags |= SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN;
  }
  window_ = SDL_CreateWindow("brindlewick", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h,
                             flags);
  if (!window_) return fail("could not create the window");
  window_id_ = SDL_GetWindowID(window_);

  context_ = SDL_GL_CreateContext(window_);
  if (!context_) return fail("could not create an OpenGL context");
  if (SDL_GL_MakeCurrent(window_, context_) != 0) return fail("could not use the OpenGL context");

  // Adaptive sync where offered (late frames swap at once), else plain sync.
  if (SDL_GL_SetSwapInterval(-1) != 0) SDL_GL_SetSwapInterval(1);

  if (fullscreen) {
    SDL_ShowCursor(SDL_DISABLE);
    cursor_hidden_ = true;
  }

  error_ = create_frame_texture(width, height, &texture_);
  if (!error_.empty()) return false;

  frame_width_ = width;
  frame_height_ = height;
  return true;
}

void SdlDisplay::pump(std::vector<DisplayEvent>& events) {
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    switch (e.type) {
      case SDL_QUIT: events.push_back(DisplayEvent::Close); break;
      case SDL_WINDOWEVENT:
        if (e.window.windowID == window_id_ && e.window.event == SDL_WINDOWEVENT_CLOSE) {
          events.push_back(DisplayEvent::Close);
        }
        break;
      case SDL_KEYDOWN:
        if (e.key.windowID != window_id_ && e.key.windowID != 0) break;
        for (const KeyMapping& k : kKeyTable) {
          if (k.key == e.key.keysym.sym) events.push_back(k.event);
        }
        break;
      default: break;
    }
  }
}

void SdlDisplay::present(const FrameView& frame) {
  if (!window_ || !context_ || frame.bytes == nullptr || frame.channels != 3 ||
      frame.width != frame_width_ || frame.height != frame_height_ ||
      frame.size < static_cast<std::size_t>(frame_width_) * frame_height_ * 3u) {
    return;  // the upload reads exactly one frame of the texture's size
  }
  if (SDL_GL_GetCurrentContext() != context_) SDL_GL_MakeCurrent(window_, context_);

  int cw = 0;
  int ch = 0;
  SDL_GL_GetDrawableSize(window_, &cw, &ch);
  draw_frame(texture_, frame_width_, frame_height_, frame.bytes, cw, ch);
  SDL_GL_SwapWindow(window_);
}

void SdlDisplay::destroy() {
  if (context_) {
    SDL_GL_MakeCurrent(window_, context_);
    if (texture_) glDeleteTextures(1, &texture_);
    texture_ = 0;
    SDL_GL_MakeCurrent(window_, nullptr);
    SDL_GL_DeleteContext(context_);
    context_ = nullptr;
  }
  if (cursor_hidden_) {
    SDL_ShowCursor(SDL_ENABLE);
    cursor_hidden_ = false;
  }
  if (window_) {
    SDL_DestroyWindow(window_);
    window_ = nullptr;
  }
  if (video_started_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    video_started_ = false;
    // The last SDL user also releases what SDL set up behind the subsystems (its
    // message-bus connection among them); an audio device still open keeps it all.
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }
  window_id_ = 0;
  frame_width_ = 0;
  frame_height_ = 0;
}

}  // namespace

std::unique_ptr<Display> make_sdl_display() { return std::make_unique<SdlDisplay>(); }

}  // namespace bw
