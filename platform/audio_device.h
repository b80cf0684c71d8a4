// The audio-device seam: a device that pulls 16-bit stereo samples from a fill
// callback (the mixer) on its own thread until closed.
//
// Backends: sdl/ (SDL2 audio, Linux), win32/ (waveOut, Windows), headless/ (an
// offline device for capture and tests that mixes only when asked).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace bw {

// Fills `frames` stereo frames (2 * frames interleaved samples, left first).
// Runs on the device's thread.
using AudioFill = std::function<void(std::int16_t* samples, std::size_t frames)>;

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  // Starts pulling from `fill` at `sample_rate` Hz, stereo. False when the device
  // cannot be opened; error() then says why.
  virtual bool open(int sample_rate, AudioFill fill) = 0;

  // Stops the device; `fill` is not called after this returns. Safe to call twice.
  virtual void close() = 0;

  virtual std::string error() const = 0;
};

}  // namespace bw
