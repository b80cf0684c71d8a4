// Requests the real-window test makes to its X server itself, where no command-line
// tool is at hand. Kept apart from the tests because the X headers' macros clash
// with GoogleTest's names.
#pragma once

#include <string>

namespace bw::test {

// Sends `window` on X display `display_name` the WM_DELETE_WINDOW message a window
// manager sends when the viewer clicks the close box. False when the display
// cannot be opened or the message cannot be sent.
bool click_close_box(const std::string& display_name, unsigned long window);

// True when X display `display_name` answers and does not repeat held keys.
bool key_repeat_is_off(const std::string& display_name);

}  // namespace bw::test
