// Pieces shared by the interpreter's own files: interned names, the value handle the
// evaluator passes around, function records and member-lookup helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "js/tinyjs.h"

namespace bw {

// ---- Interned names ------------------------------------------------------------
// A name is one 32-bit atom. Canonical decimal numbers 0..2^31-1 ("0", "17", not
// "017") are their own value, so array elements need no table look-up; every other
// name has the top bit set and an entry in the intern table.
constexpr uint32_t kAtomNameBit = 0x80000000u;

uint32_t atom_intern(std::string_view s);
bool atom_find(std::string_view s, uint32_t* out);  // never inserts
std::string atom_text(uint32_t atom);
const std::string& atom_name(uint32_t atom);  // valid until the next call for large decimal atoms
// The atoi value of a name made only of digits (what counts for an array's length),
// or -1 for any other name.
int32_t atom_digit_value(uint32_t atom);
inline uint32_t atom_from_index(int32_t i) { return static_cast<uint32_t>(i); }  // i >= 0
// Whether a name was ever given to a member of a call scope. A name that never was
// can only be a global, so its look-up goes straight to the root.
extern std::vector<uint8_t> g_scoped_names;
extern bool g_scoped_index;
inline bool atom_scoped(uint32_t atom) {
  if (!(atom & kAtomNameBit)) return g_scoped_index;
  uint32_t i = atom & ~kAtomNameBit;
  return i < g_scoped_names.size() && g_scoped_names[i];
}
void atom_mark_scoped(uint32_t atom);
inline uint64_t atom_bit(uint32_t atom) { return 1ull << ((atom * 0x9E3779B1u) >> 26); }

// Atoms every part of the interpreter uses.
struct Atoms {
  uint32_t this_, return_, prototype, length, empty;
};
extern const Atoms& g_atoms;
inline const Atoms& atoms() { return g_atoms; }

// ---- Functions -------------------------------------------------------------------
struct Source;
struct FuncDef;

// What a function value holds besides its members: its parameters and either a
// script body or a native callback.
struct FuncInfo {
  int refs = 0;
  std::vector<uint32_t> params;
  FuncDef* def = nullptr;  // script function: its definition (kept alive through src)
  Source* src = nullptr;
  JSCallback callback = nullptr;
  void* userdata = nullptr;
  std::string declaration;  // a native's, as registered: named when it misreads a parameter
};
FuncInfo* funcinfo_new();
void funcinfo_ref(FuncInfo* f);
void funcinfo_unref(FuncInfo* f);
const std::string& funcdef_text(const FuncDef* def);

// ---- Value access -----------------------------------------------------------------
// Member access by atom, bypassing the string API (the evaluator's fast path).
struct VarAccess {
  static constexpr uint32_t kIndexFrom = 8;  // members from which a lookup table pays
  static CScriptVarLink* find(const CScriptVar* v, uint32_t atom) {
    if (!(v->nameBits & atom_bit(atom))) return nullptr;
    if (v->index || v->nchildren > kIndexFrom) return find_indexed(v, atom);
    for (CScriptVarLink* l = v->firstChild; l; l = l->nextSibling)
      if (l->atom == atom) return l;
    return nullptr;
  }
  static CScriptVarLink* find_indexed(const CScriptVar* v, uint32_t atom);
  static CScriptVarLink* add(CScriptVar* v, uint32_t atom, CScriptVar* child,
                             bool named = true);  // child ref'd
  static CScriptVarLink* find_or_add(CScriptVar* v, uint32_t atom);
  static void set_flags(CScriptVar* v, int flags) { v->flags = flags; }
  static int flags(const CScriptVar* v) { return v->flags; }
  static int32_t& int_data(CScriptVar* v) { return v->intData; }
  static double& double_data(CScriptVar* v) { return v->doubleData; }
  static std::string& str(CScriptVar* v) { return v->data; }
  static FuncInfo* fn(const CScriptVar* v) { return v->fn; }
  static void set_fn(CScriptVar* v, FuncInfo* f);
  // A call's scope; `native`: the native called, null for a script function.
  static void mark_scope(CScriptVar* v, const FuncInfo* native) {
    v->isScope = true;
    v->nativeFn = native;
  }
  static uint32_t nchildren(const CScriptVar* v) { return v->nchildren; }
  static bool native_scope(const CScriptVar* v) { return v->nativeFn != nullptr; }
  static const FuncInfo* scope_native(const CScriptVar* v) { return v->nativeFn; }
  static void rename(CScriptVar* owner, CScriptVarLink* link, uint32_t atom);
  // A new member of a script function's scope holding a new undefined value, made
  // from the members of finished calls when there are some (see recycle_scope).
  static CScriptVarLink* add_local(CScriptVar* scope, uint32_t atom, bool named = false);
  static CScriptVarLink* attach(CScriptVar* v, CScriptVarLink* link);  // link made, not yet owned
  // Points link at value instead of its current value when that is a plain undefined
  // one nobody else sees, keeping it for add_local; false: nothing done.
  static bool set_aside(CScriptVarLink* link, CScriptVar* value);
  // Keeps the plain members of a finished call's scope, which its caller is about to
  // free, for add_local, and the scope itself for new_scope when nothing is left in it.
  static void recycle_scope(CScriptVar* scope);
  static CScriptVar* new_scope();  // uncounted, like a new CScriptVar
  static void remove(CScriptVar* owner, CScriptVarLink* link);
};

// Values created by getArrayIndex for missing elements, released at the next safe point.
void autorelease(CScriptVar* v);
std::size_t autorelease_mark();
void drain_autorelease(std::size_t mark = 0);

// Frees unreachable cycles among all live values. Safe at any point where every value
// in use is held through a reference count.
void collect_cycles();
std::size_t live_values();

// Counts removals of links from values: a link held across an evaluation is still
// valid when this has not moved.
extern uint64_t g_link_epoch;
inline void link_removed() { ++g_link_epoch; }

// Text forms.
std::string int_to_string(int32_t v);
std::string double_to_string(double d);
int32_t double_to_int(double d);  // toward zero; NaN and out of range: INT32_MIN

// ---- The evaluator's value handle ---------------------------------------------------
// Numbers, undefined and null travel unboxed; everything else is a counted reference.
struct Value {
  enum Tag : uint8_t { UNDEF, NUL, INT, DBL, VAR };
  Tag tag = UNDEF;
  union {
    int32_t i;
    double d;
    CScriptVar* v;
    uint64_t bits;
  };

  Value() : bits(0) {}
  static Value Int(int32_t x) {
    Value r;
    r.tag = INT;
    r.i = x;
    return r;
  }
  static Value Dbl(double x) {
    Value r;
    r.tag = DBL;
    r.d = x;
    return r;
  }
  static Value Null() {
    Value r;
    r.tag = NUL;
    return r;
  }
  // From a stored value: unboxed when the value has no members.
  static Value of(CScriptVar* var) {
    Value r;
    if (!var->firstChild) {
      int f = var->flags;
      if (f == SCRIPTVAR_INTEGER) {
        r.tag = INT;
        r.i = var->intData;
        return r;
      }
      if (f == SCRIPTVAR_DOUBLE) {
        r.tag = DBL;
        r.d = var->doubleData;
        return r;
      }
      if (f == SCRIPTVAR_UNDEFINED) return r;
      if (f == SCRIPTVAR_NULL) {
        r.tag = NUL;
        return r;
      }
    }
    r.tag = VAR;
    r.v = var->ref();
    return r;
  }
  static Value own(CScriptVar* var) {
    Value r;
    r.tag = VAR;
    r.v = var->ref();
    return r;
  }

  Value(const Value& o) : tag(o.tag) { copy_from(o); }
  Value(Value&& o) noexcept : tag(o.tag) {
    bits = o.bits;
    o.tag = UNDEF;
  }
  Value& operator=(const Value& o) {
    if (this != &o) {
      Value t(o);
      swap(t);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      release();
      tag = o.tag;
      bits = o.bits;
      o.tag = UNDEF;
    }
    return *this;
  }
  ~Value() { release(); }
  void swap(Value& o) noexcept {
    Tag t = tag;
    tag = o.tag;
    o.tag = t;
    uint64_t x = bits;
    bits = o.bits;
    o.bits = x;
  }

  // The kind flags as a stored value would have them.
  int flags() const;
  bool is_undefined() const { return flags() == SCRIPTVAR_UNDEFINED; }
  int32_t get_int() const;
  double get_double() const;
  bool get_bool() const { return get_int() != 0; }
  std::string get_string() const;
  // A stored value: the referenced one, or a new one boxing the number.
  CScriptVar* box() const;

 private:
  void copy_from(const Value& o) {
    bits = o.bits;
    if (tag == VAR) v->ref();
  }
  void release() {
    if (tag == VAR) {
      CScriptVar* x = v;
      tag = UNDEF;
      x->unref();
    }
  }
};

// Raises a script error: throws CScriptException(msg). The evaluator's run catches it,
// once per execute, and adds the call lines and the position of the token it noted
// last (Interp::fail notes one; callers of maths_op note theirs before the call).
[[noreturn]] void script_error(const std::string& msg);

// The binary operators except && || and shifts, on values of any kind (arith.cpp; the
// number rules it applies are in arith.h); op is a token code (single characters or
// T_EQ ...). Raises a script error for unsupported kinds and an int division by zero.
Value maths_op(const Value& a, const Value& b, int op);

}  // namespace bw
