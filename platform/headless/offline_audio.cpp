/*
 * Records audio offline: the device only hands its fill callback to OfflineAudio, which
 * mix_until() runs block by block into one growing buffer of interleaved stereo samples.
 */
#include "platform/headless/offline_audio.h"

#include <string>

namespace bw {

class OfflineAudioDevice final : public AudioDevice {
 public:
  explicit OfflineAudioDevice(OfflineAudio& rec) : rec_(rec) {}
  ~OfflineAudioDevice() override { close(); }

  bool open(int, AudioFill fill) override {
    rec_.fill_ = std::move(fill);
    open_ = true;
    return true;
  }

  void close() override {
    if (!open_) return;
    open_ = false;
    rec_.fill_ = nullptr;
  }

  std::string error() const override { return {}; }

 private:
  OfflineAudio& rec_;
  bool open_ = false;
};

std::unique_ptr<AudioDevice> OfflineAudio::make_device() {
  return std::make_unique<OfflineAudioDevice>(*this);
}

void OfflineAudio::mix_until(std::int64_t frames) {
  if (!fill_ || block_frames_ == 0) return;
  // Whole blocks only: with 512-frame blocks, mix_until(1000) mixes 1024 frames, and the extra
  // counts toward the next call.
  while (frames_mixed() < frames) {
    const std::size_t at = samples_.size();
    samples_.resize(at + 2 * block_frames_);
    fill_(samples_.data() + at, block_frames_);
  }
}

}  // namespace bw
