// The player's window in a real X server: Xvfb, the player running a small demo,
// screenshots of the whole screen, and xdotool for resizing and for the keyboard.
#include "platform/sdl/sdl_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/frame_timer.h"
#include "platform/window_state.h"
#include "tests/platform/probe_pattern.h"
#include "tests/platform/x11_requests.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

// SDL connects to the message bus when its video starts, and the bus library keeps
// a buffer for the life of the process; that one is not ours to report.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

namespace bw {
namespace {

namespace fs = std::filesystem;
using Chrono = std::chrono::steady_clock;

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kXdotool = "/usr/bin/xdotool";
constexpr const char* kImport = "/usr/bin/import";

bool executable(const char* path) { return access(path, X_OK) == 0; }

std::string text_of(const fs::path& path) {
  const test::Bytes b = test::read_file(path);
  return std::string(b.begin(), b.end());
}

// Polls `ready` every 50 ms until it holds or `seconds` have passed.
bool wait_for(const std::function<bool()>& ready, double seconds) {
  const auto deadline = Chrono::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (true) {
    if (ready()) return true;
    if (Chrono::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A child process that is ended (SIGTERM, then SIGKILL) if still running when the
// object goes away.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(); }

  // Starts `argv` with `env` added to this process's environment and stdout/stderr
  // sent to `log` (empty: inherited).
  bool start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const fs::path& log) {
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      if (!log.empty()) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
          dup2(fd, 1);
          dup2(fd, 2);
        }
      }
      const int devnull = open("/dev/null", O_RDONLY);
      if (devnull >= 0) dup2(devnull, 0);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    return true;
  }

  // The exit status once the child has ended on its own within `seconds`.
  std::optional<int> wait_exit(double seconds) {
    std::optional<int> result;
    wait_for(
        [&] {
          if (pid_ <= 0) return true;
          int status = 0;
          if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
          }
          return false;
        },
        seconds);
    return result;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    if (!wait_exit(3.0)) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Xvfb on a display number the server picks itself (-displayfd), so tests running
// side by side never collide; stopped with the object.
class XServer {
 public:
  // Empty display(): the server did not come up.
  explicit XServer(const fs::path& log) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      close(fds[0]);
      const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd >= 0) {
        dup2(fd, 1);
        dup2(fd, 2);
      }
      const std::string displayfd = std::to_string(fds[1]);
      // -r: no key repeat. A press is then one press however long the key stays
      // down; with repeat on, a release that comes late on a busy machine would add
      // presses of its own.
      execl(kXvfb, kXvfb, "-displayfd", displayfd.c_str(), "-screen", "0", "1280x1024x24",
            "-nolisten", "tcp", "-r", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    pid_ = pid;
    // The server writes its display number once it accepts clients.
    std::string number;
    const auto deadline = Chrono::now() + std::chrono::seconds(10);
    while (Chrono::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n <= 0) break;
      if (c == '\n') {
        display_ = ":" + number;
        break;
      }
      number.push_back(c);
    }
    close(fds[0]);
  }
  ~XServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Screen {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  test::Bgr at(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return test::Bgr{rgb[i + 2], rgb[i + 1], rgb[i]};
  }
};

// Reads a binary P6 file with maxval 255.
std::optional<Screen> read_ppm(const fs::path& path) {
  const test::Bytes b = test::read_file(path);
  std::size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < b.size()) {
      if (b[pos] == '#') {
        while (pos < b.size() && b[pos] != '\n') ++pos;
      } else if (std::isspace(b[pos])) {
        ++pos;
      } else {
        break;
      }
    }
    while (pos < b.size() && !std::isspace(b[pos])) t.push_back(static_cast<char>(b[pos++]));
    return t;
  };
  if (token() != "P6") return std::nullopt;
  Screen s;
  s.width = std::atoi(token().c_str());
  s.height = std::atoi(token().c_str());
  if (token() != "255" || s.width <= 0 || s.height <= 0) return std::nullopt;
  ++pos;  // the one whitespace byte before the samples
  const std::size_t n = static_cast<std::size_t>(s.width) * s.height * 3;
  if (b.size() < pos + n) return std::nullopt;
  const auto first = b.begin() + static_cast<std::ptrdiff_t>(pos);
  s.rgb.assign(first, first + static_cast<std::ptrdiff_t>(n));
  return s;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The picture's place in the client area, in pixels (edges may fall between pixels).
struct Place {
  double left, top, right, bottom;
};

// Checks a client area in a screenshot against the expected place of the picture
// and against the frame's own pixels: inside the picture each screen pixel must show
// the texel under its centre (nearest filtering), outside it black. Pixels within
// one pixel of the picture's edges, and those whose centre falls within a twentieth of
// a texel of a texel edge, are left out: rasterisers may round those either way.
// At exactly twice the frame size no texel edge is near a pixel centre, so every
// picture pixel is checked. Returns "" when all is as expected, else the first
// difference.
std::string check_letterboxed(const Screen& s, const Rect& client, const Place& place) {
  const double left = place.left;
  const double right = place.right;
  const double top = place.top;
  const double bottom = place.bottom;
  int checked = 0;
  for (int y = 0; y < client.h; ++y) {
    for (int x = 0; x < client.w; ++x) {
      const int sx = client.x + x;
      const int sy = client.y + y;
      if (sx < 0 || sy < 0 || sx >= s.width || sy >= s.height) return "client area off screen";
      const double cx = x + 0.5;
      const double cy = y + 0.5;
      test::Bgr want{0, 0, 0};
      if (cx > left + 1 && cx < right - 1 && cy > top + 1 && cy < bottom - 1) {
        const double u = (cx - left) / (right - left) * test::kProbeWidth;
        const double v = (cy - top) / (bottom - top) * test::kProbeHeight;
        const double fu = u - std::floor(u);
        const double fv = v - std::floor(v);
        if (fu < 0.05 || fu > 0.95 || fv < 0.05 || fv > 0.95) continue;
        want = test::probe_color(static_cast<int>(u), static_cast<int>(v));
      } else if (cx > left - 1 && cx < right + 1 && cy > top - 1 && cy < bottom + 1) {
        continue;
      }
      ++checked;
      const test::Bgr got = s.at(sx, sy);
      if (got.b != want.b || got.g != want.g || got.r != want.r) {
        std::ostringstream m;
        m << "client pixel (" << x << ", " << y << ") of " << client.w << " x " << client.h
          << ": got bgr(" << int(got.b) << ", " << int(got.g) << ", " << int(got.r)
          << "), want bgr(" << int(want.b) << ", " << int(want.g) << ", " << int(want.r) << ")";
        return m.str();
      }
    }
  }
  return checked > 0 ? "" : "nothing to check";
}

class SdlWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {kXvfb, kXdotool, kImport}) {
      if (!executable(tool)) {
        GTEST_SKIP() << tool << " is not installed: the real-window test needs Xvfb, xdotool "
                     << "and ImageMagick (scripts/setup.sh installs them)";
      }
    }
  }

  // Runs an X client tool; it talks to the test's server through DISPLAY.
  test::RunResult x_tool(const char* tool, const std::vector<std::string>& args) {
    return test::run_program(tool, args);
  }

  std::optional<Rect> geometry(const std::string& id) {
    const test::RunResult r = x_tool(kXdotool, {"getwindowgeometry", "--shell", id});
    if (r.exit_code != 0) return std::nullopt;
    Rect g;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = line.substr(0, eq);
      const int v = std::atoi(line.c_str() + eq + 1);
      if (k == "X") g.x = v;
      if (k == "Y") g.y = v;
      if (k == "WIDTH") g.w = v;
      if (k == "HEIGHT") g.h = v;
    }
    return g;
  }

  std::optional<Screen> screenshot() {
    const fs::path shot = dir / "screen.ppm";
    const test::RunResult r = x_tool(kImport, {"-window", "root", "-depth", "8", shot.string()});
    if (r.exit_code != 0) {
      shot_error = "import failed: " + r.err;
      return std::nullopt;
    }
    std::optional<Screen> s = read_ppm(shot);
    if (!s) shot_error = "screenshot is not a P6 file";
    return s;
  }

  // Waits until window `id` is w x h and its client area shows the frame at `place`;
  // on failure, the last difference seen.
  std::string wait_for_layout(const std::string& id, int w, int h, const Place& place) {
    std::string last = "no screenshot";
    wait_for(
        [&] {
          const std::optional<Rect> g = geometry(id);
          if (!g || g->w != w || g->h != h) {
            last = "window size is not yet " + std::to_string(w) + " x " + std::to_string(h);
            return false;
          }
          const std::optional<Screen> s = screenshot();
          if (!s) {
            last = shot_error;
            return false;
          }
          last = check_letterboxed(*s, *g, place);
          return last.empty();
        },
        5.0);
    return last;
  }

  // The player is the probe: a demo whose script loads the probe pattern, shows it
  // frame after frame, reports the arrow keys through the demo clock and ends when
  // the window asks it to, or after 20 seconds. Each press moves the clock by half a
  // second while Window.run pumps the window's events, so the script counts presses
  // from the clock's change across that call alone: a loop that stalls elsewhere on a
  // busy machine (drawing, sleeping, waiting for the processor) adds no press.
  void write_probe_demo(bool fullscreen) {
    test::write_file(
        dir / "demo/data/probe.ppm",
        test::ppm_from_bgr(test::kProbeWidth, test::kProbeHeight, test::probe_frame()));
    test::write_file(
        dir / "demo/data/main.js",
        std::string("Window.create(") + std::to_string(test::kProbeWidth) + ", " +
            std::to_string(test::kProbeHeight) + ", " + (fullscreen ? "1" : "0") + ");\n" +
            "var img = Image.load(\"probe.ppm\");\n"
            "Time.start();\n"
            "var last = 0.0;\n"
            "var shown = 0;\n"
            "var open = 1;\n"
            "while (open && last < 20) {\n"
            "  var before = Time.get();\n"
            "  open = Window.run();\n"
            "  last = Time.get();\n"
            "  var halves = (last - before) * 2;\n"
            "  for (var r = int(halves + 0.5); r > 0; r = r - 1) print(\"probe: right\\n\");\n"
            "  for (var l = int(0.5 - halves); l > 0; l = l - 1) print(\"probe: left\\n\");\n"
            "  shown = Window.blit(img);\n"
            "  if (shown == 1) print(\"probe: shown\\n\");\n"
            "  Window.sleep(10);\n"
            "}\n"
            "if (last >= 20) print(\"probe: timeout\\n\");\n");
  }

  // Starts Xvfb and the probe (windowed or full-screen) and waits for its window.
  void start_probe(bool fullscreen) {
    write_probe_demo(fullscreen);
    start_player({(dir / "demo").string() + "/"}, "^brindlewick$");
  }

  // Starts Xvfb and the player on `args` (the demo written already) and waits for a
  // window whose title matches `title`.
  // A player that finds no server to talk to gets one more try on a fresh server:
  // on a loaded machine a young server has been seen to turn its first client away.
  void start_player(const std::vector<std::string>& args, const std::string& title) {
    std::string failure;
    for (int attempt = 0; attempt < 2; ++attempt) {
      probe.stop();
      server.reset();
      server = std::make_unique<XServer>(dir / "xvfb.log");
      ASSERT_FALSE(server->display().empty()) << "Xvfb did not start:\n"
                                              << text_of(dir / "xvfb.log");
      setenv("DISPLAY", server->display().c_str(), 1);

      // Under the sanitizers the leak checker cannot run in the probe: the software
      // renderer's threads and unloaded driver modules make it crash or report
      // allocations it cannot attribute. Address and undefined-behaviour checks stay on.
      const char* asan = std::getenv("ASAN_OPTIONS");
      const std::string asan_options = std::string(asan ? asan : "") + ":detect_leaks=0";
      std::vector<std::string> argv{BW_PLAYER};
      argv.insert(argv.end(), args.begin(), args.end());
      ASSERT_TRUE(probe.start(argv,
                              {{"DISPLAY", server->display()},
                               {"SDL_VIDEODRIVER", "x11"},
                               {"SDL_AUDIODRIVER", "dummy"},
                               {"LIBGL_ALWAYS_SOFTWARE", "1"},
                               {"ASAN_OPTIONS", asan_options}},
                              dir / "probe.log"));
      std::optional<int> ended;
      const bool found = wait_for(
          [&] {
            const test::RunResult r = x_tool(kXdotool, {"search", "--name", title});
            std::istringstream in(r.out);
            if (in >> window) return true;
            ended = probe.wait_exit(0.0);
            return ended.has_value();
          },
          20.0);
      if (found && !ended) {
        // Repeat is turned off on the server's command line: a client's request
        // would not last, as the server resets its keyboard whenever its last
        // client leaves.
        ASSERT_TRUE(test::key_repeat_is_off(server->display())) << "the X server repeats held keys";
        return;
      }
      failure += "attempt " + std::to_string(attempt + 1) + " on " + server->display() +
                 ": no window titled " + title + " appeared; probe said:\n" +
                 text_of(dir / "probe.log") + "Xvfb said:\n" + text_of(dir / "xvfb.log");
      if (!ended) break;  // a probe still running without a window will not do better
    }
    FAIL() << failure;
  }

  // One press of `key` through the server's keyboard to the focused window, held
  // down for a second: longer than the server's repeat delay, so a server that
  // still repeated keys would show more than one press.
  void hold_key(const char* key) {
    ASSERT_EQ(x_tool(kXdotool, {"windowfocus", window}).exit_code, 0);
    ASSERT_EQ(x_tool(kXdotool, {"keydown", key}).exit_code, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    ASSERT_EQ(x_tool(kXdotool, {"keyup", key}).exit_code, 0);
  }

  // Escape through the server's keyboard to the focused window: the probe must end
  // with status 0.
  void press_escape_and_expect_exit() {
    ASSERT_EQ(x_tool(kXdotool, {"windowfocus", window}).exit_code, 0);
    ASSERT_EQ(x_tool(kXdotool, {"key", "Escape"}).exit_code, 0);
    const std::optional<int> status = probe.wait_exit(5.0);
    ASSERT_TRUE(status.has_value()) << "the probe did not end after Escape";
    EXPECT_EQ(*status, 0) << "probe said:\n" << text_of(dir / "probe.log");
  }

  test::TempDir dir;
  std::string shot_error;
  // Declared in this order so that the probe ends before its X server.
  std::unique_ptr<XServer> server;
  Child probe;
  std::string window;
};

// The probe's window: client area twice the frame with the picture filling it,
// colours and row order exact; after resizing to other aspect ratios the bars
// appear where the letterbox puts them; Escape ends the program with status 0.
TEST_F(SdlWindowTest, ShowsFrameLetterboxedAndEndsOnEscape) {
  start_probe(false);
  if (HasFatalFailure()) return;

  // Windowed start: a client area of exactly twice the frame, filled by the picture.
  const int w2 = 2 * test::kProbeWidth;
  const int h2 = 2 * test::kProbeHeight;
  EXPECT_EQ(wait_for_layout(window, w2, h2, {0, 0, w2, h2}), "") << "windowed start";

  // Resized: the picture fills one direction and is centred in the other, its size
  // the integer fit (hand-computed here).
  struct Resize {
    int cw, ch;
    Place place;
  };
  const Resize resizes[] = {
      // Wider: height 120 rules, 90 * 120 / 60 = 180 wide, bars of 110 left and right.
      {400, 120, {110, 0, 290, 120}},
      // Taller: width 180 rules, 60 * 180 / 90 = 120 high, bars of 90 above and below.
      {180, 300, {0, 90, 180, 210}},
      // 60 * 333 / 90 = 222 < 251: bars of 14.5 above and below, 2.47 pixels a texel.
      {333, 251, {0, 14.5, 333, 236.5}},
  };
  for (const Resize& r : resizes) {
    ASSERT_EQ(x_tool(kXdotool, {"windowsize", window, std::to_string(r.cw), std::to_string(r.ch)})
                  .exit_code,
              0);
    EXPECT_EQ(wait_for_layout(window, r.cw, r.ch, r.place), "")
        << "resized to " << r.cw << " x " << r.ch;
  }

  // The arrow keys move the demo clock by half a second each way; the script reports
  // each jump. One key at a time: two presses within one frame would cancel out.
  // Each key is held past the repeat delay and must still count once.
  hold_key("Right");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(
      wait_for([&] { return text_of(dir / "probe.log") == "probe: shown\nprobe: right\n"; }, 5.0))
      << "probe said:\n"
      << text_of(dir / "probe.log");
  hold_key("Left");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_for(
      [&] { return text_of(dir / "probe.log") == "probe: shown\nprobe: right\nprobe: left\n"; },
      5.0))
      << "probe said:\n"
      << text_of(dir / "probe.log");

  press_escape_and_expect_exit();
}

// The close box ends the demo just as Escape does.
TEST_F(SdlWindowTest, CloseBoxEndsTheDemo) {
  start_probe(false);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for([&] { return text_of(dir / "probe.log") == "probe: shown\n"; }, 5.0));
  ASSERT_TRUE(test::click_close_box(server->display(), std::strtoul(window.c_str(), nullptr, 10)));
  const std::optional<int> status = probe.wait_exit(5.0);
  ASSERT_TRUE(status.has_value()) << "the probe did not end after the close box";
  EXPECT_EQ(*status, 0) << "probe said:\n" << text_of(dir / "probe.log");
}

// A demo for the player watching its folder: it fills its frame with one colour,
// says where its clock starts and, every 20 frames, the frame count and the clock;
// each line begins with `tag`, so the runs of the script can be told apart.
std::string watch_script(const std::string& tag, int r, int g, int b) {
  const std::string p = "print(\"" + tag + " ";
  return "Window.create(40, 30, 0);\n"
         "var img = Image.create(40, 30, 3);\n"
         "Image.color(img, " +
         std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) +
         ");\n"
         "Time.start();\n" +
         p + "start \" + Time.get() + \"\\n\");\n" +
         "var n = 0;\n"
         "while (Window.run()) {\n"
         "  n = Window.blit(img);\n"
         "  if (n % 20 == 0) " +
         p + "frame \" + n + \" \" + Time.get() + \"\\n\");\n" +
         "  Window.sleep(10);\n"
         "}\n";
}

// One line of a watched script's output.
struct WatchLine {
  std::string tag;
  bool start = false;  // a "start" line; otherwise a "frame" line
  long frame = 0;
  double time = 0.0;
};

std::vector<WatchLine> watch_lines(const std::string& log) {
  std::vector<WatchLine> lines;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    WatchLine w;
    std::string kind;
    if (!(words >> w.tag >> kind)) continue;
    if (kind == "start" && (words >> w.time)) {
      w.start = true;
    } else if (kind != "frame" || !(words >> w.frame >> w.time)) {
      continue;
    }
    lines.push_back(w);
  }
  return lines;
}

class WatchWindowTest : public SdlWindowTest {
 protected:
  fs::path main_js() const { return dir / "demo/data/main.js"; }

  void start_watching() {
    start_player({"--watch", (dir / "demo").string() + "/"}, "^brindlewick");
  }

  std::vector<WatchLine> lines() { return watch_lines(text_of(dir / "probe.log")); }

  // Waits until the middle of the window's client area (or the point at the given
  // fractions of its size) shows `want`.
  bool wait_for_colour(test::Bgr want, double fx = 0.5, double fy = 0.5) {
    return wait_for(
        [&] {
          const std::optional<Rect> g = geometry(window);
          if (!g) return false;
          const std::optional<Screen> s = screenshot();
          const int x = g->x + static_cast<int>(g->w * fx);
          const int y = g->y + static_cast<int>(g->h * fy);
          if (!s || x >= s->width || y >= s->height) return false;
          const test::Bgr got = s->at(x, y);
          return got.b == want.b && got.g == want.g && got.r == want.r;
        },
        30.0);
  }

  // The clock of the last frame line, once the last two frame lines show `pred`.
  std::optional<double> wait_for_frames(const std::function<bool(double, double)>& pred) {
    std::optional<double> seen;
    wait_for(
        [&] {
          std::vector<WatchLine> frames;
          for (const WatchLine& l : lines())
            if (!l.start) frames.push_back(l);
          if (frames.size() < 2) return false;
          const WatchLine& a = frames[frames.size() - 2];
          const WatchLine& b = frames.back();
          if (a.frame == b.frame || !pred(a.time, b.time)) return false;
          seen = b.time;
          return true;
        },
        30.0);
    return seen;
  }

  std::string log() { return text_of(dir / "probe.log"); }
};

// An edit to main.js while it plays shows the new picture in the same process, its
// clock going on from where the old run got to; a syntax error leaves the window
// open and waiting, showing the last frame dimmed, and the fix after it plays again.
TEST_F(WatchWindowTest, EditsReloadInTheSameProcessAndErrorsWaitForTheFix) {
  test::write_file(main_js(), watch_script("one", 200, 30, 30));
  start_watching();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_colour({30, 30, 200})) << log();
  ASSERT_TRUE(wait_for([&] { return lines().size() >= 3; }, 30.0)) << log();

  test::write_file(main_js(), watch_script("two", 30, 30, 200));
  ASSERT_TRUE(wait_for_colour({200, 30, 30})) << log();
  EXPECT_FALSE(probe.wait_exit(0.0).has_value()) << "the player ended: " << log();
  double one_reached = -1.0;
  std::optional<double> two_started;
  ASSERT_TRUE(wait_for(
      [&] {
        for (const WatchLine& l : lines()) {
          if (l.tag == "one") one_reached = std::max(one_reached, l.time);
          if (l.tag == "two" && l.start) two_started = l.time;
        }
        return two_started.has_value();
      },
      30.0))
      << log();
  EXPECT_GT(one_reached, 0.0) << log();
  EXPECT_GE(*two_started, one_reached) << log();

  test::write_file(main_js(), std::string("Window.create(40, 30, 0);\nvar x = ;\n"));
  ASSERT_TRUE(wait_for([&] { return log().find("ERROR: ") != std::string::npos; }, 30.0)) << log();
  // The last frame stays, dimmed to half under the error's text (which the bottom
  // rows of so small a frame have no room for).
  EXPECT_TRUE(wait_for_colour({100, 15, 15}, 0.98, 0.98)) << log();
  // Still there, waiting for the next change.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(probe.wait_exit(0.0).has_value()) << "the player ended: " << log();
  EXPECT_TRUE(geometry(window).has_value());

  test::write_file(main_js(), watch_script("three", 30, 200, 30));
  ASSERT_TRUE(wait_for_colour({30, 200, 30})) << log();
  ASSERT_TRUE(wait_for(
      [&] {
        for (const WatchLine& l : lines())
          if (l.tag == "three" && l.start) return true;
        return false;
      },
      30.0))
      << log();
  press_escape_and_expect_exit();
}

// Space pauses the demo clock while frames go on being shown, PageDown moves it ten
// seconds on, Home back to 0; the title says it is paused; Space again runs it on.
TEST_F(WatchWindowTest, KeysPauseAndMoveTheClock) {
  test::write_file(main_js(), watch_script("k", 100, 100, 100));
  start_watching();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_frames([](double a, double b) { return b > a; })) << log();

  hold_key("space");
  if (HasFatalFailure()) return;
  const std::optional<double> paused_at = wait_for_frames(
      [](double a, double b) { return a == b; });
  ASSERT_TRUE(paused_at.has_value()) << log();
  const test::RunResult name = x_tool(kXdotool, {"getwindowname", window});
  EXPECT_NE(name.out.find("paused"), std::string::npos) << name.out;

  hold_key("Page_Down");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_for_frames([&](double a, double b) {
    return a == b && std::fabs(b - (*paused_at + 10.0)) < 1e-5;
  })) << log();

  hold_key("Home");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_for_frames([](double a, double b) { return a == 0.0 && b == 0.0; })) << log();

  hold_key("space");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_for_frames([](double a, double b) { return b > a && a > 0.0; })) << log();
  press_escape_and_expect_exit();
}

// A bad call's line is listed in the window's bottom left corner over the frame
// while the demo goes on; F1 hides the list and the corner shows the frame again.
TEST_F(WatchWindowTest, ProblemsShowInTheCornerUntilF1) {
  test::write_file(main_js(),
                   "var missing = Image.load(\"nope.ppm\");\n" + watch_script("p", 30, 200, 30));
  start_watching();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_for_colour({30, 200, 30})) << log();
  // The list's box is black down to the frame's bottom row.
  ASSERT_TRUE(wait_for_colour({0, 0, 0}, 0.02, 0.98)) << log();
  EXPECT_NE(log().find("Image.load(\"nope.ppm\")"), std::string::npos) << log();

  hold_key("F1");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_for_colour({30, 200, 30}, 0.02, 0.98)) << log();
  hold_key("F1");
  if (HasFatalFailure()) return;
  EXPECT_TRUE(wait_for_colour({0, 0, 0}, 0.02, 0.98)) << log();
  press_escape_and_expect_exit();
}

// Full screen: one window over the whole 1280 x 1024 screen with the frame
// letterboxed in it (14.2 screen pixels a texel); Escape ends it too.
TEST_F(SdlWindowTest, FullScreenCoversTheScreen) {
  start_probe(true);
  if (HasFatalFailure()) return;
  // 60 * 1280 / 90 = 853 < 1024: bars of 85.5 above and below.
  EXPECT_EQ(wait_for_layout(window, 1280, 1024, {0, 85.5, 1280, 938.5}), "");
  const std::optional<Rect> g = geometry(window);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->x, 0);
  EXPECT_EQ(g->y, 0);
  press_escape_and_expect_exit();
}

// With no X server to talk to, the display says so and the window state turns that
// into one line and a quit request.
TEST(SdlDisplay, NoServerIsReportedAndEndsTheLoop) {
  // No display at all: the video system's invisible fallback drivers must not pass
  // for a window.
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  {
    std::unique_ptr<Display> d = make_sdl_display();
    EXPECT_FALSE(d->create(64, 48, false));
    EXPECT_FALSE(d->error().empty());
    d->destroy();
  }
  // A display named but not answering.
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("DISPLAY", ":4093", 1);  // nothing listens there
  std::unique_ptr<Display> d = make_sdl_display();
  EXPECT_FALSE(d->create(64, 48, false));
  EXPECT_FALSE(d->error().empty());
  d->destroy();

  SteadyClock clock;
  FrameTimer timer(clock);
  WindowState w([] { return make_sdl_display(); }, timer, clock);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(w.create(64, 48, false));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("window: could not open a window: ", 0), 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  EXPECT_FALSE(w.run());
}

}  // namespace
}  // namespace bw
