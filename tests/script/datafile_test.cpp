// Data files in script syntax, run in a temporary interpreter.
#include "script/datafile.h"

#include <gtest/gtest.h>

#include "data/datastore.h"
#include "js/tinyjs.h"
#include "script/binding.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

// Userdata for the native: the store to read from, how many times the native ran, and a text
// summary of what the callback last received.
struct Loader {
  DataStore* store;
  int loads = 0;
  std::string seen;
};

// A loader native the way the curve and font families write theirs.
void load_native(CScriptVar* c, void* u) {
  Loader* l = static_cast<Loader*>(u);
  ++l->loads;
  // run_data_file hands the callback the file's "curve" variable, or null when the file ran
  // without defining it. The summary is the array length, a colon and the value's string, which
  // for an array is empty, giving "2:" for good.txt.
  bool ran = run_data_file(*l->store, arg_string(c, "name"), "curve", [&](CScriptVar* v) {
    l->seen = v ? std::to_string(v->getArrayLength()) + ":" + v->getString() : "missing";
  });
  // The script sees 1 when the file ran and 0 otherwise.
  return_int(c, ran ? 1 : 0);
}

struct DataFiles : ::testing::Test {
  test::TempDir dir;
  DataStore store;
  Loader loader{&store, 0, {}};
  CTinyJS js;
  void SetUp() override {
    test::write_file(dir / "data/main.js", std::string("x"));
    test::write_file(dir / "data/good.txt", std::string("var curve = [[0, 1], [1, 2]];\n"));
    test::write_file(dir / "data/other.txt", std::string("var something = 1;"));
    test::write_file(dir / "data/empty.txt", std::string(""));
    test::write_file(dir / "data/bad.txt", std::string("var curve = [1,\n 2;"));
    ASSERT_TRUE(store.open(dir.slash()));
    js.addNative("function Curve.load(name)", load_native, &loader);
  }
};

TEST_F(DataFiles, ReadsTheVariable) {
  js.execute("a = Curve.load(\"good.txt\"); b = Curve.load(\"other.txt\");");
  EXPECT_EQ(js.getScriptVariable("a")->getInt(), 1);
  // other.txt runs but defines no curve, so the last callback saw null. Loading good.txt again
  // shows its two-element array.
  EXPECT_EQ(loader.seen, "missing");
  js.execute("a = Curve.load(\"good.txt\");");
  EXPECT_EQ(loader.seen, "2:");
}

TEST_F(DataFiles, EmptyOrMissingFilesRunNothing) {
  js.execute("a = Curve.load(\"empty.txt\"); b = Curve.load(\"nope.txt\");");
  EXPECT_EQ(js.getScriptVariable("a")->getInt(), 0);
  EXPECT_EQ(js.getScriptVariable("b")->getInt(), 0);
  // Neither file runs, so the callback is never called and seen keeps its initial empty value.
  EXPECT_EQ(loader.seen, "");
}

TEST_F(DataFiles, ScriptErrorsLeaveThroughTheNative) {
  try {
    js.execute("print = 0;\nc = Curve.load(\"bad.txt\"); after = 1;");
    FAIL() << "no error";
  } catch (const CScriptException& e) {
    // The syntax error in bad.txt leaves execute as an exception. Its text gives the position
    // inside the data file, then a frame pointing at the Curve.load call in the calling script.
    EXPECT_EQ(e.text,
              "Error Error Got ';' expected ',' at (line: 2, col: 2) at (line: 2, col: 1)\n"
              "0: load from (line: 2, col: 24) at (line: 2, col: 24)");
  }
  // Nothing after the failing call runs, and the native ran exactly once.
  EXPECT_EQ(js.getScriptVariable("after"), nullptr);
  EXPECT_EQ(loader.loads, 1);
}

}  // namespace
}  // namespace bw
