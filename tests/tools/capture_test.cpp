// The capture tool as demo makers use it: real scripts in a data folder, frames,
// sound and video files checked byte for byte against what they must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>

#include "audio/sound.h"
#include "tests/support/testsupport.h"
#include "tools/capture/outputs.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::run_program;
using test::TempDir;

const std::string kCapture = BW_CAPTURE;

// A demo folder holding main.js and any other files.
void make_demo(const TempDir& dir, const std::string& main_js,
               const std::vector<std::pair<std::string, Bytes>>& files = {}) {
  test::write_file(dir / "data/main.js", main_js);
  for (const auto& [name, bytes] : files) test::write_file(dir / ("data/" + name), bytes);
}

// Frame n (1-based) of the test script: a known colour per frame, one marked pixel
// in the top-left corner so that row order shows.
const char kFramesScript[] =
    "Window.create(6, 4, 0);\n"
    "var img = Image.create(6, 4, 3);\n"
    "var dot = Image.create(1, 1, 3);\n"
    "Image.color(dot, 1, 2, 3);\n"
    "var n = 0;\n"
    "while (Window.run()) {\n"
    "  Image.color(img, n * 40, 200 - n * 30, 7);\n"
    "  Image.copy_pos(img, dot, 0, 0);\n"
    "  n = Window.blit(img);\n"
    "}\n";

Bytes expected_rgb(int n) {  // frame n as RGB bytes
  Bytes rgb;
  for (int i = 0; i < 6 * 4; ++i) {
    if (i == 0) {
      rgb.insert(rgb.end(), {1, 2, 3});
    } else {
      rgb.insert(rgb.end(), {static_cast<std::uint8_t>((n - 1) * 40),
                             static_cast<std::uint8_t>(200 - (n - 1) * 30), 7});
    }
  }
  return rgb;
}

TEST(Capture, FramesHoldExactlyTheBlittedImages) {
  TempDir dir;
  make_demo(dir, kFramesScript);
  auto r = run_program(kCapture, {"--max-frames", "4", "--format", "ppm", "--frames",
                                  (dir / "ppm").string(), dir.slash()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (int n = 1; n <= 4; ++n) {
    Bytes want = test::to_bytes("P6\n6 4\n255\n");
    const Bytes rgb = expected_rgb(n);
    want.insert(want.end(), rgb.begin(), rgb.end());
    EXPECT_EQ(test::read_file(capture::frame_path(dir / "ppm", n, capture::FrameFormat::Ppm)), want)
        << n;
  }
  EXPECT_FALSE(fs::exists(dir / "ppm/frame_000005.ppm"));

  // PNG frames decode, with ImageMagick, to the same pixels.
  r = run_program(kCapture, {"--max-frames", "2", "--frames", (dir / "png").string(), dir.slash()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  for (int n = 1; n <= 2; ++n) {
    auto c = run_program(
        "/usr/bin/convert",
        {(dir / ("png/frame_00000" + std::to_string(n) + ".png")).string(), "rgb:-"});
    ASSERT_EQ(c.exit_code, 0) << c.err;
    EXPECT_EQ(test::to_bytes(c.out), expected_rgb(n)) << n;
  }
}

TEST(Capture, DemoClockFollowsTheFrames) {
  TempDir dir;
  make_demo(
      dir,
      "Window.create(4, 4, 0);\nvar img = Image.create(4, 4, 3);\nTime.start();\nvar n = 0;\n"
      "while (Window.run()) { n = Window.blit(img); print(n + \" \" + Time.get() + \"\\n\"); }\n"
      "print(\"end \" + n + \"\\n\");\n");
  struct Case {
    std::vector<std::string> args;
    int fps;
    int frames;
  } cases[] = {
      {{"--fps", "30", "--max-frames", "7"}, 30, 7},
      {{"--max-frames", "3"}, 60, 3},
      {{"--fps", "10", "--seconds", "0.5"}, 10, 5},
      {{"--fps", "24", "--seconds", "0.26"}, 24, 7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(dir.slash());
    auto r = run_program(kCapture, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string want;
    char line[64];
    for (int k = 1; k <= c.frames; ++k) {
      std::snprintf(line, sizeof line, "%d %f\n", k, static_cast<double>(k) / c.fps);
      want += line;
    }
    want += "end " + std::to_string(c.frames) + "\n";
    EXPECT_EQ(r.out, want) << c.args[1];
  }
}

// --start: the first Time.start() reads the given time, so the frames of a capture
// started at 2 s are those of a full capture from 2 s on, byte for byte, while the
// frame files still count from 1.
TEST(Capture, StartPlaysFromThatTimeOn) {
  TempDir dir;
  make_demo(dir,
            "Window.create(5, 3, 0);\nvar img = Image.create(5, 3, 3);\nTime.start();\n"
            "var t = Time.get();\n"
            "while (Window.run()) {\n"
            "  Image.color(img, int(t * 40 + 0.5) % 256, int(t * 7 + 0.5) % 256, 9);\n"
            "  Window.blit(img);\n"
            "  t = Time.get();\n"
            "}\n");
  auto full = run_program(kCapture, {"--fps", "10", "--seconds", "3", "--format", "ppm", "--frames",
                                     (dir / "full").string(), dir.slash()});
  ASSERT_EQ(full.exit_code, 0) << full.err;
  auto part = run_program(kCapture, {"--fps", "10", "--start", "2", "--seconds", "1", "--format",
                                     "ppm", "--frames", (dir / "part").string(), dir.slash()});
  ASSERT_EQ(part.exit_code, 0) << part.err;
  auto path = [&](const char* sub, int n) {
    return capture::frame_path(dir / sub, n, capture::FrameFormat::Ppm);
  };
  for (int n = 1; n <= 10; ++n) {
    ASSERT_TRUE(fs::exists(path("part", n))) << n;
    EXPECT_EQ(test::read_file(path("part", n)), test::read_file(path("full", 20 + n))) << n;
  }
  EXPECT_FALSE(fs::exists(path("part", 11)));
  // The frames differ from each other, so the comparison above says something.
  EXPECT_NE(test::read_file(path("full", 1)), test::read_file(path("full", 21)));
}

// Two pieces of music written as WAV files, the second switched to after frame 10:
// the sound file holds exactly what the mixer makes of the same requests at the
// same points, mixed in its own buffers up to the time of the last frame.
TEST(Capture, AudioIsTheMixersOutputOnTheVirtualClock) {
  TempDir dir;
  std::vector<std::int16_t> a(2 * 3000), b(2 * 2205);
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i] = static_cast<std::int16_t>((i * 37) % 20000 - 10000);
  for (std::size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<std::int16_t>(i % 2 ? 12000 : -9000 + static_cast<int>(i));
  capture::write_wav(dir / "a.wav", a, 22050);
  capture::write_wav(dir / "b.wav", b, 22050);
  make_demo(
      dir,
      "Window.create(4, 4, 0);\nvar img = Image.create(4, 4, 3);\n"
      "var a = Sound.load(\"a.wav\");\nvar b = Sound.load(\"b.wav\");\nSound.play_vol(a, 1.0);\n"
      "var n = 0;\nwhile (Window.run()) { n = Window.blit(img); if (n == 10) Sound.play(b); }\n",
      {{"a.wav", test::read_file(dir / "a.wav")}, {"b.wav", test::read_file(dir / "b.wav")}});
  auto r = run_program(kCapture, {"--fps", "30", "--max-frames", "60", "--audio",
                                  (dir / "out.wav").string(), dir.slash()});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  SoundModule mixer;
  const Bytes wa = test::read_file(dir / "a.wav"), wb = test::read_file(dir / "b.wav");
  ASSERT_EQ(mixer.load_bytes(wa.data(), wa.size()), 1);
  ASSERT_EQ(mixer.load_bytes(wb.data(), wb.size()), 2);
  mixer.play_vol(1, 1.0);
  std::vector<std::int16_t> want;
  for (int k = 1; k <= 60; ++k) {
    while (static_cast<int>(want.size() / 2) < k * 22050 / 30) {
      std::int16_t buf[2 * kMixFrames];
      mixer.mix_audio(buf, kMixFrames);
      want.insert(want.end(), buf, buf + 2 * kMixFrames);
    }
    if (k == 10) mixer.play(2);
  }
  const Bytes got = test::read_file(dir / "out.wav");
  ASSERT_EQ(got.size(), 44 + want.size() * 2);
  std::vector<std::int16_t> samples((got.size() - 44) / 2);
  std::memcpy(samples.data(), got.data() + 44, got.size() - 44);
  EXPECT_EQ(samples, want);
  EXPECT_NE(std::count(samples.begin(), samples.end(), 0), static_cast<long>(samples.size()));
}

TEST(Capture, VideoHoldsEveryFrameAndTheSound) {
  if (!capture::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::vector<std::int16_t> tone(2 * 22050);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>((i % 100) * 200 - 10000);
  capture::write_wav(dir / "t.wav", tone, 22050);
  make_demo(
      dir, std::string("var s = Sound.load(\"t.wav\");\nSound.play_vol(s, 1.0);\n") + kFramesScript,
      {{"t.wav", test::read_file(dir / "t.wav")}});
  const std::string video = (dir / "demo.mp4").string();
  auto r = run_program(kCapture,
                       {"--fps", "25", "--max-frames", "20", "--video", video, dir.slash()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto probe = run_program("/usr/bin/ffprobe",
                           {"-v", "error", "-count_frames", "-show_entries",
                            "stream=codec_type,nb_read_frames", "-of", "csv=p=0", video});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  EXPECT_NE(probe.out.find("video,20"), std::string::npos) << probe.out;
  EXPECT_NE(probe.out.find("audio"), std::string::npos) << probe.out;
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".tmp", 0), std::string::npos)
        << "left behind: " << e.path();
}

// Blits that show nothing (an image of another size, a handle that names nothing)
// still move the clock once per Window.run(), so the limits end the run; the first
// such frame says why on stderr, once. A frame shown in between keeps its own time.
TEST(Capture, ScriptsThatShowNothingStillEndAtTheirLimits) {
  TempDir dir;
  make_demo(
      dir,
      "Window.create(4, 4, 0);\nvar small = Image.create(3, 3, 3);\nvar img = Image.create(4, 4, 3);\n"
      "var k = 0;\n"
      "while (Window.run()) {\n"
      "  if (k == 2) Window.blit(img); else { Window.blit(small); Window.blit(-1); }\n"
      "  print(Time.get() + \" \");\n"
      "  k++;\n"
      "}\n"
      "print(\"end\\n\");\n");
  // The first run() has nothing before it and moves nothing; each later one that
  // follows no shown frame moves the clock one frame, and the blit that shows (at
  // k = 2) moves it too, before the print.
  struct Case {
    std::vector<std::string> args;
    int clock_frames;  // the run ends when the clock has moved this many frames
    const char* out;
  } cases[] = {
      {{"--max-frames", "4"}, 4, "0.000000 0.016667 0.050000 0.050000 end\n"},
      {{"--fps", "10", "--seconds", "0.5"},
       5,
       "0.000000 0.100000 0.300000 0.300000 0.400000 end\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back(dir.slash());
    auto r = run_program(kCapture, args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
    const std::string reason =
        "Window.run() came again with no frame shown since the last one (Window.blit shows "
        "only a 3-channel image of the window's size, 4 x 4)";
    const std::size_t at = r.err.find(reason);
    EXPECT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(reason, at + 1), std::string::npos) << "said more than once: " << r.err;
    EXPECT_NE(r.err.find("done, 1 frames and " + std::to_string(c.clock_frames - 1) +
                         " runs without a frame"),
              std::string::npos)
        << r.err;
  }
}

// The player exits 0 after a script error; capture, a check, exits 1 after writing
// the same report.
TEST(Capture, ScriptErrorFailsTheCapture) {
  TempDir dir;
  make_demo(dir, "print(\"a\\n\"); var c = 1 + ;");
  auto captured = run_program(kCapture, {dir.slash()});
  auto played = run_program(BW_PLAYER, {dir.slash()});
  EXPECT_EQ(captured.exit_code, 1);
  EXPECT_EQ(played.exit_code, 0);
  EXPECT_EQ(captured.out.rfind("a\nERROR: ", 0), 0u) << captured.out;
  EXPECT_EQ(captured.out, played.out);
  EXPECT_NE(captured.err.find("brindlewick-capture: the script stopped with an error"),
            std::string::npos)
      << captured.err;
}

// The starter kit plays from start to end by itself: no script error, no output,
// eight seconds of frames that are never black, with the cube and the text in them,
// and its music in the sound.
TEST(Capture, StarterKitPlaysFromStartToEnd) {
  TempDir dir;
  const std::string starter = std::string(BW_SOURCE_DIR) + "/examples/starter/";
  auto r = run_program(kCapture, {"--fps", "5", "--format", "ppm", "--frames", (dir / "f").string(),
                                  "--audio", (dir / "a.wav").string(), starter});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
  // Time.get() reaches 8 s at frame 40; that frame still shows, then the loop ends.
  EXPECT_NE(r.err.find("done, 41 frames"), std::string::npos) << r.err;
  for (int n : {1, 10, 20, 30, 41}) {
    const Bytes ppm = test::read_file(capture::frame_path(dir / "f", n, capture::FrameFormat::Ppm));
    const std::string head = "P6\n320 180\n255\n";
    ASSERT_EQ(ppm.size(), head.size() + 320 * 180 * 3) << n;
    std::set<std::uint32_t> colours;
    std::size_t black = 0;
    for (std::size_t i = head.size(); i + 2 < ppm.size(); i += 3) {
      colours.insert(ppm[i] | ppm[i + 1] << 8 | ppm[i + 2] << 16);
      black += ppm[i] == 0 && ppm[i + 1] == 0 && ppm[i + 2] == 0;
    }
    EXPECT_LT(black, 320u * 180u / 10) << "frame " << n << " is mostly black";
    EXPECT_GT(colours.size(), 40u) << "frame " << n << " shows no cube or text";
  }
  const Bytes wav = test::read_file(dir / "a.wav");
  ASSERT_GT(wav.size(), 44u + 8 * 22050 * 4);
  EXPECT_NE(std::count(wav.begin() + 44, wav.end(), 0), static_cast<long>(wav.size() - 44))
      << "silent";
}

TEST(Capture, RefusesBadUseClearly) {
  TempDir dir;
  make_demo(dir, kFramesScript);
  fs::create_directories(dir / "empty");
  test::write_file(dir / "a-file", std::string("x"));
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* err;
  } cases[] = {
      {{}, 2, "no LOCATION"},
      {{"--fps", "0", dir.slash()}, 2, "--fps needs a whole number"},
      {{"--format", "gif", dir.slash()}, 2, "--format must be png or ppm"},
      {{"--seconds", "-1", dir.slash()}, 2, "--seconds needs a positive number"},
      {{"--start", "-1", dir.slash()}, 2, "--start needs a number of seconds"},
      {{"--start", "soon", dir.slash()}, 2, "--start needs a number of seconds"},
      {{"--bogus", dir.slash()}, 2, "unknown option"},
      {{"--frames", (dir / "a-file").string(), dir.slash()}, 1, "cannot make the folder"},
      {{(dir / "empty").string() + "/"}, 1, ""},
  };
  for (const Case& c : cases) {
    auto r = run_program(kCapture, c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
  auto none = run_program(kCapture, {(dir / "empty").string() + "/"});
  EXPECT_EQ(none.out, "could not get demo data.\n");
  auto help = run_program(kCapture, {"--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("usage: brindlewick-capture"), std::string::npos);
}

}  // namespace
}  // namespace bw
