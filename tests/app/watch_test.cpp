// Playing a demo folder again and again as it is edited: the engine's reload on the
// headless platform, and the player's --watch refusing data it cannot watch. (The
// player watching a folder in a real window is tested with the window backends.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/engine.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using test::run_program;
using test::TempDir;
using test::write_file;

// A hundred reloads of a run that holds an image, a sound playing on the audio
// device, a curve, an object and a big image of its own, each run ended by a change
// seen at its Window.run. Every run prints its handles once, the same each time, and
// none reports an error; the window and the audio device are opened once. The sanitizer build checks that no run leaves anything behind.
TEST(Reload, RunsMainAgainOnTheSameWindowAndDevice) {
  TempDir dir;
  write_file(dir / "data/pic.ppm", test::ppm_from_bgr(8, 6, test::Bytes(8 * 6 * 3, 77)));
  write_file(dir / "data/tone.wav", test::wav_pcm16(std::vector<std::int16_t>(4000, 1000)));
  write_file(dir / "data/c.crv", std::string("curve = [[\"linear\", 0, 1, 0, 1]];"));
  write_file(dir / "data/tri.obj", std::string("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"));
  write_file(dir / "data/main.js",
             std::string("Window.create(8, 6, 0);\n"
                         "var img = Image.load(\"pic.ppm\");\n"
                         "var big = Image.create(256, 256, 3);\n"
                         "var snd = Sound.load(\"tone.wav\");\n"
                         "Sound.play(snd);\n"
                         "var crv = Curve.load(\"c.crv\");\n"
                         "var obj = Object.load(\"tri\");\n"
                         "Time.start();\n"
                         "print(\"run \" + img + snd + crv + obj + \"\\n\");\n"
                         "while (Window.run()) { Window.blit(img); }\n"
                         "print(\"not reached\\n\");\n"));

  HeadlessSettings settings;
  settings.audio_block_frames = 512;
  Platform platform = make_platform(PlatformKind::Headless, settings);
  int windows = 0;
  int devices = 0;
  platform.make_display = [inner = std::move(platform.make_display), &windows] {
    ++windows;
    return inner();
  };
  platform.make_audio_device = [inner = std::move(platform.make_audio_device), &devices] {
    ++devices;
    return inner();
  };

  constexpr int kReloads = 100;
  testing::internal::CaptureStdout();
  {
    Engine engine(std::move(platform));
    ASSERT_TRUE(engine.open(dir.slash()));
    int checks = 0;
    engine.presentation().window.watch([&checks] { return ++checks % 5 == 0; });
    engine.start();
    for (int i = 0; i < kReloads; ++i) {
      EXPECT_FALSE(engine.run_main());
      ASSERT_TRUE(engine.presentation().window.reload_due());
      ASSERT_TRUE(engine.reload());
      EXPECT_FALSE(engine.presentation().window.reload_due());
      // Only the placeholders are left, so every run gets the first run's handles
      // (a run whose load got handle 0 would take it for a failure).
      EXPECT_EQ(engine.sounds().sound_count(), 1u);
    }
    EXPECT_FALSE(engine.run_main());
    engine.teardown();
  }
  std::string want;
  for (int i = 0; i <= kReloads; ++i) want += "run 1111\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), want);
  EXPECT_EQ(windows, 1);
  EXPECT_EQ(devices, 1);
}

// --watch needs a data folder to watch: packed data is refused with status 2 and a
// line on stderr, before anything plays.
TEST(Reload, WatchRefusesPackedData) {
  TempDir dir;
  write_file(dir / "data.tar", test::tar_image({{"main.js", "print(\"played\");"}}));
  const test::RunResult r = run_program(BW_PLAYER, {"--watch", dir.slash()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("brindlewick: --watch plays a demo folder"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace bw
