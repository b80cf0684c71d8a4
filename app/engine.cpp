// The start-up and teardown sequence.
#include "app/engine.h"

#include <cstdio>

#include "data/report.h"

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
  if (platform_.make_audio_device) {
    audio_out_ = platform_.make_audio_device();
    SoundModule* sounds = &sounds_;
    if (!audio_out_->open(kMixRate, [sounds](std::int16_t* out, std::size_t frames) {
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
  main_js_ = store_.get_text("main.js");
  try {
    js_->execute(main_js_, "main.js");
    return true;
  } catch (const CScriptException& e) {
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

int run_player(int argc, char** argv) {
  const std::string location = argc == 2 ? argv[1] : (argc > 0 && argv[0] ? argv[0] : "");
  int code = 0;
  {
    Engine engine;
    if (engine.open(location)) {
      engine.start();
      engine.run_main();
    } else {
      code = -1;
    }
    engine.teardown();
  }
  std::fflush(stdout);
  return code;
}

}  // namespace bw
