// Calls a native ignores because of a bad argument, through the real programs: each
// says why in one stderr line, and stdout stays exactly what the script printed.
//
// Rows that need a window run in the capture tool (the same engine, with a headless
// display and a virtual clock), so they need no X server and no waiting.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace bw {
namespace {

// Which binary runs a row. Each program starts its stderr lines with its own name, and the test
// adds that prefix to the expected lines.
enum class Program { Player, Capture };

// One mistake, the script that makes it, and everything the program must print because of it.
struct Row {
  // Shown through SCOPED_TRACE to name the row that fails.
  const char* mistake;
  // The text of main.js. A string argument reads as 0, so in the curve row Curve.get_value(c,
  // "1.5") samples time 0, inside the first hold, and prints 7.000000.
  std::string script;
  std::vector<std::string> said;  // the stderr lines, without the program's name
  std::string out;                // stdout, exactly
  // Extra files written beside main.js, such as two.obj.
  test::DemoFiles files = {};
  // Capture rows run for at most 10 frames, which keeps their Window.run() loops bounded.
  Program program = Program::Player;
};

// One triangle inside the box [-1, 1]^3 and one far outside it (z is negated on loading).
const char kTwoTriangles[] =
    "v 0 0 0\nv 0.5 0 0\nv 0 0.5 0\nv 5 5 5\nv 6 5 5\nv 5 6 5\nf 1 2 3\nf 4 5 6\n";

const std::vector<Row>& rows() {
  // Each script ends by printing, so `out` shows the script went on after the ignored call, and
  // the last group must leave stderr empty. Handle counts include the empty record 0 each table
  // starts with: after one Image.create there are 2, 0 to 1. A call repeated in a loop gives its
  // line once and then a "said N times" line. In the loaded-box row, z is negated and the box is
  // widened by 0.001: x and y 0 to 6 and z -5 to 0 give [-0.001, -0.001, -5.001] to [6.001, 6.001,
  // 0.001].
  static const std::vector<Row> kRows = {
      // ---- Image ----
      {"an image handle past the table",
       "var a = Image.create(4, 4, 3); Image.copy(a, 99); print(\"copied\\n\");",
       {"Image.copy(1, 99): 99 is not an image (there are 2: 0 to 1)"},
       "copied\n"},
      {"a string for an image handle",
       "Image.color(\"frame\", 1, 2, 3); print(\"filled\\n\");",
       {"Image.color(\"frame\", 1, 2, 3): a string is not an image handle"},
       "filled\n"},
      {"the -1 of a failed image load",
       "var a = Image.create(4, 4, 3); Image.add_pos(a, -1, 0, 0); print(\"added\\n\");",
       {"Image.add_pos(1, -1, 0, 0): -1 is not an image (a failed Image.load gives -1)"},
       "added\n"},
      {"a copy between images of different sizes",
       "var a = Image.create(4, 4, 3); var b = Image.create(2, 4, 3); Image.copy(a, b); "
       "print(\"copied\\n\");",
       {"Image.copy(1, 2): image 2 (src) is 2x4 with 3 channels but image 1 (tgt) is 4x4 with 3 "
        "channels; they must be the same size and channels"},
       "copied\n"},
      {"a placed copy between different channel counts",
       "var a = Image.create(4, 4, 3); var g = Image.create(2, 2, 1); Image.copy_pos(a, g, 1, 1); "
       "print(\"placed\\n\");",
       {"Image.copy_pos(1, 2, 1, 1): image 2 (src) has 1 channel but image 1 (tgt) has 3; they "
        "must have the same channels"},
       "placed\n"},
      {"a fill of a grey image",
       "var g = Image.create(4, 4, 1); Image.color(g, 9, 9, 9); print(\"filled\\n\");",
       {"Image.color(1, 9, 9, 9): image 1 is 4x4 with 1 channel; only colour images can be "
        "filled (3 channels)"},
       "filled\n"},
      {"a blend under an alpha image of another size",
       "var a = Image.create(4, 4, 3); var m = Image.create(2, 2, 1); Image.blend(a, a, a, m); "
       "print(\"blended\\n\");",
       {"Image.blend(1, 1, 1, 2): image 2 (alpha) is 2x2 but image 1 (tgt) is 4x4; they must be "
        "the same size"},
       "blended\n"},
      {"a placed blend whose source has other channels",
       "var a = Image.create(4, 4, 3); var g = Image.create(2, 2, 1); "
       "Image.blend_pos(a, a, g, g, 0, 0); print(\"blended\\n\");",
       {"Image.blend_pos(1, 1, 2, 2, 0, 0): image 2 (src2) has 1 channel but image 1 (src1) has "
        "3; they must have the same channels"},
       "blended\n"},
      {"a blend into the empty image 0",
       "Image.blend(0, 0, 0, 0); print(\"blended\\n\");",
       {"Image.blend(0, 0, 0, 0): image 0 (tgt) is 0x0 with 0 channels: it holds no pixels to "
        "draw into"},
       "blended\n"},
      {"a string for the wipe position",
       "var a = Image.create(4, 4, 3); Image.maskfade(a, a, a, a, \"half\"); "
       "print(\"wiped\\n\");",
       {"Image.maskfade(1, 1, 1, 1, \"half\"): pos must be a number, not a string"},
       "wiped\n"},
      {"text with a font handle that names no font",
       "var a = Image.create(64, 32, 3); Image.text(a, 5, 10, 10, \"hi\"); print(\"drawn\\n\");",
       {"Image.text(1, 5, 10, 10, \"hi\"): 5 is not a font (there is 1: 0)"},
       "drawn\n"},
      {"text with the 0 of a failed font load",
       "var a = Image.create(64, 32, 3); Image.text(a, 0, 10, 10, \"hi\"); print(\"drawn\\n\");",
       {"Image.text(1, 0, 10, 10, \"hi\"): font 0 has no glyphs and draws nothing (a failed "
        "Font.load gives 0)"},
       "drawn\n"},
      {"an image size that cannot be",
       "var a = Image.create(-4, 4, 3); print(a + \"\\n\");",
       {"Image.create(-4, 4, 3): a size cannot be negative; image 1 is empty (0x0)"},
       "1\n"},
      {"an image with two channels",
       "var a = Image.create(4, 4, 2); print(a + \"\\n\");",
       {"Image.create(4, 4, 2): an image has 1 channel (grey) or 3 (colour), not 2"},
       "1\n"},

      // ---- Window (before Window.create, and in a window) ----
      {"a blit before Window.create",
       "var a = Image.create(4, 4, 3); print(Window.blit(a) + \"\\n\");",
       {"Window.blit(1): there is no window to show it in (Window.create opens one)"},
       "0\n"},
      {"a blit of an image that is not the frame size",
       "Window.create(8, 4, 0); var g = Image.create(4, 4, 1); var f = Image.create(8, 4, 3);\n"
       "var n = 0;\nwhile (Window.run() && n < 3) { Window.blit(g); n = Window.blit(f); }\n"
       "print(\"shown \" + n + \"\\n\");",
       {"Window.blit(1): image 1 is 4x4 with 1 channel; the window shows 8x4 images with 3",
        "said 3 times: Window.blit(1): image 1 is 4x4 with 1 channel; the window shows 8x4 "
        "images with 3"},
       "shown 3\n",
       {},
       Program::Capture},

      // ---- Object ----
      {"a vector of two numbers",
       "Object.transform(0, [1, 2], [0, 0, 0], [1, 1, 1]); print(\"moved\\n\");",
       {"Object.transform(0, [1, 2], [0, 0, 0], [1, 1, 1]): trans must be an array of 3 numbers"},
       "moved\n"},
      {"an undefined scale",
       "var k; Object.transform(0, [1, 2, 3], [0, 0, 0], k); print(\"moved\\n\");",
       {"Object.transform(0, [1, 2, 3], [0, 0, 0], undefined): scl is undefined: it must be a "
        "number"},
       "moved\n"},
      {"the -1 of a failed object load",
       "Object.reset(-1); print(\"reset\\n\");",
       {"Object.reset(-1): -1 is not an object (a failed Object.load gives -1)"},
       "reset\n"},
      {"text geometry from no font",
       "var o = Object.create_text(0, \"hi\"); print(o + \"\\n\");",
       {"Object.create_text(0, \"hi\"): font 0 has no glyphs: the object has no triangles (a "
        "failed Font.load gives 0)"},
       "1\n"},

      // ---- Scene and render ----
      {"a merge of a failed object load",
       "var s = Scene.create_empty([-1, -1, -1], [1, 1, 1], 0.5); "
       "Scene.create_empty([-1, -1, -1], [1, 1, 1], 0.5); "
       "Scene.create_empty([-1, -1, -1], [1, 1, 1], 0.5); Scene.merge(2, -1); "
       "print(\"merged\\n\");",
       {"Scene.merge(2, -1): -1 is not an object (a failed Object.load gives -1)"},
       "merged\n"},
      {"a scene handle past the table",
       "Scene.create_empty([-1, -1, -1], [1, 1, 1], 0.5); Scene.mark(5); print(\"marked\\n\");",
       {"Scene.mark(5): 5 is not a scene (there is 1: 0)"},
       "marked\n"},
      {"the -1 of a failed Scene.create",
       "var s = Scene.create(-1, 1.0); Scene.spot(s, [0, -1, 0], 0.5); print(s + \"\\n\");",
       {"Scene.create(-1, 1): -1 is not an object (a failed Object.load gives -1)",
        "Scene.spot(-1, [0, -1, 0], 0.5): -1 is not a scene (a failed Scene.create gives -1)"},
       "-1\n"},
      {"a flare from a failed image load",
       "var s = Scene.create_empty([-1, -1, -1], [1, 1, 1], 0.5); "
       "Scene.light(s, [0, 1, 0], [1, 1, 1], 10, -1, 0.5); print(\"lit\\n\");",
       {"Scene.light(0, [0, 1, 0], [1, 1, 1], 10, -1, 0.5): -1 is not an image (a failed "
        "Image.load gives -1)"},
       "lit\n"},
      {"triangles merged outside the scene's box",
       "var o = Object.load(\"two\"); var s = Scene.create_empty([-1, -1, -1], [1, 1, 1], 0.5); "
       "Scene.merge(s, o); print(\"merged\\n\");",
       {"Scene.merge(0, 1): 1 of 2 triangles lie wholly outside the scene's box [-1, -1, -1] to "
        "[1, 1, 1] and are dropped"},
       "merged\n",
       {{"two.obj", kTwoTriangles}}},
      {"a scene made of an object moved out of its loaded box",
       "var o = Object.load(\"two\"); Object.transform(o, [100, 0, 0], [0, 0, 0], 1); "
       "var s = Scene.create(o, 0.5); print(s + \"\\n\");",
       {"Scene.create(1, 0.5): 2 of 2 triangles lie wholly outside the object's loaded box [-0.001, "
        "-0.001, -5.001] to [6.001, 6.001, 0.001] and are dropped"},
       "0\n",
       {{"two.obj", kTwoTriangles}}},
      {"a scene box with its corners the wrong way round",
       "var s = Scene.create_empty([1, 1, 1], [-1, -1, -1], 0.5); print(s + \"\\n\");",
       {"Scene.create_empty([1, 1, 1], [-1, -1, -1], 0.5): bmin [1, 1, 1] lies beyond bmax [-1, "
        "-1, -1] on some axis: the box holds nothing, so everything merged into it is dropped"},
       "0\n"},
      {"a render into a grey image",
       "var g = Image.create(8, 8, 1); var s = Scene.create_empty([-1, -1, -1], [1, 1, 1], 0.5); "
       "render(0, g, s, 1); print(\"rendered\\n\");",
       {"render(0, 1, 0, 1): image 1 is 8x8 with 1 channel; the scene is drawn only into colour "
        "images (3 channels)"},
       "rendered\n"},
      {"a render of a scene that is not one",
       "var a = Image.create(8, 8, 3); render(0, a, 7, 1); print(\"rendered\\n\");",
       {"render(0, 1, 7, 1): 7 is not a scene (there are none yet)"},
       "rendered\n"},

      // ---- Curve, Sound, core ----
      {"a curve handle past the table",
       "print(Curve.get_value(3, 0.5) + \"\\n\");",
       {"Curve.get_value(3, 0.5): 3 is not a curve (there is 1: 0)"},
       "0.000000\n"},
      {"a string for a time still samples, at 0",
       "var c = Curve.load(\"c.crv\"); print(Curve.get_value(c, \"1.5\") + \"\\n\");",
       {"Curve.get_value(1, \"1.5\"): time must be a number, not a string"},
       "7.000000\n",
       {{"c.crv", "var curve = [[\"hold\", 0, 1, 7.0], [\"hold\", 1, 2, 9.0]];"}}},
      {"a string for a volume",
       "Sound.play_vol(0, \"loud\"); print(\"playing\\n\");",
       {"Sound.play_vol(0, \"loud\"): vol must be a number, not a string"},
       "playing\n"},
      {"a string for a number",
       "print(int(\"5\") + \"\\n\");",
       {"int(\"5\"): v must be a number, not a string"},
       "0\n"},
      {"part_info called plainly",
       "part_info(); print(\"told\\n\");",
       {"part_info(): not called on an object with a \"name\" (call it as a method, like "
        "part.info())"},
       "told\n"},
      {"a bad call in a loop is said once and counted at the end",
       "var i = 0; while (i < 4) { Sound.play(-1); i = i + 1; } print(\"looped \" + i + \"\\n\");",
       {"Sound.play(-1): -1 is not a sound (there is 1: 0; a failed Sound.load gives 0)",
        "said 4 times: Sound.play(-1): -1 is not a sound (there is 1: 0; a failed Sound.load "
        "gives 0)"},
       "looped 4\n"},

      // ---- Legitimate uses say nothing ----
      {"placing partly or wholly off the image, fading out the music, the empty curve",
       "var a = Image.create(4, 4, 3); var b = Image.create(2, 2, 3); "
       "Image.copy_pos(a, b, -1, 3); Image.add_pos(a, b, 40, 40); Image.copy(a, a); "
       "Sound.play(0); print(Curve.get_value(0, 1.5) + \"\\n\");",
       {},
       "0.000000\n"},
  };
  // The static table is built on the first call and kept for the rest of the test run.
  return kRows;
}

// The stderr lines that are not the capture tool's own progress report.
std::vector<std::string> explanations(const std::string& err, const std::string& prefix) {
  // Drops only lines that start with the program's name followed by "done,". Every other stderr
  // line is kept, so any unexpected output makes the comparison fail.
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(prefix + "done,", 0) == 0) continue;
    lines.push_back(line);
  }
  return lines;
}

// ASSERT_EQ returns from the test body, so the first row that does not exit with 0 also ends the
// loop for the rows after it.
TEST(HandleReasons, EveryIgnoredCallSaysWhyOnceAndStdoutStays) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.mistake);
    test::RunResult r;
    std::string prefix;
    // Player rows use the shared helper. Capture rows write their demo into their own temporary
    // folder, which is removed when the branch ends, after the run has finished.
    if (row.program == Program::Player) {
      r = test::play_demo(BW_PLAYER, row.script, row.files);
      prefix = "brindlewick: ";
    } else {
      test::TempDir dir;
      test::write_demo(dir, row.script, row.files);
      // --max-frames 10 stops the capture run after ten frames if the script's own loop has not
      // ended first.
      r = test::run_program(BW_CAPTURE, {"--max-frames", "10", dir.slash()});
      prefix = "brindlewick-capture: ";
    }
    // No mistake may stop the program: exit code 0 shows that the script ran to its end.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, row.out);
    std::vector<std::string> want;
    // Rows list their reasons without the program's name; it is added here so that one row can
    // serve either program.
    for (const std::string& s : row.said) want.push_back(prefix + s);
    EXPECT_EQ(explanations(r.err, prefix), want) << r.err;
  }
}

}  // namespace
}  // namespace bw
