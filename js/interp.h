// The evaluator's state: the scope stack of active calls with name look-up (Scopes),
// the class objects and the current source text. Private to js/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "js/arith.h"
#include "js/internal.h"
#include "js/parser.h"
#include "js/scopes.h"

namespace bw {

struct Ref;

struct Interp : Scopes {
  CTinyJS* js = nullptr;
  CScriptVar* string_class = nullptr;
  CScriptVar* array_class = nullptr;
  CScriptVar* object_class = nullptr;

  Source* cur_src = nullptr;
  uint32_t cur_base = 0;
  uint32_t at_tok = 0;      // the last token read when the error arose
  bool lost_calls = false;  // a nested execute already reported (and cleared) the calls
  int exec_depth = 0;
  uint32_t rand_state = 1;
  std::size_t gc_threshold = 200000;

  void execute(const std::string& code);
  template <class F>
  void run(Source* src, F&& body);
  Value evaluate(const std::string& code);

  // statements: true when a return ended the run
  bool exec_block(Block* b);
  bool exec(Node* s);
  void skip(const Node* s) {
    if (s && s->err) raise(s->err);
  }

  // expressions. Leaves are handled inline; the rest in eval_node.
  Value eval(Node* n) {
    switch (n->kind) {
      case E_INT: return Value::Int(static_cast<LitNode*>(n)->i);
      case E_DBL: return Value::Dbl(static_cast<LitNode*>(n)->d);
      case E_NAME: {
        CScriptVar* holder;
        if (CScriptVarLink* l = cached(static_cast<NameNode*>(n), &holder))
          return Value::of(l->var);
        return eval_node(n);
      }
      // Hot kinds go straight to their handlers, which check the stack themselves.
      case E_BIN: return eval_bin(static_cast<BinNode*>(n));
      case E_MEMBER:
      case E_INDEX: return eval_member(n);
      case E_CALL: return eval_callnode(n);
      case E_ASSIGN: return eval_assign(static_cast<BinNode*>(n));
      default: return eval_node(n);
    }
  }
  Value eval_node(Node* n);
  // A pure expression computed in plain numbers, or kind NONE when that would not
  // give exactly what the general path gives (any value but an int or a double, an
  // operator that fails or has no number rule, a missing member): the caller then runs
  // the general path, which pure expressions allow.
  Num num(Node* n);
  // num(n) for a pure node, unless that has been missing: after 8 misses in a row it
  // is tried only when the counter wraps round. On a miss (false) the caller runs the
  // general path; revisit: whether that path meets n again in eval_bin, which then
  // skips the attempt once.
  [[gnu::always_inline]] bool try_num(Node* n, Num& r, bool revisit) {
    if (n->num_skip) {
      n->num_skip = false;
    } else if (n->num_misses < 8) {
      r = num(n);
      if (r.plain()) {
        n->num_misses = 0;
        return true;
      }
      n->num_skip = revisit;
    } else {
      ++n->num_misses;
    }
    return false;
  }
  // A condition's truth (get_bool of its value).
  bool truth(Node* c) {
    if (Num r; c->pure && try_num(c, r, c->kind == E_BIN)) return num_truth(r);
    return eval(c).get_bool();
  }
  // Leaves without a call.
  [[gnu::always_inline]] Num num_operand(Node* n) {
    while (n->kind == E_PAREN) n = static_cast<UnNode*>(n)->a;
    if (n->kind == E_INT) return Num::Int(static_cast<LitNode*>(n)->i);
    if (n->kind == E_DBL) return Num::Dbl(static_cast<LitNode*>(n)->d);
    if (n->kind == E_NAME) {
      CScriptVar* holder;
      if (CScriptVarLink* l = cached(static_cast<NameNode*>(n), &holder)) return num_of(l);
    }
    return num(n);
  }
  [[gnu::always_inline]] Num num_of(CScriptVarLink* l) {
    if (!l) return Num::None();
    CScriptVar* v = l->var;
    if (!v->firstChild) {  // as Value::of: a number with members is not plain
      const int f = VarAccess::flags(v);
      if (f == SCRIPTVAR_INTEGER) return Num::Int(VarAccess::int_data(v));
      if (f == SCRIPTVAR_DOUBLE) return Num::Dbl(VarAccess::double_data(v));
    }
    return Num::None();
  }
  // A binary operator on two values: plain numbers inline, every other kind (and
  // every error) through maths_op, which reports its errors at token `at`.
  [[gnu::always_inline]] Value operate(int op, const Value& a, const Value& b, uint32_t at) {
    if (const Num r = value_op(op, a, b); r.plain()) return r.value();
    at_tok = at;
    return maths_op(a, b, op);
  }
  Value eval_slow(Node* n);
  Value eval_bin(BinNode* n);
  Value eval_name(NameNode* n);
  Value eval_member(Node* n);
  Value eval_callnode(Node* n);
  void eval_ref(Node* n, Ref& r);
  CScriptVarLink* own_link(Node* n);
  Value eval_call(Node* n, Ref& callee);
  Value eval_assign(BinNode* n);
  Value eval_postinc(UnNode* n);
  Value eval_new(NewNode* n);
  Value call_function(CScriptVar* fn, CScriptVar* parent, const ArgList& a, uint32_t name,
                      uint32_t call_tok);
  CScriptVar* make_function(FuncDef* def);
  void member(CScriptVar* base, uint32_t atom, Ref& r);
  void store(CScriptVarLink* link, const Value& v);
  void safe_point();
  void count_step(uint32_t at);  // fails once the step limit is passed

  // Script errors: each notes the token the report points at, then script_error.
  [[noreturn]] void raise(const ErrorNode* e);
  [[noreturn]] void raise_syntax(uint32_t bad, int expected);
  [[noreturn]] void fail(const std::string& msg, uint32_t at);

  std::string frame_position(const Frame& f) const;
  void pop_frames(std::size_t to);
};

}  // namespace bw
