// An audio device with no hardware: it mixes only when asked, in the mixer's own
// buffer size, and keeps everything it mixed. Capture drives it from the virtual
// clock so the sound it writes is an exact function of the frames shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio_device.h"

namespace bw {

class OfflineAudio {
 public:
  // `block_frames`: how many frames one run of the fill callback produces.
  explicit OfflineAudio(std::size_t block_frames) : block_frames_(block_frames) {}

  // A device whose open/close attach the fill callback to this recorder.
  std::unique_ptr<AudioDevice> make_device();

  // Runs the fill callback in whole blocks until at least `frames` stereo frames
  // have been mixed since the device opened. Nothing happens while no device is open.
  void mix_until(std::int64_t frames);

  std::int64_t frames_mixed() const { return static_cast<std::int64_t>(samples_.size() / 2); }
  // Everything mixed so far: interleaved left, right.
  const std::vector<std::int16_t>& samples() const { return samples_; }

 private:
  friend class OfflineAudioDevice;
  std::size_t block_frames_;
  AudioFill fill_;
  std::vector<std::int16_t> samples_;
};

}  // namespace bw
