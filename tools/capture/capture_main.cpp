// brindlewick-capture: plays a demo with no window and no audio device on a virtual
// clock, and writes what a viewer would see and hear.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/engine.h"
#include "audio/sound.h"
#include "tools/capture/outputs.h"

namespace fs = std::filesystem;
using namespace bw;

namespace {

const char kUsage[] =
    "usage: brindlewick-capture [options] LOCATION\n"
    "\n"
    "Plays the demo found at LOCATION (as the player would) with no window and no\n"
    "audio device, on a virtual clock: after the k-th frame shown the demo clock\n"
    "reads exactly k/FPS seconds later. A Window.run() with no frame shown since the\n"
    "previous one counts as a frame too, so a script that shows nothing still ends.\n"
    "The status is 1 after a script error.\n"
    "\n"
    "  --fps N           frames per second of the virtual clock (default 60)\n"
    "  --frames DIR      write every frame to DIR/frame_NNNNNN.png (or .ppm)\n"
    "  --format png|ppm  frame file format (default png; ppm is binary P6)\n"
    "  --audio FILE      write the mixed sound as a 16-bit stereo 22050 Hz WAV file\n"
    "  --video FILE      encode frames and sound into FILE with ffmpeg\n"
    "  --max-frames N    end the demo after N frames\n"
    "  --seconds S       end the demo after S seconds of demo time\n"
    "  --start S         the script's first Time.start() sets the demo clock to S\n"
    "                    seconds instead of 0 (frame files still count from 1)\n"
    "  -h, --help        show this text\n";

struct Options {
  int fps = 60;
  std::string frames_dir;
  capture::FrameFormat format = capture::FrameFormat::Png;
  std::string audio;
  std::string video;
  std::int64_t max_frames = 0;
  double seconds = 0.0;
  double start = 0.0;
  std::string location;
};

[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "brindlewick-capture: %s (see --help)\n", message.c_str());
  std::exit(2);
}

long long parse_int(const std::string& option, const std::string& text, long long lo,
                    long long hi) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi) {
    usage_error(option + " needs a whole number from " + std::to_string(lo) + " to " +
                std::to_string(hi) + ", not \"" + text + "\"");
  }
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(arg + " needs a value");
      return argv[++i];
    };
    if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--fps") {
      o.fps = static_cast<int>(parse_int(arg, value(), 1, 1000));
    } else if (arg == "--frames") {
      o.frames_dir = value();
    } else if (arg == "--format") {
      const std::string f = value();
      if (f == "png") o.format = capture::FrameFormat::Png;
      else if (f == "ppm") o.format = capture::FrameFormat::Ppm;
      else usage_error("--format must be png or ppm, not \"" + f + "\"");
    } else if (arg == "--audio") {
      o.audio = value();
    } else if (arg == "--video") {
      o.video = value();
    } else if (arg == "--max-frames") {
      o.max_frames = parse_int(arg, value(), 1, 1000000000);
    } else if (arg == "--seconds") {
      const std::string s = value();
      char* end = nullptr;
      o.seconds = std::strtod(s.c_str(), &end);
      if (s.empty() || *end != '\0' || !(o.seconds > 0) || o.seconds > 1e7) {
        usage_error("--seconds needs a positive number, not \"" + s + "\"");
      }
    } else if (arg == "--start") {
      const std::string s = value();
      char* end = nullptr;
      o.start = std::strtod(s.c_str(), &end);
      if (s.empty() || *end != '\0' || !(o.start >= 0) || o.start > 1e7) {
        usage_error("--start needs a number of seconds from 0 to 10000000, not \"" + s + "\"");
      }
    } else if (!arg.empty() && arg[0] == '-') {
      usage_error("unknown option " + arg);
    } else if (o.location.empty()) {
      o.location = arg;
    } else {
      usage_error("only one LOCATION may be given");
    }
  }
  if (o.location.empty()) usage_error("no LOCATION given");
  return o;
}

// Wraps the headless display so that the clock never stands still: a Window.run()
// that follows the previous one with no frame shown in between (every blit showed
// nothing: a bad handle, an image of another size or channel count) moves the clock
// by one frame and counts towards --max-frames and --seconds. Without this a script
// that shows nothing reads Time.get() 0 for ever and the capture never ends. The
// first run() of a window has nothing before it and moves nothing, so a script that
// shows a frame per loop keeps exactly the clock it had.
class NeverStillDisplay final : public Display {
 public:
  // `on_unshown` hears of each such frame with the window's frame size.
  using UnshownFrame = std::function<void(int width, int height)>;

  NeverStillDisplay(std::unique_ptr<Display> inner, FramePacer& pacer, UnshownFrame on_unshown)
      : inner_(std::move(inner)), pacer_(pacer), on_unshown_(std::move(on_unshown)) {}

  bool create(int width, int height, bool fullscreen) override {
    width_ = width;
    height_ = height;
    return inner_->create(width, height, fullscreen);
  }
  void pump(std::vector<DisplayEvent>& events) override {
    if (pumped_ && !presented_) {
      pacer_.frame_shown();
      on_unshown_(width_, height_);
    }
    pumped_ = true;
    presented_ = false;
    // After the step, so a limit reached by it ends the script's loop at once.
    inner_->pump(events);
  }
  void present(const FrameView& frame) override {
    presented_ = true;
    inner_->present(frame);
  }
  void destroy() override { inner_->destroy(); }
  std::string error() const override { return inner_->error(); }

 private:
  std::unique_ptr<Display> inner_;
  FramePacer& pacer_;
  UnshownFrame on_unshown_;
  int width_ = 0;
  int height_ = 0;
  bool pumped_ = false;
  bool presented_ = false;
};

// The work done for each frame shown: files, video, sound mixed up to its time and
// a progress line now and then. The first error stops everything after it.
class Recorder {
 public:
  explicit Recorder(const Options& o) : o_(o) {}

  void set_audio(OfflineAudio* audio) { audio_ = audio; }
  void set_pacer(const FramePacer* pacer) { pacer_ = pacer; }

  // A frame of the clock with nothing shown: the sound still follows the clock, and
  // the first one says why.
  void on_unshown_frame(int width, int height) {
    if (error_) return;
    if (unshown_++ == 0) {
      std::fprintf(
          stderr,
          "brindlewick-capture: frame %lld of the clock: Window.run() came again with no frame "
          "shown since the last one (Window.blit shows only a 3-channel image of the window's "
          "size, %d x %d); the clock moves on by one frame regardless\n",
          static_cast<long long>(clock_frames()), width, height);
    }
    try {
      mix_to(clock_frames());
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  void on_frame(const FrameView& f, std::int64_t number) {
    if (error_) return;
    try {
      const capture::Frame frame{f.width, f.height, f.bytes};
      if (!o_.frames_dir.empty()) {
        capture::write_frame(capture::frame_path(o_.frames_dir, number, o_.format), frame,
                             o_.format);
      }
      if (!o_.video.empty()) {
        if (!video_.started()) {
          video_tmp_ = fs::path(o_.video).parent_path() /
                       (".tmp-video-" + fs::path(o_.video).filename().stem().string() + ".mkv");
          video_.start(video_tmp_, f.width, f.height, o_.fps);
        }
        if (f.width == video_.width() && f.height == video_.height()) video_.add(frame);
      }
      mix_to(clock_frames());
      frames_ = number;
      if (number % (o_.fps * 5) == 0) {
        std::fprintf(stderr, "brindlewick-capture: %lld frames (%.1f s)\n",
                     static_cast<long long>(number), static_cast<double>(number) / o_.fps);
      }
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  // Everything after the last frame: the sound file and the video.
  void finish() {
    if (error_) return;
    try {
      if (!o_.audio.empty() || !o_.video.empty()) {
        const std::vector<std::int16_t> none;
        const auto& samples = audio_ ? audio_->samples() : none;
        if (!o_.audio.empty()) capture::write_wav(o_.audio, samples, kMixRate);
        if (!o_.video.empty()) {
          if (!video_.started())
            throw std::runtime_error("no frame was shown, so there is no video");
          video_.finish();
          fs::path wav;
          if (!samples.empty()) {
            wav = fs::path(o_.video).parent_path() /
                  (".tmp-audio-" + fs::path(o_.video).filename().stem().string() + ".wav");
            capture::write_wav(wav, samples, kMixRate);
          }
          capture::mux_video(video_tmp_, wav, o_.video);
          std::error_code ec;
          fs::remove(video_tmp_, ec);
          if (!wav.empty()) fs::remove(wav, ec);
        }
      }
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }

  void cleanup() {
    std::error_code ec;
    if (!video_tmp_.empty()) fs::remove(video_tmp_, ec);
  }

  const std::optional<std::string>& error() const { return error_; }
  std::int64_t frames() const { return frames_; }
  std::int64_t unshown_frames() const { return unshown_; }

 private:
  // Frames of the virtual clock so far: the frames shown plus those without one.
  std::int64_t clock_frames() const { return pacer_ ? pacer_->frames() : frames_; }

  // The sound follows the frames: after frame k the mixer has run, in its own
  // buffer size, at least up to k / fps seconds.
  void mix_to(std::int64_t number) {
    if (!audio_) return;
    audio_->mix_until(number * kMixRate / o_.fps);
  }

  const Options& o_;
  OfflineAudio* audio_ = nullptr;
  const FramePacer* pacer_ = nullptr;
  capture::VideoEncoder video_;
  fs::path video_tmp_;
  std::optional<std::string> error_;
  std::int64_t frames_ = 0;
  std::int64_t unshown_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  // A dead ffmpeg must show as an error, not kill the capture.
  std::signal(SIGPIPE, SIG_IGN);

  if (!o.frames_dir.empty()) {
    std::error_code ec;
    fs::create_directories(o.frames_dir, ec);
    if (!fs::is_directory(o.frames_dir, ec)) {
      std::fprintf(stderr, "brindlewick-capture: cannot make the folder %s\n",
                   o.frames_dir.c_str());
      return 1;
    }
  }
  if (!o.video.empty() && !capture::have_ffmpeg()) {
    std::fprintf(stderr,
                 "brindlewick-capture: --video needs ffmpeg, which was not found on PATH\n");
    return 1;
  }

  Recorder recorder(o);
  HeadlessSettings settings;
  settings.fps = o.fps;
  settings.max_frames = o.max_frames;
  settings.max_seconds = o.seconds;
  settings.audio_block_frames = kMixFrames;
  settings.on_frame = [&recorder](const FrameView& f, std::int64_t n) { recorder.on_frame(f, n); };

  Platform platform = make_platform(PlatformKind::Headless, settings);
  FramePacer& pacer = *platform.pacer;
  recorder.set_pacer(&pacer);
  platform.make_display = [inner = std::move(platform.make_display), &pacer,
                           &recorder]() -> std::unique_ptr<Display> {
    return std::make_unique<NeverStillDisplay>(
        inner(), pacer, [&recorder](int w, int h) { recorder.on_unshown_frame(w, h); });
  };

  int code = 0;
  bool script_failed = false;
  std::int64_t clock_frames = 0;  // the pacer goes with the engine's platform
  {
    Engine engine(std::move(platform));
    recorder.set_audio(engine.platform().offline_audio.get());
    if (engine.open(o.location, "brindlewick-capture")) {
      engine.start();
      engine.start_clock_at(o.start);
      script_failed = !engine.run_main();
      recorder.finish();
    } else {
      code = 1;
    }
    engine.teardown();
    clock_frames = pacer.frames();
    recorder.set_pacer(nullptr);
  }
  std::fflush(stdout);
  recorder.cleanup();
  if (recorder.error()) {
    std::fprintf(stderr, "brindlewick-capture: %s\n", recorder.error()->c_str());
    return 1;
  }
  if (code != 0) return code;
  const double seconds = static_cast<double>(clock_frames) / o.fps;
  if (recorder.unshown_frames() > 0) {
    std::fprintf(stderr,
                 "brindlewick-capture: done, %lld frames and %lld runs without a frame (%.2f s)\n",
                 static_cast<long long>(recorder.frames()),
                 static_cast<long long>(recorder.unshown_frames()), seconds);
  } else {
    std::fprintf(stderr, "brindlewick-capture: done, %lld frames (%.2f s)\n",
                 static_cast<long long>(recorder.frames()), seconds);
  }
  if (script_failed) {
    // The player exits 0 after a script error; a capture is a check, so it fails.
    std::fprintf(
        stderr,
        "brindlewick-capture: the script stopped with an error (its ERROR line is on stdout)\n");
    return 1;
  }
  return 0;
}
