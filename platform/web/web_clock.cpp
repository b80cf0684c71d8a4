#include "platform/web/web_clock.h"

#include <emscripten.h>

#include <cmath>

namespace bw {

std::int64_t WebClock::now_ns() const {
  // performance.now() in milliseconds, microsecond-fine or coarser as the browser
  // allows; steady either way.
  return static_cast<std::int64_t>(std::llround(emscripten_get_now() * 1e6));
}

void WebClock::sleep_ns(std::int64_t ns) {
  if (ns <= 0) return;
  emscripten_sleep(static_cast<unsigned>((ns + 999'999) / 1'000'000));
}

}  // namespace bw
