/*
 * Connects the player's display to the page's script through the EM_JS calls on Module.bwPage.
 * create asks the page for a canvas and records the frame size. pump gives the browser one turn,
 * then drains the page's event codes into DisplayEvents. present forwards only frames matching
 * that size, and destroy runs once, from an explicit call or the destructor.
 */
#include "platform/web/web_display.h"

#include <emscripten.h>

#include <string>

// The JavaScript side lives in the page's script as Module.bwPage; these calls are
// its whole interface with the player.
// clang-format off
EM_JS(int, bw_page_create, (int width, int height, int fullscreen), {
  return Module.bwPage ? Module.bwPage.create(width, height, !!fullscreen) : 0;
});
// Unlike the other calls this one does not check Module.bwPage; present reaches it only after
// create succeeded, which needed bwPage.
EM_JS(void, bw_page_present, (const unsigned char* bytes, int width, int height), {
  Module.bwPage.present(bytes, width, height);
});
EM_JS(int, bw_page_next_event, (), {
  return Module.bwPage ? Module.bwPage.nextEvent() : -1;
});
EM_JS(void, bw_page_destroy, (), {
  if (Module.bwPage) Module.bwPage.destroy();
});
EM_JS(void, bw_page_title, (const char* title), {
  if (Module.bwPage) Module.bwPage.setTitle(UTF8ToString(title));
});
// The C++ stack is suspended until the page's nextTurn promise settles, so the browser's loop runs
// meanwhile.
EM_ASYNC_JS(void, bw_page_yield, (), {
  if (Module.bwPage) await Module.bwPage.nextTurn();
});
// clang-format on

namespace bw {

void web_yield() { bw_page_yield(); }

namespace {

// The page's event codes (brindlewick-web.js keeps the same list).
DisplayEvent event_of(int code, bool& known) {
  known = true;
  switch (code) {
    case 0: return DisplayEvent::Close;
    case 1: return DisplayEvent::Escape;
    case 2: return DisplayEvent::Left;
    case 3: return DisplayEvent::Right;
    // For an unlisted code, say 7, known goes false and the returned Close is discarded by pump.
    default: known = false; return DisplayEvent::Close;
  }
}

class WebDisplay final : public Display {
 public:
  ~WebDisplay() override { destroy(); }

  bool create(int width, int height, bool fullscreen) override {
    if (!bw_page_create(width, height, fullscreen ? 1 : 0)) {
      error_ = "web: the page has no canvas for the player";
      return false;
    }
    width_ = width;
    height_ = height;
    open_ = true;
    return true;
  }

  void pump(std::vector<DisplayEvent>& events) override {
    if (!open_) return;
    // The browser's turn: it draws the last frame, feeds the sound, takes the keys.
    web_yield();
    // Codes are drained until a negative one, which is also what the page gives with no bwPage.
    for (int code = bw_page_next_event(); code >= 0; code = bw_page_next_event()) {
      bool known = false;
      const DisplayEvent e = event_of(code, known);
      if (known) events.push_back(e);
    }
  }

  void present(const FrameView& frame) override {
    // A mismatched frame is dropped without a word, e.g. a 4-channel image of the right size.
    if (!open_ || frame.width != width_ || frame.height != height_ || frame.channels != 3) return;
    bw_page_present(frame.bytes, frame.width, frame.height);
  }

  void destroy() override {
    if (!open_) return;
    // Cleared before the page call so a later destroy, such as the destructor's, does nothing.
    open_ = false;
    bw_page_destroy();
  }

  void set_title(const std::string& title) override { bw_page_title(title.c_str()); }

  std::string error() const override { return error_; }

 private:
  int width_ = 0;
  int height_ = 0;
  bool open_ = false;
  std::string error_;
};

}  // namespace

std::unique_ptr<Display> make_web_display() { return std::make_unique<WebDisplay>(); }

}  // namespace bw
