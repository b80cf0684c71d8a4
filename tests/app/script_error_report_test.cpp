// What the player says about a script error: the readable report on stderr (file,
// line and column from the file's start, the source line with a caret, the open
// calls), while stdout keeps the "ERROR: " text and the variable dump it always had.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/testsupport.h"

namespace bw {
namespace {

struct Case {
  const char* name;
  const char* main_js;
  test::DemoFiles files;
  const char* out_head;  // stdout up to the dump, exactly (with `partial`: how it starts)
  const char* report;    // all of stderr
  bool partial = false;  // the text has a call line per open call: only its start is here
};

// The dump always starts with the root object.
const std::string kDumpStart = ">> '' = '' OBJECT \n";

const Case kCases[] = {
    {"syntax error at top level",
     "print(\"a\\n\"); var c = 1 + ;",
     {},
     "a\nERROR: Error Got ';' expected EOF at (line: 1, col: 27) at (line: 1, col: 25)\n",
     "main.js:1:27: Got ';' expected EOF\n"
     "    print(\"a\\n\"); var c = 1 + ;\n"
     "                              ^\n"},
    // The text counts the body's lines from its '{'; the report counts the file's.
    {"syntax error inside a function on line 5",
     "x = 1;\nfunction f(a) {\n  var b = a;\n\n  var c = b + ;\n}\nf(1);",
     {},
     "ERROR: Error Got ';' expected EOF at (line: 4, col: 14)\n"
     "0: f from (line: 7, col: 3) at (line: 7, col: 3)\n",
     "main.js:5:15: Got ';' expected EOF\n"
     "      var c = b + ;\n"
     "                  ^\n"
     "  in f, called from main.js:7:1\n"},
    // The token after the gap is on the next line: the place is where the ';' belongs.
    {"missing semicolon",
     "var a = 1;\nvar b = 2\nvar c = 3;",
     {},
     "ERROR: Error Got var expected ',' at (line: 3, col: 0) at (line: 2, col: 8)\n",
     "main.js:2:10: Got var expected ','\n"
     "    var b = 2\n"
     "             ^\n"},
    {"call of an unknown name",
     "x = 1;\ny = wobble(x);",
     {},
     "ERROR: Error Expecting 'wobble' to be a function at (line: 2, col: 9)\n",
     "main.js:2:5: Expecting 'wobble' to be a function\n"
     "    y = wobble(x);\n"
     "        ^\n"},
    {"call of a misspelt native",
     "var img = Image.create(4, 4, 3);\nImage.colr(img, 1, 2, 3);",
     {},
     "ERROR: Error Expecting 'colr' to be a function at (line: 2, col: 9)\n",
     "main.js:2:7: Expecting 'colr' to be a function\n"
     "    Image.colr(img, 1, 2, 3);\n"
     "          ^\n"},
    {"too few arguments to a native",
     "var img = Image.create(4, 4, 3);\nImage.color(img, 1, 2);",
     {},
     "ERROR: Error Got ')' expected EOF at (line: 2, col: 21) at (line: 2, col: 20)\n",
     "main.js:2:1: Image.color takes (img, r, g, b): 3 arguments given\n"
     "    Image.color(img, 1, 2);\n"
     "    ^\n"},
    {"too few arguments to a script function",
     "function mix(a, b, t) { return a + (b - a) * t; }\nx = mix(1, 2);",
     {},
     "ERROR: Error Got ')' expected EOF at (line: 2, col: 12) at (line: 2, col: 11)\n",
     "main.js:2:5: mix takes (a, b, t): 2 arguments given\n"
     "    x = mix(1, 2);\n"
     "        ^\n"},
    {"too many arguments to a method",
     "var scene = {\n  step: function(t) { return t; }\n};\nscene.step(2, 3);",
     {},
     "ERROR: Error Got INT expected ')' at (line: 4, col: 14) at (line: 4, col: 12)\n",
     "main.js:4:1: step takes (t): 2 arguments given\n"
     "    scene.step(2, 3);\n"
     "    ^\n"},
    {"error inside a curve file",
     "var c = Curve.load(\"path.crv\");",
     {{"path.crv", "curve = [\n  [0, 1],\n  [1, 2;\n];"}},
     "ERROR: Error Error Got ';' expected ',' at (line: 3, col: 7) at (line: 3, col: 6)\n"
     "0: load from (line: 1, col: 30) at (line: 1, col: 30)\n",
     "path.crv:3:8: Got ';' expected ','\n"
     "      [1, 2;\n"
     "           ^\n"
     "  in Curve.load, called from main.js:1:9\n"},
    {"error inside a font file",
     "var img = Image.create(4, 4, 3);\nvar f = Font.load(\"big.fnt\");",
     {{"big.fnt", "font = {\n  height: 8 +\n};"}},
     "ERROR: Error Error Got '}' expected EOF at (line: 3, col: 0) at (line: 2, col: 12)\n"
     "0: load from (line: 2, col: 27) at (line: 2, col: 27)\n",
     "big.fnt:3:1: Got '}' expected EOF\n"
     "    };\n"
     "    ^\n"
     "  in Font.load, called from main.js:2:9\n"},
    // The caret sits under the operator; the calls read innermost first.
    {"error in a function called from another",
     "function inner(v) {\n  return v % 2.0;\n}\nfunction outer(v) {\n  return inner(v);\n}\n"
     "outer(3);",
     {},
     "ERROR: Error Operation '%' not supported on the Double datatype\n"
     "1: inner from (line: 2, col: 16)\n"
     "0: outer from (line: 7, col: 7) at (line: 7, col: 7)\n",
     "main.js:2:12: Operation '%' not supported on the Double datatype\n"
     "      return v % 2.0;\n"
     "               ^\n"
     "  in inner, called from main.js:5:10\n"
     "  in outer, called from main.js:7:1\n"},
    {"error in a text given to exec",
     "exec(\"x = 1 + ;\");",
     {},
     "ERROR: Error Error Got ';' expected EOF at (line: 1, col: 9) at (line: 1, col: 7) at "
     "(line: 1, col: 17)\n",
     "(text given to exec):1:9: Got ';' expected EOF\n"
     "    x = 1 + ;\n"
     "            ^\n"
     "  in exec, called from main.js:1:1\n"},
    // Leaving g frees it and the exec text it came from, which h's call line still
    // needs: the run holds the texts until it has written the positions.
    {"error below a function that freed itself",
     "exec(\"function g() { g = 0; return h(); }\");\nfunction h() { return 1.0 % 2.0; }\ng();",
     {},
     "ERROR: Error Operation '%' not supported on the Double datatype\n"
     "1: h from (line: 1, col: 19)\n"
     "0: g from (line: 3, col: 2) at (line: 3, col: 2)\n",
     "main.js:2:27: Operation '%' not supported on the Double datatype\n"
     "    function h() { return 1.0 % 2.0; }\n"
     "                              ^\n"
     "  in h, called from (text given to exec):1:30\n"
     "  in g, called from main.js:3:1\n"},
    // A tab stays a tab under the line, and "ü" is one column however many bytes.
    {"tabs and non-ASCII text before the column",
     "var s = \"h\xC3\xA9llo\";\nif (1) {\n\tvar t = \"\xC3\xBC\" + s; x = 7.5 % 2;\n}",
     {},
     "ERROR: Error Operation '%' not supported on the Double datatype at (line: 3, col: 29)\n",
     "main.js:3:27: Operation '%' not supported on the Double datatype\n"
     "    \tvar t = \"\xC3\xBC\" + s; x = 7.5 % 2;\n"
     "    \t                         ^\n"},
    {"a long line shows a window around the column",
     "var a = 1; var b = 2; var c = 3; var d = 4; var e = 5; var f = 6; var g = 7; var h = 8; "
     "var i = 9; var j = 10; var k = 11; var l = 12; var m = 13 % 2.5; var n = 14; var o = 15; "
     "var p = 16; var q = 17; var r = 18; var s = 19; var t = 20; var u = 21;",
     {},
     "ERROR: Error Operation '%' not supported on the Double datatype at (line: 1, col: 151)\n",
     "main.js:1:147: Operation '%' not supported on the Double datatype\n"
     "    ...; var i = 9; var j = 10; var k = 11; var l = 12; var m = 13 % 2.5; var n = 14; var o "
     "= 15; var p = 16; var q = 17; var r...\n"
     "                                                                   ^\n"},
    // 999 calls of one place in a row read as one line.
    {"recursion",
     "function down(n) { return down(n + 1); }\ndown(0);",
     {},
     "ERROR: Error Too much recursion: the call depth limit was reached\n"
     "999: down from (line: 1, col: 20)\n998: down from",
     "main.js:1:27: Too much recursion: the call depth limit was reached\n"
     "    function down(n) { return down(n + 1); }\n"
     "                              ^\n"
     "  in down, called from main.js:1:27 (999 times)\n"
     "  in down, called from main.js:2:1\n",
     true},
    // Alternating calls cannot be folded: the middle of the chain is left out.
    {"mutual recursion",
     "function ping(n) { return pong(n + 1); }\nfunction pong(n) { return ping(n + 1); }\nping(0);",
     {},
     "ERROR: Error Too much recursion: the call depth limit was reached\n"
     "999: pong from (line: 1, col: 20)\n998: ping from",
     "main.js:2:27: Too much recursion: the call depth limit was reached\n"
     "    function pong(n) { return ping(n + 1); }\n"
     "                              ^\n"
     "  in pong, called from main.js:1:27\n"
     "  in ping, called from main.js:2:27\n"
     "  in pong, called from main.js:1:27\n"
     "  in ping, called from main.js:2:27\n"
     "  in pong, called from main.js:1:27\n"
     "  in ping, called from main.js:2:27\n"
     "  in pong, called from main.js:1:27\n"
     "  in ping, called from main.js:2:27\n"
     "  ... 989 more calls ...\n"
     "  in ping, called from main.js:2:27\n"
     "  in pong, called from main.js:1:27\n"
     "  in ping, called from main.js:3:1\n",
     true},
};

TEST(ScriptErrorReport, StderrReadsTheMistakeAndStdoutKeepsItsText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const test::RunResult r = test::play_demo(BW_PLAYER, c.main_js, c.files);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, c.report);
    const std::string head = c.partial ? c.out_head : c.out_head + kDumpStart;
    EXPECT_EQ(r.out.substr(0, head.size()), head);
  }
}

TEST(ScriptErrorReport, NothingOnStderrWithoutAnError) {
  const test::RunResult r = test::play_demo(BW_PLAYER,
                                            "function f(a) { return a + 1; }\nprint(f(1));");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "2");
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace bw
