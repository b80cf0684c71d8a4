// The browser's clock: the page's performance.now(), and a sleep that hands the
// thread to the browser for its length instead of blocking the page.
#pragma once

#include "platform/clock.h"

namespace bw {

class WebClock final : public Clock {
 public:
  std::int64_t now_ns() const override;
  void sleep_ns(std::int64_t ns) override;
};

}  // namespace bw
