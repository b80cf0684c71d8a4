// The evaluator's state: the scope stack of active calls, the class objects and the
// current source text. Private to js/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "js/internal.h"
#include "js/parser.h"

namespace bw {

struct Frame {
  CScriptVar* scope;         // counted
  CScriptVarLink* ret;       // a native's "return" link (script functions keep `result`)
  uint32_t name;             // the name the function was called by
  Source* caller_src;
  uint32_t caller_base;
  uint32_t call_tok;         // the call's last token in the caller's text
  uint64_t serial;           // unique per call: tells look-up caches apart
  // Names found in this scope, by atom hash; valid while no link is removed anywhere.
  uint64_t cache_epoch;
  uint16_t cache_valid = 0;  // one bit per slot
  uint32_t cache_atom[16];
  CScriptVarLink* cache_link[16];
  // The scope's first members in the order they were made. A call of a function makes
  // its members in much the same order every time, so a name remembers its place here.
  static constexpr uint32_t kSlots = 24;
  uint32_t nslot = 0;
  bool slots_off = false;  // two parameters share a name: only the first is ever found
  CScriptVarLink* slot[kSlots];
  Value result;

  Frame(CScriptVar* s, CScriptVarLink* r, uint32_t n, Source* src, uint32_t base, uint32_t tok, uint64_t ser,
        uint64_t epoch)
      : scope(s), ret(r), name(n), caller_src(src), caller_base(base), call_tok(tok), serial(ser),
        cache_epoch(epoch) {}
};

struct Ref;

struct Interp {
  CTinyJS* js = nullptr;
  CScriptVar* root = nullptr;
  CScriptVar* string_class = nullptr;
  CScriptVar* array_class = nullptr;
  CScriptVar* object_class = nullptr;

  std::vector<Frame> frames;
  std::size_t scope_base = 0;  // name look-up stops here (eval and exec see no locals)
  Frame* top_ = nullptr;       // the innermost call whose names are visible, if any
  void sync_top() { top_ = frames.size() > scope_base ? &frames.back() : nullptr; }
  Source* cur_src = nullptr;
  uint32_t cur_base = 0;
  uint32_t at_tok = 0;         // the last token read when the error arose
  bool lost_calls = false;     // a nested execute already reported (and cleared) the calls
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

  // The innermost call scope's member at the place the name had last time, when it is
  // still there (and so the first of its name: a scope with two members of one name
  // keeps no places).
  CScriptVarLink* slot_lookup(const NameNode* nn) const {
    if (nn->slot < top_->nslot) {
      CScriptVarLink* l = top_->slot[nn->slot];
      if (l->atom == nn->atom) return l;
    }
    return nullptr;
  }
  // A member just made in the innermost call scope.
  void note_slot(CScriptVar* owner, CScriptVarLink* l) {
    if (top_ && owner == top_->scope && top_->nslot < Frame::kSlots && !top_->slots_off) top_->slot[top_->nslot++] = l;
  }
  void remember_slot(NameNode* nn, const CScriptVarLink* l) {
    for (uint32_t k = 0; k < top_->nslot; ++k)
      if (top_->slot[k] == l) {
        nn->slot = k;
        return;
      }
  }

  // A global read last time, still valid: no link went away and no call scope has
  // had the name since (giving a scope the name for the first time counts as a change).
  CScriptVarLink* global_lookup(const NameNode* nn) const {
    if (nn->cache_epoch == g_link_epoch && nn->cache_serial == 0 && nn->cache_holder == root) return nn->cache_link;
    return nullptr;
  }

  // The link a name read last time, when that is still what a look-up would find;
  // null: look it up.
  CScriptVarLink* quick_lookup(NameNode* nn) {
    if (nn->cache_epoch != g_link_epoch) return nullptr;
    if (top_ && nn->cache_serial == top_->serial) return nn->cache_link;
    if (nn->cache_serial == 0 && nn->cache_holder == root && !atom_scoped(nn->atom)) return nn->cache_link;
    return nullptr;
  }

  // expressions. Leaves are handled inline; the rest in eval_node.
  Value eval(Node* n) {
    switch (n->kind) {
      case E_INT: return Value::Int(static_cast<LitNode*>(n)->i);
      case E_DBL: return Value::Dbl(static_cast<LitNode*>(n)->d);
      case E_NAME: {
        NameNode* nn = static_cast<NameNode*>(n);
        if (top_) {
          if (CScriptVarLink* l = slot_lookup(nn)) return Value::of(l->var);
        }
        if (CScriptVarLink* l = global_lookup(nn)) return Value::of(l->var);
        if (top_ && nn->cache_epoch == g_link_epoch) {
          if (nn->cache_serial == top_->serial) return Value::of(nn->cache_link->var);
          // Another node read this name in this call already.
          const uint32_t h = (nn->atom * 0x9E3779B1u) >> 28;
          if (top_->cache_epoch == g_link_epoch && ((top_->cache_valid >> h) & 1) && top_->cache_atom[h] == nn->atom) {
            CScriptVarLink* l = top_->cache_link[h];
            nn->cache_serial = top_->serial;
            nn->cache_link = l;
            remember_slot(nn, l);
            return Value::of(l->var);
          }
        }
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
  // operator that could fail, a missing member): the caller then runs the general
  // path, which pure expressions allow.
  struct Num {
    enum Kind : int32_t { NONE, INT, DBL };
    Kind kind;
    int32_t i;
    double d;
  };
  Num num(Node* n);
  static bool num_truth(const Num& x) { return x.kind == Num::INT ? x.i != 0 : double_to_int(x.d) != 0; }
  // A condition's truth (get_bool of its value).
  bool truth(Node* c) {
    if (c->pure) {
      if (c->num_skip) {
        c->num_skip = false;
      } else if (c->num_misses < 8) {
        Num r = num(c);
        if (r.kind != Num::NONE) {
          c->num_misses = 0;
          return num_truth(r);
        }
        c->num_skip = c->kind == E_BIN;  // eval_bin takes it; nothing else would
      } else {
        ++c->num_misses;  // wraps: now and then the plain path is tried again
      }
    }
    return eval(c).get_bool();
  }
  // Leaves without a call.
  [[gnu::always_inline]] Num num_operand(Node* n) {
    while (n->kind == E_PAREN) n = static_cast<UnNode*>(n)->a;
    if (n->kind == E_INT) return Num{Num::INT, static_cast<LitNode*>(n)->i, 0};
    if (n->kind == E_DBL) return Num{Num::DBL, 0, static_cast<LitNode*>(n)->d};
    if (n->kind == E_NAME) {
      NameNode* nn = static_cast<NameNode*>(n);
      CScriptVarLink* l = top_ ? slot_lookup(nn) : nullptr;
      if (!l) l = global_lookup(nn);
      if (l) return num_of(l);
    }
    return num(n);
  }
  Num num_of(CScriptVarLink* l) {
    if (!l) return Num{Num::NONE, 0, 0};
    CScriptVar* v = l->var;
    if (!v->firstChild) {  // as Value::of: a number with members is not plain
      const int f = VarAccess::flags(v);
      if (f == SCRIPTVAR_INTEGER) return Num{Num::INT, VarAccess::int_data(v), 0};
      if (f == SCRIPTVAR_DOUBLE) return Num{Num::DBL, 0, VarAccess::double_data(v)};
    }
    return Num{Num::NONE, 0, 0};
  }
  Value eval_slow(Node* n);
  Value eval_bin(BinNode* n);
  Value eval_name(NameNode* n);
  Value eval_member(Node* n);
  Value eval_callnode(Node* n);
  void eval_ref(Node* n, Ref& r);
  CScriptVarLink* own_link(Node* n);
  CScriptVarLink* lookup_name(NameNode* nn) {
    if (top_) {
      if (CScriptVarLink* l = slot_lookup(nn)) return l;
    }
    if (CScriptVarLink* l = global_lookup(nn)) return l;
    CScriptVar* holder;
    return lookup(nn, &holder);
  }
  Value eval_call(Node* n, Ref& callee);
  Value eval_assign(BinNode* n);
  Value eval_postinc(UnNode* n);
  Value eval_new(NewNode* n);
  Value call_function(CScriptVar* fn, CScriptVar* parent, const ArgList& a, uint32_t name, uint32_t call_tok);
  CScriptVar* make_function(FuncDef* def);
  void member(CScriptVar* base, uint32_t atom, Ref& r);
  CScriptVarLink* lookup(uint32_t atom, CScriptVar** holder);
  CScriptVarLink* lookup(NameNode* n, CScriptVar** holder);
  uint64_t next_serial = 1;
  CScriptVar* scope_top() { return top_ ? top_->scope : root; }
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
