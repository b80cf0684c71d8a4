// The two libraries: what each native gives, and the order they are registered in.
#include <gtest/gtest.h>

#include <string>

#include "tests/js/js_testutil.h"

namespace bw {
namespace {

using test::run_script;

struct Case {
  const char* script;
  const char* expected;
};

// Every expected string follows one pattern: an integer argument gives an integer printed without
// decimals, a double gives a double printed with six decimals, and a non-number gives undefined.
// For example, Math.round(7) prints "7" while Math.round(2.49) prints "2.000000".
TEST(MathLibrary, Results) {
  const Case cases[] = {
      {R"(print(Math.abs(-3) + " " + Math.abs(-2.5) + " " + Math.abs("x"));)",
       "3 2.500000 undefined"},
      {R"(print(Math.round(2.5) + " " + Math.round(-2.5) + " " + Math.round(7) + " " + Math.round(2.49));)",
       "3.000000 -3.000000 7 2.000000"},
      {R"(print(Math.floor(-2.5) + " " + Math.floor(3) + " " + Math.floor(2.9) + " " + Math.floor("x"));)",
       "-3 3 2 undefined"},
      {R"(print(Math.min(1, 2) + " " + Math.min(1, 2.5) + " " + Math.max(3, 2) + " " + Math.max(3, 2.5));)",
       "1 1.000000 3 3.000000"},
      {R"(print(Math.range(5, 0, 3) + " " + Math.range(0.5, 1, 2) + " " + Math.range(-1, 0.5, 3));)",
       "3 1.000000 0"},
      {R"(print(Math.sign(-4) + " " + Math.sign(2.5) + " " + Math.sign(0) + " " + Math.sign("x"));)",
       "-1 1.000000 0 undefined"},
      {R"(print(Math.PI() + " " + Math.E() + " " + Math.toDegrees(Math.PI()) + " " + Math.toRadians(180));)",
       "3.141593 2.718282 180.000000 3.141593"},
      {R"(print(Math.pow(2, 3) + " " + Math.sqr(3) + " " + Math.sqrt(2) * 1e6 + " " + Math.atanh(1) + " " + Math.atan(1));)",
       "8.000000 9.000000 1414213.538170 0.785398 0.785398"},
      {R"(print(Math.sin(0) + " " + Math.cos(0) + " " + Math.log(1) + " " + Math.log10(1000) + " " + Math.exp(0));)",
       "0.000000 1.000000 0.000000 3.000000 1.000000"},
      // rand() of the reference platform: 41, 18467, ... from an unseeded start.
      {R"(print(Math.rand() + " " + Math.randInt(0, 99) + " " + Math.randInt(5, 4));)",
       "0.001251 67 5"},
  };
  // The script is streamed into the failure message, so a mismatch names the case that failed.
  for (const Case& c : cases) EXPECT_EQ(run_script(c.script), c.expected) << c.script;
}

TEST(StandardLibrary, RootHoldsLibrariesInRegistrationOrder) {
  std::string out = test::capture_stdout([] {
    CTinyJS js;
    registerFunctions(&js);
    registerMathFunctions(&js);
    // The dump prints one line per value, indented one extra space for each level below the root.
    js.root->trace();
  });
  // The top-level names, in order.
  std::string names;
  std::size_t pos = 0;
  // Only top-level lines start with a newline, one space and a quote, because deeper lines have a
  // second space there. For "\n 'Math' = ...", pos moves past those three characters and the
  // substring up to the next quote appends "Math ".
  while ((pos = out.find("\n '", pos)) != std::string::npos) {
    pos += 3;
    names += out.substr(pos, out.find('\'', pos) - pos) + " ";
  }
  // Math is expected between trace and charToInt, even though registerMathFunctions runs after
  // registerFunctions.
  EXPECT_EQ(names, "String Array Object exec eval trace Math charToInt Integer JSON ");
  // rfind(text, 0) == 0 tests whether the dump starts with text: the root line, then String, then
  // its first native with its declared parameter, which is undefined.
  EXPECT_EQ(
      out.rfind(
          "'' = '' OBJECT \n 'String' = '' OBJECT \n  'indexOf' = '' FUNCTION NATIVE \n   'search' = 'undefined' \n",
          0),
      0u);
  // A native's declared parameters appear one level below it, each as 'undefined'.
  EXPECT_NE(
      out.find(
          "  'randInt' = '' FUNCTION NATIVE \n   'min' = 'undefined' \n   'max' = 'undefined' \n  'abs' = '' FUNCTION NATIVE \n"),
      std::string::npos);
  EXPECT_NE(
      out.find(
          " 'JSON' = '' OBJECT \n  'stringify' = '' FUNCTION NATIVE \n   'obj' = 'undefined' \n   'replacer' = 'undefined' \n"),
      std::string::npos);
}

TEST(StandardLibrary, TraceListsScriptGlobalsAfterTheLibraries) {
  std::string out = run_script(
      "x = 5; d = 2.5; s = \"t\"; n = null; f = function(a, b) {\n return a; }; trace();");
  const std::string tail =
      " 'print' = '' FUNCTION NATIVE \n  'text' = 'undefined' \n 'x' = '5' INTEGER \n 'd' = '2.500000' DOUBLE \n"
      " 's' = 't' STRING \n 'n' = 'null' \n 'f' = '{\n return a; }' FUNCTION \n  'a' = 'undefined' \n  'b' = 'undefined' \n";
  // Without this guard, out.size() - tail.size() would wrap around when out is shorter, and substr
  // would throw instead of reporting.
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
}

TEST(StandardLibrary, EvalAndExecErrorsTravel) {
  // run_script reports the error as "ERROR: ...". The eval error is wrapped once more with another
  // "Error" and further positions, and the last position is in the outer script.
  EXPECT_EQ(
      run_script("x = eval(\"1 +* 2\");"),
      "ERROR: Error Error Got '*' expected EOF at (line: 1, col: 4) at (line: 1, col: 3) at (line: 1, col: 18)\n");
}

TEST(StandardLibrary, CyclesDoNotHangTheDump) {
  // The self link is listed once but not descended into, which is what keeps the dump finite.
  std::string out = run_script("a = {}; a.self = a; a.dump();");
  EXPECT_EQ(out, "> '' = '' OBJECT \n>  'self' = '' OBJECT \n");
  // b.self.x printing 2 shows the clone's self link points at the clone, not at a. a.x stays 1.
  // print adds no newline, so the output is "21".
  EXPECT_EQ(
      run_script("a = {x: 1}; a.self = a; b = a.clone(); b.x = 2; print(b.self.x); print(a.x);"),
      "21");
}

}  // namespace
}  // namespace bw
