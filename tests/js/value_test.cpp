// The host side: values, links and the interpreter object as natives use them, and
// memory that scripts release.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

#include "js/internal.h"
#include "tests/js/js_testutil.h"

namespace bw {
namespace {

TEST(ScriptVar, Conversions) {
  struct Row {
    CScriptVar* v;
    int i;
    double d;
    const char* s;
  };
  // These two use the (text, flags) constructor, which only sets the type here.
  CScriptVar* nul = new CScriptVar("", SCRIPTVAR_NULL);
  CScriptVar* obj = new CScriptVar("", SCRIPTVAR_OBJECT);
  // getInt truncates toward zero (2.9 gives 2, -2.9 gives -2). The string "7" reads as 0. 1e20 and
  // NaN both give INT_MIN. Doubles print with six decimals. The integer flag parses "0x10" as 16.
  Row rows[] = {
      {new CScriptVar(2.9), 2, 2.9, "2.900000"},
      {new CScriptVar(-2.9), -2, -2.9, "-2.900000"},
      {new CScriptVar(std::string("7")), 0, 0, "7"},
      {new CScriptVar(42), 42, 42, "42"},
      {new CScriptVar(1e20), INT_MIN, 1e20, "100000000000000000000.000000"},
      {new CScriptVar(NAN), INT_MIN, NAN, "nan"},
      {nul, 0, 0, "null"},
      {new CScriptVar(), 0, 0, "undefined"},
      {obj, 0, 0, ""},
      {new CScriptVar("0x10", SCRIPTVAR_INTEGER), 16, 16, "16"},
  };
  for (Row& r : rows) {
    EXPECT_EQ(r.v->getInt(), r.i) << r.s;
    // NaN never compares equal to itself, so the NAN row only marks getDouble as unchecked.
    if (!std::isnan(r.d)) {
      EXPECT_EQ(r.v->getDouble(), r.d) << r.s;
    }
    EXPECT_EQ(r.v->getString(), r.s);
    delete r.v;
  }
}

TEST(ScriptVar, ChildrenAndArrays) {
  // ref() returns the value itself, so creation and the first reference share one line. The unref
  // calls at the end balance them.
  CScriptVar* arr = (new CScriptVar())->ref();
  arr->setArray();
  EXPECT_EQ(arr->getArrayLength(), 0);
  arr->setArrayIndex(0, new CScriptVar(1));
  arr->setArrayIndex(2, new CScriptVar(3));
  // The length is the highest index plus one: indices 0 and 2 give 3.
  EXPECT_EQ(arr->getArrayLength(), 3);
  EXPECT_TRUE(arr->getArrayIndex(1)->isNull());  // missing element: a null value
  EXPECT_EQ(arr->getArrayIndex(2)->getInt(), 3);
  arr->setArrayIndex(2, new CScriptVar());  // undefined removes
  // With index 2 gone, the highest index left is 0, so the length drops to 1.
  EXPECT_EQ(arr->getArrayLength(), 1);
  EXPECT_EQ(arr->findChild("2"), nullptr);
  EXPECT_EQ(arr->getChildren(), 1);

  CScriptVar* o = (new CScriptVar())->ref();
  EXPECT_TRUE(o->isUndefined());
  o->addChild("a", new CScriptVar(1));  // an undefined value becomes an object
  EXPECT_TRUE(o->isObject());
  o->addChild("a", new CScriptVar(2));  // a duplicate; look-ups find the first
  EXPECT_EQ(o->findChild("a")->var->getInt(), 1);
  // addChildNoDup replaced the value of the first "a" link instead of adding a link. The count of
  // 2 is that link plus the earlier duplicate.
  o->addChildNoDup("a", new CScriptVar(3));
  EXPECT_EQ(o->findChild("a")->var->getInt(), 3);
  EXPECT_EQ(o->getChildren(), 2);
  EXPECT_TRUE(o->getParameter("missing")->isUndefined());  // created on demand
  // Reading a missing parameter adds a link with that name.
  EXPECT_NE(o->findChild("missing"), nullptr);
  // The result lives in a child link named "return". setReturnVar replaces that link's value.
  o->getReturnVar()->setInt(5);
  EXPECT_EQ(o->findChild("return")->var->getInt(), 5);
  o->setReturnVar(new CScriptVar(std::string("s")));
  EXPECT_EQ(o->getReturnVar()->getString(), "s");
  // Many members use a look-up table; it must agree with the list.
  for (int i = 0; i < 100; ++i) o->addChild("m" + std::to_string(i), new CScriptVar(i));
  EXPECT_EQ(o->findChild("m57")->var->getInt(), 57);
  // removeLink takes the link that findChild returned. Its neighbour "m58" must still be found
  // afterwards.
  o->removeLink(o->findChild("m57"));
  EXPECT_EQ(o->findChild("m57"), nullptr);
  EXPECT_EQ(o->findChild("m58")->var->getInt(), 58);
  arr->unref();
  o->unref();
}

TEST(ScriptVar, TraceLines) {
  std::string out = test::capture_stdout([] {
    CScriptVar* o = (new CScriptVar("", SCRIPTVAR_OBJECT))->ref();
    o->addChild("i", new CScriptVar(5));
    o->addChild("d", new CScriptVar(2.5));
    CScriptVar* inner = new CScriptVar("", SCRIPTVAR_ARRAY);
    inner->setArrayIndex(0, new CScriptVar(std::string("x")));
    o->addChild("a", inner);
    o->addChild("n", new CScriptVar("", SCRIPTVAR_NULL));
    // The first argument prefixes every line and the second is the top value's name. Null shows no
    // type word, and array elements are named by their index.
    o->trace(">> ", "");
    o->unref();
  });
  EXPECT_EQ(
      out,
      ">> '' = '' OBJECT \n>>  'i' = '5' INTEGER \n>>  'd' = '2.500000' DOUBLE \n>>  'a' = '' ARRAY \n"
      ">>   '0' = 'x' STRING \n>>  'n' = 'null' \n");
}

int g_calls = 0;
void count_call(CScriptVar* c, void* userdata) {
  ++g_calls;
  // userdata is the pointer that was passed to addNative, handed back unchanged on each call.
  EXPECT_EQ(userdata, &g_calls);
  c->getReturnVar()->setInt(c->getParameter("a")->getInt() + c->getParameter("b")->getInt());
}
void no_result(CScriptVar*, void*) {}
void other(CScriptVar* c, void*) { c->getReturnVar()->setInt(-1); }

TEST(Interpreter, AddNativeWithDottedNames) {
  CTinyJS js;
  js.addNative("function Calc.add(a, b)", count_call, &g_calls);
  js.addNative("function String.load(name)", no_result, nullptr);
  // g_calls == 1 and r == 5 below show that count_call ran, not other.
  js.addNative("function Calc.add(x)", other, nullptr);  // a duplicate hides behind the first
  js.addNative("function nothing()", no_result, nullptr);
  g_calls = 0;
  // A native declared as String.load is callable as a method of a string value, as s.load(1).
  js.execute("r = Calc.add(2, 3); u = nothing(); s = \"x\"; v = s.load(1);");
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(js.getScriptVariable("r")->getInt(), 5);
  EXPECT_TRUE(js.getScriptVariable("u")->isUndefined());
  EXPECT_TRUE(js.getScriptVariable("v")->isUndefined());
  // getScriptVariable follows dotted paths and gives nullptr when any part of the path is missing.
  EXPECT_NE(js.getScriptVariable("String.load"), nullptr);
  EXPECT_NE(js.getScriptVariable("Calc.add"), nullptr);
  EXPECT_EQ(js.getScriptVariable("Calc.sub"), nullptr);
  EXPECT_EQ(js.getScriptVariable("nope.x"), nullptr);
  // evaluate returns the result as text, while evaluateComplex returns a link to the value.
  EXPECT_EQ(js.evaluate("Calc.add(40, 2)"), "42");
  CScriptVarLink r = js.evaluateComplex("[1, 2]");
  EXPECT_TRUE(r.var->isArray());
  EXPECT_EQ(r.var->getArrayLength(), 2);
}

TEST(Interpreter, NativeDeclarationsAreCheckedAtRegistration) {
  struct Case {
    const char* declaration;
    const char* error;  // "" when well formed
  };
  const Case cases[] = {
      {"function Image.load(file)", ""},
      {"function a.b.c( x , y )", ""},
      {"function f()", ""},
      {"Image.load(file)", "it does not start with 'function'"},
      {"function (x)", "a name is missing"},
      {"function Image.(x)", "a name is missing"},
      {"function f", "'(' does not follow the name"},
      {"function f(x", "parameters are not separated by ','"},
      {"function f(x y)", "parameters are not separated by ','"},
      {"function f(x,)", "a parameter is not a name"},
      {"function f(1)", "a parameter is not a name"},
      {"function f(a, b, a)", "two parameters have the same name"},
      {"function f() {}", "text follows ')'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(native_declaration_error(c.declaration), c.error) << c.declaration;

  // check_native_table reports the first bad entry as "<declaration>: <reason>".
  // NativeTable(table, 1) covers only the well-formed first entry, so it yields "".
  const NativeEntry table[] = {{"function ok(a)", no_result}, {"function bad(a,)", no_result}};
  EXPECT_EQ(check_native_table(table), "function bad(a,): a parameter is not a name");
  const NativeEntry without_callback[] = {{"function f()", nullptr}};
  EXPECT_EQ(check_native_table(without_callback), "function f(): no callback");
  EXPECT_EQ(check_native_table(NativeTable(table, 1)), "");
}

// A malformed declaration is a programming error: a debug build stops at it; a
// release build registers nothing and goes on.
TEST(Interpreter, AMalformedDeclarationRegistersNothing) {
  CTinyJS js;
  // It is read only in release builds, where EXPECT_DEBUG_DEATH runs the statement without
  // expecting a death. The parentheses in the expected message are escaped because the message is
  // a regular expression.
  [[maybe_unused]] bool registered = true;
  EXPECT_DEBUG_DEATH(
      registered = js.addNative("function Bad.f(a,)", no_result, nullptr),
      "malformed native declaration 'function Bad.f\\(a,\\)': a parameter is not a name");
#ifdef NDEBUG
  EXPECT_FALSE(registered);
  EXPECT_EQ(js.getScriptVariable("Bad"), nullptr);
#endif
}

// A native reads what its declaration names and "this". Reading any other name
// stops a debug build; a release build gets a new undefined value, as for a missing
// argument.
void reads_undeclared(CScriptVar* c, void*) {
  c->getReturnVar()->setString(c->getParameter("this")->getString() + "|" +
                               c->getParameter("a")->getString() + "|" +
                               c->getParameter("b")->getString());
}

TEST(Interpreter, ANativeReadingAnUndeclaredParameter) {
  CTinyJS js;
  js.addNative("function String.f(a)", reads_undeclared, nullptr);
  EXPECT_DEBUG_DEATH(
      js.execute("s = \"x\"; r = s.f(1);"),
      "native 'function String.f\\(a\\)' reads parameter 'b', which its declaration does not have");
#ifdef NDEBUG
  // "this" is the string "x", a is 1, and the undeclared b reads as "undefined".
  EXPECT_EQ(js.getScriptVariable("r")->getString(), "x|1|undefined");
#endif
}

TEST(Interpreter, ScriptErrorsAreThrownByValue) {
  CTinyJS js;
  try {
    js.execute("x = ;");
    FAIL() << "no exception";
  } catch (const CScriptException& e) {
    EXPECT_EQ(e.text, "Error Got ';' expected EOF at (line: 1, col: 5) at (line: 1, col: 3)");
  }
  // The interpreter is usable afterwards; state made before the error stays.
  try {
    // y is assigned before the division fails, and the later w = y + 1 giving 2 proves that
    // assignment survived.
    js.execute("y = 1; z = y / 0;");
    FAIL() << "no exception";
  } catch (const CScriptException& e) {
    EXPECT_EQ(e.text, "Error Integer division by zero at (line: 1, col: 16)");
  }
  js.execute("w = y + 1;");
  EXPECT_EQ(js.getScriptVariable("w")->getInt(), 2);
}

// A native that throws what a temporary interpreter's error would be.
void throws(CScriptVar*, void* js) {
  CTinyJS temp;
  // The parse error thrown here leaves the native and passes through js.execute. The js pointer is
  // never used.
  temp.execute("curve = [1, 2;");
  (void)js;
}

TEST(Interpreter, ErrorsOfATemporaryInterpreterPassThroughANative) {
  CTinyJS js;
  js.addNative("function Curve.load(name)", throws, &js);
  try {
    js.execute("print = 1;\nc = Curve.load(\"x\");");
    FAIL();
  } catch (const CScriptException& e) {
    EXPECT_EQ(e.text,
              "Error Error Got ';' expected ',' at (line: 1, col: 14) at (line: 1, col: 13)\n"
              "0: load from (line: 2, col: 18) at (line: 2, col: 18)");
  }
}

void refuses(CScriptVar*, void*) { throw CScriptException("the host refuses"); }

// A native's own error has no place of its own: it is placed at the native's call. A
// text run without a file name reports as "(script)".
TEST(Interpreter, ANativesOwnErrorIsPlacedAtItsCall) {
  CTinyJS js;
  js.addNative("function Host.refuse(why)", refuses, nullptr);
  try {
    js.execute("function f() {\n  Host.refuse(1);\n}\nf();");
    FAIL();
  } catch (const CScriptException& e) {
    EXPECT_EQ(e.text,
              "Error the host refuses\n1: refuse from (line: 2, col: 15)\n"
              "0: f from (line: 4, col: 2) at (line: 4, col: 2)");
    // message holds the bare text, while e.text adds the call lines.
    EXPECT_EQ(e.message, "the host refuses");
    EXPECT_EQ(e.where.file, "");
    // where points at column 3, the start of the statement, while the call line in e.text gives
    // column 15.
    EXPECT_EQ(e.where.line, 2);
    EXPECT_EQ(e.where.col, 3);
    EXPECT_EQ(e.where.source_line, "  Host.refuse(1);");
    // calls[0] is the innermost call, the native, and calls[1] is its caller.
    ASSERT_EQ(e.calls.size(), 2u);
    EXPECT_EQ(e.calls[0].function, "Host.refuse");
    EXPECT_EQ(e.calls[0].at.line, 2);
    EXPECT_EQ(e.calls[1].function, "f");
    EXPECT_EQ(e.calls[1].at.line, 4);
    // The report gives file:line:col, then the source line indented by four spaces, then a caret
    // under the column: for column 3, 4 + 2 = 6 spaces. Each caller follows on its own line.
    EXPECT_EQ(script_error_report(e),
              "(script):2:3: the host refuses\n"
              "      Host.refuse(1);\n"
              "      ^\n"
              "  in Host.refuse, called from (script):2:3\n"
              "  in f, called from (script):4:1\n");
  }
}

std::size_t g_peak = 0;
void sample(CScriptVar*, void*) {
  // g_peak keeps the largest live-value count seen across all sample() calls.
  if (live_values() > g_peak) g_peak = live_values();
}

TEST(Memory, CyclesAreFreedWithTheInterpreter) {
  std::size_t before = live_values();
  {
    CTinyJS js;
    registerFunctions(&js);
    // The script builds several cycles: a.self = a, a with b, c[2] = c, and the local l.me = l.
    // The count below matches only if each of them is released when js is destroyed.
    js.execute(
        "a = {}; b = {x: a}; a.y = b; a.self = a; c = [a, b]; c[2] = c; function f() { var l = {}; l.me = l; } f();");
  }
  EXPECT_EQ(live_values(), before);
}

// Values of finished calls are reused for later calls' locals, but never one that a
// native still holds, nor the result a native left.
CScriptVar* g_kept = nullptr;
// The extra ref keeps the argument alive after the call returns, so later calls must not reuse it
// for their locals.
void keep_param(CScriptVar* c, void*) { g_kept = c->getParameter("v")->ref(); }
void half(CScriptVar* c, void*) {
  c->getReturnVar()->setDouble(c->getParameter("x")->getDouble() / 2);
}

TEST(Memory, ValuesStillInUseAreNotReused) {
  CTinyJS js;
  registerFunctions(&js);
  js.addNative("function keep(v)", keep_param, nullptr);
  js.addNative("function half(x)", half, nullptr);
  js.execute(
      "keep(5); function f(a) { var b = a * 2; var c = b + 0.5; return c; }\n"
      "t = 0; h = 0; for (var i = 0; i < 100; i++) { t = t + f(i); h = h + half(i); }");
  ASSERT_NE(g_kept, nullptr);
  EXPECT_TRUE(g_kept->isInt());
  EXPECT_EQ(g_kept->getInt(), 5);
  // t is the sum of 2i + 0.5 for i from 0 to 99, so 9900 + 50 = 9950. h is the sum of i / 2, so
  // 4950 / 2 = 2475.
  EXPECT_EQ(js.evaluate("t + \" \" + h"), "9950.000000 2475.000000");
  // This balances the ref taken in keep_param.
  g_kept->unref();
  g_kept = nullptr;
}

TEST(Memory, FrameLoopsRunInBoundedMemory) {
  CTinyJS js;
  registerFunctions(&js);
  registerMathFunctions(&js);
  js.addNative("function sample()", sample, nullptr);
  g_peak = 0;
  // Each iteration creates several arrays, an object and a cycle. sample() runs every 1000
  // iterations, 200 times in all, so the bound below holds only if earlier iterations' values are
  // released while the loop runs.
  js.execute(
      "var s = \"\"; function v3(x) { return [x, x * 2, x * 3]; }\n"
      "for (var i = 0; i < 200000; i++) {\n"
      "  var p = v3(i); var q = [p[0] + 1.5, p[1], p[2]]; s = \"f\" + i + \":\" + q[0];\n"
      "  var o = {a: p, b: q}; o.self = o;\n"  // a cycle every iteration
      "  if (i % 1000 == 0) sample();\n"
      "}");
  EXPECT_LT(g_peak, 1000000u);
}

}  // namespace
}  // namespace bw
