// The projected-schedule table the render benches print: a frame's render jobs,
// their costs measured on one thread, replayed on 4 to 32 simulated workers
// (render/schedule.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "render/schedule.h"

namespace bw::bench {

inline constexpr int kProjectedWorkers[] = {4, 8, 16, 32};

// The renders of one or more frames, each render the list of its jobs' costs (ns).
using RenderCosts = std::vector<std::vector<std::int64_t>>;

inline void print_schedule_header(std::FILE* out, const char* what) {
  std::fprintf(out, "%-34s %5s %6s %8s", what, "bands", "jobs", "1thr ms");
  for (int n : kProjectedWorkers) std::fprintf(out, "   %2d: x    eff", n);
  std::fprintf(out, "\n");
}

// One row: `frames` frames' renders. The speed-up of the whole (every render's work
// over the sum of their makespans) and the efficiency (speed-up / N); "<" marks an
// efficiency under 0.9 on up to 16 workers.
inline void print_schedule_row(std::FILE* out, const std::string& name, int bands, int frames,
                               const RenderCosts& renders) {
  std::int64_t work = 0, jobs = 0;
  for (const auto& costs : renders) {
    jobs += static_cast<std::int64_t>(costs.size());
    for (std::int64_t c : costs) work += c;
  }
  const double per_frame = frames > 0 ? 1.0 / frames : 0.0;
  std::fprintf(out, "%-34.34s %5d %6.0f %8.2f", name.c_str(), bands,
               static_cast<double>(jobs) * per_frame, static_cast<double>(work) * 1e-6 * per_frame);
  for (int n : kProjectedWorkers) {
    const double speedup = projected_speedup(renders, n);
    const double eff = speedup / n;
    std::fprintf(out, "   %6.2f %5.2f%s", speedup, eff, n <= 16 && eff < 0.9 ? "<" : " ");
  }
  std::fprintf(out, "\n");
}

}  // namespace bw::bench
