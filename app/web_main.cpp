// brindlewick in the browser: the player's main for the WebAssembly build. The
// page's script fetches the demo's packed data into the in-memory file system,
// then starts this with the data's folder (and, for checks, a virtual clock).
//
//   LOCATION                          play the demo as the player does
//   --start SECONDS LOCATION          the script's first Time.start() reads SECONDS
//   --fps N [--max-frames N] LOCATION a virtual clock at N frames per second, as the
//                                     capture tool runs it: every frame shown and the
//                                     mixed sound are handed to the page
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/engine.h"
#include "audio/sound.h"

// clang-format off
EM_JS(void, bw_page_keep_frame, (const unsigned char* bytes, int size, int width, int height, double number), {
  if (Module.bwPage) Module.bwPage.keepFrame(bytes, size, width, height, number);
});
EM_JS(void, bw_page_keep_audio, (const short* samples, double count), {
  if (Module.bwPage) Module.bwPage.keepAudio(samples, count);
});
EM_JS(void, bw_page_finished, (int code), {
  if (Module.bwPage) Module.bwPage.finished(code);
});
// clang-format on

namespace {

struct WebOptions {
  int fps = 0;  // 0: the real clock
  long long max_frames = 0;
  double start = 0.0;
  std::string location;
};

bool parse(int argc, char** argv, WebOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    char* end = nullptr;
    if (arg == "--fps") {
      o.fps = static_cast<int>(std::strtol(value, &end, 10));
      if (*value == '\0' || *end != '\0' || o.fps < 1 || o.fps > 1000) return false;
      ++i;
    } else if (arg == "--max-frames") {
      o.max_frames = std::strtoll(value, &end, 10);
      if (*value == '\0' || *end != '\0' || o.max_frames < 0) return false;
      ++i;
    } else if (arg == "--start") {
      o.start = std::strtod(value, &end);
      if (*value == '\0' || *end != '\0' || !(o.start >= 0.0) || o.start > 1e7) return false;
      ++i;
    } else if (o.location.empty()) {
      o.location = arg;
    } else {
      return false;
    }
  }
  return !o.location.empty();
}

// The capture tool's run: a virtual clock stepped per frame, the sound mixed in the
// mixer's own blocks up to each frame's time, everything handed to the page.
int run_virtual(const WebOptions& o) {
  bw::OfflineAudio* audio = nullptr;
  bw::HeadlessSettings settings;
  settings.fps = o.fps;
  settings.max_frames = o.max_frames;
  settings.audio_block_frames = bw::kMixFrames;
  settings.on_frame = [&audio, &o](const bw::FrameView& f, std::int64_t number) {
    bw_page_keep_frame(f.bytes, static_cast<int>(f.size), f.width, f.height,
                       static_cast<double>(number));
    if (audio) audio->mix_until(number * bw::kMixRate / o.fps);
  };
  bw::Platform platform = bw::make_platform(bw::PlatformKind::Headless, std::move(settings));
  int code = 0;
  {
    bw::Engine engine(std::move(platform));
    audio = engine.platform().offline_audio.get();
    if (engine.open(o.location)) {
      engine.start();
      engine.start_clock_at(o.start);
      if (!engine.run_main()) code = 1;
      const auto& samples = audio->samples();
      bw_page_keep_audio(samples.data(), static_cast<double>(samples.size()));
    } else {
      code = -1;
    }
    engine.teardown();
    audio = nullptr;
  }
  std::fflush(stdout);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  WebOptions o;
  int code = 0;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "brindlewick: the page started the player with arguments it does not know\n");
    code = 2;
  } else if (o.fps > 0) {
    code = run_virtual(o);
  } else {
    bw::PlayerOptions options;
    options.start_seconds = o.start;
    char* args[] = {argv[0], const_cast<char*>(o.location.c_str()), nullptr};
    code = bw::run_player(2, args, options);
  }
  bw_page_finished(code);
  return code;
}
