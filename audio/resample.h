// Sample-rate conversion for one channel of float samples: a band-limited
// (Kaiser-windowed sinc) polyphase filter.
//
// Output frame n stands at input time n * in_rate / out_rate, so the first output
// frame is the first input frame and nothing is delayed. Samples before the start
// and after the end count as silence.
//
// The filter keeps everything below 0.92 of the lower of the two Nyquist
// frequencies flat (ripple about 1e-4) and removes everything above it by at least
// 80 dB: going down to 22050 Hz, the band up to 10.1 kHz passes and nothing from
// 11025 Hz up folds back. Its length grows with the input rate when going down.
//
// The phase of each output frame is exact while the reduced rate ratio has at most
// kExactPhases steps (all the usual rates); other ratios interpolate linearly
// between 4096 precomputed phases. Arithmetic is single precision in a fixed
// order, so results are the same on every build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bw {

class Resampler {
 public:
  static constexpr std::uint32_t kExactPhases = 4096;

  // Both rates must be positive.
  Resampler(std::uint32_t in_rate, std::uint32_t out_rate);

  // Frames out for `input_frames` frames in: every output frame whose time falls
  // before the end of the input.
  std::uint64_t output_frames(std::uint64_t input_frames) const;

  // The converted channel.
  std::vector<float> process(std::span<const float> in) const;

  // Filter taps per output frame.
  int taps() const { return 2 * half_; }

 private:
  float dot(const float* x, std::size_t row) const;

  std::uint64_t up_ = 1;    // output rate / gcd
  std::uint64_t down_ = 1;  // input rate / gcd
  int half_ = 1;            // input frames used on each side of the output time
  std::size_t stride_ = 8;  // one phase's coefficients, padded to whole blocks of 8
  std::uint32_t phases_ = 1;
  bool interpolate_ = false;
  std::vector<float> table_;  // (phases_ + 1) rows of stride_ coefficients
};

}  // namespace bw
