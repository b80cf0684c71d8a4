#include "platform/window_natives.h"

#include "image/image.h"
#include "script/binding.h"

namespace bw {

PresentationModule::PresentationModule(Platform& platform, ImageModule& image_module)
    : timer(*platform.clock),
      window(platform.make_display, timer, *platform.clock),
      images(&image_module) {}

namespace {

PresentationModule& module_of(void* userdata) {
  return *static_cast<PresentationModule*>(userdata);
}

void time_start(CScriptVar*, void* userdata) { module_of(userdata).timer.start(); }

void time_get(CScriptVar* scope, void* userdata) {
  return_double(scope, module_of(userdata).timer.get());
}

void window_create(CScriptVar* scope, void* userdata) {
  const int ww = arg_int(scope, "ww");
  const int hh = arg_int(scope, "hh");
  const int fs = arg_int(scope, "fs");
  // A size no window can have is said on stdout by the window itself.
  complain_first(scope, {number_problem(scope, "ww"), number_problem(scope, "hh"),
                         number_problem(scope, "fs")});
  module_of(userdata).window.create(ww, hh, fs != 0);
}

// While a demo folder is watched, an edit ends the script here: the interpreter
// unwinds as for an error (the language cannot catch it), and the engine, seeing the
// reload due, reports nothing and starts the new run.
void end_for_reload(const WindowState& window) {
  if (window.reload_due()) throw CScriptException("the demo data changed");
}

void window_run(CScriptVar* scope, void* userdata) {
  const bool open = module_of(userdata).window.run();
  end_for_reload(module_of(userdata).window);
  return_int(scope, open ? 1 : 0);
}

// Why the window will not show image `handle`, or "": the rules of WindowState::blit.
std::string blit_problem(const WindowState& window, int handle, const Image& img) {
  if (!window.has_window()) return "there is no window to show it in (Window.create opens one)";
  if (img.channels == 3 && img.width == window.frame_width() && img.height == window.frame_height())
    return "";
  return "image " + std::to_string(handle) + " is " + image_shape(img) + "; the window shows " +
         std::to_string(window.frame_width()) + "x" + std::to_string(window.frame_height()) +
         " images with 3";
}

// Shows only a 3-channel image of exactly the frame size; anything else (an invalid
// handle included) shows nothing, says why, and the count of frames shown stays.
void window_blit(CScriptVar* scope, void* userdata) {
  PresentationModule& mod = module_of(userdata);
  const int handle = arg_int(scope, "img");
  std::int64_t shown = mod.window.frames_shown();
  const bool said = complain_first(scope, {image_handle_problem(scope, "img", *mod.images)});
  if (const Image* img = mod.images->image(handle)) {
    if (!said) complain_first(scope, {blit_problem(mod.window, handle, *img)});
    const FrameView view{img->width, img->height, img->channels, img->pixels.data(),
                         img->pixels.size()};
    shown = mod.window.blit(view);
    end_for_reload(mod.window);
  }
  return_int(scope, static_cast<std::int32_t>(shown));
}

void window_exit(CScriptVar*, void* userdata) { module_of(userdata).window.request_quit(); }

void window_sleep(CScriptVar* scope, void* userdata) {
  complain_first(scope, {number_problem(scope, "ms")});
  module_of(userdata).window.sleep_ms(arg_int(scope, "ms"));
}

constexpr NativeEntry kTimeNatives[] = {
    {"function Time.start()", time_start},
    {"function Time.get()", time_get},
};

constexpr NativeEntry kWindowNatives[] = {
    {"function Window.create(ww, hh, fs)", window_create},
    {"function Window.run()", window_run},
    {"function Window.blit(img)", window_blit},
    {"function Window.exit()", window_exit},
    {"function Window.sleep(ms)", window_sleep},
};

}  // namespace

NativeTable time_native_table() { return kTimeNatives; }
NativeTable window_native_table() { return kWindowNatives; }

void register_time_natives(CTinyJS& js, PresentationModule& mod) {
  js.addNatives(kTimeNatives, &mod);
}

void register_window_natives(CTinyJS& js, PresentationModule& mod) {
  js.addNatives(kWindowNatives, &mod);
}

}  // namespace bw
