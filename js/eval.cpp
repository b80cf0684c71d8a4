// The evaluator: walks the tree the parser builds, with the dialect's scoping (a stack
// of call scopes searched top-down, then the globals), its operator rules and its
// order of effects around syntax errors.
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <climits>
#include <cstdio>
#include <new>

#include "cpu/sanitizer.h"
#include "js/interp.h"

namespace bw {

namespace {

constexpr std::size_t kMaxCallDepth = 1000;
constexpr int kMaxPrototypeHops = 10000;

// Loop iterations and calls since the outermost execute began, against the limit set
// by set_step_limit (0: none). Fuzzing runs arbitrary text, where an endless loop is
// legal but must not stall the run.
thread_local std::uint64_t g_step_limit = 0;
thread_local std::uint64_t g_steps_taken = 0;

uint32_t key_atom(const Value& k) {
  if (k.tag == Value::INT && k.i >= 0) return atom_from_index(k.i);
  return atom_intern(k.get_string());
}

// Makes a stored value hold the number an INT or DBL handle carries.
void set_number(CScriptVar* x, const Value& v) {
  if (v.tag == Value::INT) {
    VarAccess::set_flags(x, SCRIPTVAR_INTEGER);
    VarAccess::int_data(x) = v.i;
  } else {
    VarAccess::set_flags(x, SCRIPTVAR_DOUBLE);
    VarAccess::double_data(x) = v.d;
  }
}

struct Hold {  // a counted reference for the length of a scope
  CScriptVar* v;
  explicit Hold(CScriptVar* x) : v(x ? x->ref() : nullptr) {}
  ~Hold() {
    if (v) v->unref();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

uintptr_t stack_limit_for_this_thread() {
#ifdef _WIN32
  // A thread's stack is one reservation whose base is the lowest address it can
  // grow down to; what lies between here and there is what is left.
  MEMORY_BASIC_INFORMATION mbi{};
  if (VirtualQuery(&mbi, &mbi, sizeof mbi) == 0 || !mbi.AllocationBase) return 0;
  void* addr = mbi.AllocationBase;
  const std::size_t size = reinterpret_cast<uintptr_t>(&mbi) - reinterpret_cast<uintptr_t>(addr);
#elif defined(__EMSCRIPTEN__)
  // The WebAssembly stack grows down from its base to its end.
  const uintptr_t addr = emscripten_stack_get_end();
  const std::size_t size = emscripten_stack_get_base() - addr;
  if (addr == 0) return 0;
#else
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* addr = nullptr;
  std::size_t size = 0;
  int rc = pthread_attr_getstack(&attr, &addr, &size);
  pthread_attr_destroy(&attr);
  if (rc != 0 || !addr) return 0;
#endif
#if BW_ASAN
  const std::size_t margin = 2u << 20;
#else
  const std::size_t margin = 512u << 10;
#endif
  if (size <= margin * 2) return 0;
  return reinterpret_cast<uintptr_t>(addr) + margin;
}

}  // namespace

// ---- References to members and variables ----------------------------------------------------

// Where an expression's value lives: a link inside `holder`, or a temporary. `parent`
// is the receiver a call through this reference gets as "this".
struct Ref {
  CScriptVarLink* link = nullptr;
  CScriptVar* holder = nullptr;
  Value tmp;
  CScriptVar* parent = nullptr;
  uint32_t name = 0;
  bool unknown = false;  // a plain name that exists nowhere

  Ref() : name(atoms().empty) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() {
    if (holder) holder->unref();
    if (parent) parent->unref();
  }
  void set_link(CScriptVarLink* l, CScriptVar* h) {
    link = l;
    if (h) h->ref();
    if (holder) holder->unref();
    holder = h;
  }
  void set_parent(CScriptVar* p) {
    if (p) p->ref();
    if (parent) parent->unref();
    parent = p;
  }
  Value value() const { return link ? Value::of(link->var) : tmp; }
  // The value as a stored one, boxing a temporary number so members can hang off it.
  CScriptVar* var() {
    if (link) return link->var;
    if (tmp.tag != Value::VAR) tmp = Value::own(tmp.box());
    return tmp.v;
  }
};

// v.name: own member, the prototype chain, the class objects, length, else a new
// undefined member of v.
void Interp::member(CScriptVar* base, uint32_t atom, Ref& r) {
  r.name = atom;
  if (CScriptVarLink* l = VarAccess::find(base, atom)) {
    r.set_link(l, base);
    return;
  }
  const uint32_t proto = atoms().prototype;
  CScriptVarLink* p = VarAccess::find(base, proto);
  for (int hops = 0; p && hops < kMaxPrototypeHops; ++hops) {
    if (CScriptVarLink* l = VarAccess::find(p->var, atom)) {
      r.set_link(l, p->var);
      return;
    }
    p = VarAccess::find(p->var, proto);
  }
  if (base->isString()) {
    if (CScriptVarLink* l = VarAccess::find(string_class, atom)) {
      r.set_link(l, string_class);
      return;
    }
  }
  if (base->isArray()) {
    if (CScriptVarLink* l = VarAccess::find(array_class, atom)) {
      r.set_link(l, array_class);
      return;
    }
  }
  if (CScriptVarLink* l = VarAccess::find(object_class, atom)) {
    r.set_link(l, object_class);
    return;
  }
  if (atom == atoms().length) {
    if (base->isArray()) {
      r.tmp = Value::Int(base->getArrayLength());
      r.name = atoms().empty;
      return;
    }
    if (base->isString()) {
      r.tmp = Value::Int(static_cast<int32_t>(VarAccess::str(base).size()));
      r.name = atoms().empty;
      return;
    }
  }
  r.set_link(VarAccess::add(base, atom, nullptr), base);
}

// For a chain of names, own members and elements whose keys run no code: the link it
// reads, or null when any step is missing or needs the full rules (inherited members,
// length, members created by reading). Finds only; the full path then starts over.
CScriptVarLink* Interp::own_link(Node* n) {
  if (n->kind == E_INDEX && static_cast<MemberNode*>(n)->obj->kind == E_NAME) {
    // name[key], the commonest chain
    MemberNode* m = static_cast<MemberNode*>(n);
    CScriptVarLink* b = lookup_name(static_cast<NameNode*>(m->obj));
    if (!b) return nullptr;
    CScriptVar* base = b->var;
    if (Num nk = num_operand(m->key); nk.kind == Num::INT && nk.i >= 0)
      return VarAccess::find(base,
                             atom_from_index(nk.i));  // the key is pure: trying it first is safe
    Value k = eval(m->key);
    return VarAccess::find(base, key_atom(k));
  }
  // The chain is walked down to its name, then back up: keys run innermost first.
  constexpr int kMaxChain = 8;
  MemberNode* chain[kMaxChain];
  int depth = 0;
  while (n->kind == E_MEMBER || n->kind == E_INDEX) {
    if (depth == kMaxChain) return nullptr;  // rare: the full path handles any length
    chain[depth++] = static_cast<MemberNode*>(n);
    n = static_cast<MemberNode*>(n)->obj;
  }
  if (n->kind != E_NAME) return nullptr;
  CScriptVarLink* b = lookup_name(static_cast<NameNode*>(n));
  while (b && depth > 0) {
    MemberNode* m = chain[--depth];
    CScriptVar* base = b->var;
    if (m->kind == E_MEMBER) {
      b = VarAccess::find(base, m->atom);
    } else if (Num nk = num_operand(m->key); nk.kind == Num::INT && nk.i >= 0) {
      b = VarAccess::find(base, atom_from_index(nk.i));  // the key is pure: trying it first is safe
    } else {
      Value k = eval(m->key);
      b = VarAccess::find(base, key_atom(k));
    }
  }
  return b;
}

void Interp::eval_ref(Node* n, Ref& r) {
  if (stack_exhausted()) fail("Expression nested too deeply", n->last);
  switch (n->kind) {
    case E_NAME: {
      uint32_t atom = static_cast<NameNode*>(n)->atom;
      CScriptVar* holder;
      if (CScriptVarLink* l = lookup(static_cast<NameNode*>(n), &holder)) {
        r.set_link(l, holder);
      } else {
        r.unknown = true;
      }
      r.name = atom;
      return;
    }
    case E_MEMBER:
    case E_INDEX: {
      MemberNode* m = static_cast<MemberNode*>(n);
      Ref o;
      eval_ref(m->obj, o);
      CScriptVar* base = o.var();
      Hold keep(base);
      if (n->kind == E_MEMBER) {
        member(base, m->atom, r);
      } else {
        Value k = eval(m->key);
        uint32_t atom = key_atom(k);
        r.set_link(VarAccess::find_or_add(base, atom), base);
        r.name = atom;
      }
      r.set_parent(base);
      return;
    }
    case E_CALL: {
      Ref c;
      Value v = eval_call(n, c);
      r.tmp = std::move(v);
      r.set_parent(c.parent);
      return;
    }
    case E_PAREN: eval_ref(static_cast<UnNode*>(n)->a, r); return;
    default: r.tmp = eval(n); return;
  }
}

void Interp::store(CScriptVarLink* link, const Value& v) {
  CScriptVar* cur = link->var;
  if ((v.tag == Value::INT || v.tag == Value::DBL) && cur->getRefs() == 1 && !cur->firstChild) {
    // Nobody else can see the old plain value: overwrite it instead of making a new one.
    int f = VarAccess::flags(cur);
    if ((f == SCRIPTVAR_INTEGER || f == SCRIPTVAR_DOUBLE || f == SCRIPTVAR_UNDEFINED) &&
        !VarAccess::fn(cur)) {
      set_number(cur, v);
      return;
    }
  }
  if (v.tag == Value::VAR && VarAccess::set_aside(link, v.v)) return;
  link->replaceWith(v.box());
}

// ---- Errors -------------------------------------------------------------------------------------

void script_error(const std::string& msg) { throw CScriptException(msg); }

namespace {

// Where a syntax error is worth pointing at: the token that was not expected, unless
// it is the end of the text or starts a later line than the token before it while
// something else was expected (most often a ';' left out at a line's end). Then the
// missing token belongs right after the one before.
uint32_t syntax_error_offset(const Source* src, uint32_t bad, int expected) {
  const std::vector<Token>& toks = src->lx.tokens;
  const Token& b = toks[bad];
  if (bad == 0 || (expected == T_EOF && b.type != T_EOF)) return b.start;
  const Token& prev = toks[bad - 1];
  if (b.type == T_EOF) return prev.end + 1;
  for (uint32_t i = prev.end + 1; i < b.start && i < src->text.size(); ++i)
    if (src->text[i] == '\n') return prev.end + 1;
  return b.start;
}

}  // namespace

void Interp::raise(const ErrorNode* e) {
  const Token& bad = cur_src->lx.tokens[e->bad];
  std::string msg = e->message.empty()
                        ? "Got " + token_name(bad.type) + " expected " + token_name(e->expected)
                        : e->message;
  fail_at(msg + " at " + position_text(cur_src->text, cur_base, bad.start), msg,
          syntax_error_offset(cur_src, e->bad, e->expected), e->bad ? e->bad - 1 : 0);
}

void Interp::fail_at(const std::string& text, const std::string& message, uint32_t off,
                     uint32_t at) {
  at_tok = at;
  CScriptException e(text);
  e.message = message;
  e.where = place_in(cur_src, off, true);
  throw e;
}

void Interp::wrong_arg_count(const FuncInfo* f, uint32_t name, std::size_t given, const Node* site,
                             uint32_t bad, int expected) {
  std::string who, params;
  if (f && f->callback && !f->declaration.empty()) {
    who = declaration_name(f->declaration);
    params = declaration_params(f->declaration);
  } else {
    who = atom_text(name);
    if (f) {
      for (uint32_t p : f->params) params += (params.empty() ? "" : ", ") + atom_text(p);
    }
  }
  if (who.empty()) who = "the function";
  const std::string message = who + " takes (" + params + "): " + std::to_string(given) +
                              (given == 1 ? " argument given" : " arguments given");
  const Token& b = cur_src->lx.tokens[bad];
  const std::string msg = "Got " + token_name(b.type) + " expected " + token_name(expected);
  fail_at(msg + " at " + position_text(cur_src->text, cur_base, b.start), message,
          site_offset(cur_src, site), bad ? bad - 1 : 0);
}

void Interp::note_call(CScriptException& e, std::size_t i) {
  const Frame& fr = frames[i];
  source_ref(fr.caller_src);
  kept_sources.push_back(fr.caller_src);
  const FuncInfo* native = VarAccess::scope_native(fr.scope);
  const uint32_t call_off = site_offset(fr.caller_src, fr.site);
  if (e.where.line == 0) {
    if (native) {
      e.where = place_in(fr.caller_src, call_off, true);
    } else {
      const std::vector<Token>& toks = cur_src->lx.tokens;
      e.where = place_in(cur_src, toks[place_tok < toks.size() ? place_tok : 0].start, true);
    }
  }
  ScriptCall call;
  call.function = native && !native->declaration.empty() ? declaration_name(native->declaration)
                                                         : atom_text(fr.name);
  call.at = place_in(fr.caller_src, call_off, false);
  e.calls.push_back(std::move(call));
}

void Interp::raise_syntax(uint32_t bad, int expected) {
  ErrorNode e;
  e.bad = bad;
  e.expected = expected;
  raise(&e);
}

void Interp::fail(const std::string& msg, uint32_t at) {
  at_tok = at;
  place_tok = at;
  script_error(msg);
}

uint32_t Interp::operator_token(const BinNode* n) const {
  const std::vector<Token>& toks = cur_src->lx.tokens;
  uint32_t t = n->a->last + 1;
  while (t < toks.size() && toks[t].type == ')') ++t;
  return t < toks.size() && toks[t].type == n->op ? t : n->last;
}

std::string Interp::frame_position(const Frame& f) const {
  const Token& t = f.caller_src->lx.tokens[f.call_tok];
  return position_text(f.caller_src->text, f.caller_base, t.end);
}

void Interp::pop_frames(std::size_t to) {
  while (frames.size() > to) {
    CScriptVar* s = frames.back().scope;
    frames.pop_back();
    s->unref();
  }
  sync_top();
}

void set_step_limit(std::uint64_t steps) { g_step_limit = steps; }

void Interp::count_step(uint32_t at) {
  if (g_step_limit != 0 && ++g_steps_taken > g_step_limit) fail("Step limit reached", at);
}

void Interp::safe_point() {
  if (live_values() > gc_threshold) {
    collect_cycles();
    std::size_t live = live_values();
    gc_threshold = live * 4 > 200000 ? live * 4 : 200000;
  }
}

// ---- Statements ---------------------------------------------------------------------------------

bool Interp::exec_block(Block* b) {
  if (stack_exhausted()) fail("Blocks nested too deeply", b->last);
  bool returned = false;
  for (std::size_t i = 0;; ++i) {
    Node* s = b->get(i);
    if (!s) break;
    if (returned) {
      skip(s);  // read, not run: its syntax errors still count
    } else if (s->kind == S_EXPR) {
      Value v = eval(static_cast<UnNode*>(s)->a);  // the commonest statement, without a call
    } else if (exec(s)) {
      returned = true;
    }
  }
  return returned;
}

bool Interp::exec(Node* s) {
  switch (s->kind) {
    case S_EXPR: {
      Value v = eval(static_cast<UnNode*>(s)->a);
      return false;
    }
    case S_BLOCK: return exec_block(static_cast<Block*>(s));
    case S_EMPTY: return false;
    case S_VAR: {
      VarNode* vn = static_cast<VarNode*>(s);
      for (const VarDecl& d : vn->decls) {
        CScriptVar* owner = scope_top();  // held by its call, or the root
        CScriptVarLink* link = VarAccess::find(owner, d.path[0]);
        if (!link) {
          link = top_ && !VarAccess::native_scope(owner)
                     ? VarAccess::add_local(owner, d.path[0])
                     : VarAccess::add(owner, d.path[0], nullptr);
          note_member(owner, link);
        }
        for (std::size_t k = 1; k < d.path.size(); ++k) {
          CScriptVar* o = link->var;
          link = VarAccess::find_or_add(o, d.path[k]);
        }
        if (d.init) {
          uint32_t atom = link->atom;
          // Keep the link's owner alive across the initialiser.
          CScriptVar* last_owner = owner;
          if (d.path.size() > 1) {
            CScriptVarLink* l = VarAccess::find(owner, d.path[0]);
            for (std::size_t k = 1; l && k + 1 < d.path.size(); ++k)
              l = VarAccess::find(l->var, d.path[k]);
            if (l) last_owner = l->var;
          }
          Hold keep_last(last_owner);
          uint64_t epoch = g_link_epoch;
          Value v = eval(d.init);
          if (epoch != g_link_epoch) link = VarAccess::find_or_add(last_owner, atom);
          store(link, v);
        }
      }
      if (vn->tail) raise(vn->tail);
      return false;
    }
    case S_IF: {
      IfNode* n = static_cast<IfNode*>(s);
      bool cond = truth(n->c);
      bool returned = false;
      if (cond) {
        if (n->a) returned = exec(n->a);
        skip(n->b);
      } else {
        skip(n->a);
        if (n->b) returned = exec(n->b);
      }
      return returned;
    }
    case S_WHILE:
    case S_FOR: {
      IfNode* n = static_cast<IfNode*>(s);
      const bool is_for = s->kind == S_FOR;
      if (is_for && exec(n->init)) {
        skip(n->c);
        skip(n->iter);
        skip(n->a);
        return true;
      }
      bool loop = truth(n->c);
      if (is_for) skip(n->iter);  // read before the body's first run
      if (!loop) {
        skip(n->a);
        return false;
      }
      while (loop) {
        if (exec(n->a)) return true;
        if (is_for) Value step = eval(n->iter);
        count_step(n->last);
        safe_point();
        loop = truth(n->c);
      }
      return false;
    }
    case S_RETURN: {
      UnNode* n = static_cast<UnNode*>(s);
      Value v;
      if (n->a) v = eval(n->a);
      if (frames.size() > scope_base) frames.back().result = std::move(v);
      if (n->tail) raise(n->tail);
      return true;
    }
    case S_FUNC: {
      FuncNode* f = static_cast<FuncNode*>(s);
      if (f->err) raise(f->err);
      if (f->def->named) {
        CScriptVar* fn = make_function(f->def);
        CScriptVar* owner = scope_top();
        if (CScriptVarLink* l = VarAccess::find(owner, f->def->name)) l->replaceWith(fn);
        else note_member(owner, VarAccess::add(owner, f->def->name, fn));
      }
      return false;
    }
    case E_ERROR: raise(static_cast<ErrorNode*>(s));
    default: {
      Value v = eval(s);
      return false;
    }
  }
}

CScriptVar* Interp::make_function(FuncDef* def) {
  CScriptVar* v = new CScriptVar();
  VarAccess::set_flags(v, SCRIPTVAR_FUNCTION);
  FuncInfo* f = funcinfo_new();
  f->params = def->params;
  f->def = def;
  f->src = cur_src;
  source_ref(cur_src);
  VarAccess::set_fn(v, f);
  return v;
}

// ---- Expressions -------------------------------------------------------------------------------

// The dispatcher stays small so that leaves and hot kinds do not pay for the
// registers the rare kinds need.
Value Interp::eval_node(Node* n) {
  // Long left-leaning chains (1+1+1..., a.b.b.b...) nest as deep as they are long.
  if (stack_exhausted()) fail("Expression nested too deeply", n->last);
  switch (n->kind) {
    case E_BIN: return eval_bin(static_cast<BinNode*>(n));
    case E_NAME: return eval_name(static_cast<NameNode*>(n));
    case E_MEMBER:
    case E_INDEX: return eval_member(n);
    case E_CALL: return eval_callnode(n);
    case E_ASSIGN: return eval_assign(static_cast<BinNode*>(n));
    case E_POSTINC: return eval_postinc(static_cast<UnNode*>(n));
    case E_PAREN: return eval(static_cast<UnNode*>(n)->a);
    default: return eval_slow(n);
  }
}

Value Interp::eval_name(NameNode* n) {
  CScriptVar* holder;
  CScriptVarLink* l = lookup(n, &holder);
  return l ? Value::of(l->var) : Value();
}

Value Interp::eval_member(Node* n) {
  if (stack_exhausted()) fail("Expression nested too deeply", n->last);
  if (n->pure) {
    if (CScriptVarLink* l = own_link(n)) return Value::of(l->var);
  }
  Ref r;
  eval_ref(n, r);
  return r.value();
}

Value Interp::eval_callnode(Node* n) {
  if (stack_exhausted()) fail("Expression nested too deeply", n->last);
  Ref c;
  return eval_call(n, c);
}

// The general path's answer where the operands are plain numbers, by the same rules
// (arith.h); everything else gives up.
Num Interp::num(Node* n) {
  Num r = Num::None();
  if (!stack_exhausted()) {  // else the general path reports the depth
    switch (n->kind) {
      case E_INT: return Num::Int(static_cast<LitNode*>(n)->i);
      case E_DBL: return Num::Dbl(static_cast<LitNode*>(n)->d);
      case E_NAME: return num_of(lookup_name(static_cast<NameNode*>(n)));
      case E_MEMBER:
      case E_INDEX: r = num_of(own_link(n)); break;
      case E_PAREN: r = num(static_cast<UnNode*>(n)->a); break;
      case E_NEG:
        if (Num v = num(static_cast<UnNode*>(n)->a); v.plain()) r = num_neg(v);
        break;
      case E_NOT:
        if (Num v = num(static_cast<UnNode*>(n)->a); v.plain()) r = num_not(v);
        break;
      case E_AND:
      case E_OR: {
        BinNode* b = static_cast<BinNode*>(n);
        Num x = num_operand(b->a);
        if (x.kind == Num::NONE) break;
        if (left_decides(n->kind == E_AND, num_truth(x))) {
          if (b->b->err) break;  // skipping it raises
          return x;
        }
        Num y = num_operand(b->b);
        if (y.kind == Num::NONE) break;
        return Num::Int(num_truth(y));
      }
      case E_BIN: {
        BinNode* b = static_cast<BinNode*>(n);
        Num x = num_operand(b->a);
        if (x.kind == Num::NONE) break;
        Num y = num_operand(b->b);
        if (y.kind == Num::NONE) break;
        r = num_op(b->op, x, y);
        break;
      }
      default: break;
    }
  }
  if (!r.plain()) {
    // The general path now evaluates the operands of this node one by one: each
    // skips this path once instead of failing again (deep nests would go quadratic).
    n->num_skip = true;
    if (n->num_misses < 255) ++n->num_misses;
    return Num::None();
  }
  return r;
}

Value Interp::eval_bin(BinNode* b) {
  Node* n = b;
  if (stack_exhausted()) fail("Expression nested too deeply", n->last);
  if (Num r; b->pure && try_num(b, r, false)) return r.value();
  Value x = eval(b->a);
  Value y = eval(b->b);
  return operate(b->op, x, y, n->last, b);
}

Value Interp::eval_slow(Node* n) {
  switch (n->kind) {
    case E_INT: return Value::Int(static_cast<LitNode*>(n)->i);
    case E_DBL: return Value::Dbl(static_cast<LitNode*>(n)->d);
    case E_STR: {
      LitNode* l = static_cast<LitNode*>(n);
      if (l->str->firstChild) {
        // A script hung members on the shared literal: later runs get a clean one.
        CScriptVar* fresh = (new CScriptVar(VarAccess::str(l->str)))->ref();
        l->str->unref();
        l->str = fresh;
      }
      return Value::own(l->str);
    }
    case E_UNDEF: return Value();
    case E_NULL: return Value::Null();
    case E_NAME: {
      CScriptVar* holder;
      CScriptVarLink* l = lookup(static_cast<NameNode*>(n), &holder);
      return l ? Value::of(l->var) : Value();
    }
    case E_MEMBER:
    case E_INDEX: {
      if (n->pure) {
        if (CScriptVarLink* l = own_link(n)) return Value::of(l->var);
      }
      Ref r;
      eval_ref(n, r);
      return r.value();
    }
    case E_CALL: {
      Ref c;
      return eval_call(n, c);
    }
    case E_NEW: return eval_new(static_cast<NewNode*>(n));
    case E_FUNC: {
      FuncNode* f = static_cast<FuncNode*>(n);
      if (f->err) raise(f->err);
      CScriptVar* fn = make_function(f->def);
      return Value::own(fn);
    }
    case E_OBJ:
    case E_ARR: {
      ListNode* l = static_cast<ListNode*>(n);
      CScriptVar* obj = new CScriptVar();
      VarAccess::set_flags(obj, n->kind == E_OBJ ? SCRIPTVAR_OBJECT : SCRIPTVAR_ARRAY);
      Value result = Value::own(obj);
      for (std::size_t i = 0; i < l->values.size(); ++i) {
        Value v = eval(l->values[i]);
        uint32_t key = n->kind == E_OBJ ? l->keys[i] : atom_from_index(static_cast<int32_t>(i));
        VarAccess::add(obj, key, v.box());
      }
      if (l->tail) raise(l->tail);
      return result;
    }
    case E_NEG: {  // 0 - x
      Value v = eval(static_cast<UnNode*>(n)->a);
      return operate('-', Value::Int(0), v, n->last);
    }
    case E_NOT: {  // x == 0
      Value v = eval(static_cast<UnNode*>(n)->a);
      return operate(T_EQ, v, Value::Int(0), n->last);
    }
    case E_BIN: return eval_bin(static_cast<BinNode*>(n));
    case E_SHIFT: {
      BinNode* b = static_cast<BinNode*>(n);
      Value x = eval(b->a);
      Value y = eval(b->b);
      const int32_t count = y.get_int();
      return Value::Int(shift_op(b->op, x.get_int(), count));
    }
    case E_AND:
    case E_OR: {
      BinNode* b = static_cast<BinNode*>(n);
      Value x = eval(b->a);
      if (left_decides(n->kind == E_AND, x.get_bool())) {
        skip(b->b);
        return x;
      }
      return Value::Int(eval(b->b).get_bool());
    }
    case E_TERNARY: {
      TernaryNode* t = static_cast<TernaryNode*>(n);
      if (eval(t->c).get_bool()) {
        Value v = eval(t->a);
        skip(t->b);
        return v;
      }
      skip(t->a);
      return t->b ? eval(t->b) : Value();
    }
    case E_ASSIGN: return eval_assign(static_cast<BinNode*>(n));
    case E_POSTINC: return eval_postinc(static_cast<UnNode*>(n));
    case E_PAREN: return eval(static_cast<UnNode*>(n)->a);
    case E_SEQERR: {
      UnNode* u = static_cast<UnNode*>(n);
      Value v = eval(u->a);
      raise(u->tail);
    }
    case E_ERROR: raise(static_cast<ErrorNode*>(n));
    default: {
      exec(n);
      return Value();
    }
  }
}

Value Interp::eval_assign(BinNode* n) {
  if (stack_exhausted()) fail("Expression nested too deeply", n->last);
  // Fast paths: a variable that exists, or an own member of a simply named object.
  // The link found is checked again after the right side if any link was removed.
  if (n->a->kind == E_NAME || (n->a->kind == E_MEMBER && n->a->pure)) {
    CScriptVar* base = nullptr;
    CScriptVarLink* link = nullptr;
    if (n->a->kind == E_NAME) {
      link = lookup_name(static_cast<NameNode*>(n->a));
    } else {
      MemberNode* m = static_cast<MemberNode*>(n->a);
      if (CScriptVarLink* bl = own_link(m->obj)) {
        base = bl->var;
        link = VarAccess::find(base, m->atom);
      }
    }
    if (link) {
      Hold keep(n->a->kind == E_MEMBER ? base : nullptr);  // scopes and the root outlive this
      const uint32_t atom = link->atom;
      uint64_t epoch = g_link_epoch;
      Value v = eval(n->b);
      if (epoch != g_link_epoch) {
        if (n->a->kind == E_NAME) {
          link = lookup(static_cast<NameNode*>(n->a), &base);
          if (!link) link = VarAccess::add(root, atom, nullptr);
        } else {
          link = VarAccess::find_or_add(base, atom);
        }
      }
      if (n->op != '=')
        v = operate(n->op == T_PLUSEQ ? '+' : '-', Value::of(link->var), v, n->last, n);
      store(link, v);
      return v;
    }
  }
  Ref r;
  eval_ref(n->a, r);
  if (!r.link && r.unknown) {
    // A name no scope has becomes a global, before the right side runs.
    r.set_link(VarAccess::add(root, r.name, nullptr), root);
  }
  uint32_t atom = r.link ? r.link->atom : 0;
  uint64_t epoch = g_link_epoch;
  Value v = eval(n->b);
  if (n->op != '=') v = operate(n->op == T_PLUSEQ ? '+' : '-', r.value(), v, n->last, n);
  if (r.link) {
    if (epoch != g_link_epoch) r.link = VarAccess::find_or_add(r.holder, atom);
    store(r.link, v);
  }
  return v;
}

Value Interp::eval_postinc(UnNode* n) {
  Node* t = n->a;
  while (t->kind == E_PAREN) t = static_cast<UnNode*>(t)->a;
  if (t->kind == E_NAME) {
    if (CScriptVarLink* l = lookup_name(static_cast<NameNode*>(t))) {
      Value old = Value::of(l->var);
      store(l, operate(n->op, old, Value::Int(1), n->last));
      return old;
    }
  }
  if (t->kind == E_NAME || t->kind == E_MEMBER || t->kind == E_INDEX) {
    Ref r;
    eval_ref(t, r);
    Value old = r.value();
    Value res = operate(n->op, old, Value::Int(1), n->last);
    if (r.link) store(r.link, res);
    return old;
  }
  Value old = eval(n->a);
  Value res = operate(n->op, old, Value::Int(1),
                      n->last);  // for its errors: the temporary is dropped
  return old;
}

Value Interp::eval_call(Node* node, Ref& c) {
  CallNode* n = static_cast<CallNode*>(node);
  if (n->callee->kind == E_NAME) {
    // A plain call: no receiver, and the function is found without a reference record.
    NameNode* nn = static_cast<NameNode*>(n->callee);
    CScriptVarLink* l = lookup_name(nn);
    if (l && l->var->isFunction()) {
      Hold keep(l->var);
      return call_function(l->var, nullptr, n->a, nn->atom, n->a.complete ? n->a.close : n->last,
                           n);
    }
  }
  if (n->callee->kind == E_MEMBER && n->callee->pure) {
    // A method that is an own member of a simply named object (Math.sin): no
    // reference records.
    MemberNode* m = static_cast<MemberNode*>(n->callee);
    if (CScriptVarLink* bl = own_link(m->obj)) {
      CScriptVar* base = bl->var;
      CScriptVarLink* l = VarAccess::find(base, m->atom);
      if (l && l->var->isFunction()) {
        c.set_parent(base);
        c.name = m->atom;
        Hold keep(l->var);
        return call_function(l->var, base, n->a, m->atom, n->a.complete ? n->a.close : n->last, n);
      }
    }
  }
  eval_ref(n->callee, c);
  CScriptVar* fn = c.link ? c.link->var : (c.tmp.tag == Value::VAR ? c.tmp.v : nullptr);
  if (!fn || !fn->isFunction())
    fail("Expecting '" + atom_text(c.name) + "' to be a function", n->callee->last);
  Hold keep(fn);
  return call_function(fn, c.parent, n->a, c.name, n->a.complete ? n->a.close : n->last, n);
}

Value Interp::call_function(CScriptVar* fnv, CScriptVar* parent, const ArgList& a, uint32_t name,
                            uint32_t call_tok, const Node* site) {
  FuncInfo* f = VarAccess::fn(fnv);
  static const std::vector<uint32_t> kNone;
  const std::vector<uint32_t>& params = f ? f->params : kNone;
  CScriptVar* scope = VarAccess::new_scope();
  VarAccess::set_flags(scope, SCRIPTVAR_FUNCTION);
  const bool native = f && f->callback;
  VarAccess::mark_scope(scope, native ? f : nullptr);
  Hold keep(scope);
  if (parent) VarAccess::add(scope, atoms().this_, parent, native);
  // Arguments: exactly one per parameter, read left to right.
  const std::size_t np = params.size(), na = a.args.size();
  bool dup = false;
  for (std::size_t k = 0; k < np; ++k) {
    if (k >= na) wrong_arg_count(f, name, na, site, a.close, T_EOF);
    Value v = eval(a.args[k]);
    if (k + 1 == na && a.tail) raise(a.tail);
    if (!dup && VarAccess::find(scope, params[k])) dup = true;
    if (v.tag == Value::INT || v.tag == Value::DBL) {
      set_number(VarAccess::add_local(scope, params[k], native)->var, v);
      continue;
    }
    CScriptVar* bound;
    if (v.tag == Value::VAR) {
      CScriptVar* x = v.v;
      int fl = VarAccess::flags(x);
      if ((fl & (SCRIPTVAR_OBJECT | SCRIPTVAR_ARRAY)) && !x->firstChild) {
        bound = new CScriptVar();  // an empty object or array is passed as a copy
        VarAccess::set_flags(bound, fl);
      } else {
        bound = x;
      }
    } else {
      bound = v.box();
    }
    VarAccess::add(scope, params[k], bound, native);
  }
  if (np < na) wrong_arg_count(f, name, na, site, a.first[np], ')');
  if (np == 0 && na == 0 && a.tail) raise(a.tail);
  // Only natives see their scope, and look for "return" in it.
  CScriptVarLink* ret = native ? VarAccess::add_local(scope, atoms().return_, true) : nullptr;

  count_step(call_tok);
  if (frames.size() - scope_base >= kMaxCallDepth || frames.size() >= kMaxCallDepth * 4 ||
      stack_exhausted()) {
    const std::string msg = "Too much recursion: the call depth limit was reached";
    fail_at(msg, msg, site_offset(cur_src, site), call_tok);
  }
  frames.emplace_back(scope->ref(), ret, name, cur_src, cur_base, call_tok, site);
  enter_call(!native, dup);

  // An error leaving the call gets its place and this call noted while the texts
  // involved are certainly alive; the run that catches it pops the frames.
  const std::size_t frame = frames.size() - 1;
  try {
    if (native) {
      std::size_t mark = autorelease_mark();
      try {
        f->callback(scope, f->userdata);
      } catch (const std::bad_alloc&) {
        // A native that cannot get its memory ends the script with an error, not the
        // program with an uncaught exception.
        fail("Out of memory in '" + atom_text(name) + "'", call_tok);
      }
      drain_autorelease(mark);
    } else if (f && f->def) {
      Source* saved_src = cur_src;
      uint32_t saved_base = cur_base;
      cur_src = f->src;
      cur_base = f->def->body_off;
      exec_block(f->def->body);
      cur_src = saved_src;
      cur_base = saved_base;
    }
  } catch (CScriptException& e) {
    note_call(e, frame);
    throw;
  }
  Value result = std::move(frames.back().result);
  frames.pop_back();
  sync_top();
  if (native) {
    CScriptVarLink* r = VarAccess::find(scope, atoms().return_);
    result = r ? Value::of(r->var) : Value();
  }
  if (scope->getRefs() == 2) VarAccess::recycle_scope(scope);  // held here and by the frame only
  scope->unref();
  return result;  // keep releases the scope, or the scope list keeps it (recycle_scope)
}

Value Interp::eval_new(NewNode* n) {
  if (n->err && !n->parens) raise(n->err);
  CScriptVar* holder;
  CScriptVarLink* l = lookup(n->atom, &holder);
  if (!l) fail("'" + atom_text(n->atom) + "' is not a valid class name", n->name_tok);
  CScriptVar* cls = l->var;
  Hold keep(cls);
  CScriptVar* obj = new CScriptVar();
  VarAccess::set_flags(obj, SCRIPTVAR_OBJECT);
  Value result = Value::own(obj);
  if (cls->isFunction()) {
    if (!n->parens) raise_syntax(n->after_name, '(');
    Value ignored = call_function(cls, obj, n->a, n->atom, n->a.complete ? n->a.close : n->last, n);
  } else {
    VarAccess::add(obj, atoms().prototype, cls);
    if (n->parens && !n->a.args.empty()) raise_syntax(n->a.first[0], ')');
    if (n->parens && n->a.tail) raise(n->a.tail);
  }
  return result;
}

// ---- Running code -----------------------------------------------------------------------------------

// Runs `body` on a fresh text at global scope, the way execute and eval do: the
// caller's locals are out of sight, and a script error comes out as a CScriptException
// whose text is formatted here, and only here ("Error ", the message, the call lines,
// " at " and the position). An error of a nested run arrives formatted already and is
// formatted once more as this run's message.
template <class F>
void Interp::run(Source* src, F&& body) {
  source_ref(src);
  Source* saved_src = cur_src;
  uint32_t saved_base = cur_base;
  std::size_t saved_scope_base = scope_base;
  std::size_t frame_base = frames.size();
  uintptr_t saved_limit = g_stack_limit;
  if (exec_depth == 0) {
    g_stack_limit = stack_limit_for_this_thread();
    g_steps_taken = 0;
  }
  cur_src = src;
  cur_base = 0;
  scope_base = frames.size();
  sync_top();
  ++exec_depth;
  CScriptException error("");
  bool failed = false;
  at_tok = 0;
  place_tok = 0;
  try {
    body();
  } catch (const CScriptException& e) {
    failed = true;
    error = e;
  }
  std::string text;
  if (failed) {
    if (error.where.line == 0) {  // raised by this text's own statements
      const std::vector<Token>& toks = src->lx.tokens;
      error.where = place_in(src, toks[place_tok < toks.size() ? place_tok : 0].start, true);
    }
    text = "Error " + error.text;
    if (!lost_calls) {
      for (std::size_t i = frames.size(); i > frame_base; --i) {
        const Frame& f = frames[i - 1];
        text += "\n" + std::to_string(i - 1 - frame_base) + ": " + atom_text(f.name) + " from " +
                frame_position(f);
      }
    }
    if (frames.size() > frame_base) {
      text += " at " + frame_position(frames[frame_base]);
    } else {
      const Token& t = src->lx.tokens[at_tok < src->lx.tokens.size() ? at_tok : 0];
      text += " at " + position_text(src->text, 0, t.end);
    }
    pop_frames(frame_base);
    for (Source* s : kept_sources) source_unref(s);
    kept_sources.clear();
    // An enclosing run reports no call lines of its own: this one had them.
    lost_calls = exec_depth > 1;
  }
  --exec_depth;
  cur_src = saved_src;
  cur_base = saved_base;
  scope_base = saved_scope_base;
  sync_top();
  g_stack_limit = saved_limit;
  source_unref(src);
  if (exec_depth == 0) drain_autorelease();
  if (failed) {
    error.text = text;
    throw error;
  }
}

void Interp::execute(const std::string& code, const std::string& file) {
  Source* src = source_new(code);
  src->name = file;
  run(src, [&] { exec_block(src->program); });
}

Value Interp::evaluate(const std::string& code, const std::string& file) {
  Source* src = source_new(code);
  src->name = file;
  Value result;
  run(src, [&] {
    const auto& toks = src->lx.tokens;
    uint32_t pos = 0;
    do {
      Node* e = parse_expression(src, pos);
      result = eval(e);
      if (toks[pos].type != T_EOF) {
        if (toks[pos].type != ';') raise_syntax(pos, ';');
        ++pos;
      }
    } while (toks[pos].type != T_EOF);
  });
  return result;
}

}  // namespace bw
