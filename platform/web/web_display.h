// The browser's display: frames go to the page's canvas (letterboxed and scaled to
// the page by the page's script, web/brindlewick-web.js), keys come from the page,
// and each pump gives the browser a turn, so that the script's blocking Window.run()
// loop and the page's event loop take turns on one thread.
#pragma once

#include <memory>

#include "platform/display.h"

namespace bw {

std::unique_ptr<Display> make_web_display();

// Gives the browser one turn of its event loop (timers, input, the audio feed) and
// returns. Only the player's own thread may call it.
void web_yield();

}  // namespace bw
