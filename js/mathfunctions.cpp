// The Math library.
#include <cmath>

#include "js/internal.h"

namespace bw {

namespace {

constexpr double kPi = 3.1415926535897932384626433832795;

// The name must match a parameter name in the signature strings of kMathNatives, since lookup is
// by that name; Math.range, for example, reads x, a and b.
CScriptVar* arg(CScriptVar* c, const char* name) { return c->getParameter(name); }
// Reads the parameter as a double whatever its type; the trigonometric, logarithmic and power
// natives go through this path only.
double num(CScriptVar* c, const char* name) { return c->getParameter(name)->getDouble(); }
// The setter used decides the type the script sees, so Math.round of a double returns a double
// even though its value is whole.
void ret_int(CScriptVar* c, int v) { c->getReturnVar()->setInt(v); }
void ret_double(CScriptVar* c, double v) { c->getReturnVar()->setDouble(v); }

// (int)(a +/- 0.5), with what x86 gives for values out of range.
int round_half_away(double a) { return double_to_int(a > 0 ? a + 0.5 : a - 0.5); }

// Keeps the argument's type: an int gives an int and a double a double, while any other type sets
// no return value.
void scMathAbs(CScriptVar* c, void*) {
  CScriptVar* a = arg(c, "a");
  if (a->isInt()) {
    int v = a->getInt();
    // Negating through unsigned avoids signed overflow: for INT_MIN, 0u - 2147483648u is
    // 2147483648u, which wraps back to INT_MIN on two's-complement targets.
    ret_int(c, v >= 0 ? v : static_cast<int>(0u - static_cast<unsigned>(v)));
  } else if (a->isDouble()) {
    double v = a->getDouble();
    ret_double(c, v >= 0 ? v : -v);
  }
}

// An int comes back unchanged; a double is rounded half away from zero and stored as a double, so
// 2.5 gives 3.0 and -2.5 gives -3.0.
void scMathRound(CScriptVar* c, void*) {
  CScriptVar* a = arg(c, "a");
  if (a->isInt()) ret_int(c, a->getInt());
  else if (a->isDouble()) ret_double(c, round_half_away(a->getDouble()));
}

// Unlike round, a double argument yields an int: floor(-1.5) is -2.0, converted to the int -2.
void scMathFloor(CScriptVar* c, void*) {
  CScriptVar* a = arg(c, "a");
  if (a->isInt()) ret_int(c, a->getInt());
  else if (a->isDouble()) ret_int(c, double_to_int(std::floor(a->getDouble())));
}

// Only two ints stay in int arithmetic; any other mix, such as an int with a double, is compared
// as doubles. When x > y is false, including when either is NaN, x is returned.
void scMathMin(CScriptVar* c, void*) {
  CScriptVar *a = arg(c, "a"), *b = arg(c, "b");
  if (a->isInt() && b->isInt()) {
    int x = a->getInt(), y = b->getInt();
    ret_int(c, x > y ? y : x);
  } else {
    double x = a->getDouble(), y = b->getDouble();
    ret_double(c, x > y ? y : x);
  }
}

// Same type rule as Math.min; on a tie or a NaN comparison, y is returned.
void scMathMax(CScriptVar* c, void*) {
  CScriptVar *a = arg(c, "a"), *b = arg(c, "b");
  if (a->isInt() && b->isInt()) {
    int x = a->getInt(), y = b->getInt();
    ret_int(c, x > y ? x : y);
  } else {
    double x = a->getDouble(), y = b->getDouble();
    ret_double(c, x > y ? x : y);
  }
}

// The type of x alone picks the path, and the bounds are read in that type. The lower bound is
// tested first, so range(5, 10, 0) returns 10.
void scMathRange(CScriptVar* c, void*) {
  CScriptVar* x = arg(c, "x");
  if (x->isInt()) {
    int v = x->getInt(), lo = arg(c, "a")->getInt(), hi = arg(c, "b")->getInt();
    ret_int(c, v < lo ? lo : (v > hi ? hi : v));
  } else {
    double v = x->getDouble(), lo = num(c, "a"), hi = num(c, "b");
    ret_double(c, v < lo ? lo : (v > hi ? hi : v));
  }
}

// For a double, the result is -1.0, 0.0 or 1.0, and NaN fails both tests and gives 0.0.
void scMathSign(CScriptVar* c, void*) {
  CScriptVar* a = arg(c, "a");
  if (a->isInt()) {
    int v = a->getInt();
    ret_int(c, v > 0 ? 1 : (v < 0 ? -1 : 0));
  } else if (a->isDouble()) {
    double v = a->getDouble();
    ret_double(c, v > 0 ? 1 : (v < 0 ? -1 : 0));
  }
}

void scMathPI(CScriptVar* c, void*) { ret_double(c, kPi); }
void scMathE(CScriptVar* c, void*) { ret_double(c, std::exp(1.0)); }
// Multiplies by 180/pi, so toDegrees(kPi) gives 180.
void scMathToDegrees(CScriptVar* c, void*) { ret_double(c, (180.0 / kPi) * num(c, "a")); }
void scMathToRadians(CScriptVar* c, void*) { ret_double(c, (kPi / 180.0) * num(c, "a")); }
void scMathSin(CScriptVar* c, void*) { ret_double(c, std::sin(num(c, "a"))); }
void scMathASin(CScriptVar* c, void*) { ret_double(c, std::asin(num(c, "a"))); }
void scMathCos(CScriptVar* c, void*) { ret_double(c, std::cos(num(c, "a"))); }
void scMathACos(CScriptVar* c, void*) { ret_double(c, std::acos(num(c, "a"))); }
void scMathTan(CScriptVar* c, void*) { ret_double(c, std::tan(num(c, "a"))); }
void scMathATan(CScriptVar* c, void*) { ret_double(c, std::atan(num(c, "a"))); }
void scMathSinh(CScriptVar* c, void*) { ret_double(c, std::sinh(num(c, "a"))); }
void scMathASinh(CScriptVar* c, void*) { ret_double(c, std::asinh(num(c, "a"))); }
void scMathCosh(CScriptVar* c, void*) { ret_double(c, std::cosh(num(c, "a"))); }
void scMathACosh(CScriptVar* c, void*) { ret_double(c, std::acosh(num(c, "a"))); }
void scMathTanh(CScriptVar* c, void*) { ret_double(c, std::tanh(num(c, "a"))); }
// Scripts written for the dialect get the arctangent from atanh.
void scMathATanh(CScriptVar* c, void*) { ret_double(c, std::atan(num(c, "a"))); }
void scMathLog(CScriptVar* c, void*) { ret_double(c, std::log(num(c, "a"))); }
void scMathLog10(CScriptVar* c, void*) { ret_double(c, std::log10(num(c, "a"))); }
void scMathExp(CScriptVar* c, void*) { ret_double(c, std::exp(num(c, "a"))); }
void scMathPow(CScriptVar* c, void*) { ret_double(c, std::pow(num(c, "a"), num(c, "b"))); }
void scMathSqr(CScriptVar* c, void*) {
  double a = num(c, "a");
  ret_double(c, a * a);
}
// Single precision, as scripts written for the dialect expect.
void scMathSqrt(CScriptVar* c, void*) { ret_double(c, std::sqrt(static_cast<float>(num(c, "a")))); }

// Each entry pairs a script-visible signature with its handler; the parameter names in the
// signature are the ones the handler reads back through arg and num.
constexpr NativeEntry kMathNatives[] = {
    {"function Math.abs(a)", scMathAbs},
    {"function Math.round(a)", scMathRound},
    {"function Math.floor(a)", scMathFloor},
    {"function Math.min(a,b)", scMathMin},
    {"function Math.max(a,b)", scMathMax},
    {"function Math.range(x,a,b)", scMathRange},
    {"function Math.sign(a)", scMathSign},
    {"function Math.PI()", scMathPI},
    {"function Math.toDegrees(a)", scMathToDegrees},
    {"function Math.toRadians(a)", scMathToRadians},
    {"function Math.sin(a)", scMathSin},
    {"function Math.asin(a)", scMathASin},
    {"function Math.cos(a)", scMathCos},
    {"function Math.acos(a)", scMathACos},
    {"function Math.tan(a)", scMathTan},
    {"function Math.atan(a)", scMathATan},
    {"function Math.sinh(a)", scMathSinh},
    {"function Math.asinh(a)", scMathASinh},
    {"function Math.cosh(a)", scMathCosh},
    {"function Math.acosh(a)", scMathACosh},
    {"function Math.tanh(a)", scMathTanh},
    {"function Math.atanh(a)", scMathATanh},
    {"function Math.E()", scMathE},
    {"function Math.log(a)", scMathLog},
    {"function Math.log10(a)", scMathLog10},
    {"function Math.exp(a)", scMathExp},
    {"function Math.pow(a,b)", scMathPow},
    {"function Math.sqr(a)", scMathSqr},
    {"function Math.sqrt(a)", scMathSqrt},
};

}  // namespace

NativeTable math_native_table() { return kMathNatives; }

// Registers every entry with null user data, which each handler ignores through its unnamed void*
// parameter.
void registerMathFunctions(CTinyJS* js) { js->addNatives(kMathNatives, nullptr); }

}  // namespace bw
