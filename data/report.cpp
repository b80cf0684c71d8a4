/*
 * Reporter holds all its state under one mutex: say() drops repeats by exact text, caps each
 * group's distinct printed lines and hands new lines to emit(), while finish() prints the tallies
 * and then clears them. edit_distance() and did_you_mean() build the suggestion suffix that
 * callers append to their own lines.
 */
#include "data/report.h"

#include <algorithm>
#include <cstdio>

namespace bw {

void Reporter::set_program(const std::string& program) {
  std::lock_guard<std::mutex> lock(mutex_);
  program_ = program;
}

void Reporter::set_sink(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = std::move(sink);
}

void Reporter::set_listener(std::function<void(const std::string&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = std::move(listener);
}

// Callers must already hold mutex_, because this reads program_, sink_ and listener_ without
// locking.
void Reporter::emit(const std::string& text) {
  const std::string line = program_ + ": " + text;
  if (sink_) {
    sink_(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
  }
  if (listener_) listener_(text);
}

void Reporter::say(const std::string& text, const std::string& group) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The repeat check comes before the group check, so a line already printed is still counted
  // after its group fills up.
  auto seen = counts_.find(text);
  if (seen != counts_.end()) {
    ++seen->second;
    return;
  }
  Group& g = groups_[group];
  // A hidden line never enters counts_, so count() gives 0 for it. The post-increment test adds
  // the group to hidden_order_ only once: the fourth distinct line makes hidden 1 and is recorded,
  // the fifth makes hidden 2 and is not.
  if (g.shown == kShownPerGroup) {
    if (g.hidden++ == 0) hidden_order_.push_back(group);
    return;
  }
  ++g.shown;
  counts_.emplace(text, 1);
  order_.push_back(text);
  emit(text);
}

void Reporter::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& text : order_) {
    // order_ and counts_ are filled together in say(), so this lookup never inserts a new entry.
    const std::size_t n = counts_[text];
    if (n > 1) emit("said " + std::to_string(n) + " times: " + text);
  }
  for (const std::string& group : hidden_order_)
    emit("said " + std::to_string(groups_[group].hidden) +
         " more times with other arguments: " + group);
  counts_.clear();
  order_.clear();
  groups_.clear();
  hidden_order_.clear();
}

std::size_t Reporter::count(const std::string& text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(text);
  return it == counts_.end() ? 0 : it->second;
}

Reporter& reporter() {
  static Reporter r;
  return r;
}

void report(const std::string& text) { reporter().say(text); }

std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Only one row is kept. diagonal carries the previous row's value at j-1 before row[j] is
    // overwritten.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string did_you_mean(const std::string& name, const std::vector<std::string>& candidates) {
  // A third of the name, but at least 2, so "cueb" finds "cube" (a swap costs two).
  const std::size_t limit = std::max<std::size_t>(2, name.size() / 3);
  const std::string* best = nullptr;
  // Starting at limit+1 admits only d <= limit, so a nine-byte name allows 3 edits. The strict <
  // keeps the earliest tie, and d > 0 skips an exact match.
  std::size_t best_distance = limit + 1;
  for (const std::string& c : candidates) {
    const std::size_t d = edit_distance(name, c);
    if (d > 0 && d < best_distance) {
      best = &c;
      best_distance = d;
    }
  }
  return best ? " (did you mean \"" + *best + "\"?)" : std::string();
}

}  // namespace bw
