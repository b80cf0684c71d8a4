// Per-frame imaging operations on frame-sized images (640 x 360, 3 channels), each
// reported in bytes of target image written per second, beside memcpy of the same
// image in the same run. "isa:2" runs the AVX-512 kernels, "isa:1" the AVX2 ones and
// "isa:0" the kernels any x86-64 processor runs.
//
// Besides the mean rate, each run reports the rate of its fastest iteration
// ("best_GBps"), and the end of the output compares every operation's fastest rate
// with memcpy's: on a shared machine the means move with whatever else runs, while
// the fastest iterations show what the code can do.
// The plain blend, blend_pos and maskfade runs use random control bytes (the worst
// case: every pixel mixes); "_logo" and "_wipe" use the shapes a demo uses.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu.h"
#include "image/font.h"
#include "image/image.h"
#include "image/netpbm.h"

namespace bw {
namespace {

constexpr int kW = 640, kH = 360;
constexpr std::int64_t kFrameBytes = std::int64_t{kW} * kH * 3;

void fill_random(Image& img, unsigned seed) {
  std::mt19937 rng(seed);
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
}

struct Frames {
  ImageModule mod;
  int tgt, a, b, alpha, mask, logo, logo_alpha, shaped_alpha, gradient_mask, font = 0;
  Frames() {
    tgt = mod.create_image(kW, kH, 3);
    a = mod.create_image(kW, kH, 3);
    b = mod.create_image(kW, kH, 3);
    alpha = mod.create_image(kW, kH, 1);
    mask = mod.create_image(kW, kH, 1);
    logo = mod.create_image(kW - 40, kH - 40, 3);
    logo_alpha = mod.create_image(kW - 40, kH - 40, 1);
    unsigned seed = 1;
    for (int h : {tgt, a, b, alpha, mask, logo, logo_alpha}) fill_random(*mod.image(h), seed++);
    // As a demo has them: a logo's coverage is an opaque shape with a soft edge in
    // a transparent field; a wipe's mask is a smooth gradient.
    shaped_alpha = mod.create_image(kW - 40, kH - 40, 1);
    Image& sa = *mod.image(shaped_alpha);
    for (int y = 0; y < sa.height; ++y)
      for (int x = 0; x < sa.width; ++x) {
        float dx = (x - sa.width / 2.0f) / (sa.width / 2.2f),
              dy = (y - sa.height / 2.0f) / (sa.height / 2.2f);
        float d = (1.0f - (dx * dx + dy * dy)) * 8.0f;
        sa.pixels[static_cast<std::size_t>(y) * sa.width + x] = static_cast<std::uint8_t>(
            d <= 0   ? 0
            : d >= 1 ? 255
                     : d * 255);
      }
    gradient_mask = mod.create_image(kW, kH, 1);
    Image& gm = *mod.image(gradient_mask);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        gm.pixels[static_cast<std::size_t>(y) * kW + x] = static_cast<std::uint8_t>((x + y) * 255 /
                                                                                    (kW + kH));
    // A 16 x 24 font of 40 characters, with a soft-edged coverage.
    const int fw = 16, fh = 24;
    const std::string chars = "abcdefghijklmnopqrstuvwxyz0123456789 .,!";
    const int rows = fh * static_cast<int>(chars.size());
    std::string ch = "P6\n16 " + std::to_string(rows) + "\n255\n";
    std::string ah = "P5\n16 " + std::to_string(rows) + "\n255\n";
    std::vector<std::uint8_t> color(ch.begin(), ch.end()), cov(ah.begin(), ah.end());
    std::mt19937 rng(9);
    for (int i = 0; i < fw * rows; ++i) {
      for (int k = 0; k < 3; ++k) color.push_back(static_cast<std::uint8_t>(rng()));
      unsigned r = rng() % 4;
      cov.push_back(static_cast<std::uint8_t>(r == 0 ? 0 : r == 1 ? 255 : rng()));
    }
    FontDescription d;
    d.is_object = d.has_width = d.has_height = d.has_color = d.has_alpha = d.has_chars = true;
    d.width = fw;
    d.height = fh;
    d.color = "c";
    d.alpha = "a";
    d.chars = chars;
    font = load_font(mod, d, [&](const std::string& name) -> const std::vector<std::uint8_t>& {
      return name == "c" ? color : cov;
    });
  }
  Image& img(int h) { return *mod.image(h); }
};

Frames& frames() {
  static Frames f;
  return f;
}

// Runs `op` on one kernel set: 2 AVX-512, 1 AVX2, 0 baseline (what any x86-64 runs).
// The fastest rate seen per operation and kernel set, in bytes per second.
std::map<std::pair<std::string, int>, double>& best_rates() {
  static std::map<std::pair<std::string, int>, double> rates;
  return rates;
}

template <class Op>
void run(benchmark::State& state, const char* name, Op op, std::int64_t bytes = kFrameBytes) {
  const auto isa = static_cast<cpu::Tier>(state.range(0));
  if (isa > cpu::best_tier()) {
    state.SkipWithError("this processor lacks that instruction set");
    return;
  }
  cpu::limit_tier(isa);
  Frames& f = frames();
  using Clock = std::chrono::steady_clock;
  double fastest = 1e30;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    op(f);
    benchmark::ClobberMemory();
    fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  const double best = static_cast<double>(bytes) / fastest;
  state.counters["best_GBps"] = best / 1e9;
  double& kept = best_rates()[{name, static_cast<int>(state.range(0))}];
  kept = std::max(kept, best);
  cpu::limit_tier(cpu::Tier::kAvx512);
}

// Every operation's fastest rate as a share of memcpy's, per kernel set.
void print_summary() {
  const auto& rates = best_rates();
  for (int isa = 2; isa >= 0; --isa) {
    auto copy = rates.find({"memcpy", isa});
    if (copy == rates.end()) continue;
    std::printf("\nisa:%d, fastest iterations (memcpy %.1f GB/s):\n", isa, copy->second / 1e9);
    for (const auto& [key, rate] : rates)
      if (key.second == isa && key.first != "memcpy")
        std::printf("  %-16s %6.1f GB/s  %5.1f%% of memcpy\n", key.first.c_str(), rate / 1e9,
                    100.0 * rate / copy->second);
  }
}

void BM_memcpy(benchmark::State& state) {
  run(state, "memcpy", [](Frames& f) {
    std::memcpy(f.img(f.tgt).pixels.data(), f.img(f.a).pixels.data(), kFrameBytes);
  });
}
void BM_color(benchmark::State& state) {
  run(state, "color", [](Frames& f) { image_color(f.img(f.tgt), 10, 20, 30); });
}
void BM_fade_color(benchmark::State& state) {
  run(state, "fade_color", [](Frames& f) { image_fade_color(f.img(f.tgt), 10, 20, 30, 0.05f); });
}
void BM_copy(benchmark::State& state) {
  run(state, "copy", [](Frames& f) { image_copy(f.img(f.tgt), f.img(f.a)); });
}
void BM_copy_pos(benchmark::State& state) {
  // A whole frame placed at the origin: the same byte count as memcpy.
  run(state, "copy_pos", [](Frames& f) { image_copy_pos(f.img(f.tgt), f.img(f.a), 0, 0); });
}
void BM_add_pos(benchmark::State& state) {
  run(state, "add_pos", [](Frames& f) { image_add_pos(f.img(f.tgt), f.img(f.a), 0, 0); });
}
void BM_blend(benchmark::State& state) {
  run(state, "blend",
      [](Frames& f) { image_blend(f.img(f.tgt), f.img(f.a), f.img(f.b), f.img(f.alpha)); });
}
void BM_blend_pos(benchmark::State& state) {
  // A logo 40 pixels smaller each way over the frame itself, the usual call.
  run(
      state, "blend_pos",
      [](Frames& f) {
        image_blend_pos(f.img(f.tgt), f.img(f.tgt), f.img(f.logo), f.img(f.logo_alpha), 20, 20);
      },
      std::int64_t{kW - 40} * (kH - 40) * 3);
}
void BM_blend_pos_logo(benchmark::State& state) {
  run(
      state, "blend_pos_logo",
      [](Frames& f) {
        image_blend_pos(f.img(f.tgt), f.img(f.tgt), f.img(f.logo), f.img(f.shaped_alpha), 20, 20);
      },
      std::int64_t{kW - 40} * (kH - 40) * 3);
}
void BM_blend_pos_full(benchmark::State& state) {
  run(state, "blend_pos_full", [](Frames& f) {
    image_blend_pos(f.img(f.tgt), f.img(f.a), f.img(f.b), f.img(f.alpha), 0, 0);
  });
}
void BM_maskfade(benchmark::State& state) {
  run(state, "maskfade",
      [](Frames& f) { image_maskfade(f.img(f.tgt), f.img(f.a), f.img(f.b), f.img(f.mask), 0.5f); });
}
void BM_maskfade_wipe(benchmark::State& state) {
  run(state, "maskfade_wipe", [](Frames& f) {
    image_maskfade(f.img(f.tgt), f.img(f.a), f.img(f.b), f.img(f.gradient_mask), 0.5f);
  });
}
void BM_text_line(benchmark::State& state) {
  // One line across the frame: 40 cells of 16 x 24, counted as the cells' bytes.
  run(
      state, "text_line",
      [](Frames& f) {
        image_text(f.mod, f.tgt, f.font, 0, 100, "the quick brown fox jumps over the lazy dog");
      },
      std::int64_t{40} * 16 * 24 * 3);
}

#define BW_BOTH(fn) BENCHMARK(fn)->Arg(2)->Arg(1)->Arg(0)->ArgName("isa")

BW_BOTH(BM_memcpy);
BW_BOTH(BM_color);
BW_BOTH(BM_fade_color);
BW_BOTH(BM_copy);
BW_BOTH(BM_copy_pos);
BW_BOTH(BM_add_pos);
BW_BOTH(BM_blend);
BW_BOTH(BM_blend_pos);
BW_BOTH(BM_blend_pos_logo);
BW_BOTH(BM_blend_pos_full);
BW_BOTH(BM_maskfade);
BW_BOTH(BM_maskfade_wipe);
BW_BOTH(BM_text_line);

}  // namespace
}  // namespace bw

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  bw::print_summary();
  benchmark::Shutdown();
  return 0;
}
