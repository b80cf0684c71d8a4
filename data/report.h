// Where the player explains itself: one line on stderr for every load that fails,
// every native call that is ignored because of a bad argument, and every load that
// succeeds but will surprise. Standard output never sees these lines; it stays the
// script's own.
//
// A line said again (a bad call in the frame loop says the same thing every frame)
// is printed once; finish() then tells how often each repeated line was said. Lines
// may be said in a group (one native with one reason): a group prints its first few
// distinct lines, and counts the rest, so a bad call whose other arguments change
// every frame does not fill the terminal.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace bw {

class Reporter {
 public:
  // The program name that starts every line: "<program>: <text>".
  void set_program(const std::string& program);
  // Replaces where the lines go (stderr by default); tests collect them.
  void set_sink(std::function<void(const std::string&)> sink);
  // Also hands every line printed (its text, without "<program>: ") to `listener`,
  // after it went to the sink; an empty function removes it. The listener runs with
  // the reporter locked and must not say anything itself.
  void set_listener(std::function<void(const std::string&)> listener);

  // Prints "<program>: <text>" the first time `text` is said; later times only count.
  void say(const std::string& text) { say(text, text); }
  // The same, with `text` one of the lines of `group`: past kShownPerGroup distinct
  // lines a group's new lines are only counted.
  void say(const std::string& text, const std::string& group);
  static constexpr std::size_t kShownPerGroup = 3;

  // For every line said more than once: "<program>: said N times: <text>", in the
  // order the lines were first said; for every group with lines not shown,
  // "<program>: said N more times with other arguments: <group>". Then forgets everything said (a reloaded demo
  // starts afresh).
  void finish();

  // How many times `text` has been said since the last finish().
  std::size_t count(const std::string& text) const;

 private:
  void emit(const std::string& text);

  mutable std::mutex mutex_;
  std::string program_ = "brindlewick";
  std::function<void(const std::string&)> sink_;
  std::function<void(const std::string&)> listener_;
  struct Group {
    std::size_t shown = 0;   // distinct lines printed
    std::size_t hidden = 0;  // times a line past those was said
  };
  std::map<std::string, std::size_t> counts_;  // by printed line
  std::vector<std::string> order_;             // printed lines, as first said
  std::map<std::string, Group> groups_;
  std::vector<std::string> hidden_order_;  // groups with hidden lines, as first hidden
};

// The process's one reporter: the engine names the program and finishes it at
// teardown; natives and loaders say their lines to it.
Reporter& reporter();

// Shorthand for reporter().say(text).
void report(const std::string& text);

// The Levenshtein distance between two names (bytes compared exactly).
std::size_t edit_distance(const std::string& a, const std::string& b);

// " (did you mean \"NAME\"?)" for the candidate closest to `name` by edit distance,
// when it is close enough to be a slip (at most a third of the name's length, and at
// least one edit away); otherwise "". Ties go to the first candidate.
std::string did_you_mean(const std::string& name, const std::vector<std::string>& candidates);

}  // namespace bw
