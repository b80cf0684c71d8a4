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

// Error places (errors.cpp). Byte `off` of a text as a place; with_line: with the
// source line.
ScriptPlace place_in(Source* s, uint32_t off, bool with_line);
// The first byte of a call or new expression.
uint32_t site_offset(const Source* s, const Node* site);

struct Interp : Scopes {
  CTinyJS* js = nullptr;
  CScriptVar* string_class = nullptr;
  CScriptVar* array_class = nullptr;
  CScriptVar* object_class = nullptr;

  Source* cur_src = nullptr;
  uint32_t cur_base = 0;
  uint32_t at_tok = 0;      // the last token read when the error arose
  uint32_t place_tok = 0;   // the token a readable report points at for that error
  bool lost_calls = false;  // a nested execute already reported (and cleared) the calls
  // The callers' texts of the calls an error is leaving, held until the run that
  // catches it has written their positions: leaving a call can free the function that
  // was running, and with it the only other hold on a text given to exec or eval.
  std::vector<Source*> kept_sources;
  int exec_depth = 0;
  uint32_t rand_state = 1;
  std::size_t gc_threshold = 200000;

  // file: the name error places give the text ("": none).
  void execute(const std::string& code, const std::string& file = "");
  template <class F>
  void run(Source* src, F&& body);
  Value evaluate(const std::string& code, const std::string& file = "");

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
  // every error) through maths_op, which reports its errors at token `at` (a readable
  // report at the operator of `site`, when given).
  [[gnu::always_inline]] Value operate(int op, const Value& a, const Value& b, uint32_t at,
                                       const BinNode* site = nullptr) {
    if (const Num r = value_op(op, a, b); r.plain()) return r.value();
    at_tok = at;
    place_tok = site ? operator_token(site) : at;
    return maths_op(a, b, op);
  }
  // The operator's token of a binary node or compound assignment: the first after its
  // left operand and any closing brackets; n->last when that is not it.
  uint32_t operator_token(const BinNode* n) const;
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
  // site: the call or new expression, where error reports place the call.
  Value call_function(CScriptVar* fn, CScriptVar* parent, const ArgList& a, uint32_t name,
                      uint32_t call_tok, const Node* site);
  CScriptVar* make_function(FuncDef* def);
  void member(CScriptVar* base, uint32_t atom, Ref& r);
  void store(CScriptVarLink* link, const Value& v);
  void safe_point();
  void count_step(uint32_t at);  // fails once the step limit is passed

  // Script errors: each notes the token the report points at, then script_error.
  [[noreturn]] void raise(const ErrorNode* e);
  [[noreturn]] void raise_syntax(uint32_t bad, int expected);
  [[noreturn]] void fail(const std::string& msg, uint32_t at);
  // A call given `given` arguments for a different number of parameters: the text is
  // raise_syntax(bad, expected)'s, the readable message names the parameters and the
  // place is the call's start.
  [[noreturn]] void wrong_arg_count(const FuncInfo* f, uint32_t name, std::size_t given,
                                    const Node* site, uint32_t bad, int expected);
  // Throws `text` as a script error whose readable message and place (byte `off` of
  // the current text) are given; `at` is noted as fail notes it.
  [[noreturn]] void fail_at(const std::string& text, const std::string& message, uint32_t off,
                            uint32_t at);
  // An error leaving the call of frame i: places it, if nothing has yet, where that
  // call's own code was (a native: the call itself), and adds the call to its chain.
  void note_call(CScriptException& e, std::size_t i);

  std::string frame_position(const Frame& f) const;
  void pop_frames(std::size_t to);
};

}  // namespace bw
