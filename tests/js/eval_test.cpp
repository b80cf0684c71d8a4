// The dialect, run through the interpreter: each case is a script and exactly what it
// prints (a script error shows as "ERROR: <text>").
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "tests/js/js_testutil.h"

namespace bw {
namespace {

using test::run_script;

// One table row: a labelled script and the exact text it must print, errors included. Rows are
// grouped into tables and checked by run_cases.
struct Case {
  // Label passed to SCOPED_TRACE, so a failing row names itself in the test report.
  const char* name;
  const char* script;
  // Whole expected output, compared for exact equality. That covers spaces, the trailing newline
  // of error lines and the "ERROR: " prefix.
  const char* expected;
};

// Runs every row through run_script and compares the printed text. EXPECT_EQ rather than
// ASSERT_EQ, so one wrong row does not stop the rest of the table and every mismatch is reported
// in one run.
void run_cases(const Case* cases, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    // The trace lives only for this loop iteration, so each failure carries only its own row's
    // name.
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(run_script(cases[i].script), cases[i].expected) << "script: " << cases[i].script;
  }
}

// Counts entries with sizeof, which is only correct on a real array in scope, not a pointer. For
// example, kStrings yields its ten rows. Passing a table through a function parameter would
// silently give a wrong count.
#define RUN_CASES(table) run_cases(table, sizeof(table) / sizeof(table[0]))

// Number and operator rules. Examples: 0xFFFFFFFF and 4294967296 both print 2147483647, so large
// literals saturate at the int maximum. "1e+3" reads as 1e (1.0) plus 3, giving 4.000000. 7%(0-2)
// is 1, taking the dividend's sign, and 10/4*1.0 is 2*1.0. Shift counts wrap mod 32, so 1 << 33 is
// 2. -1 >>> 28 is 15, while -1 >>> 0 prints -1. Conditions truncate doubles, so 0.5 and -0.9 are
// false, yet !0.5 is 0.
const Case kNumbers[] = {
    {"int and double literals",
     R"(print(5); print(" "); print(5.0); print(" "); print(5.); print(" "); print(1e3);)",
     "5 5.000000 5.000000 1000.000000"},
    {"octal, hex and saturation",
     R"(print(017 + " " + 08 + " " + 019 + " " + 0x1F + " " + 0xFFFFFFFF + " " + 4294967296);)",
     "15 0 1 31 2147483647 2147483647"},
    {"1e+3 is 1e then + 3", "print(1e+3);", "4.000000"},
    {"integer division stays integer",
     R"(print(7/2 + " " + 7%(0-2) + " " + 7.0/2 + " " + 10/4*1.0);)", "3 1 3.500000 2.000000"},
    {"leading minus negates the first term", "print(-2 * 3 + 10);", "4"},
    {"int wraps", "print(2147483647 + 1);", "-2147483648"},
    {"min int divided by -1",
     "x = 0 - 2147483647 - 1; m = 0 - 1; print(x / m); print(\" \"); print(x % m);",
     "-2147483648 0"},
    {"double division by zero",
     R"(print(1.0/0); print(" "); print(-1.0/0); print(" "); print(0.0/0);)", "inf -inf nan"},
    {"double printing",
     R"(print(1e20); print(" "); print(0.0*(0-1)); print(" "); print(1e-7); print(" "); print(1e25);)",
     "100000000000000000000.000000 -0.000000 0.000000 10000000000000000905969664.000000"},
    {"type equality",
     R"(print((3 === 3.0) + " " + (3 == 3.0) + " " + (3 !== 3.0) + " " + ("3" === 3));)",
     "0 1 1 0"},
    {"mixed kinds",
     R"(print(1 + 2 + "a"); print(" "); print("a" + 1 + 2); print(" "); print("a" + 1.5);)",
     "3a a12 a1.500000"},
    {"null and undefined",
     R"(print("x" + null); print(" "); print(null == 0); print(" "); print(undefined + 1); print(" "); print(undefined + undefined);)",
     "xnull 1 1 undefined"},
    {"comparisons through text",
     R"(print(("5" == 5) + " " + (0.5 == "0.5") + " " + (10 < "9") + " " + ("b" > "abc"));)",
     "1 0 1 1"},
    {"unsigned byte order", R"(a = '\xff'; print(a > "a");)", "1"},
    {"objects on the right become text", R"(print(1 + [2]); print("x" + {});)", "1x"},
    {"not",
     R"(print(!0.5); print(!"0"); print(!""); print(!null); print(!undefined); o = {}; print(!o); print(!0);)",
     "0101101"},
    {"conditions use the integer form",
     R"(if (0.5) print("t"); else print("f"); if (-0.9) print("t"); else print("f"); if (1.5) print("t");)",
     "fft"},
    {"logic results",
     R"(print(5 || 0); print(0 || 5); print(2 && 3); print("s" && 1); print(1 || 0 && 0);)",
     "511s0"},
    {"bitwise", "print(6 & 3); print(6 | 3); print(6 ^ 3);", "275"},
    {"shifts",
     R"(print(1 << 2 == 4); print(" "); print(1 << 1 << 2); print(" "); print(-1 >>> 28); print(" "); print(-1 >>> 0); print(" "); print(-8 >> 1); print(" "); print(1 << 33);)",
     "1 16 15 -1 -4 2"},
    {"a shift leaves its operand alone", R"(a = 3; b = a << 1; print(a + " " + b);)", "3 6"},
    {"postfix on a variable", R"(x = 1; y = x++ + x++; print(y + " " + x);)", "3 2"},
    {"postfix on a negated temporary", R"(x = 1; y = -x++; print(y + " " + x);)", "-1 1"},
    {"postfix on a sum", R"(a = 1; b = 2; c = a + b++; print(c + " " + b);)", "3 2"},
    {"postfix on a string appends", R"(s = "a"; s++; print(s); s--; )",
     "a1ERROR: Error Operation '-' not supported on the string datatype at (line: 1, col: 27)\n"},
    {"postfix on an unknown name", "n++; print(n);", "undefined"},
    {"assignment yields its value", "print((y = 4) + 1); print(y);", "54"},
    {"compound assignment", R"(x = 5; x += 2; x -= 10; print(x); s = "a"; s += 1; print(s);)",
     "-3a1"},
    {"unknown name becomes global before its right side", "u = u + 1; print(u);", "1"},
    {"member of an unknown name is lost", "nothing.x = 1; print(nothing);", "undefined"},
    {"missing members are created", "o = {}; o.p.q = 1; print(o.p.q);", "1"},
    {"assigning length is ignored", "a = [1, 2]; a.length = 0; print(a.length);", "2"},
};

// Runs every row of kNumbers; each row is reported separately under its label.
TEST(Dialect, NumbersAndOperators) { RUN_CASES(kNumbers); }

// String rules. Double quotes keep only the character after a backslash, so "\x41" prints x41.
// Single quotes decode escapes, so '\x41' and '\101' are both A. In the natives row, s.length +
// s.charAt(1) is 5 + "e", which concatenates to "5e". Under split, "a,b," has 2 parts (the
// trailing empty part is dropped), "" has 0, and ",a" keeps its leading empty part.
// String.fromCharCode(321) prints A, since 321 - 256 = 65. charToInt('\xff') is -1.
// Integer.parseInt reads "012" as octal 10, and Integer.valueOf gives a character code only for
// one-character text.
const Case kStrings[] = {
    {"escapes differ by quote",
     R"(print("a\tb|" + 'a\tb|' + "\x41|" + '\x41|' + '\101|' + "\101|" + "q\"q|" + '\q');)",
     "atb|a\tb|x41|A|A|101|q\"q|q"},
    {"raw newline and unterminated string", "print(\"a\nb\");", "a\nb"},
    {"string natives",
     R"(s = "hello"; print(s.length + s.charAt(1) + s.charCodeAt(1) + s.substring(1,3) + s.substring(3,1) + "|" + s.indexOf("l") + s.indexOf("z") + s.indexOf(""));)",
     "5e101el|2-10"},
    {"no indexing of strings", R"(s = "abc"; print(s[0]);)", "undefined"},
    {"out of range",
     R"(s = "abc"; print(s.charAt(5) + "|" + s.charCodeAt(-1) + "|" + s.substring(-1, 2) + "|" + s.substring(1, 9));)",
     "|0||"},
    {"split", R"(a = "a,b,"; b = ""; c = ",a"; d = "a--b"; e = "abc";
print(a.split(",").length + " " + b.split(",").length + " " + c.split(",").join("|") + " " + d.split("--").join("|") + " " + e.split("").join("|"));)",
     "2 0 |a a|-b a|b|c"},
    {"char codes",
     R"(print(String.fromCharCode(65) + charToInt("A") + charToInt('\xff') + charToInt("") + String.fromCharCode(321) + "|" + String.fromCharCode(0) + "|");)",
     "A65-10A||"},
    {"extending String",
     R"(String.twice = function() { return this + this; }; s = "ab"; print(s.twice());)", "abab"},
    {"assigning an inherited method replaces it for all strings",
     R"(s = "x"; s.indexOf = function(a) { return 42; }; t = "y"; print(t.indexOf("q"));)", "42"},
    {"parseInt and valueOf",
     R"(print(Integer.parseInt("  -0x1A") + " " + Integer.parseInt("012") + " " + Integer.parseInt("12abc") + " " + Integer.parseInt("abc") + " " + Integer.valueOf("A") + " " + Integer.valueOf("AB"));)",
     "-26 10 12 0 65 0"},
};

// Runs every row of kStrings.
TEST(Dialect, Strings) { RUN_CASES(kStrings); }

// Array rules. Length is one past the highest index key, so a[5] = 1 on an empty array gives 6.
// Merely reading a[3] of [1] also grows it to 4. Those read-created slots join as "undefined",
// while never-touched holes join as "null". remove drops every equal element: [1,2,3,2] becomes
// [1,3]. contains compares loosely, so "1" matches 1. push skips undefined. Keys go through their
// text: a[1.0] uses key "1.000000" and leaves length 0, while a[true] uses "1".
const Case kArrays[] = {
    {"literal and length", "a = [1, 2, 3]; print(a.length + \" \" + a[1]);", "3 2"},
    {"holes count", "a = []; a[5] = 1; print(a.length); print(a[2]);", "6undefined"},
    {"reading past the end adds", "a = [1]; x = a[3]; print(a.length);", "4"},
    {"trailing comma", "a = [1, 2,]; print(a.length);", "2"},
    {"join sees missing as null",
     R"(a = []; a[2] = "c"; a[0] = "a"; print(a.join("-")); b = [1]; x = b[2]; print(" " + b.join("-"));)",
     "a-null-c 1-null-undefined"},
    {"non-index members do not count", R"(a = [1]; a["x"] = 2; a[-1] = 3; print(a.length);)", "1"},
    {"remove deletes and renumbers",
     R"(a = [1, 2, 3, 2]; a.remove(2); print(a.length + " " + a.join(",") + " " + a.contains(2));)",
     "2 1,3 0"},
    {"contains",
     "a = [1, 2]; print(a.contains(2) + \" \" + a.contains(5) + \" \" + a.contains(\"1\"));",
     "1 0 1"},
    {"push",
     R"(a = []; a.push(1); a.push(undefined); a.push("x"); print(a.join(",")); e = []; e.push(1); print(e.length);)",
     "1,x1"},
    {"arrays are shared", "b = [1]; c = b; c[1] = 2; print(b.length);", "2"},
    {"identity", "a = [1]; b = [1]; print((a == b) + \" \" + (a == a) + \" \" + (a != b));",
     "0 1 1"},
    {"new Array is a plain object", "a = new Array(); print(a.length);", "undefined"},
    {"chains only follow names", "print([1][0]);",
     "ERROR: Error Got '[' expected ',' at (line: 1, col: 10) at (line: 1, col: 9)\n"},
    {"extending Array, called",
     R"(Array.sum = function() { var s = 0; for (var i = 0; i < this.length; i++) s += this[i]; return s; }; a = [1, 2, 3]; print(a.sum());)",
     "6"},
    {"operators on arrays", "a = [1]; print(a + 1);",
     "ERROR: Error Operation '+' not supported on the Array datatype at (line: 1, col: 20)\n"},
    {"computed keys use text",
     R"(o = {}; o[1] = "x"; print(o["1"]); a = []; a[1.0] = 5; print(a.length); a[true] = 6; print(a[1]);)",
     "x06"},
};

// Runs every row of kArrays.
TEST(Dialect, Arrays) { RUN_CASES(kArrays); }

// Object rules. A duplicate literal key keeps its first value, and reading a missing member
// creates it as undefined, which then shows in JSON.stringify. Writing a member found through a
// prototype updates the prototype itself, so Base.owner becomes 1. A constructor's return value is
// ignored. dump prints one indented line per member, naming the kind. JSON.stringify writes a
// repeated object as null. new parses arguments only for function classes and accepts nothing
// after its closing parenthesis.
const Case kObjects[] = {
    {"duplicate keys: reads find the first", "o = {k: 1, k: 2}; print(o.k);", "1"},
    {"string keys", R"(o = {"a b": 3}; print(o["a b"]);)", "3"},
    {"reading adds the member", R"(o = {a: 1}; x = o.b; print(JSON.stringify(o, 0));)",
     "{ \n  \"a\" : 1,\n  \"b\" : undefined\n}"},
    {"prototype method",
     R"(Base = { hello: function() { return "hi " + this.name; } }; d = new Base(); d.name = "d"; print(d.hello());)",
     "hi d"},
    {"writing an inherited member writes the class",
     "Base = {owner: 0}; d = new Base(); d.owner = 1; print(Base.owner);", "1"},
    {"constructor function",
     "function P(x) { this.x = x; return 5; } p = new P(5); print(p.x); print(p.prototype);",
     "5undefined"},
    {"Object methods reach every value",
     R"(Object.hello = function() { return "o"; }; n = 5; print(n.hello());)", "o"},
    {"dump",
     R"(x = {i: 5, d: 2.5, s: "t", n: null, u: undefined, f: function(a) { return a; }, a: [1]}; x.dump(); y = 5; y.dump();)",
     "> '' = '' OBJECT \n>  'i' = '5' INTEGER \n>  'd' = '2.500000' DOUBLE \n>  's' = 't' STRING \n>  'n' = 'null' \n"
     ">  'u' = 'undefined' \n>  'f' = '{ return a; }' FUNCTION \n>   'a' = 'undefined' \n>  'a' = '' ARRAY \n"
     ">   '0' = '1' INTEGER \n> '' = '5' INTEGER \n"},
    {"clone is deep", "a = {x: [1, 2]}; b = a.clone(); b.x[0] = 9; print(a.x[0] + \" \" + b.x[0]);",
     "1 9"},
    {"objects are shared", "o = {}; p = o; p.z = 1; print(o.z);", "1"},
    {"JSON layout",
     R"(o = {a: 1, b: [1, "x"], c: {}, d: 2.5, e: null, s: "q\"\n", f: function(p, q) { return p; }}; print(JSON.stringify(o, 0));)",
     "{ \n  \"a\" : 1,\n  \"b\" : [\n1,\n\"x\"\n  ],\n  \"c\" : { \n\n  },\n  \"d\" : 2.500000,\n  \"e\" : null,\n"
     "  \"s\" : \"q\\\"\\n\",\n  \"f\" : function (p,q) { return p; }\n}"},
    {"JSON of a cycle is cut", "a = {}; a.self = a; print(JSON.stringify(a, 0));",
     "{ \n  \"self\" : null\n}"},
    {"new with an object class takes no arguments", "B = {}; b = new B(1);",
     "ERROR: Error Got INT expected ')' at (line: 1, col: 19) at (line: 1, col: 18)\n"},
    {"new of a function needs parentheses", "function P() {} p = new P;",
     "ERROR: Error Got ';' expected '(' at (line: 1, col: 26) at (line: 1, col: 25)\n"},
    {"nothing follows new", "function F() { this.v = 1; } x = new F().v;",
     "ERROR: Error Got '.' expected ';' at (line: 1, col: 41) at (line: 1, col: 40)\n"},
};

// Runs every row of kObjects.
TEST(Dialect, Objects) { RUN_CASES(kObjects); }

// Call and scope rules. Lookups are dynamic: inner() sees outer's local v = 7, and an assignment
// lands in the nearest caller that has the name, else in a new global. var makes the local before
// its initialiser, so in "var x = x + 1" the x is undefined and the result is 1. Argument counts
// must match the parameter list exactly, natives included. eval and exec run at global scope:
// eval("x + 1; x * 2") gives 20, eval("loc") inside f gives undefined, and "var hh" from exec
// inside h becomes a global 6.
const Case kFunctions[] = {
    {"call", "function f(a, b) { return a + b; } print(f(1, 2));", "3"},
    {"no result", "function f() { } function g() { return; } print(f()); print(g());",
     "undefinedundefined"},
    {"dynamic scope",
     "function inner() { return v; } function outer() { var v = 7; return inner(); } print(outer()); print(v);",
     "7undefined"},
    {"var creates the local before its initialiser",
     R"(x = 1; function f() { var x = x + 1; return x; } print(f() + " " + x);)", "1 1"},
    {"assignment lands in the nearest caller having the name",
     "function setv() { v = 5; } function caller() { var v = 1; setv(); return v; } print(caller()); print(v);",
     "5undefined"},
    {"else a new global", "function mk() { newg = 3; } mk(); print(newg);", "3"},
    {"empty arrays are copied, filled ones shared",
     "function fill(a) { a[0] = 1; } e = []; fill(e); print(e.length); f = [0]; fill(f); print(f[0]);",
     "01"},
    {"parameters are the callee's", "function z(a) { a = 5; } q = 1; z(q); print(q);", "1"},
    {"no closures",
     "function outer() { var v = 1; return function() { return v; }; } f = outer(); print(f());",
     "undefined"},
    {"inner functions live during the call",
     "function o2() { function in2() { return 1; } return in2(); } print(o2()); print(in2);",
     "1undefined"},
    {"function values print as their body", "function b() { return 1; } print(b);",
     "{ return 1; }"},
    {"functions compare by text",
     "function a1() { return 1; } function a2() { return 1; } print(a1 == a2);", "1"},
    {"this", R"(print(this); o = {v: 3, get: function() { return this.v; }}; print(o.get());)",
     "undefined3"},
    {"a plain call from a method sees its this",
     "function helper() { return this.v; } o = {v: 4, m: function() { return helper(); }}; print(o.m());",
     "4"},
    {"a call on a call result keeps the receiver",
     "o = {v: 5, f: function() { return function() { return this.v; }; }}; print(o.f()());", "5"},
    {"recursion",
     "function fact(n) { if (n <= 1) return 1; return n * fact(n - 1); } print(fact(10));",
     "3628800"},
    {"named function expression", "f = function named(a) { return a * 2; }; print(f(4));", "8"},
    {"unnamed function statement is ignored", "function (a) { return 1; } print(\"ok\");", "ok"},
    {"members of a function are not parameters",
     "function F(a) { return a; } F.extra = 1; F.prototype = {}; print(F(3));", "3"},
    {"redefinition replaces", "function f() { return 1; } function f() { return 2; } print(f());",
     "2"},
    {"no hoisting", "g(); function g() {}",
     "ERROR: Error Expecting 'g' to be a function at (line: 1, col: 1)\n"},
    {"fewer arguments", "function f(a, b) {} f(1);",
     "ERROR: Error Got ')' expected EOF at (line: 1, col: 24) at (line: 1, col: 23)\n"},
    {"more arguments", "function f(a) {} f(1, 2);",
     "ERROR: Error Got INT expected ')' at (line: 1, col: 23) at (line: 1, col: 21)\n"},
    {"natives count too", "x = JSON.stringify(1);",
     "ERROR: Error Got ')' expected EOF at (line: 1, col: 21) at (line: 1, col: 20)\n"},
    {"trailing comma before )", "function f(a) { return a; } print(f(4,));", "4"},
    {"eval and exec run at global scope",
     R"(x = 10; print(eval("x + 1; x * 2")); function f() { var loc = 1; return eval("loc"); } print(f()); exec("var gg = 5;"); print(gg); function h() { exec("var hh = 6;"); } h(); print(hh); print(eval(""));)",
     "20undefined56undefined"},
    {"calling a non-function", "x = 5; x();",
     "ERROR: Error Expecting 'x' to be a function at (line: 1, col: 8)\n"},
    {"calling a call result", "function f() { return 1; } f()();",
     "ERROR: Error Expecting '' to be a function at (line: 1, col: 30)\n"},
};

// Runs every row of kFunctions.
TEST(Dialect, FunctionsAndScope) { RUN_CASES(kFunctions); }

// Statement rules. for requires all three clauses, break and switch are not statements, and a
// statement must start with a name, number, string or minus, so "(1);" fails. A unary minus is
// allowed only where an expression starts, never after an operator. ?: groups to the right: 0 ? 1
// : 0 ? 2 : 3 is 3, and 1 ? 0 ? 4 : 5 : 6 is 5. Output already printed stays in front of a later
// error.
const Case kStatements[] = {
    {"dangling else", R"(if (1) if (0) print("a"); else print("b");)", "b"},
    {"while", "i = 0; while (i < 3) { print(i); i++; }", "012"},
    {"for", "for (var i = 0; i < 3; i++) print(i);", "012"},
    {"for with any statement as initialiser", "for (;0;1) print(1); print(2);", "2"},
    {"return leaves loops",
     "function f() { for (i = 0; i < 10; i++) { if (i == 3) return i; } return -1; } print(f());",
     "3"},
    {"return leaves while",
     "function f() { i = 0; while (1) { i++; if (i > 4) return i; } } print(f());", "5"},
    {"blocks make no scope", "{ var b = 1; } print(b);", "1"},
    {"empty statements", ";;; print(1);;", "1"},
    {"var keeps an existing value", "var a = 3; var a; print(a);", "3"},
    {"dotted var", "var o.p.q = 2; print(o.p.q);", "2"},
    {"break is reserved", "while (1) { break; }",
     "ERROR: Error Got break expected EOF at (line: 1, col: 13) at (line: 1, col: 11)\n"},
    {"switch is a call", "switch (1) { }",
     "ERROR: Error Expecting 'switch' to be a function at (line: 1, col: 6)\n"},
    {"for needs a condition", "for (;;) {}",
     "ERROR: Error Got ';' expected EOF at (line: 1, col: 7) at (line: 1, col: 6)\n"},
    {"for needs an iterator", "for (i = 0; i < 3;) {}",
     "ERROR: Error Got ')' expected EOF at (line: 1, col: 19) at (line: 1, col: 18)\n"},
    {"semicolon required at the end", "x = 1",
     "ERROR: Error Got EOF expected ';' at (line: 1, col: 6) at (line: 1, col: 5)\n"},
    {"statements start with a name, number, string or minus", "(1);",
     "ERROR: Error Got '(' expected EOF at (line: 1, col: 1) at (line: 1, col: 1)\n"},
    {"unclosed block", "{ print(1);",
     "1ERROR: Error Got EOF expected '}' at (line: 1, col: 12) at (line: 1, col: 11)\n"},
    {"stray closing brace", "print(1); }",
     "1ERROR: Error Got '}' expected EOF at (line: 1, col: 11) at (line: 1, col: 9)\n"},
    {"comments", "/* a */ print(1); // b\nprint(2); /*/ print(3); /* x */ print(4); /* open",
     "1234"},
    {"reserved word as key", "o = {if: 1};",
     "ERROR: Error Got if expected ID at (line: 1, col: 6) at (line: 1, col: 5)\n"},
    {"no skipped element", "a = [1,,2];",
     "ERROR: Error Got ',' expected EOF at (line: 1, col: 8) at (line: 1, col: 7)\n"},
    {"no unary minus after an operator", "a = 1; b = a * -1;",
     "ERROR: Error Got '-' expected EOF at (line: 1, col: 16) at (line: 1, col: 14)\n"},
    {"minus where an expression starts",
     "a = 1; print(a == -1); print(f = -a); b = [-1]; print(b[0]); print(0 ? -1 : 1);", "0-1-11"},
    {"no double not", "x = !!1;",
     "ERROR: Error Got '!' expected EOF at (line: 1, col: 6) at (line: 1, col: 5)\n"},
    {"ternary nests to the right", "print(0 ? 1 : 0 ? 2 : 3); print(1 ? 0 ? 4 : 5 : 6);", "35"},
};

// Runs every row of kStatements.
TEST(Dialect, Statements) { RUN_CASES(kStatements); }

// Syntax errors appear when the single pass of the reference reader would reach them.
const Case kErrorTiming[] = {
    {"parts of a statement run before its error", "print(\"a\\n\"); var c = 1 + ;",
     "a\nERROR: Error Got ';' expected EOF at (line: 1, col: 27) at (line: 1, col: 25)\n"},
    {"left operand runs before the error", "print(\"a\") + (x *= 2);",
     "aERROR: Error Got '=' expected EOF at (line: 1, col: 18) at (line: 1, col: 17)\n"},
    {"condition runs before the branch's error",
     "function f() { print(\"f\"); return 0; } if (f()) x *= 2;",
     "fERROR: Error Got '=' expected EOF at (line: 1, col: 52) at (line: 1, col: 51)\n"},
    {"initialiser and condition run before the iterator's error",
     "for (print(\"i\"); 0; x *= 2) {}",
     "iERROR: Error Got '=' expected EOF at (line: 1, col: 24) at (line: 1, col: 23)\n"},
    {"unbraced untaken branch is read", "if (0) x *= 2;",
     "ERROR: Error Got '=' expected EOF at (line: 1, col: 11) at (line: 1, col: 10)\n"},
    {"braced untaken branch is not read", "if (0) { x *= 2; } print(\"ok\");", "ok"},
    {"untaken else is read", "if (1) print(1); else x *= 2;",
     "1ERROR: Error Got '=' expected EOF at (line: 1, col: 26) at (line: 1, col: 25)\n"},
    {"false loop body is read", "while (0) x *= 2;",
     "ERROR: Error Got '=' expected EOF at (line: 1, col: 14) at (line: 1, col: 13)\n"},
    {"function bodies are read when called",
     "function f() {\n  x *= 2; }\nprint(\"defined \"); f();",
     "defined ERROR: Error Got '=' expected EOF at (line: 2, col: 5)\n0: f from (line: 3, col: 21) at (line: 3, col: 21)\n"},
    {"function body statements before the error run", "function f() { print(1); x *= 2; } f();",
     "1ERROR: Error Got '=' expected EOF at (line: 1, col: 16)\n0: f from (line: 1, col: 38) at (line: 1, col: 38)\n"},
    {"right side of a short circuit is read", "y = 0 && (x *= 2);",
     "ERROR: Error Got '=' expected EOF at (line: 1, col: 14) at (line: 1, col: 13)\n"},
    {"untaken arm of ?: is read", "y = 1 ? 2 : (x *= 2);",
     "ERROR: Error Got '=' expected EOF at (line: 1, col: 17) at (line: 1, col: 16)\n"},
    {"after a top-level return the rest is read", "print(\"a\"); return; print(\"b\"); x *= 2;",
     "aERROR: Error Got '=' expected EOF at (line: 1, col: 36) at (line: 1, col: 35)\n"},
    {"after a top-level return blocks are skipped",
     "print(\"a\"); return; print(\"b\"); { x *= 2; }", "a"},
    {"after a return in a function the rest of the block is read",
     "function f() { return 1; x *= 2; } print(\"c\"); f();",
     "cERROR: Error Got '=' expected EOF at (line: 1, col: 16)\n0: f from (line: 1, col: 50) at (line: 1, col: 50)\n"},
    {"arguments run left to right up to the bad one", "function f(a, b) {} f(print(\"x\"), 1 2);",
     "xERROR: Error Got INT expected ',' at (line: 1, col: 37) at (line: 1, col: 35)\n"},
    {"literals read without running",
     "function f(x) { if (x) return [1]; return [2]; } print(f(1)[0]); if (0) q = {a: [1]}; print(2);",
     "12"},
    {"?: read without running", "if (0) y = 1 ? 2 : 3; print(\"ok\");", "ok"},
    {"new with arguments read without running",
     "function P(a) { this.a = a; } if (0) q = new P(1); print(\"ok\");", "ok"},
    {"error message and call lines",
     "function inner() {\n  return missing(); }\nfunction outer() { return inner(); }\nouter();",
     "ERROR: Error Expecting 'missing' to be a function\n1: inner from (line: 1, col: 16)\n0: outer from (line: 4, col: 6) at (line: 4, col: 6)\n"},
    {"missing semicolon on the next line", "var a = 1;\na = 2\nprint(a);",
     "ERROR: Error Got ID expected ';' at (line: 3, col: 0) at (line: 2, col: 4)\n"},
    {"errors of exec are wrapped twice", "exec(\"x = ;\");",
     "ERROR: Error Error Got ';' expected EOF at (line: 1, col: 5) at (line: 1, col: 3) at (line: 1, col: 13)\n"},
    {"exec inside a function loses the outer call lines", "function g() { exec(\"y = ;\"); }\ng();",
     "ERROR: Error Error Got ';' expected EOF at (line: 1, col: 5) at (line: 1, col: 3) at (line: 2, col: 2)\n"},
    {"operations on kinds", "x = 5 % 2.0;",
     "ERROR: Error Operation '%' not supported on the Double datatype at (line: 1, col: 11)\n"},
    {"strings do not multiply", R"(x = "5" * 2;)",
     "ERROR: Error Operation '*' not supported on the string datatype at (line: 1, col: 11)\n"},
    {"objects do not add", "o = {}; x = o + \"x\";",
     "ERROR: Error Operation '+' not supported on the Object datatype at (line: 1, col: 19)\n"},
    {"Math.PI is a function", "x = Math.PI * 2;",
     "ERROR: Error Operation '*' not supported on the string datatype at (line: 1, col: 15)\n"},
    {"integer division by zero is an error", "print(1); x = 1 / 0;",
     "1ERROR: Error Integer division by zero at (line: 1, col: 19)\n"},
    {"integer modulo by zero is an error", "x = 1 % 0;",
     "ERROR: Error Integer division by zero at (line: 1, col: 9)\n"},
    {"unknown class", "x = new Foo();",
     "ERROR: Error 'Foo' is not a valid class name at (line: 1, col: 11)\n"},
};

// Errors surface only when execution reaches them, so side effects earlier in the same statement
// show first; "print("a") + (x *= 2)" prints a before failing. "*=" is not an operator, so "x *=
// 2" serves as a dependable syntax error. An untaken braced block, and a function body until its
// call, are not checked. An unbraced untaken branch, an untaken else or ?: arm, and the right side
// of && are checked. Errors inside calls add "n: name from" call lines, and exec adds a second
// "Error" wrapper.
TEST(Dialect, ErrorTiming) { RUN_CASES(kErrorTiming); }

// Edge cases with a defined result: zero divisors, empty ranges and separators, shift
// operands and counts, removal, cyclic prototypes, huge numbers.
const Case kEdgeCases[] = {
    {"integer division by zero", "x = 5; y = x / 0;",
     "ERROR: Error Integer division by zero at (line: 1, col: 16)\n"},
    {"min int over -1", "x = 0 - 2147483647 - 1; m = 0 - 1; print(x / m); print(x % m);",
     "-21474836480"},
    {"randInt with an empty range", "print(Math.randInt(5, 4));", "5"},
    {"split on an empty separator", "s = \"ab\"; print(s.split(\"\").length);", "2"},
    {"a shift leaves its operand alone",
     "a = 1; b = a << 4; c = a >> 1; print(a + \" \" + b + \" \" + c);", "1 16 0"},
    {"shift counts wrap", "print((1 << 32) + \" \" + (256 >> 36));", "1 16"},
    {"remove deletes",
     "a = [5, 6, 5]; a.remove(5); print(a.length + \" \" + a.contains(5) + \" \" + a[0]); a.dump();",
     "1 0 6> '' = '' ARRAY \n>  '0' = '6' INTEGER \n"},
    {"function members are not parameters",
     "function f(a) { return a; } f.x = 2; print(f(1) + f.x);", "3"},
    {"a cyclic prototype chain ends", "a = {}; a.prototype = a; print(a.missing);", "undefined"},
    {"long numbers print whole",
     "print(1e300 > 1e299); x = 1e300; s = \"\" + x; print(\" \" + s.length);", "1 308"},
};

// Results that must stay fixed. Shift counts are taken mod 32: 1 << 32 is 1 and 256 >> 36 is 256
// >> 4 = 16. randInt(5, 4) returns the lower bound 5. x % -1 on the int minimum gives 0 without
// trapping. Printing 1e300 gives 301 digits plus ".000000", 308 characters. A prototype that
// points to itself still ends the member search with undefined.
TEST(Dialect, EdgeCasesHaveDefinedResults) { RUN_CASES(kEdgeCases); }

// Names remember where they were found, values of finished calls are reused and pure
// arithmetic runs on plain numbers: none of it may show.
const Case
    kRememberedLookups[] =
        {
            {"a local declared later in the call hides the global from then on",
             R"(x = "g"; function f(n) { var r = ""; for (var i = 0; i < 2; i++) { r = r + x; if (i == 0) var x = "l"; } return r; } print(f(0)); print(f(0));)",
             "glgl"},
            {"calls that make their locals in another order",
             R"(function f(c) { if (c) { var a = "A"; } var b = "B"; return b; } print(f(0) + f(1) + f(0) + f(1));)",
             "BBBB"},
            {"a caller's local shadows a global read before",
             R"(function inner() { return v; } function outer(k) { if (k) { var v = "local"; } return inner(); } v = "global"; print(outer(0) + outer(1) + outer(0));)",
             "globallocalglobal"},
            {"recursion",
             R"(function fib(n) { if (n < 2) return n; return fib(n - 1) + fib(n - 2); } print(fib(15)); function r(n, acc) { var m = n * 2; if (n == 0) return acc; return r(n - 1, acc + m); } print(" " + r(5, 0));)",
             "610 30"},
            {"a parameter named this comes after the receiver",
             R"(function t(this) { return this; } o = {m: t}; print(t(5)); print(o.m(6) == o); print(t(7));)",
             "517"},
            {"values returned from locals outlive the call",
             R"(function mk(i) { var s = "v" + i; var a = [i]; return s + a[0]; } var out = ""; for (var i = 0; i < 3; i++) out = out + mk(i); print(out); function arr(i) { var a = [i, i]; return a; } x = arr(1); y = arr(2); print(" " + x[0] + y[0]); function num(i) { var n = i * 2; return n; } p = num(3); q = num(4); print(" " + p + q);)",
             "v00v11v22 12 68"},
            {"locals and parameters stored elsewhere are not reused",
             R"(function keep(o, i) { var n = i + 0.5; o.v = n; } o = {k: 0}; keep(o, 1); keep({}, 2); print(o.v); function cap(o, x) { o.x = x; } cap(o, 7); cap({}, 8); print(" " + o.x); function ret(s) { var t = s; return t; } a = ret("p"); b = ret("q"); print(" " + a + b);)",
             "1.500000 7 pq"},
            {"locals start undefined every call",
             R"(function w(a) { var b = a * 2; var c = b + 1; return c; } t = 0; for (i = 0; i < 50; i++) t = t + w(i); print(t); function v(x) { var y; return y; } print(" " + v(1) + v(2));)",
             "2500 undefinedundefined"},
            {"a callee assigns the local being declared",
             R"(function setA() { a = [7]; return 1; } function f() { var a = setA(); return a; } function setB() { b = [8]; } function g() { var b = [9]; setB(); return b[0]; } print(f() + " " + g() + " " + f());)",
             "1 8 1"},
            {"undefined variables given objects",
             R"(var y; y = "s"; var z = [y]; x = [1]; print(y + z[0] + x[0]); function h(p) { var q = p; q.k = 1; return p.k; } print(" " + h({}) + h([2]));)",
             "ss1 11"},
            {"objects made and freed in calls",
             R"(function g() { var big = {a: 1}; return big.a; } for (i = 0; i < 3; i++) print(g()); function h(n) { var l = [n]; l[1] = l; return l[0]; } print(h(4) + h(5));)",
             "1119"},
            {"number rules",
             R"(a = 7; print(7 / (0 - 2)); print(" "); print(7 % (0 - 2)); print(" "); print(2147483647 * 2); print(" "); print(1 + 2.5 * 2); print(" "); print((1 < 2.5) + (3 >= 3) + (2.0 != 2)); print(" "); n = 1; print(n + 2 * 3 + "x" + n * 2); print(" "); m = 5; m.p = 1; print(m + 1); print(" "); print(q1 + 1); print(" "); z = null; print(z + 1); print(" "); print(-(0.0) + " " + !a + " " + !0.25); na = -a; print(" " + na);)",
             "-3 1 -2 6.000000 2 7x2 6 1 1 0.000000 0 0 -7"},
            {"conditions and logic on doubles",
             R"(x = 0.5; y = x && 2; print(y); print(" "); y = 2 || x; print(y); print(" "); y = x || 0; print(y); print(" "); y = 1 && 0.0/0; print(y); print(" "); i = 0; while (i < 3 && 0.0/0) i++; print(i); print(" "); if (0.0/0 && 1) print("nan is true");)",
             "0.500000 2 0 1 3 nan is true"},
            {"a variable that changes kind in a loop",
             R"(s = 0; for (i = 0; i < 12; i++) { if (i == 10) s = "t"; s = s + 1; } print(s); u = 0; for (i = 0; i < 20; i++) { w = i % 2 == 0 ? 1.5 : 2; u = u + w * 2; } print(" " + u);)",
             "t11 70.000000"},
            {"integer division by zero", R"(a = 7; b = 0; print("x"); print(a / b);)",
             "xERROR: Error Integer division by zero at (line: 1, col: 37)\n"},
            {"double remainder", "print(5 % 2.0);",
             "ERROR: Error Operation '%' not supported on the Double datatype at (line: 1, col: 13)\n"},
            {"more locals than a call remembers places for", R"(function many(n) { var a0 = n; var a1 = a0 + 1; var a2 = a1 + 1; var a3 = a2 + 1; var a4 = a3 + 1; var a5 = a4 + 1; var a6 = a5 + 1; var a7 = a6 + 1; var a8 = a7 + 1; var a9 = a8 + 1; var b0 = a9 + 1; var b1 = b0 + 1; var b2 = b1 + 1; var b3 = b2 + 1; var b4 = b3 + 1; var b5 = b4 + 1; var b6 = b5 + 1; var b7 = b6 + 1; var b8 = b7 + 1; var b9 = b8 + 1; var c0 = b9 + 1; var c1 = c0 + 1; var c2 = c1 + 1; var c3 = c2 + 1; var c4 = c3 + 1; var c5 = c4 + 1; if (n > 0) c5 = c5 + many(n - 1); return c5 + a0 + b5; } print(many(3)); t = 0; for (var j = 0; j < 4; j++) t = t + many(1); print(" " + t);)",
             "178 332"},
            {"elements and members in arithmetic",
             R"(k = [[1, 2], [3, 4]]; j = 1; print(k[j][0] + k[j - 1][1] + k[0][j]); print(" " + k[2]); print(" " + k.length); o = {p: {q: 2.5}}; print(" " + (o.p.q * 2)); print(" " + (o["p"]["q"] + 1)); print(" " + (k["1"][1] * 1));)",
             "7 undefined 3 5.000000 3.500000 4"},
};

// Cached lookups and plain-number arithmetic must behave as ordinary evaluation does. Worked
// example from the many() row: a0 = n, b5 = n+15, c5 = n+25 plus many(n-1) when n > 0. many(0) =
// 25+0+15 = 40, many(1) = 66+1+16 = 83, many(2) = 110+2+17 = 129, many(3) = 157+3+18 = 178. The
// loop adds many(1) four times, giving 332. The w() row sums 2i+1 for i from 0 to 49, giving 2500.
TEST(Dialect, RememberedLookupsAndPlainNumbers) { RUN_CASES(kRememberedLookups); }

// Each operator on each pair of awkward numbers gives the same result or error through
// the three ways a number reaches it: a pure expression of plain variables (computed in
// plain numbers), the results of calls (values on the evaluator's stack) and numbers
// with members (the general rule, which reads their kinds).
TEST(Dialect, NumberPathsAgree) {
  // Eleven operands covering zero, ±1, int extremes, fractions and a large double. Negatives are
  // written (0-x) because a unary minus is refused after an operator.
  static const char* const kOperands[] = {
      "0",   "1",       "(0-1)", "7",   "(0-2)", "2147483647", "(0-2147483647-1)",
      "0.5", "(0-0.9)", "0.0",   "1e20"};
  // Sixteen binary operators, so each (a, b) pair is checked 16 times: 11 × 11 × 16 = 1936 cases,
  // each compared on two paths.
  static const char* const kOps[] = {"+", "-", "*",  "/",  "%",  "&",  "|",   "^",
                                     "<", ">", "<=", ">=", "==", "!=", "===", "!=="};
  // One interpreter per path. This keeps the members path's "x.m = 1" and the calls path's v from
  // sharing globals with the plain path, which supplies the expected result.
  CTinyJS plain, calls, members;
  // Defines the identity function the calls path wraps around each operand, so operands arrive as
  // call results.
  calls.execute("function v(n) { return n; }");
  // The result's text, or the error's without its position (the texts differ).
  auto run = [](CTinyJS& js, const std::string& code) -> std::string {
    // Error texts carry positions that differ between the three script texts, so only the part
    // before the first " at " is compared. When " at " is missing, find returns npos and substr
    // keeps the whole text.
    try {
      return js.evaluate(code);
    } catch (const CScriptException& e) {
      return e.text.substr(0, e.text.find(" at "));
    }
  };
  int errors = 0;
  for (const char* a : kOperands) {
    for (const char* b : kOperands) {
      // Assigns both operands to globals first; the plain path then evaluates "x op y" on
      // variables only.
      const std::string vars = std::string("x = ") + a + "; y = " + b + "; ";
      for (const char* op : kOps) {
        const std::string expr = std::string("x ") + op + " y";
        SCOPED_TRACE(std::string(a) + " " + op + " " + b);
        const std::string want = run(plain, vars + expr);
        // Same operands as call results: "v(a) op v(b)", for example "v((0-1)) % v(0.5)".
        EXPECT_EQ(run(calls, std::string("v(") + a + ") " + op + " v(" + b + ")"), want);
        // Giving both values a member sends the operation through the general rule. The value
        // itself is unchanged, as the "number rules" row shows (m.p = 1; m + 1 is 6).
        EXPECT_EQ(run(members, vars + "x.m = 1; y.m = 1; " + expr), want);
        errors += want.rfind("Error", 0) == 0;
      }
      // Unary operators depend only on a. This runs once per (a, b) pair, repeating the same check
      // 11 times per operand, which is harmless.
      const std::string neg = std::string("x = ") + a + "; ";
      SCOPED_TRACE(std::string("unary ") + a);
      // Negation is compared between the calls path and plain variables.
      EXPECT_EQ(run(calls, std::string("-v(") + a + ")"), run(plain, neg + "-x"));
      // Logical not is compared between a value with a member and a plain one.
      EXPECT_EQ(run(members, neg + "x.m = 1; !x"), run(plain, neg + "!x"));
    }
  }
  EXPECT_GT(errors, 0);  // the failing rules were reached too
}

// Builds a linked chain 300000 objects deep and drops it by overwriting head. The script can only
// print "freed" if releasing the chain does not nest one call per link.
TEST(Dialect, LongChainsAreFreedWithoutRecursion) {
  EXPECT_EQ(
      run_script(
          "var head = 0; for (var i = 0; i < 300000; i++) head = {next: head}; head = 0; print(\"freed\");"),
      "freed");
  // 5000 nested one-element arrays: stringifying must finish with non-empty text, and the chain
  // must also be freed when the interpreter ends.
  EXPECT_EQ(
      run_script(
          "var a = []; var b = a; for (var i = 0; i < 5000; i++) { var c = [b]; b = c; } print(JSON.stringify(b, 0).length > 0);"),
      "1");
}

// r never stops calling itself, so output must begin with "start " followed by the recursion
// error. rfind(text, 0) == 0 is a prefix test. Only 200 characters are shown on failure because
// the output can be long.
TEST(Dialect, RunawayRecursionIsAScriptError) {
  std::string out = run_script("function r(n) { return r(n + 1); } print(\"start \"); r(0);");
  EXPECT_EQ(out.rfind("start ERROR: Error Too much recursion", 0), 0u) << out.substr(0, 200);
  // Recursion well below the limit works.
  EXPECT_EQ(
      run_script("function d(n) { if (n == 0) return 0; return 1 + d(n - 1); } print(d(200));"),
      "200");
}

// 200000 open parentheses and 100000 chained if statements must each end in a "nested too deeply"
// script error, not a native stack overflow.
TEST(Dialect, DeepNestingIsAScriptError) {
  std::string deep(200000, '(');
  std::string out = run_script("x = " + deep + "1;");
  EXPECT_NE(out.find("ERROR: Error Expression nested too deeply"), std::string::npos)
      << out.substr(0, 200);
  std::string ifs;
  for (int i = 0; i < 100000; ++i) ifs += "if (1) ";
  out = run_script(ifs + "print(1);");
  EXPECT_NE(out.find("nested too deeply"), std::string::npos) << out.substr(0, 200);
  // Chains that the parser reads in a loop but that nest when evaluated.
  std::string sum = "x = 1", members = "a = {}; a", calls = "function f() { return f; } x = f",
              blocks(200000, '{');
  // Each chain is 300000 links long: a sum, a member path, a call on a call result and 200000
  // nested blocks. Each must still stop with the nesting error when evaluated.
  for (int i = 0; i < 300000; ++i) sum += " + 1";
  for (int i = 0; i < 300000; ++i) members += ".b";
  for (int i = 0; i < 300000; ++i) calls += "()";
  blocks += std::string(200000, '}');
  // The four texts are built fully before the loop. Each must contain both the "ERROR: Error "
  // prefix and the nesting message.
  for (const std::string& s : {sum + ";", members + " = 1;", calls + ";", blocks}) {
    out = run_script(s);
    EXPECT_NE(out.find("ERROR: Error "), std::string::npos) << out.substr(0, 200);
    EXPECT_NE(out.find("nested too deeply"), std::string::npos) << out.substr(0, 200);
  }
}

TEST(Dialect, LongLoopsHaveNoCap) {
  // 100000 iterations with no step limit set, so loop length alone must never end a script.
  EXPECT_EQ(run_script("n = 0; while (n < 100000) n++; print(n);"), "100000");
}

// A string doubled in a loop ends in a script error, not in an allocation of gigabytes
// (the script fuzz target replays tests/js/fuzz/string_doubling.js).
TEST(Dialect, RunawayStringsAreAScriptError) {
  // Doubling "ab" 64 times would reach 2 × 2^64 characters, so the error must come first and
  // "never" must not print.
  std::string out = run_script(
      "var s = \"ab\"; for (var i = 0; i < 64; i++) s = s + s; print(\"never\");");
  EXPECT_EQ(out.rfind("ERROR: Error String too long", 0), 0u) << out.substr(0, 200);
  // An endless += doubling must also stop on the length check, not on a loop limit.
  out = run_script("var s = \"abcd\"; while (1) s += s;");
  EXPECT_EQ(out.rfind("ERROR: Error String too long", 0), 0u) << out.substr(0, 200);
  // Up to the limit strings grow as usual.
  EXPECT_EQ(run_script("var s = \"ab\"; for (var i = 0; i < 20; i++) s = s + s; print(s.length);"),
            "2097152");
}

// A native that runs out of memory (a huge image on a small machine) ends the script
// with an error; the interpreter stays usable.
TEST(Dialect, NativeOutOfMemoryIsAScriptError) {
  // Everything the two scripts print, errors included, is captured as one string. Both scripts run
  // on the same interpreter, so the second checks it still works after the first failed.
  const std::string out = test::capture_stdout([] {
    CTinyJS js;
    js.addNative("function print(text)", test::test_print, nullptr);
    // A native that always throws std::bad_alloc, standing for an allocation failure inside a
    // native.
    js.addNative(
        "function grow(n)", [](CScriptVar*, void*) { throw std::bad_alloc(); }, nullptr);
    for (const char* script :
         {"print(\"a\"); function f() { grow(1); } f(); print(\"never\");", "print(\"b\");"}) {
      // The two scripts run in order on js. The second prints "b" only if the interpreter survived
      // the out-of-memory error in the first.
      test::execute_reporting(js, script);
    }
  });
  // The first script printed "a", then f called grow, and the error must name the native. "never"
  // must not appear.
  EXPECT_EQ(out.rfind("aERROR: Error Out of memory in 'grow'", 0), 0u) << out;
  // The last captured character must be the second script's "b".
  EXPECT_EQ(out.substr(out.size() - 1), "b") << out;
}

// The fuzzing hook: loops and calls past the limit end the outermost execute with a
// script error; each execute starts counting afresh, and 0 lifts the limit again.
TEST(Dialect, StepLimitEndsEndlessScripts) {
  set_step_limit(1000);
  std::string endless = run_script("while (1) {}");
  // Calls count too: this tree of two billion calls holds no loop at all.
  std::string calls = run_script("function f(n) { if (n > 0) { f(n - 1); f(n - 1); } } f(30);");
  // 300 iterations stay under 1000. Run right after two scripts that hit the limit, this shows
  // each execute starts its count at zero.
  std::string within = run_script("var n = 0; while (n < 300) n++; print(n);");
  set_step_limit(0);
  EXPECT_EQ(endless.rfind("ERROR: Error Step limit reached", 0), 0u) << endless;
  EXPECT_EQ(calls.rfind("ERROR: Error Step limit reached", 0), 0u) << calls;
  EXPECT_EQ(within, "300");
  // 5000 iterations would exceed the old limit of 1000, so this passes only if 0 really removed
  // the limit.
  EXPECT_EQ(run_script("n = 0; while (n < 5000) n++; print(n);"), "5000");
}

TEST(Dialect, EmptyAndNulCutText) {
  // An empty script prints nothing and raises no error.
  EXPECT_EQ(run_script(""), "");
  // The length 19 keeps the NUL at index 9 inside the string: 9 characters, the NUL, then 9 more.
  // Text after the NUL is never run, so only "1" prints.
  EXPECT_EQ(run_script(std::string("print(1);\0print(2);", 19)), "1");
}

}  // namespace
}  // namespace bw

namespace bw {
namespace {

// Seeded random token soup and random bytes: every script ends normally or with a
// script error, never with a crash (the sanitizer build checks the memory side).
TEST(Dialect, RandomScriptsNeverCrash) {
  // Identifiers, literals, operators, keywords and natives. Lone quotes, comment openers and a
  // backslash produce unterminated strings and comments.
  static const char* const kTokens[] = {"a",
                                        "b",
                                        "f",
                                        "g",
                                        "o",
                                        "x",
                                        "this",
                                        "1",
                                        "0",
                                        "2.5",
                                        "0x1F",
                                        "\"s\"",
                                        "'t'",
                                        "(",
                                        ")",
                                        "{",
                                        "}",
                                        "[",
                                        "]",
                                        ";",
                                        ",",
                                        ".",
                                        "=",
                                        "+=",
                                        "-=",
                                        "++",
                                        "--",
                                        "+",
                                        "-",
                                        "*",
                                        "/",
                                        "%",
                                        "==",
                                        "===",
                                        "!=",
                                        "<",
                                        ">",
                                        "<=",
                                        ">=",
                                        "<<",
                                        ">>",
                                        ">>>",
                                        "&&",
                                        "||",
                                        "&",
                                        "|",
                                        "^",
                                        "!",
                                        "?",
                                        ":",
                                        "if",
                                        "else",
                                        "var",
                                        "function",
                                        "return",
                                        "new",
                                        "null",
                                        "undefined",
                                        "true",
                                        "false",
                                        "Math.sin",
                                        "String",
                                        "Array",
                                        "Object",
                                        "prototype",
                                        "length",
                                        "push",
                                        "join",
                                        "eval",
                                        "exec",
                                        "JSON.stringify",
                                        "clone",
                                        "split",
                                        "remove",
                                        "\n",
                                        "/*",
                                        "*/",
                                        "//",
                                        "\"",
                                        "'",
                                        "\\"};
  // Number of tokens, used to pick one by index.
  const int n = sizeof(kTokens) / sizeof(kTokens[0]);
  // Fixed seed, so every run builds the same 1500 scripts and a failing script can be reproduced.
  uint32_t state = 12345;
  auto next = [&] {
    // A linear congruential step with 32-bit unsigned wraparound.
    state = state * 1664525u + 1013904223u;
    // The low bits of a power-of-two-modulus generator repeat quickly, so only the upper 24 bits
    // are used.
    return state >> 8;
  };
  // 1500 scripts, each with a fresh interpreter.
  for (int it = 0; it < 1500; ++it) {
    // The prelude defines f, g, o, a and b, so random tokens often reach real calls, members and
    // arrays instead of failing at the first name.
    std::string s =
        "function f(a) { return a + 1; } function g(a, b) { return [a, b]; } o = {x: 1, y: [1, 2]}; a = 1; b = \"q\";\n";
    // 0 to 59 tokens, or three times that many bytes in the byte rounds.
    int len = static_cast<int>(next() % 60);
    // Every fifth script gets raw bytes. They range from 1 to 255, never 0, because a NUL would
    // cut the text short, as EmptyAndNulCutText shows.
    if (it % 5 == 4) {
      for (int i = 0; i < len * 3; ++i) s += static_cast<char>(1 + next() % 255);
    } else {
      for (int i = 0; i < len; ++i) {
        // Tokens are separated by spaces so neighbours do not merge into other tokens.
        s += kTokens[next() % n];
        s += ' ';
      }
    }
    // A fresh interpreter per script means globals left by one script cannot change the next.
    CTinyJS js;
    // Registers the natives, which the token names such as eval, exec and Math.sin can call.
    registerFunctions(&js);
    registerMathFunctions(&js);
    // Captures stdout to keep the scripts' prints out of the test log.
    std::string out = test::capture_stdout([&] {
      try {
        // Any exception other than CScriptException escapes the lambda and fails the test.
        js.execute(s);
      } catch (const CScriptException& e) {
        // A script error must carry text starting with "Error ".
        EXPECT_EQ(e.text.rfind("Error ", 0), 0u) << e.text;
      }
    });
    (void)out;
  }
}

}  // namespace
}  // namespace bw
