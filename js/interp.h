// The evaluator's state: the scope stack of active calls, the class objects and the
// current source text. Private to js/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "js/internal.h"
#include "js/parser.h"

namespace bw {

// How a script error travels inside the evaluator; execute() turns it into the
// CScriptException* that callers see, adding the call lines and the position.
struct ScriptError {
  std::string msg;
};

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
        if (top_ && nn->cache_epoch == g_link_epoch) {
          if (nn->cache_serial == top_->serial) return Value::of(nn->cache_link->var);
          // Another node read this name in this call already.
          const uint32_t h = (nn->atom * 0x9E3779B1u) >> 28;
          if (top_->cache_epoch == g_link_epoch && ((top_->cache_valid >> h) & 1) && top_->cache_atom[h] == nn->atom) {
            CScriptVarLink* l = top_->cache_link[h];
            nn->cache_serial = top_->serial;
            nn->cache_link = l;
            return Value::of(l->var);
          }
        }
        return eval_node(n);
      }
      default: return eval_node(n);
    }
  }
  Value eval_node(Node* n);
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

  [[noreturn]] void raise(const ErrorNode* e);
  [[noreturn]] void raise_syntax(uint32_t bad, int expected);
  [[noreturn]] void fail(const std::string& msg, uint32_t at);

  std::string frame_position(const Frame& f) const;
  void pop_frames(std::size_t to);
};

}  // namespace bw
