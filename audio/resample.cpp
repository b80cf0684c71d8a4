#include "audio/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace bw {

namespace {

// Filter design, relative to the lower Nyquist frequency B of the two rates.
constexpr double kCutoff = 0.96;       // the sinc's cutoff, a little below B
constexpr double kTransition = 0.08;   // passband edge 0.92 B, stopband from 1.0 B
constexpr double kAttenuation = 80.0;  // dB, in the stopband; also sets the ripple
// Kaiser's formulas for the window's shape and the length it needs.
const double kBeta = 0.1102 * (kAttenuation - 8.7);
const double kLengthFactor = (kAttenuation - 7.95) / 14.36;

constexpr std::uint32_t kInterpolatedPhases = 4096;

// Zeroth-order modified Bessel function of the first kind, by its power series.
double bessel_i0(double x) {
  double sum = 1.0, term = 1.0;
  const double q = x * x / 4.0;
  for (int k = 1; k < 200; ++k) {
    term *= q / (static_cast<double>(k) * k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

}  // namespace

Resampler::Resampler(std::uint32_t in_rate, std::uint32_t out_rate) {
  const std::uint64_t g = std::gcd<std::uint64_t>(in_rate, out_rate);
  up_ = out_rate / g;
  down_ = in_rate / g;

  // Frequencies in cycles per input frame.
  const double nyquist = 0.5 * std::min(in_rate, out_rate) / static_cast<double>(in_rate);
  const double cutoff = kCutoff * nyquist;
  const double width = kTransition * nyquist;
  const double half_length = 0.5 * kLengthFactor / width;  // input frames each side
  half_ = static_cast<int>(std::ceil(half_length));
  stride_ = (static_cast<std::size_t>(2 * half_) + 7) / 8 * 8;

  interpolate_ = up_ > kExactPhases;
  phases_ = interpolate_ ? kInterpolatedPhases : static_cast<std::uint32_t>(up_);

  // Row p holds the coefficients for an output time p / phases_ past an input
  // frame i; coefficient k weighs input frame i - half_ + 1 + k. Row phases_ (a
  // whole frame past) is there for the interpolation.
  table_.assign((phases_ + 1) * stride_, 0.0f);
  const double i0_beta = bessel_i0(kBeta);
  std::vector<double> row(stride_);
  for (std::uint32_t p = 0; p <= phases_; ++p) {
    const double frac = static_cast<double>(p) / phases_;
    double sum = 0.0;
    for (std::size_t k = 0; k < stride_; ++k) {
      const double d = frac + (half_ - 1) - static_cast<double>(k);  // distance in input frames
      double h = 0.0;
      if (std::abs(d) < half_length) {
        const double x = 2.0 * cutoff * d;
        const double sinc = x == 0.0 ? 1.0
                                     : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
        const double r = d / half_length;
        const double window = bessel_i0(kBeta * std::sqrt(1.0 - r * r)) / i0_beta;
        h = 2.0 * cutoff * sinc * window;
      }
      row[k] = h;
      sum += h;
    }
    // Each phase passes a constant unchanged.
    for (std::size_t k = 0; k < stride_; ++k)
      table_[p * stride_ + k] = static_cast<float>(row[k] / sum);
  }
}

std::uint64_t Resampler::output_frames(std::uint64_t input_frames) const {
  return (input_frames * up_ + down_ - 1) / down_;
}

float Resampler::dot(const float* x, std::size_t row) const {
  const float* c = &table_[row * stride_];
  // Eight running sums, one per lane, added up in a fixed order at the end.
  float acc[8] = {};
  for (std::size_t k = 0; k < stride_; k += 8)
    for (std::size_t j = 0; j < 8; ++j) acc[j] += x[k + j] * c[k + j];
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

std::vector<float> Resampler::process(std::span<const float> in) const {
  const std::uint64_t frames = output_frames(in.size());
  std::vector<float> out(frames);
  // The input with silence around it: half_ - 1 frames before, a whole row after,
  // so that input frame i - half_ + 1 is padded[i].
  std::vector<float> padded(static_cast<std::size_t>(half_ - 1) + in.size() + stride_, 0.0f);
  std::copy(in.begin(), in.end(), padded.begin() + (half_ - 1));
  for (std::uint64_t n = 0; n < frames; ++n) {
    const std::uint64_t at = n * down_;
    const std::size_t i = static_cast<std::size_t>(at / up_);
    const std::uint64_t r = at % up_;
    const float* x = padded.data() + i;
    if (!interpolate_) {
      out[n] = dot(x, static_cast<std::size_t>(r));
    } else {
      const double pos = static_cast<double>(r) * phases_ / static_cast<double>(up_);
      const std::size_t p0 = static_cast<std::size_t>(pos);
      const float w = static_cast<float>(pos - static_cast<double>(p0));
      out[n] = dot(x, p0) * (1.0f - w) + dot(x, p0 + 1) * w;
    }
  }
  return out;
}

}  // namespace bw
