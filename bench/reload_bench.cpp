// Memory across reloads: plays the sample demo through the engine on the headless
// platform (with an audio device) and reloads it again and again, the way --watch does
// when a file changes, printing the resident memory after 1, 10 and 100 reloads. A
// reload that leaves anything behind shows as a column that keeps growing.
//
//   build/bench/reload_bench [DEMO-DATA [FRAMES-PER-RUN]]
//       defaults: build/demo-data 10
//
// DEMO-DATA is the sample demo's data folder (main.js at its top), as the build
// generates it; each run shows FRAMES-PER-RUN frames or so before the next reload.
// The demo's standard output is dropped.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/engine.h"

namespace {

namespace fs = std::filesystem;

// VmRSS from /proc/self/status, in kB; -1 when it cannot be read.
long resident_kb() {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kb = -1;
      in >> kb;
      return kb;
    }
    in.ignore(4096, '\n');
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path data = fs::absolute(argc > 1 ? argv[1] : "build/demo-data");
  const int frames_per_run = argc > 2 ? std::atoi(argv[2]) : 10;
  if (!fs::is_regular_file(data / "main.js") || frames_per_run <= 0) {
    std::fprintf(stderr,
                 "reload_bench: usage: reload_bench [DEMO-DATA [FRAMES-PER-RUN]] "
                 "(DEMO-DATA holds main.js; build first)\n");
    return 2;
  }
  // The engine plays a folder that holds data/.
  const fs::path home = fs::temp_directory_path() / ("reload_bench." + std::to_string(getpid()));
  fs::create_directories(home);
  fs::create_directory_symlink(data, home / "data");

  // The demo prints; this program's own lines go to stderr.
  std::fflush(stdout);
  if (!std::freopen("/dev/null", "w", stdout)) return 1;

  bw::HeadlessSettings settings;
  settings.audio_block_frames = 512;
  int code = 0;
  {
    bw::Engine engine(bw::make_platform(bw::PlatformKind::Headless, settings));
    if (!engine.open(home.string() + "/")) {
      code = 1;
    } else {
      // Window.run and Window.blit ask about a change: one is seen every few frames.
      int checks = 0;
      engine.presentation().window.watch(
          [&checks, frames_per_run] { return ++checks % (2 * frames_per_run) == 0; });
      engine.start();
      std::fprintf(stderr, "reloads  VmRSS (kB)\n");
      std::fprintf(stderr, "%7d  %ld\n", 0, resident_kb());
      for (int done = 0; done < 100;) {
        engine.run_main();
        if (!engine.presentation().window.reload_due()) {
          std::fprintf(stderr, "reload_bench: the demo ended without a reload\n");
          code = 1;
          break;
        }
        if (!engine.reload()) {
          code = 1;
          break;
        }
        ++done;
        if (done == 1 || done == 10 || done == 100)
          std::fprintf(stderr, "%7d  %ld\n", done, resident_kb());
      }
    }
    engine.teardown();
  }
  fs::remove_all(home);
  return code;
}
