// The binding rules, through small test natives registered from a table.
#include "script/binding.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "data/report.h"

namespace bw {
namespace {

// Collects every value the test natives read, in call order, so each test can compare a whole run
// against one expected list per kind.
struct Seen {
  std::vector<int32_t> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  std::vector<Float3> vectors;
};

// Each take_ native reads its one parameter "v" through a single binding reader and records the
// result, so the tests see exactly what that reader made of a script value.
void take_int(CScriptVar* c, void* u) { static_cast<Seen*>(u)->ints.push_back(arg_int(c, "v")); }
void take_double(CScriptVar* c, void* u) {
  static_cast<Seen*>(u)->doubles.push_back(arg_double(c, "v"));
}
void take_string(CScriptVar* c, void* u) {
  static_cast<Seen*>(u)->strings.push_back(arg_string(c, "v"));
}
void take_vector(CScriptVar* c, void* u) {
  static_cast<Seen*>(u)->vectors.push_back(arg_float3(c, "v"));
}
// Reads four members of one object argument with the member readers. Each Test.member call pushes
// one entry onto each of the four lists, which keeps the lists aligned by call.
void take_member(CScriptVar* c, void* u) {
  CScriptVar* o = arg_value(c, "o");
  Seen* s = static_cast<Seen*>(u);
  s->ints.push_back(member_int(o, "n"));
  s->doubles.push_back(member_double(o, "d"));
  s->strings.push_back(member_string(o, "s"));
  s->vectors.push_back(member_float3(o, "p"));
}
void sets_nothing(CScriptVar*, void*) {}
// Sets a result only when which is 0, 1 or 2. Any other value leaves the call without one, and the
// Results test expects that to read back as undefined.
void gives(CScriptVar* c, void*) {
  int which = arg_int(c, "which");
  if (which == 0) return_int(c, 7);
  if (which == 1) return_double(c, 0.5);
  if (which == 2) return_string(c, "s");
}

// The declaration strings give each native's script name and parameter names. The readers above
// look parameters up by those names, so "v", "o" and "which" must match.
const NativeEntry kTestNatives[] = {
    {"function Test.int(v)", take_int},       {"function Test.double(v)", take_double},
    {"function Test.string(v)", take_string}, {"function Test.vector(v)", take_vector},
    {"function Test.member(o)", take_member}, {"function nothing()", sets_nothing},
    {"function gives(which)", gives},
};

struct Fixture : ::testing::Test {
  CTinyJS js;
  Seen seen;
  // Every native in the table receives &seen as its userdata, which is how the plain function
  // pointers reach this fixture's state.
  void SetUp() override { js.addNatives(kTestNatives, &seen); }
};

TEST_F(Fixture, IntegerArguments) {
  js.execute(
      "Test.int(2.9); Test.int(-2.9); Test.int(\"7\"); Test.int(7); Test.int(null); Test.int([3]); Test.int(1e20);");
  // Traced: 2.9 and -2.9 truncate toward zero to 2 and -2. The string "7" is not converted and
  // reads 0, and so do null and the array [3]. 1e20 is out of int32 range and reads INT32_MIN.
  EXPECT_EQ(seen.ints, (std::vector<int32_t>{2, -2, 0, 7, 0, 0, INT32_MIN}));
}

TEST_F(Fixture, DoubleAndStringArguments) {
  js.execute(
      "Test.double(2); Test.double(2.5); Test.double(\"3\"); Test.string(5); Test.string(0.5); Test.string(undefined); Test.string(null);");
  // A numeric string is not converted here either, so "3" reads 0.0, while the integer 2 widens to
  // 2.0.
  EXPECT_EQ(seen.doubles, (std::vector<double>{2.0, 2.5, 0.0}));
  // Strings come from the value's own text: 0.5 is written with six decimals, and undefined and
  // null become their names rather than an empty string.
  EXPECT_EQ(seen.strings, (std::vector<std::string>{"5", "0.500000", "undefined", "null"}));
}

TEST_F(Fixture, ReadFloat3) {
  js.execute(
      "Test.vector([1, 2, 3]); Test.vector([1, 2]); Test.vector([1, 2, 3, 4]); Test.vector(5);\n"
      "a = []; a[0] = 1; a[2] = 3; Test.vector(a); Test.vector([0.1, \"x\", 2.5]); Test.vector({});");
  // Only an array of exactly three elements is read; two or four elements, a number or an object
  // give zero. A hole (a[1]) and a non-number element ("x") each read 0, while the other elements
  // are kept.
  const std::vector<Float3> want = {{1, 2, 3}, {0, 0, 0},       {0, 0, 0}, {0, 0, 0},
                                    {1, 0, 3}, {0.1f, 0, 2.5f}, {0, 0, 0}};
  EXPECT_EQ(seen.vectors, want);
  // A null variable also reads as the zero vector, so callers need no null check before
  // read_float3.
  EXPECT_EQ(read_float3(nullptr), (Float3{0, 0, 0}));
}

TEST_F(Fixture, ObjectMembers) {
  js.execute("Test.member({n: 2.7, d: 1, s: 5, p: [1, 1, 1]}); Test.member({}); Test.member(3);");
  // n is truncated like arg_int (2.7 to 2). A missing member, or an argument that is not an
  // object, gives 0, 0.0, "" and the zero vector.
  EXPECT_EQ(seen.ints, (std::vector<int32_t>{2, 0, 0}));
  EXPECT_EQ(seen.doubles, (std::vector<double>{1.0, 0.0, 0.0}));
  // A missing member reads as the empty string, unlike arg_string, which turns undefined into
  // "undefined".
  EXPECT_EQ(seen.strings, (std::vector<std::string>{"5", "", ""}));
  EXPECT_EQ(seen.vectors, (std::vector<Float3>{{1, 1, 1}, {0, 0, 0}, {0, 0, 0}}));
  // Reading members created nothing in the script's object.
  js.execute("o = {}; Test.member(o); k = JSON.stringify;");
  // The member readers look members up without adding them, so the object the script passed still
  // has no children afterward.
  EXPECT_EQ(js.getScriptVariable("o")->getChildren(), 0);
}

TEST_F(Fixture, Results) {
  js.execute("u = nothing(); a = gives(0); b = gives(1); c = gives(2); d = gives(3);");
  EXPECT_TRUE(js.getScriptVariable("u")->isUndefined());
  // return_int and return_double keep their script-side types, which isInt and isDouble tell
  // apart.
  EXPECT_TRUE(js.getScriptVariable("a")->isInt());
  EXPECT_EQ(js.getScriptVariable("a")->getInt(), 7);
  EXPECT_TRUE(js.getScriptVariable("b")->isDouble());
  EXPECT_EQ(js.getScriptVariable("c")->getString(), "s");
  // gives(3) sets nothing, so it behaves like nothing().
  EXPECT_TRUE(js.getScriptVariable("d")->isUndefined());
}

// Truncation is toward zero, and -0.5 gives 0. The largest in-range value keeps its integer part,
// while anything past int32 range, or NaN, gives INT32_MIN, the same value IntegerArguments sees
// for 1e20.
TEST(Binding, TruncateToInt) {
  EXPECT_EQ(truncate_to_int(3.99), 3);
  EXPECT_EQ(truncate_to_int(-2.7), -2);
  EXPECT_EQ(truncate_to_int(-0.5), 0);
  EXPECT_EQ(truncate_to_int(2147483647.5), 2147483647);
  EXPECT_EQ(truncate_to_int(2147483648.0), INT32_MIN);
  EXPECT_EQ(truncate_to_int(-2147483648.9), INT32_MIN);
  EXPECT_EQ(truncate_to_int(0.0 / 0.0), INT32_MIN);
}

// ---- Reasons ------------------------------------------------------------------------

void grumbles(CScriptVar* c, void*) { complain(c, "no good"); }
// One native with two parameters that always complains, so the tests see only how calls are
// rendered and counted.
const NativeEntry kGrumbler[] = {{"function Test.grumble(a, b)", grumbles}};

TEST(Complain, NamesTheCallAsTheScriptMadeItAndSaysARepeatOnce) {
  std::vector<std::string> lines;
  reporter().set_sink([&](const std::string& l) { lines.push_back(l); });
  // The program name becomes the prefix of every printed line.
  reporter().set_program("brindlewick");
  {
    CTinyJS js;
    js.addNatives(kGrumbler, nullptr);
    js.execute(R"(for (i = 0; i < 3; i++) Test.grumble("a\"b\n", -1);)"
               R"(Test.grumble([1, 2.5, [3]], {k: "v"}); Test.grumble(undefined, null);)");
  }
  // finish() is where repeat counts are written, so those lines come after every line printed
  // during the run.
  reporter().finish();
  // The sink holds a reference to lines, so it is cleared before lines goes out of scope.
  reporter().set_sink(nullptr);
  // Arguments are written back in script syntax: the string keeps its escaped quote and newline,
  // and the nested array and the object with an unquoted key appear as written. The loop's three
  // identical calls print once, and the count at finish covers all three.
  const std::vector<std::string> expected = {
      R"(brindlewick: Test.grumble("a\"b\n", -1): no good)",
      R"(brindlewick: Test.grumble([1, 2.5, [3]], {k: "v"}): no good)",
      R"(brindlewick: Test.grumble(undefined, null): no good)",
      R"(brindlewick: said 3 times: Test.grumble("a\"b\n", -1): no good)",
  };
  EXPECT_EQ(lines, expected);
}

// A native that checks one argument of each kind: `h` a handle into a table of
// `count` things (the number comes from userdata), `n` a number, `v` a vector.
constexpr HandleKind kThing{"thing", "a", "Thing.load", 0};
// The table size comes through userdata as an int, so each case can set its own count. All three
// checks are evaluated before complain_first picks one.
void checks(CScriptVar* c, void* u) {
  const int count = *static_cast<int*>(u);
  // The problems are listed in parameter order and only the first non-empty one is reported. The
  // last case shows this: handle 9 is named although n and v are bad too.
  complain_first(
      c, {handle_problem(c, "h", kThing, count), number_problem(c, "n"), vector_problem(c, "v")});
}
const NativeEntry kChecker[] = {{"function Test.check(h, n, v)", checks}};

// With count 3 the valid handles are 0 to 2. Handle 0 with no things gets the hint about failed
// loads, and a negative handle gets both the range and that hint. Strings, arrays and null are
// rejected as handles, undefined is worded apart, and v must be an array of exactly three numbers.
TEST(Complain, SaysTheFirstBadArgumentInParameterOrder) {
  struct Case {
    int count;
    const char* call;
    const char* said;  // "" for a call with nothing to say
  } cases[] = {
      {3, "Test.check(2, 1.5, [1, 2, 3])", ""},
      {3, "Test.check(3, 1, [1, 2, 3])", "3 is not a thing (there are 3: 0 to 2)"},
      {1, "Test.check(7, 1, [1, 2, 3])", "7 is not a thing (there is 1: 0)"},
      {0, "Test.check(2, 1, [1, 2, 3])", "2 is not a thing (there are none yet)"},
      {0, "Test.check(0, 1, [1, 2, 3])", "0 is not a thing (a failed Thing.load gives 0)"},
      {3, "Test.check(1, null, [1, 2, 3])", "n must be a number, not null"},
      {3, "Test.check(-1, 1, [1, 2, 3])",
       "-1 is not a thing (there are 3: 0 to 2; a failed Thing.load gives 0)"},
      {3, "Test.check(\"2\", 1, [1, 2, 3])", "a string is not a thing handle"},
      {3, "Test.check([2], 1, [1, 2, 3])", "an array is not a thing handle"},
      {3, "Test.check(null, 1, [1, 2, 3])", "null is not a thing handle"},
      {3, "Test.check(undefined, 1, [1, 2, 3])", "h is undefined: it must be a thing handle"},
      {3, "Test.check(1, {n: 1}, [1, 2, 3])", "n must be a number, not an object"},
      {3, "Test.check(1, 1, [1, 2])", "v must be an array of 3 numbers"},
      {3, "Test.check(1, 1, [1, \"2\", 3])", "v must be an array of 3 numbers"},
      {3, "Test.check(1, 1, [1, 2, 3, 4])", "v must be an array of 3 numbers"},
      {3, "Test.check(1, 1, 5)", "v must be an array of 3 numbers"},
      {3, "Test.check(1, 1, undefined)", "v is undefined: it must be an array of 3 numbers"},
      {3, "Test.check(9, \"x\", 5)", "9 is not a thing (there are 3: 0 to 2)"},
  };
  // Each case gets its own sink, reporter setup and interpreter, so lines from one case cannot
  // leak into the next.
  for (const Case& c : cases) {
    std::vector<std::string> lines;
    reporter().set_sink([&](const std::string& l) { lines.push_back(l); });
    reporter().set_program("p");
    {
      int count = c.count;
      CTinyJS js;
      // count is declared before js in the same block, so it outlives the interpreter that holds a
      // pointer to it as userdata.
      js.addNatives(kChecker, &count);
      js.execute(std::string(c.call) + ";");
    }
    reporter().finish();
    reporter().set_sink(nullptr);
    std::vector<std::string> expected;
    // An expected line is the prefix, then the call text exactly as the script wrote it, then the
    // message.
    if (*c.said) expected.push_back(std::string("p: ") + c.call + ": " + c.said);
    EXPECT_EQ(lines, expected) << c.call;
  }
}

TEST(Complain, NumbersAndVectorsAsTheScriptWouldWriteThem) {
  // Whole values drop the decimal point, 0.1f prints as 0.1 rather than a long float expansion,
  // and 1e20f appears in exponent form.
  EXPECT_EQ(number_text(1.0f), "1");
  EXPECT_EQ(number_text(-0.001f), "-0.001");
  EXPECT_EQ(number_text(0.1f), "0.1");
  EXPECT_EQ(vector_text({-1.0f, 2.5f, 1e20f}), "[-1, 2.5, 1e+20]");
}

TEST(Complain, ACallWhoseArgumentsChangeEveryFrameShowsAFewLinesAndCountsTheRest) {
  std::vector<std::string> lines;
  reporter().set_sink([&](const std::string& l) { lines.push_back(l); });
  reporter().set_program("p");
  {
    CTinyJS js;
    js.addNatives(kGrumbler, nullptr);
    // Ten calls with different first arguments, then a repeat of the first call.
    js.execute("for (i = 0; i < 10; i++) Test.grumble(i, 0); Test.grumble(0, 0);");
  }
  reporter().finish();
  reporter().set_sink(nullptr);
  // Traced: only the first three distinct argument lists for Test.grumble are printed. At finish,
  // the repeat of (0, 0) gives "said 2 times", and the calls with i from 3 to 9 give "7 more times
  // with other arguments", which names the native without arguments.
  const std::vector<std::string> expected = {
      "p: Test.grumble(0, 0): no good",
      "p: Test.grumble(1, 0): no good",
      "p: Test.grumble(2, 0): no good",
      "p: said 2 times: Test.grumble(0, 0): no good",
      "p: said 7 more times with other arguments: Test.grumble: no good",
  };
  EXPECT_EQ(lines, expected);
}

// A listener hears every line printed, without the program's name, and nothing
// that is only counted; the printed lines are the same with or without it.
TEST(Complain, AListenerHearsEveryPrintedLine) {
  std::vector<std::string> lines, heard;
  reporter().set_sink([&](const std::string& l) { lines.push_back(l); });
  reporter().set_listener([&](const std::string& l) { heard.push_back(l); });
  reporter().set_program("p");
  {
    CTinyJS js;
    js.addNatives(kGrumbler, nullptr);
    // Five distinct calls: three are printed and two (i equal to 3 and 4) are only counted, which
    // appears as "2 more times".
    js.execute("for (i = 0; i < 5; i++) Test.grumble(i, 0); Test.grumble(0, 0);");
  }
  reporter().finish();
  reporter().set_listener(nullptr);
  reporter().set_sink(nullptr);
  const std::vector<std::string> expected = {
      "p: Test.grumble(0, 0): no good",
      "p: Test.grumble(1, 0): no good",
      "p: Test.grumble(2, 0): no good",
      "p: said 2 times: Test.grumble(0, 0): no good",
      "p: said 2 more times with other arguments: Test.grumble: no good",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_EQ(heard.size(), expected.size());
  // Each heard line is the printed line without the "p: " prefix, and the count lines printed at
  // finish are heard too.
  for (std::size_t i = 0; i < heard.size(); ++i) EXPECT_EQ("p: " + heard[i], expected[i]);
}

TEST(Complain, SuggestsTheClosestNameOnlyForASlip) {
  const std::vector<std::string> names = {"main.js", "checker.ppm", "cube.obj", "music.wav"};
  // One dropped letter or two swapped letters each get a suggestion, quoted and with a leading
  // space so it can be appended to a message. A name far from all of them gets the empty string.
  EXPECT_EQ(did_you_mean("checkr.ppm", names), R"( (did you mean "checker.ppm"?))");
  EXPECT_EQ(did_you_mean("cueb.obj", names), R"( (did you mean "cube.obj"?))");
  EXPECT_EQ(did_you_mean("musc.wav", names), R"( (did you mean "music.wav"?))");
  EXPECT_EQ(did_you_mean("landscape.ppm", names), "");
  EXPECT_EQ(did_you_mean("cube.obj", names), "");  // the name itself is no suggestion
}

}  // namespace
}  // namespace bw
