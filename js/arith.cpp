// The general rule of the binary operators: picks the rule from the kinds of both
// operands; the number rules themselves are in arith.h.
#include "js/arith.h"

#include <string>

#include "js/interp.h"

namespace bw {

namespace {

constexpr std::size_t kMaxStringLength = std::size_t{1} << 26;  // 64 MiB

const char* kind_word(int flags) {
  if (flags & SCRIPTVAR_ARRAY) return "Array";
  if (flags & SCRIPTVAR_OBJECT) return "Object";
  if (flags & SCRIPTVAR_DOUBLE) return "Double";
  if (flags & SCRIPTVAR_INTEGER) return "Int";
  return "string";
}

[[noreturn]] void unsupported(int op, int flags) {
  script_error("Operation " + token_name(op) + " not supported on the " + kind_word(flags) +
               " datatype");
}

}  // namespace

Value maths_op(const Value& a, const Value& b, int op) {
  // Two unboxed numbers, the common case, without reading their kinds.
  if (const Num r = value_op(op, a, b); r.plain()) return r.value();
  const int fa = a.flags(), fb = b.flags();
  if (op == T_TEQ || op == T_NTE) {
    bool eql = (fa & SCRIPTVAR_VARTYPEMASK) == (fb & SCRIPTVAR_VARTYPEMASK);
    if (eql) eql = maths_op(a, b, T_EQ).get_bool();
    return Value::Int(op == T_TEQ ? eql : !eql);
  }
  const bool ua = (fa & SCRIPTVAR_VARTYPEMASK) == 0, ub = (fb & SCRIPTVAR_VARTYPEMASK) == 0;
  if (ua && ub) {
    if (op == T_NE) return Value::Int(0);
    if (op == T_EQ) return Value::Int(1);
    return Value();
  }
  if (((fa & SCRIPTVAR_NUMERICMASK) || ua) && ((fb & SCRIPTVAR_NUMERICMASK) || ub)) {
    // Numbers, null and undefined: null and undefined count as 0, and a double on
    // either side makes it double arithmetic.
    const bool dbl = ((fa | fb) & SCRIPTVAR_DOUBLE) != 0;
    const Num x = dbl ? Num::Dbl(a.get_double()) : Num::Int(a.get_int());
    const Num y = dbl ? Num::Dbl(b.get_double()) : Num::Int(b.get_int());
    const Num r = num_op(op, x, y);
    if (r.plain()) return r.value();
    if (r.kind == Num::ZERO_DIVISOR) script_error("Integer division by zero");
    unsupported(op, dbl ? SCRIPTVAR_DOUBLE : SCRIPTVAR_INTEGER);
  }
  if (fa & (SCRIPTVAR_ARRAY | SCRIPTVAR_OBJECT)) {
    bool same = b.tag == Value::VAR && a.v == b.v;
    if (op == T_EQ) return Value::Int(same);
    if (op == T_NE) return Value::Int(!same);
    unsupported(op, fa);
  }
  std::string x = a.get_string(), y = b.get_string();
  switch (op) {
    case '+':
      // A string doubled in a loop would take all memory within a few dozen steps.
      if (x.size() + y.size() > kMaxStringLength) script_error("String too long");
      return Value::own(new CScriptVar(x + y));
    case T_EQ: return Value::Int(x == y);
    case T_NE: return Value::Int(x != y);
    case '<': return Value::Int(x < y);
    case T_LE: return Value::Int(x <= y);
    case '>': return Value::Int(x > y);
    case T_GE: return Value::Int(x >= y);
    default: unsupported(op, SCRIPTVAR_STRING);
  }
}

}  // namespace bw
