#include "platform/sdl/sdl_audio.h"

#include <SDL.h>

#include <string>

#include "platform/sdl/quiet_stderr.h"

namespace bw {

namespace {

class SdlAudioDevice final : public AudioDevice {
 public:
  ~SdlAudioDevice() override { close(); }

  bool open(int sample_rate, AudioFill fill) override {
    if (device_ != 0) return true;
    QuietStderr quiet;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail("audio: no audio subsystem: ");
    subsystem_ = true;
    fill_ = std::move(fill);
    SDL_AudioSpec want{};
    want.freq = sample_rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 512;
    want.callback = &SdlAudioDevice::callback;
    want.userdata = this;
    // No changes allowed: SDL converts to whatever the hardware takes, so the mixer
    // always produces exactly this format.
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      close_subsystem();
      return fail("audio: could not open a device: ");
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void close() override {
    // Closing waits for a callback in progress, so the mixer is never called after
    // this returns and the sounds may be released.
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
    close_subsystem();
    fill_ = nullptr;
  }

  std::string error() const override { return error_; }

 private:
  static void callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<SdlAudioDevice*>(userdata);
    const std::size_t frames = static_cast<std::size_t>(len) / 4;
    if (self->fill_) {
      self->fill_(reinterpret_cast<std::int16_t*>(stream), frames);
    } else {
      SDL_memset(stream, 0, static_cast<std::size_t>(len));
    }
  }

  bool fail(const char* what) {
    error_ = std::string(what) + SDL_GetError();
    return false;
  }

  void close_subsystem() {
    if (!subsystem_) return;
    subsystem_ = false;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  }

  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  AudioFill fill_;
  std::string error_;
};

}  // namespace

std::unique_ptr<AudioDevice> make_sdl_audio_device() { return std::make_unique<SdlAudioDevice>(); }

}  // namespace bw
