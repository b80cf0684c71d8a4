/*
 * Opens its own connection to the named X display for each request and closes it before returning.
 * One sends a window the close message a window manager would send, and the other reads the
 * server's global key repeat setting.
 */
#include "tests/platform/x11_requests.h"

#include <X11/Xlib.h>

namespace bw::test {

bool click_close_box(const std::string& display_name, unsigned long window) {
  Display* dpy = XOpenDisplay(display_name.c_str());
  if (!dpy) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const Status sent = XSendEvent(dpy, window, False, NoEventMask, &e);
  // Waits until the server has handled the event before the connection closes.
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return sent != 0;
}

bool key_repeat_is_off(const std::string& display_name) {
  Display* dpy = XOpenDisplay(display_name.c_str());
  if (!dpy) return false;
  XKeyboardState state{};
  XGetKeyboardControl(dpy, &state);
  XCloseDisplay(dpy);
  return state.global_auto_repeat == AutoRepeatModeOff;
}

}  // namespace bw::test
