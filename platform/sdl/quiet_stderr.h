// Libraries below SDL (sound servers, ALSA, Wayland) write their own complaints to
// stderr while SDL probes for a device. A machine without sound or display is a
// normal place to run the player and must stay quiet, so those lines are dropped
// while a subsystem starts; SDL's own error text still says what failed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace bw {

class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && null_fd >= 0) dup2(null_fd, 2);
    if (null_fd >= 0) ::close(null_fd);
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      ::close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace bw
