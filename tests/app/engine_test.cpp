// The player run end to end: scripts in temporary data folders (and archives), stdout
// compared byte for byte, exit codes, the argument rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"

namespace bw {
namespace {

namespace fs = std::filesystem;
using test::run_program;
using test::TempDir;
using test::write_file;

// Writes main_js and the given files into a temporary data folder and runs the built player on it.
test::RunResult play(const std::string& main_js, const test::DemoFiles& files = {}) {
  return test::play_demo(BW_PLAYER, main_js, files);
}

// A null expected marks a row that is checked by its own test rather than by the loop.
struct Case {
  const char* name;
  const char* script;
  const char* expected;
};

// Each expected text is the exact stdout of its script and shows the interpreter's rules as the
// player runs them. Here 7/2 of two integers is 3, an integer sum past 2147483647 wraps to
// -2147483648, and doubles print with six decimals. Comparisons print 1 or 0, ("5" == 5) holds but
// (1 === 1.0) does not, a repeated object key keeps its first value, and assigning o.p.q creates
// o.p. An empty array passed to a function stays empty after a[0] is set inside it.
const Case kCases[] = {
    {"numbers and printing",
     R"(print(7/2); print(" "); print(7.0/2); print(" "); print(2147483647+1); print(" "); print(1e20); print(" "); print(10/4*1.0);)",
     "3 3.500000 -2147483648 100000000000000000000.000000 2.000000"},
    {"mixed kinds",
     R"(print(1 + 2 + "a"); print(" " + ("5" == 5) + " " + (1 === 1.0) + " " + (undefined + 1) + " " + null);)",
     "3a 1 0 1 null"},
    {"logic and shifts",
     "print(5 || 0); print(0 || 5); print(1 || 0 && 0); print(1 << 2 == 4); print(-1 >>> 28);",
     "510115"},
    {"postfix", R"(x = 1; y = x++ + x++; print(y + " " + x);)", "3 2"},
    {"strings",
     R"(s = "hello"; print(s.length + s.charAt(1) + s.substring(1,3) + s.indexOf("l") + 'a\tb' + "a\tb");)",
     "5eel2a\tbatb"},
    {"split", R"(s = "a,b,,c,"; p = s.split(","); print(p.length + ":" + p.join("|"));)",
     "4:a|b||c"},
    {"arrays",
     R"(a = [1, 2]; a.push(3); a[5] = 6; print(a.length + " " + a.join(",") + " " + a.contains(3)); a.remove(2); print(" " + a.join(","));)",
     "6 1,2,3,null,null,6 1 1,3,null,null,6"},
    {"objects",
     R"(o = {k: 1, k: 2, n: {m: "x"}}; o.p.q = 3; print(o.k + o.n.m + o.p.q); print(JSON.stringify(o.n, 0));)",
     "1x3{ \n  \"m\" : \"x\"\n}"},
    {"prototypes",
     R"(Animal = {speak: function() { return this.name + " speaks"; }}; d = new Animal(); d.name = "rex"; print(d.speak());)",
     "rex speaks"},
    {"functions and scope",
     R"(function inner() { return v; } function outer() { var v = 7; return inner(); } x = 1; function f() { var x = x + 1; return x; } print(outer() + " " + f() + " " + x);)",
     "7 1 1"},
    {"arguments",
     "function fill(a) { a[0] = 1; } e = []; fill(e); g = [0]; fill(g); print(e.length + \" \" + g[0]);",
     "0 1"},
    {"methods through String, Array and Object",
     R"(String.shout = function() { return this + "!"; }; Array.first = function() { return this[0]; }; Object.kind = function() { return "obj"; }; s = "hi"; a = [4]; n = 5; print(s.shout() + a.first() + n.kind());)",
     "hi!4obj"},
    {"standard library",
     R"(print(Integer.parseInt("0x10") + " " + charToInt("A") + " " + String.fromCharCode(66) + " " + eval("2 * 21")); exec("z = 3;"); print(" " + z);)",
     "16 65 B 42 3"},
    {"math library",
     R"(print(Math.abs(-2) + " " + Math.sqrt(2) * 1e6 + " " + Math.round(2.5) + " " + Math.floor(-2.5) + " " + Math.min(1, 2.5) + " " + Math.rand());)",
     "2 1414213.538170 3.000000 -3 1.000000 0.001251"},
    {"core natives",
     R"(print(int(-2.7) + " " + Math.atan2(0, -1) + " [" + String.load("t.txt") + "][" + String.load("none") + "]\n"); o = {name: "intro", info: part_info}; o.info(); part_info();)",
     "-2 3.141593 [text][]\npart_info: intro\n"},
    {"a loop far past the reference's cap", "n = 0; for (i = 0; i < 100000; i++) n += 2; print(n);",
     "200000"},
    {"syntax error after output", "print(\"a\\n\"); var c = 1 + ;",
     nullptr},  // checked below with the dump
};

// Every run also gets t.txt holding "text". In the core natives row, String.load("t.txt")
// therefore reads it, and String.load("none") gives the empty string.
TEST(Player, RunsScriptsFromADataFolder) {
  for (const Case& c : kCases) {
    if (!c.expected) continue;
    SCOPED_TRACE(c.name);
    test::RunResult r = play(c.script, {{"t.txt", "text"}});
    EXPECT_EQ(r.out, c.expected) << c.script;
    EXPECT_EQ(r.exit_code, 0);
  }
}

// The expected output in tests/app/golden/NAME. With BW_UPDATE_GOLDEN=1 in the
// environment the file is rewritten from `actual` instead (review the diff).
void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(BW_SOURCE_DIR) + "/tests/app/golden/" + name;
  // Only the variable's presence is tested, so any value, even "0", rewrites the golden file and
  // skips the comparison.
  if (std::getenv("BW_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  // Both sides are binary, so line ends compare byte for byte. A missing golden file reads as
  // empty and makes the comparison fail.
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(actual, ss.str()) << "a family that registers natives changes this dump: rerun with "
                                 "BW_UPDATE_GOLDEN=1 and review the diff of "
                              << path;
}

// The report of a script error: the message, then every global value with ">> "
// (libraries, the families' natives, the core natives, then the script's globals).
TEST(Player, ScriptErrorReportsOnceWithTheDump) {
  // The % on a double raises the script error after x and s are set, so "never" is not printed,
  // and the player still exits with 0.
  test::RunResult r = play("x = 5; s = \"a\"; y = x % 2.0; print(\"never\");");
  EXPECT_EQ(r.exit_code, 0);
  expect_golden("error_dump.txt", r.out);
  // Whatever the families add, the report starts and ends the same way.
  const std::string head =
      "ERROR: Error Operation '%' not supported on the Double datatype at (line: 1, col: 27)\n"
      ">> '' = '' OBJECT \n>>  'String' = '' OBJECT \n>>   'indexOf' = '' FUNCTION NATIVE \n";
  // The core natives come in their registration order, each with its parameters listed beneath as
  // undefined; Math.atan2 and String.load appear under their objects, not here. The script's
  // globals follow in order of creation, and y shows undefined because the statement assigning it
  // failed.
  const std::string tail =
      ">>  'print' = '' FUNCTION NATIVE \n>>   'text' = 'undefined' \n>>  'render' = '' FUNCTION NATIVE \n"
      ">>   'time' = 'undefined' \n>>   'img' = 'undefined' \n>>   'scene' = 'undefined' \n>>   'o' = 'undefined' \n"
      ">>  'int' = '' FUNCTION NATIVE \n"
      ">>   'v' = 'undefined' \n>>  'part_info' = '' FUNCTION NATIVE \n>>  'x' = '5' INTEGER \n"
      ">>  's' = 'a' STRING \n>>  'y' = 'undefined' \n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(Player, ErrorAtTheFirstStatement) {
  // Output from the first statement reaches stdout before the error in the second, and c still
  // shows in the dump as undefined.
  test::RunResult r = play("print(\"a\\n\"); var c = 1 + ;");
  EXPECT_EQ(r.exit_code, 0);
  const std::string head =
      "a\nERROR: Error Got ';' expected EOF at (line: 1, col: 27) at (line: 1, col: 25)\n>> '' = '' OBJECT \n>>  'String' = '' OBJECT \n";
  EXPECT_EQ(r.out.substr(0, head.size()), head);
  const std::string tail = ">>  'part_info' = '' FUNCTION NATIVE \n>>  'c' = 'undefined' \n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

// An empty main.js prints nothing and ends normally.
TEST(Player, EmptyMainRunsNothing) {
  test::RunResult r = play("");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST(Player, NoDemoData) {
  TempDir dir;
  // An empty folder holds no demo data: the player says so on stdout and exits with 255.
  test::RunResult r = run_program(BW_PLAYER, {dir.slash()});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "could not get demo data.\n");
  // A folder location that does not exist gives the same exit code.
  r = run_program(BW_PLAYER, {(dir / "data").string() + "/"});
  EXPECT_EQ(r.exit_code, 255);
}

// Exactly one argument names the location; with none or several the player looks
// from its own path.
TEST(Player, ArgumentRule) {
  TempDir home, other;
  // The player is copied into home and given owner permissions so it can run, because without a
  // single argument it looks for data beside its own path, in home/data.
  fs::copy_file(BW_PLAYER, home / "brindlewick");
  fs::permissions(home / "brindlewick", fs::perms::owner_all);
  write_file(home / "data/main.js", std::string("print(\"home\");"));
  write_file(other / "data/main.js", std::string("print(\"other\");"));
  const std::string player = (home / "brindlewick").string();
  // With no argument, two arguments or three, the player falls back to home; only exactly one
  // argument names the location.
  EXPECT_EQ(run_program(player, {}).out, "home");
  EXPECT_EQ(run_program(player, {other.slash()}).out, "other");
  EXPECT_EQ(run_program(player, {other.slash(), other.slash()}).out, "home");
  EXPECT_EQ(run_program(player, {other.slash(), "x", "y"}).out, "home");
}

// Options begin with "--" and are taken out before the argument rule: --help and
// --version answer and end, an unknown option is refused, and the one argument left
// still names the location.
TEST(Player, OptionsComeOutBeforeTheArgumentRule) {
  TempDir home;
  write_file(home / "data/main.js", std::string("print(\"home\");"));
  // --start: the first Time.start() sets the clock there; Time.get() a moment later
  // reads a little more, printed to one decimal.
  TempDir timed;
  // With --start the clock begins at the given second. The script prints the time truncated to
  // tenths, so the moment that passes before Time.get() does not show.
  write_file(timed / "data/main.js",
             std::string("Time.start(); print(int(Time.get() * 10) / 10.0);"));
  // Options may come before or after the location. A bad one exits with 2 and explains only on
  // stderr, and --start with nothing after it reports its value as the empty text.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"},
       0,
       "usage: brindlewick [--help] [--version] [--start SECONDS] [--watch] [LOCATION]\n",
       ""},
      {{home.slash(), "--version"}, 0, "brindlewick 1.0\n", ""},
      {{"--bogus", home.slash()}, 2, "", "brindlewick: unknown option --bogus (see --help)\n"},
      {{home.slash()}, 0, "home", ""},
      {{"--start", "x", home.slash()},
       2,
       "",
       "brindlewick: --start needs a number of seconds from 0 to 10000000, not \"x\" (see "
       "--help)\n"},
      {{home.slash(), "--start"},
       2,
       "",
       "brindlewick: --start needs a number of seconds from 0 to 10000000, not \"\" (see "
       "--help)\n"},
      {{"--start", "12.5", timed.slash()}, 0, "12.5", ""},
  };
  for (const auto& c : cases) {
    const test::RunResult r = run_program(BW_PLAYER, c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args[0];
    // Stdout is compared only by its prefix: the timed row prints 12.500000, which begins with
    // 12.5, and the help text may go on past its first line. Stderr is compared whole.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }
}

// What the player says on stderr about the data it finds; stdout stays as it was.
TEST(Player, SaysWhichDataPlaysOnStderr) {
  TempDir dir;
  write_file(dir / "demo/data/main.js", std::string("print(\"folder\");"));
  // A location that names a folder but lacks the trailing slash is taken as the place beside it,
  // dir/, which holds no data. The player explains this on stderr and exits with 255.
  test::RunResult r = run_program(BW_PLAYER, {(dir / "demo").string()});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "could not get demo data.\n");
  EXPECT_EQ(r.err, "brindlewick: \"" + (dir / "demo").string() +
                       "\" is a folder, but a folder location ends in \"/\"; "
                       "looking for the demo data beside it, in \"" +
                       dir.slash() + "\"\n");

  // The archive is packed from demo/data into the same location. After main.js is edited the
  // player still prints "folder", because it prefers the archive to the folder beside it.
  r = run_program(BW_PACK,
                  {"-o", (dir / "demo/data.tar.6p").string(), (dir / "demo/data").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  write_file(dir / "demo/data/main.js", std::string("print(\"edited\");"));
  r = run_program(BW_PLAYER, {dir.slash() + "demo/"});
  EXPECT_EQ(r.out, "folder") << "the archive plays, not the edited folder";
  EXPECT_EQ(r.err,
            "brindlewick: playing the archive \"" + dir.slash() +
                "demo/data.tar.6p\"; the folder \"" + dir.slash() +
                "demo/data/\" beside it is not used (move the archive away to play the folder)\n");

  // With both the archive and main.js gone, the data folder is still found but holds no demo.
  fs::remove(dir / "demo/data.tar.6p");
  fs::remove(dir / "demo/data/main.js");
  r = run_program(BW_PLAYER, {dir.slash() + "demo/"});
  EXPECT_EQ(r.out, "could not get demo data.\n");
  EXPECT_EQ(r.err, "brindlewick: the data folder \"" + dir.slash() +
                       "demo/data/\" holds no main.js, so there is no demo to play\n");
}

TEST(Player, RunsATarMadeByGnuTar) {
  TempDir src, dir;
  write_file(src / "main.js", std::string("print(String.load(\"sub/n.txt\") + \"!\");"));
  write_file(src / "sub/n.txt", std::string("from tar"));
  // The system tar writes a plain ustar archive named data.tar at the location. It holds a file in
  // a subfolder, which String.load reaches by its relative path.
  test::RunResult t = run_program("/bin/tar", {"--format=ustar", "-cf", (dir / "data.tar").string(),
                                               "-C", src.path().string(), "main.js", "sub/n.txt"});
  ASSERT_EQ(t.exit_code, 0) << t.err;
  test::RunResult r = run_program(BW_PLAYER, {dir.slash()});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "from tar!");
}

TEST(Player, RunsAPackedArchiveAndAPackedPlayer) {
  TempDir src, dir;
  write_file(src / "main.js", std::string("print(\"packed \" + String.load(\"a.txt\"));"));
  write_file(src / "a.txt", std::string("data"));
  test::RunResult p = run_program(BW_PACK,
                                  {"-o", (dir / "data.tar.6p").string(), src.path().string()});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  EXPECT_EQ(run_program(BW_PLAYER, {dir.slash()}).out, "packed data");
  const std::string demo = (dir / "demo").string();
  // With --exe the player and the data are packed into one executable. The archive is removed
  // next, so the data can come only from inside the program, which runs with no arguments.
  p = run_program(BW_PACK, {"--exe", BW_PLAYER, "-o", demo, src.path().string()});
  ASSERT_EQ(p.exit_code, 0) << p.err;
  fs::permissions(demo, fs::perms::owner_all);
  fs::remove(dir / "data.tar.6p");
  test::RunResult r = run_program(demo, {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "packed data");
}

}  // namespace
}  // namespace bw
