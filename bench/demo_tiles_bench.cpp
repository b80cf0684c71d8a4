// How each part of the sample demo would render on more cores than this machine has:
// plays the demo through the engine on the headless platform, starting at the middle
// of each part (parts.crv gives the spans), with the render pool on the calling
// thread alone and its cost log on. Every render job's cost of a few frames is then
// replayed in queue order on 4 to 32 simulated threads (bench/schedule_table.h), with
// one job per tile and with the pool's bands per tile. A second table takes the whole
// frames: what runs outside the render jobs (the script, the 2-D work, preparing the
// scene) stays on one thread, and bounds what more threads can give.
//
//   build/bench/demo_tiles_bench [DEMO-DATA [FRAMES]]
//       defaults: build/demo-data 4
//
// Each part plays FRAMES frames after one left out (the first frame after loading
// warms the caches); each setting plays three times and keeps each job's least cost, so
// a job that other work on the machine interrupted once still shows its own cost.
// The demo's standard output is read for the parts' names; the tables go to stderr.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/engine.h"
#include "bench/schedule_table.h"

namespace {

namespace fs = std::filesystem;
using bw::bench::RenderCosts;

struct Span {
  double start = 0, end = 0;
};

// The ["hold", start, end, part] entries of the parts curve.
std::vector<Span> part_spans(const fs::path& curve) {
  std::vector<Span> spans;
  std::ifstream in(curve);
  std::string line;
  while (std::getline(in, line)) {
    Span s;
    double part = 0;
    const auto at = line.find("[\"hold\",");
    if (at == std::string::npos) continue;
    if (std::sscanf(line.c_str() + at, "[\"hold\", %lf, %lf, %lf]", &s.start, &s.end, &part) == 3)
      spans.push_back(s);
  }
  return spans;
}

// The text after the last "part_info: " line of the file, or "".
std::string last_part_name(const fs::path& file) {
  std::ifstream in(file);
  std::string line, name;
  while (std::getline(in, line)) {
    if (line.rfind("part_info: ", 0) == 0) name = line.substr(11);
  }
  return name;
}

// The calling thread's CPU time: the whole frame runs on it, and unlike the wall
// clock it does not count the time other work on the machine takes the core away.
std::int64_t thread_cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// What one play records of the frames it keeps.
struct Play {
  RenderCosts renders;                 // every render of those frames, in order
  std::vector<std::int64_t> frame_ns;  // each frame's CPU time: script, 2-D work, renders
};

// One play of `frames` frames (after one left out) from `start` seconds on the demo
// clock.
Play play(const fs::path& home, double start, int frames, int bands) {
  Play kept;
  std::vector<std::vector<std::int64_t>> log;
  std::int64_t last = 0;
  bw::HeadlessSettings settings;
  settings.fps = 30;
  settings.max_frames = frames + 1;
  settings.on_frame = [&](const bw::FrameView&, std::int64_t number) {
    const std::int64_t now = thread_cpu_ns();
    if (number > 1) {
      for (auto& costs : log) kept.renders.push_back(std::move(costs));
      kept.frame_ns.push_back(now - last);
    }
    log.clear();
    last = now;
  };
  bw::Engine engine(bw::make_platform(bw::PlatformKind::Headless, settings));
  if (engine.open(home.string() + "/")) {
    engine.start();
    // The calling thread alone: no contention between jobs.
    engine.render_pool().stop();
    engine.render_pool().set_bands(bands);
    engine.render_pool().set_cost_log(&log);
    engine.start_clock_at(start);
    engine.run_main();
  }
  engine.teardown();
  return kept;
}

constexpr int kPlays = 3;

// Each job's and each frame's lesser time of two plays of the same frames (the demo
// is deterministic, so their queues match; when they do not, the first play stands).
void keep_lesser(Play& a, const Play& b) {
  if (a.renders.size() != b.renders.size() || a.frame_ns.size() != b.frame_ns.size()) return;
  for (std::size_t r = 0; r < a.renders.size(); ++r) {
    if (a.renders[r].size() != b.renders[r].size()) return;
  }
  for (std::size_t r = 0; r < a.renders.size(); ++r)
    for (std::size_t j = 0; j < a.renders[r].size(); ++j)
      a.renders[r][j] = std::min(a.renders[r][j], b.renders[r][j]);
  for (std::size_t f = 0; f < a.frame_ns.size(); ++f)
    a.frame_ns[f] = std::min(a.frame_ns[f], b.frame_ns[f]);
}

// The whole frames on N threads: the renders' replayed makespans plus the rest of
// each frame (the script, the 2-D work, preparing the scene) on one thread.
void print_frame_row(const std::string& name, int frames, const Play& p) {
  std::int64_t whole = 0, work = 0;
  for (std::int64_t ns : p.frame_ns) whole += ns;
  for (const auto& costs : p.renders)
    for (std::int64_t c : costs) work += c;
  const std::int64_t rest = std::max<std::int64_t>(0, whole - work);
  std::fprintf(stderr, "%-34.34s %8.2f %6.0f%%", name.c_str(),
               static_cast<double>(whole) * 1e-6 / frames,
               whole > 0 ? 100.0 * static_cast<double>(work) / static_cast<double>(whole) : 0.0);
  for (int n : bw::bench::kProjectedWorkers) {
    const std::int64_t span = rest + bw::frame_makespan(p.renders, n);
    const double x = span > 0 ? static_cast<double>(whole) / static_cast<double>(span) : 1.0;
    std::fprintf(stderr, "   %6.2f %5.2f", x, x / n);
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path data = fs::absolute(argc > 1 ? argv[1] : "build/demo-data");
  const int frames = argc > 2 ? std::atoi(argv[2]) : 4;
  const std::vector<Span> spans = part_spans(data / "parts.crv");
  if (!fs::is_regular_file(data / "main.js") || spans.empty() || frames <= 0) {
    std::fprintf(stderr,
                 "demo_tiles_bench: usage: demo_tiles_bench [DEMO-DATA [FRAMES]] (DEMO-DATA "
                 "holds main.js and parts.crv; build first)\n");
    return 2;
  }
  // The engine plays a folder that holds data/.
  const fs::path home = fs::temp_directory_path() /
                        ("demo_tiles_bench." + std::to_string(getpid()));
  fs::create_directories(home);
  fs::create_directory_symlink(data, home / "data");
  const fs::path said = home / "stdout.txt";
  std::fflush(stdout);
  if (!std::freopen(said.c_str(), "w", stdout)) return 1;

  const int bands = bw::RenderPool().bands();
  std::fprintf(stderr,
               "Projected schedule of the sample demo's renders, part by part: %d frames from "
               "the middle of each\npart, every job's cost measured on one thread, replayed in "
               "queue order on N threads.\nx: speed-up (one-thread time over the replayed "
               "frames'), eff: x / N; \"<\" under 0.9 up to\n16 threads. One job per tile, then "
               "the pool's %d bands per tile. 1thr ms: per frame.\n",
               frames, bands);
  bw::bench::print_schedule_header(stderr, "part");
  std::vector<std::pair<std::string, Play>> banded;  // for the whole-frame table
  for (std::size_t p = 0; p < spans.size(); ++p) {
    const double middle = (spans[p].start + spans[p].end) / 2;
    std::string name;
    for (int b : {1, bands}) {
      Play best = play(home, middle, frames, b);
      for (int again = 1; again < kPlays; ++again) keep_lesser(best, play(home, middle, frames, b));
      std::fflush(stdout);
      if (name.empty()) name = std::to_string(p + 1) + " " + last_part_name(said);
      if (best.renders.empty()) {
        std::fprintf(stderr, "%-34.34s  (no 3-D render in these frames)\n", name.c_str());
        banded.emplace_back(name, best);
        break;
      }
      bw::bench::print_schedule_row(stderr, name, b, frames, best.renders);
      if (b == bands) banded.emplace_back(name, best);
    }
  }
  std::fprintf(
      stderr,
      "\nThe same frames whole, with the pool's bands: frame ms of CPU time on one "
      "thread, the renders'\nshare of it, and the speed-up on N threads when everything but the "
      "render jobs stays on one.\n");
  std::fprintf(stderr, "%-34s %8s %7s", "part", "frame ms", "render");
  for (int n : bw::bench::kProjectedWorkers) std::fprintf(stderr, "   %2d: x    eff", n);
  std::fprintf(stderr, "\n");
  for (const auto& [name, p] : banded) print_frame_row(name, frames, p);
  fs::remove_all(home);
  return 0;
}
