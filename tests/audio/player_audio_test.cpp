// The player's own audio path: SDL's "disk" driver writes exactly what the device
// was given, which must be the mixer's output.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "audio/sound.h"
#include "tests/support/testsupport.h"
#include "tools/capture/outputs.h"

namespace bw {
namespace {

TEST(PlayerAudio, DeviceCarriesTheMixersOutput) {
  test::TempDir dir;
  std::vector<std::int16_t> a(2 * 4000);
  for (std::size_t i = 0; i < a.size(); ++i)
    a[i] = static_cast<std::int16_t>(1000 + (i * 29) % 9000);
  std::filesystem::create_directories(dir / "data");
  capture::write_wav(dir / "data/a.wav", a, 22050);
  test::write_file(
      dir / "data/main.js",
      std::string(
          "var a = Sound.load(\"a.wav\");\nSound.play_vol(a, 1.0);\nTime.start();\n"
          "while (Time.get() < 0.4) { Window.sleep(5); }\nprint(\"played \" + a + \"\\n\");\n"));
  const std::string raw = (dir / "out.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
  const auto r = test::run_program(BW_PLAYER, {dir.slash()});
  unsetenv("SDL_AUDIODRIVER");
  unsetenv("SDL_DISKAUDIOFILE");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(r.out, "played 1\n");

  const test::Bytes bytes = test::read_file(raw);
  std::vector<std::int16_t> got(bytes.size() / 2);
  std::memcpy(got.data(), bytes.data(), got.size() * 2);
  ASSERT_GT(got.size(), 2u * 4 * kMixFrames) << "the device ran for less than four mixer buffers";

  // The device plays silence before the script asks for the music (SDL itself also
  // plays silence, in its own buffer size, until the device is started, so the music's
  // start lies on no particular edge); from its first sample the music goes on exactly
  // as the mixer makes it.
  std::size_t first = 0;
  while (first < got.size() && got[first] == 0) ++first;
  ASSERT_LT(first, got.size()) << "nothing but silence";

  SoundModule mixer;
  const test::Bytes wav = test::read_file(dir / "data/a.wav");
  ASSERT_EQ(mixer.load_bytes(wav.data(), wav.size()), 1);
  mixer.play_vol(1, 1.0);
  std::vector<std::int16_t> want(got.size() - first + 2 * kMixFrames);
  mixer.fill_frames(want.data(), want.size() / 2);
  want.resize(got.size() - first);
  EXPECT_TRUE(
      std::equal(want.begin(), want.end(), got.begin() + static_cast<std::ptrdiff_t>(first)));
}

}  // namespace
}  // namespace bw
