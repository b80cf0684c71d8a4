// How a frame's render jobs would spread over more threads than this machine has:
// the jobs' measured costs replayed through the pool's queue on N simulated workers.
//
// The pool hands out jobs in queue order, each to the first thread that is free (the
// calling thread is one of them), and a render ends when its last job does. Costs
// measured with the pool on one thread (RenderPool::set_cost_log) carry no contention
// between jobs, so replaying them says what a machine with N cores could reach with
// the same split, memory bandwidth aside.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <queue>
#include <vector>

namespace bw {

// The time at which the last of `costs` ends when `workers` workers (at least 1) take
// them in order, each free worker the next job. 0 for no jobs.
inline std::int64_t list_makespan(const std::vector<std::int64_t>& costs, int workers) {
  std::priority_queue<std::int64_t, std::vector<std::int64_t>, std::greater<>> free_at;
  for (int w = 0; w < std::max(1, workers); ++w) free_at.push(0);
  std::int64_t end = 0;
  for (std::int64_t cost : costs) {
    const std::int64_t start = free_at.top();
    free_at.pop();
    free_at.push(start + cost);
    end = std::max(end, start + cost);
  }
  return end;
}

// A frame of several renders: each render starts when the one before has ended.
inline std::int64_t frame_makespan(const std::vector<std::vector<std::int64_t>>& renders,
                                   int workers) {
  std::int64_t sum = 0;
  for (const auto& costs : renders) sum += list_makespan(costs, workers);
  return sum;
}

// The work of those renders on one thread over their makespan on `workers`: the
// projected speed-up (1 when there is no work).
inline double projected_speedup(const std::vector<std::vector<std::int64_t>>& renders,
                                int workers) {
  std::int64_t work = 0;
  for (const auto& costs : renders)
    for (std::int64_t c : costs) work += c;
  const std::int64_t span = frame_makespan(renders, workers);
  return span > 0 ? static_cast<double>(work) / static_cast<double>(span) : 1.0;
}

}  // namespace bw
