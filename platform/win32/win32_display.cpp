// Win32 + WGL display backend.
//
// Windowed: an overlapped window titled "brindlewick" whose client area is twice the
// frame. Full-screen: a topmost, maximized popup over the desktop at its current
// mode, cursor hidden. The frame lives in one texture of exactly the frame size;
// each present uploads the new bytes and draws one letterboxed quad (gl_frame.h).
//
// The window procedure only records what happened; WindowState decides what the
// events mean (Escape and the close box end the demo, the arrows move the clock).
#include "platform/win32/win32_display.h"

#include <windows.h>
#include <GL/gl.h>

#include <cstdio>
#include <string>

#include "platform/gl_frame.h"

namespace bw {

namespace {

constexpr char kClassName[] = "brindlewickWindow";
constexpr char kTitle[] = "brindlewick";

// The keys the player reacts to; every other key is ignored. (Space, Home, PageUp,
// PageDown and F1 mean something only while a demo folder is watched.)
struct KeyMapping {
  WPARAM key;
  DisplayEvent event;
};
constexpr KeyMapping kKeyTable[] = {
    {VK_ESCAPE, DisplayEvent::Escape}, {VK_LEFT, DisplayEvent::Left},
    {VK_RIGHT, DisplayEvent::Right},   {VK_SPACE, DisplayEvent::Space},
    {VK_HOME, DisplayEvent::Home},     {VK_PRIOR, DisplayEvent::PageUp},
    {VK_NEXT, DisplayEvent::PageDown}, {VK_F1, DisplayEvent::F1},
};

using SwapIntervalFn = BOOL(WINAPI*)(int);

std::string last_error_text(const char* what) {
  return std::string(what) + " (system error " + std::to_string(GetLastError()) + ")";
}

class Win32Display final : public Display {
 public:
  ~Win32Display() override { destroy(); }

  bool create(int width, int height, bool fullscreen) override;
  void pump(std::vector<DisplayEvent>& events) override;
  void present(const FrameView& frame) override;
  void destroy() override;
  std::string error() const override { return error_; }
  void set_title(const std::string& title) override {
    if (window_handle_) SetWindowTextA(window_handle_, title.c_str());
  }

 private:
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

  bool fail(const char* what) {
    error_ = last_error_text(what);
    return false;
  }

  // What the window procedure saw since the last pump, in order.
  std::vector<DisplayEvent> seen_;
  HDC device_context_ = nullptr;
  HWND window_handle_ = nullptr;
  WNDCLASSEXA window_class_{};
  HGLRC gl_context_ = nullptr;
  GLuint frame_texture_ = 0;
  int frame_width_ = 0;
  int frame_height_ = 0;
  std::string error_;
};

bool Win32Display::create(int width, int height, bool fullscreen) {
  destroy();  // a second call starts over rather than leaking the first window

  // The class outlives every window: a second window finds it registered, says so
  // and goes on with it.
  window_class_ = WNDCLASSEXA{};
  // 48 bytes on 32-bit Windows; the system checks for its own size on either.
  window_class_.cbSize = sizeof(WNDCLASSEXA);
  window_class_.style = 0;
  window_class_.lpfnWndProc = &Win32Display::window_proc;
  window_class_.cbClsExtra = 0;
  window_class_.cbWndExtra = 0;
  window_class_.hInstance = nullptr;
  window_class_.hIcon = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
  window_class_.hIconSm = LoadIconA(nullptr, MAKEINTRESOURCEA(32512));
  window_class_.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // IDC_ARROW
  window_class_.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class_.lpszMenuName = nullptr;
  window_class_.lpszClassName = kClassName;
  if (!RegisterClassExA(&window_class_)) {
    std::printf("ERROR: could not register window class\n");
  }

  if (fullscreen) {
    // A maximized popup covers the screen at the desktop's own mode. Being
    // maximized, its size is the screen's whatever it is asked for; asking for the
    // screen's size rather than 0 x 0 changes nothing on Windows, and under Wine a
    // GL window born 0 x 0 and then maximized never shows what is drawn in it.
    window_handle_ = CreateWindowExA(WS_EX_TOPMOST, kClassName, nullptr,
                                     WS_POPUP | WS_VISIBLE | WS_MAXIMIZE, 0, 0,
                                     GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN),
                                     nullptr, nullptr, nullptr, nullptr);
  } else {
    // Grown so that the client area, not the frame around it, is twice the frame.
    RECT r{0, 0, 2 * width, 2 * height};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, WS_EX_CLIENTEDGE);
    window_handle_ = CreateWindowExA(WS_EX_CLIENTEDGE, kClassName, kTitle, WS_OVERLAPPEDWINDOW,
                                     CW_USEDEFAULT, CW_USEDEFAULT, r.right - r.left,
                                     r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
  }
  if (!window_handle_) return fail("could not create the window");

  // The procedure finds this object through the window's user data. The pointer-
  // sized slot: a 32-bit one would cut a 64-bit address in half.
  SetWindowLongPtrA(window_handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  device_context_ = GetDC(window_handle_);
  if (!device_context_) return fail("could not get the window's device context");

  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);  // 40
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = 32;
  pfd.cDepthBits = 32;
  pfd.iLayerType = PFD_MAIN_PLANE;
  const int format = ChoosePixelFormat(device_context_, &pfd);
  if (format == 0) return fail("no pixel format for OpenGL");
  if (!SetPixelFormat(device_context_, format, &pfd)) return fail("could not set the pixel format");

  gl_context_ = wglCreateContext(device_context_);
  if (!gl_context_) return fail("could not create an OpenGL context");
  if (!wglMakeCurrent(device_context_, gl_context_))
    return fail("could not use the OpenGL context");

  // Swaps wait for the display, but a late frame is swapped at once rather than
  // held for the next refresh.
  auto swap_interval = reinterpret_cast<SwapIntervalFn>(
      reinterpret_cast<void*>(wglGetProcAddress("wglSwapIntervalEXT")));
  if (swap_interval) swap_interval(-1);

  if (fullscreen) {
    ShowCursor(FALSE);
  } else {
    ShowWindow(window_handle_, SW_SHOW);
  }

  error_ = create_frame_texture(width, height, &frame_texture_);
  if (!error_.empty()) return false;

  frame_width_ = width;
  frame_height_ = height;
  return true;
}

// Handles what is queued for this window and never waits: a message is looked at
// first, and only then taken, so the take cannot block.
void Win32Display::pump(std::vector<DisplayEvent>& events) {
  if (window_handle_) {
    MSG msg;
    while (PeekMessageA(&msg, window_handle_, 0, 0, PM_NOREMOVE)) {
      const BOOL got = GetMessageA(&msg, window_handle_, 0, 0);
      if (got == 0) {
        seen_.push_back(DisplayEvent::Close);  // the quit message
      } else if (got > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      } else {
        break;  // the window is gone; nothing more will come for it
      }
    }
  }
  events.insert(events.end(), seen_.begin(), seen_.end());
  seen_.clear();
}

void Win32Display::present(const FrameView& frame) {
  if (!window_handle_ || !gl_context_ || frame.bytes == nullptr || frame.channels != 3 ||
      frame.width != frame_width_ || frame.height != frame_height_ ||
      frame.size < static_cast<std::size_t>(frame_width_) * frame_height_ * 3u) {
    return;  // the upload reads exactly one frame of the texture's size
  }
  RECT client{};
  GetClientRect(window_handle_, &client);
  draw_frame(frame_texture_, frame_width_, frame_height_, frame.bytes, client.right - client.left,
             client.bottom - client.top);
  SwapBuffers(device_context_);
}

void Win32Display::destroy() {
  // The texture goes with its context; the class stays registered for the next window.
  if (gl_context_) {
    wglMakeCurrent(device_context_, nullptr);
    wglDeleteContext(gl_context_);
    gl_context_ = nullptr;
  }
  frame_texture_ = 0;
  if (device_context_) {
    ReleaseDC(window_handle_, device_context_);
    device_context_ = nullptr;
  }
  if (window_handle_) {
    DestroyWindow(window_handle_);
    window_handle_ = nullptr;
  }
  seen_.clear();
  frame_width_ = 0;
  frame_height_ = 0;
}

LRESULT CALLBACK Win32Display::window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* self = reinterpret_cast<Win32Display*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcA(hwnd, msg, wparam, lparam);  // still being created
  return self->handle_message(hwnd, msg, wparam, lparam);
}

LRESULT Win32Display::handle_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      seen_.push_back(DisplayEvent::Close);
      return 0;
    case WM_CLOSE:
      // The demo decides when to go; the window stays until teardown.
      seen_.push_back(DisplayEvent::Close);
      return 0;
    case WM_PAINT:
      // Frames are drawn when the script shows one; here the window is only told
      // that it need not ask again.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_KEYDOWN:
      for (const KeyMapping& k : kKeyTable) {
        if (k.key == wparam) seen_.push_back(k.event);
      }
      return 0;
    case WM_KEYUP:
    case WM_ERASEBKGND: return 0;
    default: return DefWindowProcA(hwnd, msg, wparam, lparam);
  }
}

}  // namespace

std::unique_ptr<Display> make_win32_display() { return std::make_unique<Win32Display>(); }

}  // namespace bw
