// The start-up and teardown sequence.
#include "app/engine.h"

#include <chrono>
#include <cstdio>

#include "app/data_watcher.h"
#include "data/report.h"
#include "platform/error_screen.h"

namespace bw {

Engine::Engine(Platform platform)
    : platform_(std::move(platform)), presentation_(platform_, images_) {
  images_.store = &store_;
  curves_.store = &store_;
  sounds_.store = &store_;
  objects_.images = &images_;
  objects_.store = &store_;
  render_natives_ = RenderNatives{&scenes_, &objects_, &images_, &render_pool_};
  core_context_ = CoreContext{&store_, render_native, &render_natives_};
}

Engine::~Engine() { teardown(); }

bool Engine::open(const std::string& location, const std::string& program) {
  reporter().set_program(program);
  location_ = location;
  store_.on_note = [](const std::string& note) { report(note); };
  if (store_.open(location)) return true;
  std::printf("could not get demo data.\n");
  return false;
}

void Engine::start() {
  // 2. The interpreter.
  js_ = std::make_unique<CTinyJS>();
  // 3. Its libraries.
  registerFunctions(js_.get());
  registerMathFunctions(js_.get());
  // 4. The native families, in this order: Time, Window, Image with Font, Curve,
  //    Sound, Object, Scene.
  register_time_natives(*js_, presentation_);
  register_window_natives(*js_, presentation_);
  register_image_natives(*js_, images_);
  register_curve_natives(*js_, curves_);
  register_sound_natives(*js_, sounds_);
  // The music plays from here on, silence until the first play call. Without a
  // device the natives still work and nothing is heard.
  // A reload finds the device still open and playing silence.
  if (platform_.make_audio_device && !audio_out_) {
    audio_out_ = platform_.make_audio_device();
    SoundModule* sounds = &sounds_;
    std::mutex* gate = &audio_mutex_;
    if (!audio_out_->open(kMixRate, [sounds, gate](std::int16_t* out, std::size_t frames) {
          std::lock_guard<std::mutex> hold(*gate);
          sounds->fill_frames(out, frames);
        })) {
      audio_out_.reset();
    }
  }
  register_object_natives(*js_, objects_);
  register_scene_natives(*js_, render_natives_);
  // 5. The core natives, render among them.
  register_core_natives(*js_, core_context_);
  // 6. The render workers: one fewer than the hardware threads, the main thread
  //    renders too.
  render_pool_.start();
}

bool Engine::run_main() {
  error_lines_.clear();
  main_js_ = store_.get_text("main.js");
  try {
    js_->execute(main_js_, "main.js");
    return true;
  } catch (const CScriptException& e) {
    // Window.run or Window.blit ended the script for a reload: not an error.
    if (presentation_.window.reload_due()) return false;
    if (e.where.line > 0) {
      error_lines_.push_back((e.where.file.empty() ? std::string("main.js") : e.where.file) + ":" +
                             std::to_string(e.where.line) + ":" + std::to_string(e.where.col));
    }
    error_lines_.push_back(e.message.empty() ? e.text.substr(0, e.text.find('\n')) : e.message);
    // The readable report goes to stderr; stdout keeps the message and the dump.
    std::fputs(script_error_report(e).c_str(), stderr);
    std::printf("ERROR: %s\n", e.text.c_str());
    js_->root->trace(">> ", "");
  }
  return false;
}

void Engine::teardown() {
  if (torn_down_) return;
  torn_down_ = true;
  // 1. The interpreter with all script values.
  js_.reset();
  // 2. Stop the render workers, so no image they might write is released under them.
  render_pool_.stop();
  // 3. Images and fonts.
  images_.release();
  // 4. Objects, materials, texture cache.
  release_objects(objects_);
  // 5. Curves.
  release_curves(curves_);
  // 6. Audio output, then the sounds: the mixer is never called after the close.
  if (audio_out_) {
    audio_out_->close();
    audio_out_.reset();
  }
  sounds_.release_sounds();
  // 7. The window, if one was opened.
  presentation_.window.teardown();
  // 8. The main.js text; the store goes with the engine. (Scenes go when the
  //    engine does.)
  main_js_.clear();
  main_js_.shrink_to_fit();
  // How often each repeated explanation was said.
  reporter().finish();
}

void Engine::end_run(bool keep_sounds) {
  js_.reset();
  render_pool_.stop();
  // Each table starts over as at registration, placeholders included, so the next
  // run gets the same handles as the first.
  images_.restart();
  objects_.restart();
  curves_.restart();
  if (!keep_sounds) {
    // The device keeps pulling; it hears silence from the emptied table.
    std::lock_guard<std::mutex> hold(audio_mutex_);
    sounds_.restart();
  }
  scenes_.release();
  main_js_.clear();
  main_js_.shrink_to_fit();
  reporter().finish();
}

bool Engine::reload() {
  end_run();
  store_ = DataStore();
  store_.on_note = [](const std::string& note) { report(note); };
  presentation_.window.begin_run();
  if (!store_.open(location_)) {
    report("could not open the demo data at \"" + location_ + "\"; waiting for a change");
    return false;
  }
  start();
  return true;
}

void Engine::watch(double start_seconds) {
  DataWatcher watcher(store_.base_dir());
  WindowState& window = presentation_.window;
  FrameTimer& timer = presentation_.timer;
  window.watch([&watcher] { return watcher.changed(); });
  // The reporter's lines also go over the window's frames, so the maker sees a
  // failed load or an ignored call without watching the terminal.
  reporter().set_listener([&window](const std::string& text) { window.add_problem(text); });
  struct Unlisten {
    ~Unlisten() { reporter().set_listener(nullptr); }
  } unlisten;
  double resume = start_seconds;
  bool ready = true;  // the data opened and start() ran
  start();
  while (true) {
    if (ready) {
      timer.start_next_at(resume);
      run_main();
      if (window.viewer_quit()) break;
      resume = timer.get();
      if (!window.reload_due()) {
        // An error or the script's end: its sound fades out (the table stays until
        // the next reload, the mixer still reads it), and its last frame stays on
        // show until the data changes, dimmed under the error if there was one.
        if (!error_lines_.empty() && !window.last_frame().empty()) {
          std::vector<std::uint8_t> screen = window.last_frame();
          draw_error_screen(screen, window.frame_width(), window.frame_height(), error_lines_);
          window.show_instead(std::move(screen));
        }
        sounds_.fade_out();
        end_run(/*keep_sounds=*/true);
        report("waiting for a change to the demo data (Escape quits)");
        ready = false;
      }
    }
    if (!ready) {
      while (!window.viewer_quit() && !watcher.changed()) {
        window.idle();
        platform_.clock->sleep_ns(50'000'000);
      }
      if (window.viewer_quit()) break;
    }
    ready = reload();
  }
}

int run_player(int argc, char** argv, const PlayerOptions& options) {
  const std::string location = argc == 2 ? argv[1] : (argc > 0 && argv[0] ? argv[0] : "");
  int code = 0;
  {
    Engine engine;
    if (!engine.open(location)) {
      code = -1;
    } else if (options.watch && !engine.store().folder_mode()) {
      // Packed data cannot be edited in place; the maker works on the folder.
      std::fprintf(stderr,
                   "brindlewick: --watch plays a demo folder (a data/ folder with main.js), "
                   "but the data found for \"%s\" is packed; give the folder that holds data/\n",
                   location.c_str());
      code = 2;
    } else if (options.watch) {
      engine.watch(options.start_seconds);
    } else {
      engine.start();
      engine.start_clock_at(options.start_seconds);
      engine.run_main();
    }
    engine.teardown();
  }
  std::fflush(stdout);
  return code;
}

}  // namespace bw
