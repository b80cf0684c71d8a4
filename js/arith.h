// The operator rules on numbers: one inline routine per operator family, which the
// general path (maths_op) and the evaluator's plain-number fast paths both call, so
// each rule is written once and the fast paths still compile to straight-line code.
// Private to js/.
#pragma once

#include <cstdint>

#include "js/internal.h"
#include "js/lexer.h"

namespace bw {

// A number as the fast paths carry it. NONE: no number result (an operand that is
// not a number, or an operator with no rule on numbers); ZERO_DIVISOR: an int / or %
// by 0, which is a script error.
struct Num {
  enum Kind : int32_t { NONE, INT, DBL, ZERO_DIVISOR };
  Kind kind;
  int32_t i;
  double d;

  static Num Int(int32_t v) { return Num{INT, v, 0}; }
  static Num Dbl(double v) { return Num{DBL, 0, v}; }
  static Num None() { return Num{NONE, 0, 0}; }
  bool plain() const { return kind == INT || kind == DBL; }
  // A handle's number when it carries one unboxed; NONE for any other value.
  static Num of(const Value& v) {
    if (v.tag == Value::INT) return Int(v.i);
    if (v.tag == Value::DBL) return Dbl(v.d);
    return None();
  }
  Value value() const { return kind == INT ? Value::Int(i) : Value::Dbl(d); }  // plain only
};

// A binary operator (a token code, as in BinNode::op) on two numbers, each INT or DBL.
// Two ints use int arithmetic, anything else double arithmetic; comparisons give the
// int 0 or 1.
[[gnu::always_inline]] inline Num num_op(int op, Num x, Num y) {
  if (x.kind == Num::INT && y.kind == Num::INT) {
    // Int arithmetic wraps modulo 2^32.
    const uint32_t ux = static_cast<uint32_t>(x.i), uy = static_cast<uint32_t>(y.i);
    switch (op) {
      case '+': return Num::Int(static_cast<int32_t>(ux + uy));
      case '-': return Num::Int(static_cast<int32_t>(ux - uy));
      case '*': return Num::Int(static_cast<int32_t>(ux * uy));
      case '/':
        if (y.i == 0) return Num{Num::ZERO_DIVISOR, 0, 0};
        if (y.i == -1) return Num::Int(static_cast<int32_t>(0u - ux));  // -2^31 / -1 wraps to -2^31
        return Num::Int(x.i / y.i);
      case '%':
        if (y.i == 0) return Num{Num::ZERO_DIVISOR, 0, 0};
        if (y.i == -1) return Num::Int(0);
        return Num::Int(x.i % y.i);
      case '&': return Num::Int(x.i & y.i);
      case '|': return Num::Int(x.i | y.i);
      case '^': return Num::Int(x.i ^ y.i);
      case '<': return Num::Int(x.i < y.i);
      case '>': return Num::Int(x.i > y.i);
      case T_LE: return Num::Int(x.i <= y.i);
      case T_GE: return Num::Int(x.i >= y.i);
      case T_EQ: return Num::Int(x.i == y.i);
      case T_NE: return Num::Int(x.i != y.i);
      default: return Num::None();
    }
  }
  // Double arithmetic has no % and no bitwise operators.
  const double dx = x.kind == Num::DBL ? x.d : x.i, dy = y.kind == Num::DBL ? y.d : y.i;
  switch (op) {
    case '+': return Num::Dbl(dx + dy);
    case '-': return Num::Dbl(dx - dy);
    case '*': return Num::Dbl(dx * dy);
    case '/': return Num::Dbl(dx / dy);
    case '<': return Num::Int(dx < dy);
    case '>': return Num::Int(dx > dy);
    case T_LE: return Num::Int(dx <= dy);
    case T_GE: return Num::Int(dx >= dy);
    case T_EQ: return Num::Int(dx == dy);
    case T_NE: return Num::Int(dx != dy);
    default: return Num::None();
  }
}

// num_op on two handles that carry unboxed numbers; NONE when either does not.
[[gnu::always_inline]] inline Num value_op(int op, const Value& a, const Value& b) {
  const Num x = Num::of(a), y = Num::of(b);
  if (x.kind == Num::NONE || y.kind == Num::NONE) return Num::None();
  return num_op(op, x, y);
}

// The unary operators, as the binary rules give them: -x is 0 - x, !x is x == 0.
inline Num num_neg(Num x) { return num_op('-', Num::Int(0), x); }
inline Num num_not(Num x) { return num_op(T_EQ, x, Num::Int(0)); }

// A number's truth: its int value (a double truncated toward zero) is not 0, so 0.5
// is false.
inline bool num_truth(const Num& x) {
  return x.kind == Num::INT ? x.i != 0 : double_to_int(x.d) != 0;
}

// && decides on a false left operand and || on a true one, giving that operand itself;
// otherwise the result is the int truth of the right operand.
inline bool left_decides(bool is_and, bool left) { return is_and ? !left : left; }

// << >> >>> (op a token code) on ints: the count is taken modulo 32; >> keeps the sign,
// >>> shifts the bits as unsigned and reads them back as a signed int.
inline int32_t shift_op(int op, int32_t v, int32_t count) {
  const uint32_t c = static_cast<uint32_t>(count) & 31u;
  if (op == T_LSHIFT) return static_cast<int32_t>(static_cast<uint32_t>(v) << c);
  if (op == T_RSHIFT) return v >> c;
  return static_cast<int32_t>(static_cast<uint32_t>(v) >> c);
}

}  // namespace bw
