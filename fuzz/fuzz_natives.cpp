// The native surface: a script made from the input calls every native with values of
// every kind (handles in and out of range, negative, wrong kinds, huge and non-finite
// numbers), now and then with a wrong argument count, loads the demo files below,
// then runs a few frames that render and blit. The engine runs headless, as the
// capture tool runs it, and is torn down after every input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "app/engine.h"
#include "js/tinyjs.h"
#include "platform/platform.h"
#include "tests/support/fixtures.h"

namespace {

struct NativeInfo {
  const char* name;
  int params;
};

// Every native a demo can call, with its parameter count.
constexpr NativeInfo kNatives[] = {
    {"Time.start", 0},
    {"Time.get", 0},
    {"Window.create", 3},
    {"Window.run", 0},
    {"Window.blit", 1},
    {"Window.exit", 0},
    {"Window.sleep", 1},
    {"Image.create", 3},
    {"Image.load", 1},
    {"Image.color", 4},
    {"Image.fade_color", 5},
    {"Image.copy", 2},
    {"Image.copy_pos", 4},
    {"Image.add_pos", 4},
    {"Image.blend", 4},
    {"Image.blend_pos", 6},
    {"Image.maskfade", 5},
    {"Image.text", 5},
    {"Font.load", 1},
    {"Curve.load", 1},
    {"Curve.get_value", 2},
    {"Curve.get_pt_start", 2},
    {"Curve.is_active", 2},
    {"Sound.load", 1},
    {"Sound.play", 1},
    {"Sound.play_vol", 2},
    {"Object.load", 1},
    {"Object.create_text", 2},
    {"Object.reset", 1},
    {"Object.transform", 4},
    {"Object.wobble", 4},
    {"Scene.create", 2},
    {"Scene.create_empty", 3},
    {"Scene.merge", 2},
    {"Scene.mark", 1},
    {"Scene.restore", 1},
    {"Scene.camera", 6},
    {"Scene.light", 6},
    {"Scene.spot", 3},
    {"render", 4},
    {"print", 1},
    {"int", 1},
    {"String.load", 1},
    {"Math.atan2", 2},
};
constexpr int kNativeCount = sizeof(kNatives) / sizeof(kNatives[0]);

constexpr int kSlots = 8;  // v0..v7 keep results, so handles flow from one call to the next

const char* const kValues[] = {
    "0",
    "1",
    "2",
    "3",
    "-1",
    "-2",
    "5",
    "17",
    "64",
    "255",
    "256",
    "65536",
    "2147483647",
    "-2147483648",
    "1000000",
    "0.5",
    "-1.5",
    "1e30",
    "-1e30",
    "1e-30",
    "1e308",
    "(0.0/0.0)",
    "(1e308*10)",
    "(-1e308*10)",
    "[1,2,3]",
    "[0.5,-2,1e30]",
    "[]",
    "[1]",
    "[[1],[2],[3]]",
    "{}",
    "{x:1}",
    "\"\"",
    "\"abc\"",
    "\"a.ppm\"",
    "\"b.pgm\"",
    "\"m\"",
    "\"c.crv\"",
    "\"f.fnt\"",
    "\"s.wav\"",
    "\"missing\"",
    "\"../etc/passwd\"",
    "\"/etc/passwd\"",
    "undefined",
    "null",
    "Image",
    "Time.get",
    "frame",
    "scene",
    "obj",
    "font",
};
constexpr int kValueCount = sizeof(kValues) / sizeof(kValues[0]);

struct Cursor {
  const std::uint8_t* p;
  std::size_t n;
  int next() {
    if (n == 0) return -1;
    --n;
    return *p++;
  }
};

std::string value_for(Cursor& in) {
  int b = in.next();
  if (b < 0) return "0";
  if (b < 16 * 3) return "v" + std::to_string(b % kSlots);
  return kValues[b % kValueCount];
}

std::string call_for(Cursor& in) {
  int pick = in.next();
  if (pick < 0) return "";
  const NativeInfo& nat = kNatives[pick % kNativeCount];
  int count = nat.params;
  int shape = in.next();
  // About one call in twenty has a wrong count, which ends the script with an error.
  if (shape >= 0 && shape % 20 == 19) count += (shape & 0x20) ? 1 : -1;
  if (count < 0) count = 1;
  std::string call = nat.name;
  call += "(";
  for (int i = 0; i < count; ++i) {
    if (i) call += ", ";
    call += value_for(in);
  }
  call += ")";
  int slot = in.next();
  if (slot >= 0 && slot % 3 != 0) return "v" + std::to_string(slot % kSlots) + " = " + call + ";\n";
  return call + ";\n";
}

// A 4 x 3 colour image and a greymap, a one-square OBJ with a textured material, a
// curve, a font over the two images and a short sound: something valid for every
// loader, so handles of real records flow into the calls.
std::map<std::string, bw::Bytes> demo_files(const std::string& main_js) {
  using bw::test::to_bytes;
  bw::Bytes rgb, grey;
  for (int i = 0; i < 36; ++i) rgb.push_back(static_cast<std::uint8_t>(i * 7));
  for (int i = 0; i < 12; ++i) grey.push_back(static_cast<std::uint8_t>(255 - i * 20));
  std::vector<std::int16_t> samples;
  for (int i = 0; i < 32; ++i) samples.push_back(static_cast<std::int16_t>(i * 1000));
  return {
      {"main.js", to_bytes(main_js)},
      {"a.ppm", bw::test::netpbm("P6", 4, 3, rgb)},
      {"b.pgm", bw::test::netpbm("P5", 4, 3, grey)},
      {"m.obj",
       to_bytes(
           "mtllib m.mtl\nv -1 -1 2\nv 1 -1 2\nv 1 1 2\nv -1 1 2\nvt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
           "vn 0 0 -1\nusemtl q\nf 1/1/1 2/2/1 3/3/1 4/4/1\n")},
      {"m.mtl",
       to_bytes("newmtl q\nKa 0.2 0.2 0.2\nKd 0.8 0.7 0.6\nKs 0.5 0.5 0.5\nNs 20\nillum 7\n"
                "map_Kd a.ppm\nmap_Ka b.pgm\n")},
      {"c.crv",
       to_bytes(
           "var curve = [[\"linear\", 0, 1, 0, 1], [\"quadratic\", 1, 2, 1, 3, 2], [\"cubic\", 2, 3, 3, 0, 1, 2]];\n")},
      {"f.fnt",
       to_bytes(
           "var font = {width: 4, height: 1, color: \"a.ppm\", alpha: \"b.pgm\", chars: \"ABC\"};\n")},
      {"s.wav", bw::test::wav_pcm16(samples, 1)},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Frames end the loop only when a frame of the window's size is blitted; a script
  // that reopens the window at another size would loop, rendering, for ever (as it
  // would in the player until the viewer closes it). The loop has a pass count; this
  // is the second guard. Each pass makes fewer than 1000 calls.
  bw::set_step_limit(3000);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return -1;
  // A small window and frame: every path of the tracer is met within a few pixels, and
  // rendering (instrumented) is what bounds the executions per second.
  std::string script =
      "var v0 = 0; var v1 = 0; var v2 = 0; var v3 = 0; var v4 = 0; var v5 = 0; var v6 = 0; var v7 = 0;\n"
      "Window.create(16, 12, 0);\n"
      "var frame = Image.create(16, 12, 3);\n"
      "var obj = Object.load(\"m\");\n"
      "var font = Font.load(\"f.fnt\");\n"
      "var scene = Scene.create(obj, 0.5);\n"
      "Scene.camera(scene, [0, 0, -3], [0, 0, 0], [0, 1, 0], 1.0, 0.0);\n"
      "Scene.light(scene, [0, 1, -2], [1, 1, 1], 10.0, 0, 0.5);\n";
  // The input's first half is spent before the frames, the rest inside the loop.
  Cursor before{data, size / 2};
  Cursor during{data + size / 2, size - size / 2};
  while (before.n) script += call_for(before);
  // Four passes at most: a window of another size than the frame never counts a frame.
  script += "var t = 0.0;\nvar pass = 0;\nwhile (Window.run() && pass < 4) {\n  pass = pass + 1;\n";
  while (during.n) script += "  " + call_for(during);
  script +=
      "  render(t, frame, scene, 1);\n"
      "  Window.blit(frame);\n"
      "  t = t + 0.25;\n"
      "}\n";

  // To see what a finding ran: BW_FUZZ_SHOW_SCRIPT=1 build/fuzz/fuzz_natives_replay FILE
  static const bool show = std::getenv("BW_FUZZ_SHOW_SCRIPT") != nullptr;
  if (show) std::fprintf(stderr, "%s", script.c_str());

  bw::HeadlessSettings settings;
  settings.max_frames = 2;
  bw::Engine engine(bw::make_platform(bw::PlatformKind::Headless, settings));
  engine.store().open_entries(demo_files(script));
  engine.start();
  engine.run_main();
  engine.teardown();
  return 0;
}
