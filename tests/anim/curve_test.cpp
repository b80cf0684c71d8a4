/*
 * Checks curve loading and sampling: a fixture writes curve files into a temporary demo folder,
 * opens a DataStore on it and loads each file into a CurveModule with load_curve, whose handle
 * indexes curve_table, with slot 0 holding the empty curve. One test samples a table of files and
 * times, one expects every rejected file to give 0 and a reason and to add no row, and one expects
 * script errors to leave the loader. The last test runs the Curve natives through the player.
 */
#include "anim/curve.h"

#include <gtest/gtest.h>

#include "data/datastore.h"
#include "js/tinyjs.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

// A data folder holding the given curve files, and a module to load them into.
struct CurveFixture {
  using Files = std::vector<std::pair<std::string, std::string>>;
  // The empty main script leaves only the curve files in the folder; slash() gives the location
  // with the trailing "/" a folder location needs.
  explicit CurveFixture(const Files& files) {
    test::write_demo(dir, "", files);
    EXPECT_TRUE(store.open(dir.slash()));
  }
  int load(const std::string& name) { return load_curve(curves, store, name); }
  const Curve& get(int h) { return *curves.curve(h); }

  // Declared first, so the folder is removed only after store and curves have been destroyed.
  test::TempDir dir;
  DataStore store;
  CurveModule curves;
};

// Before its start a curve reads the first segment's first value, and from its end on it reads the
// last segment's last value; in both places it is not active, so line.js gives 0 at -1 and 100 at
// 10. Between segments, as at 1.5 in gap.js, it reads 0 but counts as active. At t=1 the quadratic
// [0, 1, 0] gives 2·0.5·0.5·1 = 0.5. At t=3 the cubic [0, 1, 1, 0] gives 3·0.25·0.5 + 3·0.5·0.25 =
// 0.75.
TEST(Curve, SamplesByTheRules) {
  CurveFixture f({
      {"line.js", "var curve = [[\"linear\", 0, 10, 0, 100]];"},
      {"gap.js", "var curve = [[\"linear\", 0, 1, 5, 6], [\"hold\", 2, 3, 9]];"},
      {"adjacent.js", "var curve = [[\"linear\", 0, 1, 0, 1], [\"linear\", 1, 2, 50, 60]];"},
      {"hold.js", "var curve = [[\"hold\", 2, 4, 7]];"},
      {"bezier.js", "var curve = [[\"quadratic\", 0, 2, 0, 1, 0], [\"cubic\", 2, 4, 0, 1, 1, 0]];"},
      {"short.js", "var curve = [[\"linear\", 0, 4, 8]];"},
      {"order.js", "var curve = [[\"hold\", 5, 6, 1], [\"hold\", 1, 2, 2]];"},
  });
  struct Case {
    const char* file;
    float t;
    float value;
    float pt_start;
    bool active;
  } cases[] = {
      {"line.js", 5, 50, 0, true},
      {"line.js", -1, 0, 0, false},
      {"line.js", 10, 100, 0, false},
      {"line.js", 0, 0, 0, true},
      {"gap.js", 1.5f, 0, 0, true},
      {"gap.js", 2.5f, 9, 2, true},
      {"gap.js", 0.5f, 5.5f, 0, true},
      {"gap.js", 3, 9, 0, false},
      {"adjacent.js", 1, 50, 1, true},
      {"hold.js", 2, 7, 2, true},
      {"hold.js", 3.99f, 7, 2, true},
      {"hold.js", 1, 7, 0, false},
      {"bezier.js", 1, 0.5f, 0, true},
      {"bezier.js", 3, 0.75f, 2, true},
      {"short.js", 2, 4, 0, true},
      // The first segment in file order sets the start, even when a later one starts earlier.
      {"order.js", 1.5f, 1, 0, false},
      {"order.js", 5.5f, 2, 0, false},
  };
  // Each case loads its file again, so handles keep growing; 0 would mean a failed load. The
  // expected values are exact in float, so EXPECT_EQ compares them directly.
  for (const Case& c : cases) {
    const int h = f.load(c.file);
    ASSERT_GT(h, 0) << c.file;
    const Curve& curve = f.get(h);
    EXPECT_EQ(evaluate_curve(curve, c.t), c.value) << c.file << " at " << c.t;
    EXPECT_EQ(segment_start(curve, c.t), c.pt_start) << c.file << " at " << c.t;
    EXPECT_EQ(curve_is_active(curve, c.t), c.active) << c.file << " at " << c.t;
  }
}

TEST(Curve, FailedLoadsAppendNothing) {
  CurveFixture f({
      {"caps.js", "var curve = [[\"linear\", 0, 1, 0, 1], [\"Linear\", 1, 2, 0, 1]];"},
      {"not_array.js", "var curve = 5;"},
      {"no_var.js", "var other = [[\"hold\", 0, 1, 2]];"},
      {"element.js", "var curve = [[\"hold\", 0, 1, 2], 7];"},
      {"type.js", "var curve = [[3, 0, 1, 2]];"},
      {"empty_list.js", "var curve = [];"},
      {"empty.js", ""},
  });
  const struct {
    const char* file;
    const char* why;
  } cases[] = {
      {"caps.js",
       "segment 1 of its \"curve\" has the unknown type \"Linear\" (known: \"hold\", "
       "\"linear\", \"quadratic\", \"cubic\")"},
      {"not_array.js", "its \"curve\" is not an array of segments"},
      {"no_var.js", "the file sets no variable \"curve\""},
      {"element.js", "segment 1 of its \"curve\" is not an array [type, t0, t1, values...]"},
      {"type.js",
       "segment 0 of its \"curve\" does not start with its type as a string (\"hold\", "
       "\"linear\", \"quadratic\", \"cubic\")"},
      {"empty_list.js", "its \"curve\" has no segments"},
      {"empty.js", "the file is empty"},
      {"missing.js", "no such file in the demo data"},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(load_curve(f.curves, f.store, c.file, &why), 0) << c.file;
    EXPECT_EQ(why, c.why) << c.file;
    // missing.js was never written. After every failure the table still holds only the empty curve
    // at 0.
    EXPECT_EQ(f.curves.curve_table.size(), 1u) << c.file;
  }
  // Handle 0 is the empty curve: sampling it is harmless.
  EXPECT_EQ(evaluate_curve(f.get(0), 3), 0.0f);
  EXPECT_FALSE(curve_is_active(f.get(0), 0));
  // Handle 1 was never filled and -1 lies outside the table, so both give null.
  EXPECT_EQ(f.curves.curve(1), nullptr);
  EXPECT_EQ(f.curves.curve(-1), nullptr);
}

TEST(Curve, FileMayHoldAnyScript) {
  CurveFixture f(CurveFixture::Files{
      {"calc.js",
       "// a comment\nvar len = 2;\nvar curve = [];\ncurve[0] = [\"linear\", 0, len * 2, 1, 3.5];\n"}});
  // The file runs as a script, so its variable may be computed: t_end is len * 2 = 4, and at 2 the
  // segment is halfway from 1 to 3.5, which gives 2.25.
  const int h = f.load("calc.js");
  ASSERT_EQ(h, 1);
  EXPECT_EQ(f.get(h).t_end, 4.0f);
  EXPECT_EQ(evaluate_curve(f.get(h), 2), 2.25f);
}

TEST(Curve, ScriptErrorsInTheFileLeaveTheLoader) {
  CurveFixture f(CurveFixture::Files{{"bad.js", "var curve = [;"}});
  try {
    f.load("bad.js");
    FAIL() << "no script error";
  } catch (const CScriptException& e) {
    EXPECT_EQ(e.text.rfind("Error ", 0), 0u) << e.text;
  }
  EXPECT_EQ(f.curves.curve_table.size(), 1u);
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// The natives as a script sees them, through the player.
TEST(CurveNatives, ScriptSamplesCurves) {
  const auto r = test::play_demo(
      BW_PLAYER,
      "var c = Curve.load(\"path.crv\");\n"
      "print(c + \" \" + Curve.load(\"nothing.crv\") + \"\\n\");\n"
      "print(Curve.get_value(c, 5) + \" \" + Curve.get_value(c, 11) + \" \" + Curve.get_value(c, 13) + \"\\n\");\n"
      "print(Curve.get_pt_start(c, 13) + \" \" + Curve.is_active(c, 14) + \" \" + Curve.is_active(c, \"5\") + \" \" + "
      "Curve.get_value(99, 1) + \"\\n\");\n",
      {{"path.crv", "var curve = [[\"linear\", 0, 10, 0, 100], [\"hold\", 12, 14, 7]];"}});
  EXPECT_EQ(r.exit_code, 0);
  // Curve.load gives 1, and 0 for a missing file. At 11, between segments, the value is 0, and at
  // 14 the hold has ended. The string "5" reads as time 0, where the curve is active, and the bad
  // handle 99 reads 0.
  EXPECT_EQ(r.out, "1 0\n50.000000 0.000000 7.000000\n12.000000 0 1 0.000000\n");
}

}  // namespace
}  // namespace bw
