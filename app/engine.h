// Start-up and teardown of the player: one engine object owns the platform, the
// data store, the main interpreter and one module per native family. The player's
// main, the capture tool and the tests all run a demo through it.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "anim/curve.h"
#include "audio/sound.h"
#include "data/datastore.h"
#include "image/image.h"
#include "js/tinyjs.h"
#include "mesh/mesh.h"
#include "platform/platform.h"
#include "platform/window_natives.h"
#include "render/render.h"
#include "render/render_natives.h"
#include "render/scene.h"
#include "script/core_natives.h"

namespace bw {

class Engine {
 public:
  // The engine shows its frames and plays its sound through `platform`: the native
  // one for the player, a headless one for capture and tests.
  explicit Engine(Platform platform);
  Engine() : Engine(make_platform(PlatformKind::Native)) {}
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Start-up step 1: opens the data store. False: no demo data was found and
  // "could not get demo data.\n" has been printed; only teardown may follow. The
  // store's notes (which source plays and why another does not, data names refused)
  // go to stderr as "<program>: <note>".
  bool open(const std::string& location, const std::string& program = "brindlewick");

  // Steps 2 to 6: the interpreter, its libraries, the native families in their
  // order, the core natives, the render pool.
  void start();

  // Step 7: runs main.js. A script error is reported here, once: "ERROR: <text>\n"
  // and the dump of the global variables; it does not leave this call. False after
  // a script error (the player still exits 0; capture reports it in its status).
  bool run_main();

  // The script's first Time.start() sets the demo clock to `seconds` instead of 0.
  void start_clock_at(double seconds) { presentation_.timer.start_next_at(seconds); }

  // Teardown, in its fixed order (also after a script error, and after a failed open).
  void teardown();

  // Ends this run of the demo and starts another on freshly opened data from the
  // same location: the interpreter, render workers, every table, the sounds and
  // the curves go in the teardown order, but the window and the audio device stay
  // open. Then start() runs again unless the data cannot be opened (false: the
  // store said why; reload again later). The next run_main() runs main.js from its
  // top; the demo clock is left to the caller.
  bool reload();

  // The player's --watch: plays the demo folder opened by open() and, whenever a
  // file under it changes, reloads and plays it again, the demo clock resuming where
  // it was. After a script error or the script's end the window keeps its last frame
  // until the next change. Returns when the viewer quits (Escape, the close box).
  // The demo clock's first start is at `start_seconds`.
  void watch(double start_seconds);

  DataStore& store() { return store_; }
  CTinyJS* interpreter() { return js_.get(); }
  Platform& platform() { return platform_; }
  ImageModule& images() { return images_; }
  SoundModule& sounds() { return sounds_; }
  PresentationModule& presentation() { return presentation_; }
  // The pool every `render` of the script goes through (benches set its cost log).
  RenderPool& render_pool() { return render_pool_; }

 private:
  Platform platform_;
  DataStore store_;
  std::unique_ptr<CTinyJS> js_;
  std::string main_js_;
  std::string location_;
  bool torn_down_ = false;
  // The last script error's place and message, for the error screen.
  std::vector<std::string> error_lines_;

  // Steps 1 to 5 of teardown and the scenes: what belongs to one run of main.js.
  // `keep_sounds` leaves the sound table to a fade still playing from it.
  void end_run(bool keep_sounds = false);
  // Held by the audio device's fill callback, and by a reload while it empties the
  // sound table under the still running device.
  std::mutex audio_mutex_;

  // The families' modules, in registration order.
  ImageModule images_;
  PresentationModule presentation_;  // time and window
  CurveModule curves_;
  SoundModule sounds_;
  std::unique_ptr<AudioDevice> audio_out_;
  MeshModule objects_;
  RenderModule scenes_;
  RenderPool render_pool_;
  RenderNatives render_natives_;
  CoreContext core_context_;
};

// What the player's options ask for.
struct PlayerOptions {
  double start_seconds = 0.0;  // --start
  bool watch = false;          // --watch
};

// The whole player: picks the data location by the argument rule (exactly one
// argument names it; otherwise the program's own path), runs the demo and returns
// the exit code: -1 without demo data, 0 otherwise (also after a script error).
// With --watch the location must hold a data/ folder: any other source is refused
// with status 2.
// stdout is flushed before returning.
int run_player(int argc, char** argv, const PlayerOptions& options = {});

}  // namespace bw
