#include "platform/web/web_audio.h"

#include <emscripten.h>

#include <cstdint>
#include <vector>

// clang-format off
EM_JS(int, bw_page_audio_open, (int rate), {
  return Module.bwPage ? Module.bwPage.audioOpen(rate) : 0;
});
EM_JS(void, bw_page_audio_close, (), {
  if (Module.bwPage) Module.bwPage.audioClose();
});
// clang-format on

namespace bw {
namespace {

class WebAudioDevice;
// The open device: the page has one AudioContext and so at most one device.
WebAudioDevice* g_open = nullptr;

class WebAudioDevice final : public AudioDevice {
 public:
  ~WebAudioDevice() override { close(); }

  bool open(int sample_rate, AudioFill fill) override {
    if (g_open) {
      error_ = "web: the page's audio output is in use";
      return false;
    }
    fill_ = std::move(fill);
    g_open = this;
    if (!bw_page_audio_open(sample_rate)) {
      g_open = nullptr;
      fill_ = nullptr;
      error_ = "web: the page has no audio output";
      return false;
    }
    return true;
  }

  void close() override {
    if (g_open != this) return;
    bw_page_audio_close();
    g_open = nullptr;
    fill_ = nullptr;
  }

  std::string error() const override { return error_; }

  // `frames` stereo frames from the mixer, in a buffer that stays valid until the
  // next call.
  const std::int16_t* fill(int frames) {
    buffer_.assign(static_cast<std::size_t>(frames) * 2, 0);
    if (fill_) fill_(buffer_.data(), static_cast<std::size_t>(frames));
    return buffer_.data();
  }

 private:
  AudioFill fill_;
  std::vector<std::int16_t> buffer_;
  std::string error_;
};

}  // namespace

std::unique_ptr<AudioDevice> make_web_audio_device() { return std::make_unique<WebAudioDevice>(); }

}  // namespace bw

// Called by the page between frames: the mixer's next `frames` stereo frames, or
// null when no device is open.
extern "C" EMSCRIPTEN_KEEPALIVE const std::int16_t* bw_web_audio_fill(int frames) {
  if (!bw::g_open || frames <= 0 || frames > 65536) return nullptr;
  return bw::g_open->fill(frames);
}
