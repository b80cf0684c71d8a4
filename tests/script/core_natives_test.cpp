// print, Math.atan2, int, String.load and part_info.
#include "script/core_natives.h"

#include <gtest/gtest.h>

#include "data/datastore.h"
#include "tests/js/js_testutil.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

// Each test gets a fresh temporary directory holding data/main.js and data/notes.txt, opened as
// the store that the core natives read through context.
struct CoreNatives : ::testing::Test {
  test::TempDir dir;
  DataStore store;
  CoreContext context{&store};
  void SetUp() override {
    test::write_file(dir / "data/main.js", std::string(""));
    test::write_file(dir / "data/notes.txt", std::string("line one\nline two"));
    ASSERT_TRUE(store.open(dir.slash()));
  }
  // Builds a new interpreter on each call, registering the library functions, then math, then the
  // core natives, and returns what the script printed to stdout. That order is what
  // RegistrationOrder checks.
  std::string run(const std::string& script) {
    return test::capture_stdout([&] {
      CTinyJS js;
      registerFunctions(&js);
      registerMathFunctions(&js);
      register_core_natives(js, context);
      test::execute_reporting(js, script);
    });
  }
};

TEST_F(CoreNatives, Print) {
  // print adds no newline of its own. Numbers keep the interpreter's text (0.5 as 0.500000),
  // undefined and null print their names, and the array prints nothing.
  EXPECT_EQ(
      run("print(5); print(0.5); print(undefined); print(\"a\\n\"); print([1]); print(null);"),
      "50.500000undefineda\nnull");
}

TEST_F(CoreNatives, Int) {
  // int truncates toward zero like truncate_to_int: a string gives 0, and both 1e10 and NaN give
  // -2147483648.
  EXPECT_EQ(
      run("print(int(3.99) + \" \" + int(-2.7) + \" \" + int(-0.5) + \" \" + int(\"7\") + \" \" + int(5) + \" \" + int(1e10) + \" \" + int(0.0/0));"),
      "3 -2 0 0 5 -2147483648 -2147483648");
}

TEST_F(CoreNatives, Atan2TakesTheOrdinateFirst) {
  // atan2(1, 0) is pi/2, which shows the first argument is y.
  EXPECT_EQ(
      run("print(Math.atan2(1, 0) + \" \" + Math.atan2(0, -1) + \" \" + Math.atan2(1, 1) + \" \" + Math.atan2(-1, 0));"),
      "1.570796 3.141593 0.785398 -1.570796");
}

TEST_F(CoreNatives, StringLoad) {
  // 17 is the length of "line one\nline two", counting its one newline. A missing file gives the
  // empty string.
  EXPECT_EQ(
      run("t = String.load(\"notes.txt\"); print(t.length + \"|\" + t + \"|\" + String.load(\"missing.txt\") + \"|\");"),
      "17|line one\nline two||");
  // Any string reaches it as a method too.
  EXPECT_EQ(run("s = \"\"; print(s.load(\"notes.txt\").length);"), "17");
}

TEST_F(CoreNatives, PartInfo) {
  // part_info prints "part_info: " and this.name under whatever property name it is stored as. A
  // call whose object has no name, or that has no object, prints nothing.
  EXPECT_EQ(
      run("p = {name: \"intro\", info: part_info}; p.info(); q = {info: part_info}; q.info(); part_info(); r = {name: 5, i: part_info}; r.i();"),
      "part_info: intro\npart_info: 5\n");
}

TEST_F(CoreNatives, RegistrationOrder) {
  std::string out = run("trace();");
  // The test relies on trace() listing variables in creation order, so comparing where each name
  // appears checks registration order. Two leading spaces mark a member of Math or String.
  auto at = [&](const char* line) { return out.find(line); };
  // print, Math.atan2 (inside Math, after the library's), int, String.load (inside
  // String), part_info.
  EXPECT_LT(at(" 'JSON' = "), at(" 'print' = "));
  EXPECT_LT(at(" 'print' = "), at(" 'int' = "));
  EXPECT_LT(at(" 'int' = "), at(" 'part_info' = "));
  EXPECT_LT(at("  'sqrt' = "), at("  'atan2' = "));
  EXPECT_LT(at("  'atan2' = "), at(" 'charToInt' = "));
  EXPECT_LT(at("  'split' = "), at("  'load' = "));
  EXPECT_LT(at("  'load' = "), at(" 'Array' = "));
}

}  // namespace
}  // namespace bw
