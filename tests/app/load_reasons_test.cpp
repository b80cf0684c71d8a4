// Every load that fails says why on stderr, and every load that succeeds but will
// surprise says what will happen; stdout stays exactly what the script printed.
// Each row is one mistake a demo maker makes, played through the real player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using test::Bytes;
using test::DemoFiles;

// Copies the bytes one for one into a string, zero bytes included, so binary file contents can go
// into a row's file list and be joined with text headers.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Byte i holds i truncated to eight bits, so counting(6) is 0,1,2,3,4,5 and counting(300) wraps
// back to 0 at byte 256; the pixel data is filler whose only job is to have the right length.
Bytes counting(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// A 16-bit PCM WAV file of `channels` at `rate`, holding eight frames.
std::string wav(std::uint16_t channels, std::uint32_t rate) {
  // The fmt chunk is format 1 (PCM), `channels` channels and a block of 2 * channels bytes (16
  // bits per sample); the loop then writes `rate` little-endian into bytes 4 to 7, where the WAV
  // fmt layout keeps the sample rate, so 22050 (0x5622) becomes 22 56 00 00.
  Bytes fmt = test::wav_fmt(1, channels, static_cast<std::uint16_t>(2 * channels), 16);
  for (int i = 0; i < 4; ++i)
    fmt[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(rate >> (8 * i));
  // Eight frames of 2 bytes per channel: 16 bytes of silence for mono and 32 for stereo.
  return text(test::riff_file({{"fmt ", fmt}, {"data", Bytes(16u * channels, 0)}}));
}

// P6 holds three bytes per pixel and P5 one, so ppm(2, 2) carries 12 data bytes and pgm(8, 16)
// carries 128.
std::string ppm(int w, int h) { return text(test::netpbm("P6", w, h, counting(3u * w * h))); }
std::string pgm(int w, int h) { return text(test::netpbm("P5", w, h, counting(1u * w * h))); }

// A triangle using the material "floor", its MTL named by mtllib.
const char* kTriangle =
    "mtllib room.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nusemtl floor\nf 1/1 2/1 3/1\n";

// One mistake: the script to run, the files it finds, and what the player must print on each
// stream.
struct Case {
  const char* what;
  // The demo's main script, written by test::write_demo.
  std::string script;
  // Files placed in the demo's data folder, by name.
  DemoFiles files;
  std::string out;        // stdout, exactly as without the explanations
  // Several expected lines are separated by '\n'; an empty string means stderr must stay empty.
  std::string err;        // the stderr lines without the program name; "{dir}": the demo folder
  // Written straight into the temporary directory rather than into the data folder, as the
  // data.tar row needs.
  DemoFiles beside = {};  // files next to the data folder
};

// The rows are built fresh on each call. Expected messages carry worked numbers: 4x4 RGB needs
// 4*4*3 = 48 bytes, three characters of height 8 need 24 rows of sheet, and 22050 / 48000 = 0.459,
// which is 12 * log2(0.459) = -13.5 semitones.
std::vector<Case> cases() {
  // A width of 10 and two characters. The row with 8-pixel sheets fails on the width. The row with
  // only a 10x16 greymap fails before that, because "f.ppm" is missing and the near name "f.pgm"
  // is suggested.
  const std::string font_js =
      "font = {width: 10, height: 8, color: \"f.ppm\", alpha: \"f.pgm\", chars: \"ab\"};";
  // The rows cover each loader: a misspelt name, a file that is present but malformed, and a file
  // that loads but will play or draw differently than expected. Only the last group returns a real
  // handle (1).
  return {
      {"a misspelt image name gets a suggestion",
       "print(Image.load(\"checkr.ppm\"));",
       {{"checker.ppm", ppm(2, 2)}},
       "-1",
       "Image.load(\"checkr.ppm\"): no such file in the demo data (did you mean "
       "\"checker.ppm\"?)"},
      {"a misspelt sound name gets a suggestion",
       "print(Sound.load(\"musc.wav\"));",
       {{"music.wav", wav(2, 22050)}},
       "0",
       "Sound.load(\"musc.wav\"): no such file in the demo data (did you mean \"music.wav\"?)"},
      {"Object.load adds .obj: the suggestion is a name without it",
       "print(Object.load(\"cueb\"));",
       {{"cube.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}},
       "-1",
       "Object.load(\"cueb\"): no such file \"cueb.obj\" in the demo data (did you mean "
       "\"cube\"?)"},
      {"Object.load given the file name with .obj",
       "print(Object.load(\"cube.obj\"));",
       {{"cube.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"}},
       "-1",
       "Object.load(\"cube.obj\"): no such file \"cube.obj.obj\" in the demo data (Object.load "
       "adds \".obj\" itself: did you mean \"cube\"?)"},
      {"a misspelt font description",
       "print(Font.load(\"fnt.js\"));",
       {{"font.js", font_js}},
       "0",
       "Font.load(\"fnt.js\"): no such file in the demo data (did you mean \"font.js\"?)"},
      {"a misspelt curve file",
       "print(Curve.load(\"spn.crv\"));",
       {{"spin.crv", "curve = [[\"linear\", 0, 1, 0, 1]];"}},
       "0",
       "Curve.load(\"spn.crv\"): no such file in the demo data (did you mean \"spin.crv\"?)"},
      {"a missing text file",
       "print(\"[\" + String.load(\"nope.txt\") + \"]\" + \"[\" + String.load(\"empty.txt\") + "
       "\"]\");",
       {{"note.txt", "x"}, {"empty.txt", ""}},
       "[][]",
       "String.load(\"nope.txt\"): no such file in the demo data (did you mean \"note.txt\"?)"},
      {"a name leading out of the data folder",
       "print(Image.load(\"../secret.ppm\"));",
       {},
       "-1",
       "Image.load(\"../secret.ppm\"): refused: a demo file name is relative to the data folder "
       "and has no \"..\" in it"},
      {"a PNG cut short after its signature",
       "print(Image.load(\"logo.png\"));",
       {{"logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}},
       "-1",
       "Image.load(\"logo.png\"): PNG: the PNG data ends early (a chunk runs past the end of the "
       "file)"},
      {"a file of no picture format",
       "print(Image.load(\"logo.webp\"));",
       {{"logo.webp", "RIFF\x10\0\0\0WEBPVP8 "}},
       "-1",
       "Image.load(\"logo.webp\"): not a Netpbm file (it starts with a RIFF signature); "
       "Image.load reads Netpbm files (P5 and P6 binary, P2 and P3 text), PNG, JPEG, BMP, TGA and "
       "GIF"},
      {"a Netpbm header on one line",
       "print(Image.load(\"logo.ppm\"));",
       {{"logo.ppm", "P6 2 1 255\n" + text(counting(6))}},
       "-1",
       "Image.load(\"logo.ppm\"): Netpbm header: the magic \"P6\" must end its line; width and "
       "height must be on one line after the magic, the maximum value on the next"},
      {"a Netpbm file with CR LF line ends",
       "print(Image.load(\"logo.ppm\"));",
       {{"logo.ppm", "P6\r\n2 1\r\n255\r\n" + text(counting(6))}},
       "-1",
       "Image.load(\"logo.ppm\"): Netpbm header: the lines end in CR LF; the header must use "
       "plain line feeds (save the file with Unix line ends)"},
      {"a Netpbm file cut short",
       "print(Image.load(\"cut.ppm\"));",
       {{"cut.ppm", "P6\n4 4\n255\n" + text(counting(40))}},
       "-1",
       "Image.load(\"cut.ppm\"): the pixel data is cut short: 4x4 RGB needs 48 bytes after the "
       "header, the file has 40"},
      {"a font whose width does not match its sheets",
       "print(Font.load(\"font.js\"));",
       {{"font.js", font_js}, {"f.ppm", ppm(8, 16)}, {"f.pgm", pgm(8, 16)}},
       "0",
       "Font.load(\"font.js\"): the colour sheet \"f.ppm\" is 8 pixels wide but the font's width "
       "is 10 (a sheet is one cell wide)"},
      {"a font whose sheets are too short for its characters",
       "print(Font.load(\"font.js\"));",
       {{"font.js",
         "font = {width: 8, height: 8, color: \"f.ppm\", alpha: \"f.pgm\", chars: \"abc\"};"},
        {"f.ppm", ppm(8, 16)},
        {"f.pgm", pgm(8, 16)}},
       "0",
       "Font.load(\"font.js\"): the sheets are 16 pixels high but 3 characters of height 8 need "
       "24"},
      {"a font whose sheet does not load",
       "print(Font.load(\"font.js\"));",
       {{"font.js", font_js}, {"f.pgm", pgm(10, 16)}},
       "0",
       "Font.load(\"font.js\"): its colour sheet \"f.ppm\" did not load: no such file in the "
       "demo data (did you mean \"f.pgm\"?)"},
      {"a font whose sheets are swapped loads, but draws nothing",
       "print(Font.load(\"font.js\"));",
       {{"font.js",
         "font = {width: 8, height: 8, color: \"f.pgm\", alpha: \"f.ppm\", chars: \"ab\"};"},
        {"f.ppm", ppm(8, 16)},
        {"f.pgm", pgm(8, 16)}},
       "1",
       "Font.load(\"font.js\"): its colour sheet is a greymap, not a colour pixmap: Image.text "
       "draws nothing with this font\n"
       "Font.load(\"font.js\"): its alpha sheet is a colour pixmap, not a greymap: Image.text "
       "draws nothing with this font"},
      {"a curve with an unknown segment type",
       "print(Curve.load(\"c.crv\"));",
       {{"c.crv", "curve = [[\"linear\", 0, 1, 0, 1], [\"lineer\", 1, 2, 1, 0]];"}},
       "0",
       "Curve.load(\"c.crv\"): segment 1 of its \"curve\" has the unknown type \"lineer\" "
       "(known: \"hold\", \"linear\", \"quadratic\", \"cubic\")"},
      {"something that is not a WAV file",
       "print(Sound.load(\"song.wav\"));",
       {{"song.wav", "ID3\x03 an MP3 file"}},
       "0",
       "Sound.load(\"song.wav\"): not a WAV file (it does not start with \"RIFF\"); Sound.load "
       "reads WAV, Wave64 and Ogg Vorbis files"},
      {"a WAV at twice the mixer's rate",
       "print(Sound.load(\"hi.wav\"));",
       {{"hi.wav", wav(2, 44100)}},
       "1",
       "Sound.load(\"hi.wav\"): the file is 44100 Hz stereo; the mixer plays every file as 22050 "
       "Hz stereo, so it will play at half speed, an octave low"},
      {"a mono WAV at the mixer's rate",
       "print(Sound.load(\"mono.wav\"));",
       {{"mono.wav", wav(1, 22050)}},
       "1",
       "Sound.load(\"mono.wav\"): the file is 22050 Hz mono; the mixer plays every file as 22050 "
       "Hz stereo, so it will play at double speed, an octave high, its samples alternating "
       "between the left and the right channel"},
      {"a mono WAV at 44100 Hz",
       "print(Sound.load(\"mono.wav\"));",
       {{"mono.wav", wav(1, 44100)}},
       "1",
       "Sound.load(\"mono.wav\"): the file is 44100 Hz mono; the mixer plays every file as 22050 "
       "Hz stereo, so it will play at its own speed, its samples alternating between the left "
       "and the right channel"},
      {"a WAV at 48000 Hz",
       "print(Sound.load(\"dat.wav\"));",
       {{"dat.wav", wav(2, 48000)}},
       "1",
       "Sound.load(\"dat.wav\"): the file is 48000 Hz stereo; the mixer plays every file as 22050 "
       "Hz stereo, so it will play at 0.459 times its speed, 13.5 semitones low"},
      {"a WAV the mixer plays as it is says nothing",
       "print(Sound.load(\"ok.wav\"));",
       {{"ok.wav", wav(2, 22050)}},
       "1",
       ""},
      {"usemtl naming a material the MTL lacks",
       "print(Object.load(\"room\"));",
       {{"room.obj", kTriangle}, {"room.mtl", "newmtl flor\nKd 1 1 1\n"}},
       "1",
       "Object.load(\"room\"): room.mtl has no material \"floor\", so the faces using it are "
       "painted magenta"},
      {"a texture the MTL names is missing",
       "print(Object.load(\"room\"));",
       {{"room.obj", kTriangle},
        {"room.mtl", "newmtl floor\nmap_Kd tiles.ppm\n"},
        {"tile.ppm", ppm(2, 2)}},
       "1",
       "Object.load(\"room\"): room.mtl: material \"floor\" is drawn without its texture "
       "\"tiles.ppm\": no such file in the demo data (did you mean \"tile.ppm\"?)"},
      {"a texture the MTL names does not decode",
       "print(Object.load(\"room\"));",
       {{"room.obj", kTriangle},
        {"room.mtl", "newmtl floor\nmap_Kd tiles.ppm\n"},
        {"tiles.ppm", "P6\r\n2 1\r\n255\r\n" + text(counting(6))}},
       "1",
       "Object.load(\"room\"): room.mtl: material \"floor\" is drawn without its texture "
       "\"tiles.ppm\": Netpbm header: the lines end in CR LF; the header must use plain line "
       "feeds (save the file with Unix line ends)"},
      {"the MTL file is missing",
       "print(Object.load(\"room\"));",
       {{"room.obj", kTriangle}},
       "1",
       "Object.load(\"room\"): \"room.mtl\" did not load (no such file in the demo data), so the "
       "faces using \"floor\" are painted magenta"},
      {"an OBJ without mtllib never reads its MTL",
       "print(Object.load(\"room\"));",
       {{"room.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl floor\nf 1 2 3\n"},
        {"room.mtl", "newmtl floor\nKd 1 1 1\n"}},
       "1",
       "Object.load(\"room\"): \"room.mtl\" is not read because room.obj has no \"mtllib\" line, "
       "so the faces using \"floor\" are painted magenta"},
      {"a corrupt data.tar beside the data folder",
       "print(\"folder\");",
       {},
       "folder",
       "the archive \"{dir}data.tar\" can't be read: its first 512 bytes are not a tar header "
       "(the checksum does not match); playing the folder \"{dir}data/\" instead",
       {{"data.tar", std::string(1024, 'x')}}},
  };
}

// The next search starts past the text just inserted, so a replacement that contains `from` is not
// scanned again. Every "{dir}" in a row's message is replaced, as the data.tar row has two.
std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// Each row runs the real player once on its own folder. The row's `what` is streamed into every
// failed expectation, so a failure names the mistake it came from.
TEST(LoadReasons, EachMistakeSaysOneLineAndLeavesStdoutAlone) {
  for (const Case& c : cases()) {
    // Declared inside the loop, so each row gets its own directory and no file from one row is
    // seen by the next.
    test::TempDir dir;
    test::write_demo(dir, c.script, c.files);
    // Placed beside the data folder that write_demo made, not inside it.
    for (const auto& [name, bytes] : c.beside) test::write_file(dir / name, bytes);
    // The player is given the directory path. The expected text writes "{dir}data.tar" with no
    // separator between them, so the same slash() string, ending in its separator, is what
    // replaces "{dir}" below.
    const test::RunResult r = test::run_program(BW_PLAYER, {dir.slash()});
    // A failed or surprising load is only reported; the run itself must still exit 0.
    EXPECT_EQ(r.exit_code, 0) << c.what;
    // stdout must match byte for byte: the explanations go only to stderr and never change what
    // the script printed.
    EXPECT_EQ(r.out, c.out) << c.what;
    // One "brindlewick: " line for each line of the row's err.
    std::string err;
    // find gives npos on the last line, and min clamps it to the size. Setting start to end + 1
    // then steps past the size and ends the loop. So "a\nb" yields two lines, "a\n" yields one,
    // and "" yields none.
    for (std::size_t start = 0; start < c.err.size();) {
      const std::size_t end = std::min(c.err.find('\n', start), c.err.size());
      // Every expected line is printed with the program-name prefix and its own line feed, as in
      // the swapped-sheets row's two lines.
      err += "brindlewick: " + c.err.substr(start, end - start) + "\n";
      start = end + 1;
    }
    // "{dir}" is replaced only after the prefix is added, so the temporary path is compared
    // exactly as the player wrote it.
    EXPECT_EQ(r.err, replace_all(err, "{dir}", dir.slash())) << c.what;
  }
}

// A failing load in the frame loop is said once, then counted at the end.
TEST(LoadReasons, ARepeatedFailureIsSaidOnceAndCounted) {
  // The same missing file is asked for three times in one run.
  const test::RunResult r = test::play_demo(
      BW_PLAYER, "for (i = 0; i < 3; i++) print(Image.load(\"gone.ppm\"));");
  // Each of the three calls still returns -1 to the script; only the stderr report is folded.
  EXPECT_EQ(r.out, "-1-1-1");
  // The first failure is said in full when it happens. At the end, a summary line gives the total
  // count, the first occurrence included.
  EXPECT_EQ(r.err,
            "brindlewick: Image.load(\"gone.ppm\"): no such file in the demo data\n"
            "brindlewick: said 3 times: Image.load(\"gone.ppm\"): no such file in the demo "
            "data\n");
}

}  // namespace
}  // namespace bw
