// Values, links, interned names, conversions, the variable dump, JSON text and the
// cycle collector.
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "js/internal.h"
#include "js/parser.h"

namespace bw {

// ---- Interned names ----------------------------------------------------------------

namespace {

struct SvHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
struct SvEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct AtomTable {
  std::unordered_map<std::string, uint32_t, SvHash, SvEq> ids;
  std::deque<std::string> names;         // stable addresses
  std::vector<const std::string*> text;  // names[i], without the deque's arithmetic
  std::vector<int32_t> digit_values;
};

AtomTable& table() {
  static AtomTable* t = new AtomTable();  // lives as long as any value may
  return *t;
}

// The value of a canonical decimal name, or -1.
int64_t canonical_index(std::string_view s) {
  if (s.empty() || s.size() > 10) return -1;
  if (s.size() > 1 && s[0] == '0') return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= INT32_MAX ? v : -1;
}

}  // namespace

uint32_t atom_intern(std::string_view s) {
  int64_t idx = canonical_index(s);
  if (idx >= 0) return static_cast<uint32_t>(idx);
  AtomTable& t = table();
  auto it = t.ids.find(s);
  if (it != t.ids.end()) return it->second;
  uint32_t id = kAtomNameBit | static_cast<uint32_t>(t.names.size());
  t.names.emplace_back(s);
  t.text.push_back(&t.names.back());
  // Names made only of digits still count for an array's length (atoi of the name).
  int32_t dv = -1;
  bool digits = true;
  for (char c : s) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    int64_t v = 0;
    for (char c : s) {
      v = v * 10 + (c - '0');
      if (v > INT32_MAX - 1) { v = INT32_MAX - 1; break; }
    }
    dv = static_cast<int32_t>(v);
  }
  t.digit_values.push_back(dv);
  t.ids.emplace(std::string(s), id);
  return id;
}

std::vector<uint8_t> g_scoped_names;
bool g_scoped_index = false;  // some call scope had a member with a decimal name

void atom_mark_scoped(uint32_t atom) {
  // Look-ups that remembered a global of this name must look again: a call scope
  // may now hide it.
  if (!atom_scoped(atom)) link_removed();
  if (!(atom & kAtomNameBit)) {
    g_scoped_index = true;
    return;
  }
  uint32_t i = atom & ~kAtomNameBit;
  auto& v = g_scoped_names;
  if (i >= v.size()) v.resize(i + 1 + i / 2, 0);
  v[i] = 1;
}

bool atom_find(std::string_view s, uint32_t* out) {
  int64_t idx = canonical_index(s);
  if (idx >= 0) { *out = static_cast<uint32_t>(idx); return true; }
  AtomTable& t = table();
  auto it = t.ids.find(s);
  if (it == t.ids.end()) return false;
  *out = it->second;
  return true;
}

const std::string& atom_name(uint32_t atom) {
  if (!(atom & kAtomNameBit)) {
    // Element names are made by the million: small ones come ready-made.
    static const std::vector<std::string> small = [] {
      std::vector<std::string> v;
      for (int i = 0; i < 4096; ++i) v.push_back(std::to_string(i));
      return v;
    }();
    if (atom < small.size()) return small[atom];
    static std::string scratch;
    scratch = int_to_string(static_cast<int32_t>(atom));
    return scratch;
  }
  return *table().text[atom & ~kAtomNameBit];
}

std::string atom_text(uint32_t atom) { return atom_name(atom); }

int32_t atom_digit_value(uint32_t atom) {
  if (!(atom & kAtomNameBit)) return static_cast<int32_t>(atom == 0x7FFFFFFFu ? 0x7FFFFFFEu : atom);
  return table().digit_values[atom & ~kAtomNameBit];
}

static const Atoms& make_atoms() {
  static const Atoms a = {atom_intern("this"), atom_intern("return"), atom_intern("prototype"),
                          atom_intern("length"), atom_intern("")};
  return a;
}
const Atoms& g_atoms = make_atoms();

// ---- Text forms -----------------------------------------------------------------------

std::string int_to_string(int32_t v) {
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
  return std::string(buf, static_cast<std::size_t>(n));
}

std::string double_to_string(double d) {
  if (std::isnan(d)) return "nan";  // the sign of a NaN is noise
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%f", d);
  if (n < static_cast<int>(sizeof buf)) return std::string(buf, static_cast<std::size_t>(n));
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%f", d);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

int32_t double_to_int(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// ---- Allocation pools -------------------------------------------------------------------
// Values and links are small and made by the million in frame loops: recycle them.
// Under AddressSanitizer every object gets its own allocation so misuse is caught.

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

template <std::size_t Size>
struct Pool {
  struct Free { Free* next; };
  Free* head = nullptr;
  void* get() {
    if (kPooled && head) {
      Free* f = head;
      head = f->next;
      return f;
    }
    return ::operator new(Size);
  }
  void put(void* p) {
    if (!kPooled) { ::operator delete(p); return; }
    Free* f = static_cast<Free*>(p);
    f->next = head;
    head = f;
  }
};

Pool<sizeof(CScriptVar)> g_var_pool;
Pool<sizeof(CScriptVarLink)> g_link_pool;

CScriptVar* g_all = nullptr;  // every live value, for the cycle collector
std::size_t g_live = 0;

// Values whose count fell to zero wait here, so that freeing a long chain does not
// recurse once per element.
std::vector<CScriptVar*>& dying() { static std::vector<CScriptVar*> v; return v; }
bool g_freeing = false;

std::vector<CScriptVar*>& pending_release() { static std::vector<CScriptVar*> v; return v; }

}  // namespace

void* CScriptVar::operator new(std::size_t size) {
  (void)size;
  return g_var_pool.get();
}
void CScriptVar::operator delete(void* p) { g_var_pool.put(p); }
void* CScriptVarLink::operator new(std::size_t size) {
  (void)size;
  return g_link_pool.get();
}
void CScriptVarLink::operator delete(void* p) { g_link_pool.put(p); }


uint64_t g_link_epoch = 0;

void autorelease(CScriptVar* v) { pending_release().push_back(v->ref()); }

std::size_t autorelease_mark() { return pending_release().size(); }

void drain_autorelease(std::size_t mark) {
  auto& p = pending_release();
  while (p.size() > mark) {
    CScriptVar* v = p.back();
    p.pop_back();
    v->unref();
  }
}

// ---- Function records ---------------------------------------------------------------------

FuncInfo* funcinfo_new() { return new FuncInfo(); }
void funcinfo_ref(FuncInfo* f) { ++f->refs; }
void funcinfo_unref(FuncInfo* f) {
  if (--f->refs > 0) return;
  if (f->src) source_unref(f->src);
  delete f;
}

// ---- Member lookup tables -------------------------------------------------------------------

struct ChildIndex {
  std::vector<CScriptVarLink*> slots;  // open addressing by atom; first link of a name wins
  uint32_t count = 0;
  uint32_t mask = 0;

  static uint32_t hash(uint32_t a) { return a * 0x9E3779B1u; }
  void init(uint32_t n) {
    uint32_t cap = 16;
    while (cap < n * 2 + 2) cap <<= 1;
    slots.assign(cap, nullptr);
    mask = cap - 1;
    count = 0;
  }
  CScriptVarLink* get(uint32_t atom) const {
    for (uint32_t i = hash(atom) & mask;; i = (i + 1) & mask) {
      CScriptVarLink* l = slots[i];
      if (!l) return nullptr;
      if (l->atom == atom) return l;
    }
  }
  void put(CScriptVarLink* link) {
    if ((count + 1) * 2 > slots.size()) {
      std::vector<CScriptVarLink*> old;
      old.swap(slots);
      init(count + 1);
      for (CScriptVarLink* l : old)
        if (l) put(l);
    }
    for (uint32_t i = hash(link->atom) & mask;; i = (i + 1) & mask) {
      CScriptVarLink* l = slots[i];
      if (!l) { slots[i] = link; ++count; return; }
      if (l->atom == link->atom) return;
    }
  }
};

namespace {
__attribute__((noinline)) void build_index(ChildIndex*& index, CScriptVarLink* first, uint32_t n) {
  index = new ChildIndex();
  index->init(n);
  for (CScriptVarLink* l = first; l; l = l->nextSibling) index->put(l);
}
}  // namespace

CScriptVarLink* VarAccess::find_indexed(const CScriptVar* cv, uint32_t atom) {
  CScriptVar* v = const_cast<CScriptVar*>(cv);
  if (!v->index) build_index(v->index, v->firstChild, v->nchildren);
  return v->index->get(atom);
}

CScriptVarLink* VarAccess::add(CScriptVar* v, uint32_t atom, CScriptVar* child, bool named) {
  CScriptVarLink* link = named ? new CScriptVarLink(child ? child : new CScriptVar(), atom, 0)
                               : new CScriptVarLink(child ? child : new CScriptVar(), atom, 0, 0);
  return attach(v, link);
}

CScriptVarLink* VarAccess::attach(CScriptVar* v, CScriptVarLink* link) {
  const uint32_t atom = link->atom;
  if (v->isUndefined()) v->flags = SCRIPTVAR_OBJECT;
  link->owned = true;
  if (v->isScope && !atom_scoped(atom)) atom_mark_scoped(atom);
  v->nameBits |= atom_bit(atom);
  if (v->lastChild) {
    v->lastChild->nextSibling = link;
    link->prevSibling = v->lastChild;
    v->lastChild = link;
  } else {
    v->firstChild = v->lastChild = link;
  }
  ++v->nchildren;
  if (v->index) v->index->put(link);
  if (!(atom & kAtomNameBit)) {
    const int32_t dv = static_cast<int32_t>(atom);
    if (dv > v->maxIndex) v->maxIndex = dv == INT32_MAX ? INT32_MAX - 1 : dv;
  } else if (!v->isScope) {  // a scope is never an array
    const int32_t dv = atom_digit_value(atom);
    if (dv > v->maxIndex) v->maxIndex = dv;
  }
  return link;
}

CScriptVarLink* VarAccess::find_or_add(CScriptVar* v, uint32_t atom) {
  CScriptVarLink* l = find(v, atom);
  // A script function's scope is seen by the evaluator alone: its links need no name text.
  return l ? l : add(v, atom, nullptr, !v->isScope || v->nativeScope);
}

namespace {
// Links (each with its value) of finished calls, waiting for the next call's locals,
// chained through nextSibling. The values are counted by their links, so the cycle
// collector leaves them alone.
CScriptVarLink* g_spare = nullptr;
std::size_t g_spare_count = 0;
constexpr std::size_t kMaxSpareLinks = 256;
// Undefined values that variables dropped at once for another value (var a = [...]),
// each counted once by this list.
constexpr std::size_t kMaxSpareValues = 64;
CScriptVar* g_spare_values[kMaxSpareValues];
std::size_t g_spare_value_count = 0;
// An empty scope of a finished call, counted once by this pointer.
CScriptVar* g_spare_scope = nullptr;
}  // namespace

// Values kept for reuse are not in use.
std::size_t live_values() { return g_live - g_spare_count - g_spare_value_count - (g_spare_scope ? 1 : 0); }

CScriptVar* VarAccess::new_scope() {
  CScriptVar* s = g_spare_scope;
  if (!s) return new CScriptVar();
  g_spare_scope = nullptr;
  s->refs = 0;  // the count this pointer had: the caller counts from zero, as for a new one
  return s;
}

bool VarAccess::set_aside(CScriptVarLink* link, CScriptVar* value) {
  CScriptVar* cur = link->var;
  if (g_spare_value_count == kMaxSpareValues || cur->refs != 1 || cur->flags != SCRIPTVAR_UNDEFINED ||
      cur->firstChild || cur->fn || cur->index || !cur->data.empty())
    return false;
  cur->nameBits = 0;
  cur->maxIndex = -1;
  cur->lengthDirty = false;
  link->var = value->ref();
  g_spare_values[g_spare_value_count++] = cur;
  return true;
}

CScriptVarLink* VarAccess::add_local(CScriptVar* scope, uint32_t atom, bool named) {
  if (!g_spare) {
    if (g_spare_value_count == 0) return add(scope, atom, nullptr, named);
    CScriptVar* v = g_spare_values[--g_spare_value_count];
    CScriptVarLink* link = add(scope, atom, v, named);
    v->unref();  // the list's count: the link holds it now
    return link;
  }
  CScriptVarLink* link = g_spare;
  g_spare = link->nextSibling;
  --g_spare_count;
  link->nextSibling = nullptr;
  link->atom = atom;
  if (named) link->name = atom_name(atom);  // natives look their members up by name
  return attach(scope, link);
}

void VarAccess::recycle_scope(CScriptVar* scope) {
  CScriptVarLink* keep_first = nullptr;
  CScriptVarLink* keep_last = nullptr;
  uint32_t kept = 0;
  for (CScriptVarLink* l = scope->firstChild; l;) {
    CScriptVarLink* next = l->nextSibling;
    CScriptVar* v = l->var;
    bool take = false;
    if (g_spare_count < kMaxSpareLinks) {
      if (v->refs == 1 && !v->firstChild && !v->fn && !v->index) {
        // A value nobody else can see, with nothing hanging off it, becomes a fresh
        // undefined one.
        v->flags = SCRIPTVAR_UNDEFINED;
        v->intData = 0;
        v->doubleData = 0;
        v->data.clear();
        v->nameBits = 0;
        v->maxIndex = -1;
        v->lengthDirty = false;
        take = true;
      } else if (g_spare_value_count > 0) {
        l->var = g_spare_values[--g_spare_value_count];  // its count moves to the link
        v->unref();
        take = true;
      }
    }
    if (take) {
      l->name.clear();
      l->prevSibling = nullptr;
      l->owned = false;
      l->nextSibling = g_spare;
      g_spare = l;
      ++g_spare_count;
    } else {
      l->prevSibling = keep_last;
      l->nextSibling = nullptr;
      if (keep_last) keep_last->nextSibling = l;
      else keep_first = l;
      keep_last = l;
      ++kept;
    }
    l = next;
  }
  scope->firstChild = keep_first;
  scope->lastChild = keep_last;
  scope->nchildren = kept;
  delete scope->index;  // it listed the links taken
  scope->index = nullptr;
  if (!keep_first && !g_spare_scope && !scope->fn && scope->data.empty()) {
    // The two counts of the call's holders drop to this one.
    scope->nameBits = 0;
    scope->maxIndex = -1;
    scope->lengthDirty = false;
    scope->isScope = scope->nativeScope = false;
    scope->flags = SCRIPTVAR_UNDEFINED;
    g_spare_scope = scope->ref();
  }
}

void VarAccess::set_fn(CScriptVar* v, FuncInfo* f) {
  if (f) funcinfo_ref(f);
  if (v->fn) funcinfo_unref(v->fn);
  v->fn = f;
}

void VarAccess::rename(CScriptVar* owner, CScriptVarLink* link, uint32_t atom) {
  if (owner->isScope) atom_mark_scoped(atom);
  owner->nameBits |= atom_bit(atom);
  link->atom = atom;
  link->name = atom_text(atom);
  delete owner->index;
  owner->index = nullptr;
  owner->lengthDirty = true;
}

void VarAccess::remove(CScriptVar* owner, CScriptVarLink* link) { owner->removeLink(link); }

// ---- Links --------------------------------------------------------------------------------------

CScriptVarLink::CScriptVarLink(CScriptVar* v, const std::string& n) : name(n), var(v->ref()) {
  atom = atom_intern(n);
}

CScriptVarLink::CScriptVarLink(CScriptVar* v, uint32_t a, int) : name(atom_name(a)), var(v->ref()), atom(a) {}

CScriptVarLink::CScriptVarLink(CScriptVar* v, uint32_t a, int, int) : var(v->ref()), atom(a) {}

CScriptVarLink::CScriptVarLink(const CScriptVarLink& link)
    : name(link.name), var(link.var->ref()), atom(link.atom) {}

CScriptVarLink::~CScriptVarLink() { var->unref(); }

void CScriptVarLink::replaceWith(CScriptVar* newVar) {
  CScriptVar* old = var;
  var = (newVar ? newVar : new CScriptVar())->ref();
  old->unref();
}

void CScriptVarLink::replaceWith(CScriptVarLink* newVar) { replaceWith(newVar ? newVar->var : nullptr); }

int CScriptVarLink::getIntName() const { return std::atoi(name.c_str()); }

// ---- Values ---------------------------------------------------------------------------------------

CScriptVar::CScriptVar() {
  gcNext = g_all;
  if (g_all) g_all->gcPrev = this;
  g_all = this;
  ++g_live;
}

CScriptVar::CScriptVar(const std::string& str) : CScriptVar() {
  flags = SCRIPTVAR_STRING;
  data = str;
}

CScriptVar::CScriptVar(const std::string& varData, int varFlags) : CScriptVar() {
  flags = varFlags;
  if (varFlags & SCRIPTVAR_INTEGER) {
    long long v = std::strtoll(varData.c_str(), nullptr, 0);
    intData = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  } else if (varFlags & SCRIPTVAR_DOUBLE) {
    doubleData = std::strtod(varData.c_str(), nullptr);
  } else {
    data = varData;
  }
}

CScriptVar::CScriptVar(double val) : CScriptVar() {
  flags = SCRIPTVAR_DOUBLE;
  doubleData = val;
}

CScriptVar::CScriptVar(int val) : CScriptVar() {
  flags = SCRIPTVAR_INTEGER;
  intData = val;
}

CScriptVar::~CScriptVar() {
  // A call's scope dies with its call: no look-up cache can still name its links (the
  // caches are per call, or hold links of the root), so the others stay valid.
  dropChildren(!isScope);
  if (fn) funcinfo_unref(fn);
  delete index;
  if (gcPrev) gcPrev->gcNext = gcNext; else g_all = gcNext;
  if (gcNext) gcNext->gcPrev = gcPrev;
  --g_live;
}

void CScriptVar::release() {
  if (!firstChild) {
    delete this;  // frees nothing else that is counted: no chain to flatten
    return;
  }
  auto& d = dying();
  d.push_back(this);
  if (g_freeing) return;
  g_freeing = true;
  while (!d.empty()) {
    CScriptVar* v = d.back();
    d.pop_back();
    delete v;
  }
  g_freeing = false;
}

CScriptVar* CScriptVar::getReturnVar() { return VarAccess::find_or_add(this, atoms().return_)->var; }

void CScriptVar::setReturnVar(CScriptVar* var) { VarAccess::find_or_add(this, atoms().return_)->replaceWith(var); }

CScriptVar* CScriptVar::getParameter(const std::string& name) { return findChildOrCreate(name)->var; }

CScriptVarLink* CScriptVar::findChild(const std::string& childName) const {
  if (!index && nchildren <= 8) {
    // Natives look their few parameters up by name: comparing beats interning.
    for (CScriptVarLink* l = firstChild; l; l = l->nextSibling)
      if (l->name == childName) return l;
    return nullptr;
  }
  uint32_t a;
  if (!atom_find(childName, &a)) return nullptr;
  return VarAccess::find(this, a);
}

CScriptVarLink* CScriptVar::findChildOrCreate(const std::string& childName, int varFlags) {
  if (!index && nchildren <= 8) {
    for (CScriptVarLink* l = firstChild; l; l = l->nextSibling)
      if (l->name == childName) return l;
  }
  uint32_t a = atom_intern(childName);
  if (CScriptVarLink* l = VarAccess::find(this, a)) return l;
  CScriptVar* v = new CScriptVar();
  v->flags = varFlags;
  return VarAccess::add(this, a, v);
}

CScriptVarLink* CScriptVar::findChildOrCreateByPath(const std::string& path) {
  std::size_t p = path.find('.');
  if (p == std::string::npos) return findChildOrCreate(path);
  return findChildOrCreate(path.substr(0, p), SCRIPTVAR_OBJECT)->var->findChildOrCreateByPath(path.substr(p + 1));
}

CScriptVarLink* CScriptVar::addChild(const std::string& childName, CScriptVar* child) {
  return VarAccess::add(this, atom_intern(childName), child);
}

CScriptVarLink* CScriptVar::addChildNoDup(const std::string& childName, CScriptVar* child) {
  if (!child) child = new CScriptVar();
  uint32_t a = atom_intern(childName);
  if (CScriptVarLink* l = VarAccess::find(this, a)) {
    l->replaceWith(child);
    return l;
  }
  return VarAccess::add(this, a, child);
}

void CScriptVar::removeChild(CScriptVar* child) {
  for (CScriptVarLink* l = firstChild; l; l = l->nextSibling) {
    if (l->var == child) {
      removeLink(l);
      return;
    }
  }
}

void CScriptVar::removeLink(CScriptVarLink* link) {
  if (!link) return;
  if (link->nextSibling) link->nextSibling->prevSibling = link->prevSibling;
  if (link->prevSibling) link->prevSibling->nextSibling = link->nextSibling;
  if (lastChild == link) lastChild = link->prevSibling;
  if (firstChild == link) firstChild = link->nextSibling;
  --nchildren;
  delete index;
  index = nullptr;
  lengthDirty = true;
  link_removed();
  delete link;
}

void CScriptVar::removeAllChildren() { dropChildren(true); }

void CScriptVar::dropChildren(bool notify) {
  CScriptVarLink* l = firstChild;
  if (!l) return;
  firstChild = lastChild = nullptr;
  nchildren = 0;
  nameBits = 0;
  delete index;
  index = nullptr;
  maxIndex = -1;
  lengthDirty = false;
  if (notify) link_removed();
  while (l) {
    CScriptVarLink* next = l->nextSibling;
    delete l;
    l = next;
  }
}

CScriptVar* CScriptVar::getArrayIndex(int idx) {
  if (idx >= 0) {
    if (CScriptVarLink* l = VarAccess::find(this, atom_from_index(idx))) return l->var;
  } else if (CScriptVarLink* l = findChild(int_to_string(idx))) {
    return l->var;
  }
  CScriptVar* v = new CScriptVar();
  v->flags = SCRIPTVAR_NULL;
  autorelease(v);
  return v;
}

void CScriptVar::setArrayIndex(int idx, CScriptVar* value) {
  uint32_t a = idx >= 0 ? atom_from_index(idx) : atom_intern(int_to_string(idx));
  CScriptVarLink* link = VarAccess::find(this, a);
  if (value->isUndefined()) {
    if (link) removeLink(link);
    if (value->refs == 0) delete value;
    return;
  }
  if (link) link->replaceWith(value);
  else VarAccess::add(this, a, value);
}

int CScriptVar::getArrayLength() {
  if (!isArray()) return 0;
  if (lengthDirty) {
    maxIndex = -1;
    for (CScriptVarLink* l = firstChild; l; l = l->nextSibling) {
      int32_t dv = atom_digit_value(l->atom);
      if (dv > maxIndex) maxIndex = dv;
    }
    lengthDirty = false;
  }
  return maxIndex + 1;
}

int CScriptVar::getChildren() const { return static_cast<int>(nchildren); }

int CScriptVar::getInt() const {
  if (flags & SCRIPTVAR_INTEGER) return intData;
  if (flags & SCRIPTVAR_DOUBLE) return double_to_int(doubleData);
  return 0;
}

double CScriptVar::getDouble() const {
  if (flags & SCRIPTVAR_DOUBLE) return doubleData;
  if (flags & SCRIPTVAR_INTEGER) return intData;
  return 0;
}

std::string CScriptVar::getString() const {
  if (flags & SCRIPTVAR_INTEGER) return int_to_string(intData);
  if (flags & SCRIPTVAR_DOUBLE) return double_to_string(doubleData);
  if (flags & SCRIPTVAR_NULL) return "null";
  if (isUndefined()) return "undefined";
  if ((flags & SCRIPTVAR_FUNCTION) && fn && fn->def) return funcdef_text(fn->def);
  return data;
}

bool CScriptVar::isBasic() const { return firstChild == nullptr && !(fn && !fn->params.empty()); }

void CScriptVar::setInt(int num) {
  flags = (flags & ~(SCRIPTVAR_VARTYPEMASK | SCRIPTVAR_NATIVE)) | SCRIPTVAR_INTEGER;
  intData = num;
  doubleData = 0;
  data.clear();
  VarAccess::set_fn(this, nullptr);
}

void CScriptVar::setDouble(double val) {
  flags = (flags & ~(SCRIPTVAR_VARTYPEMASK | SCRIPTVAR_NATIVE)) | SCRIPTVAR_DOUBLE;
  doubleData = val;
  intData = 0;
  data.clear();
  VarAccess::set_fn(this, nullptr);
}

void CScriptVar::setString(const std::string& str) {
  flags = (flags & ~(SCRIPTVAR_VARTYPEMASK | SCRIPTVAR_NATIVE)) | SCRIPTVAR_STRING;
  data = str;
  intData = 0;
  doubleData = 0;
  VarAccess::set_fn(this, nullptr);
}

void CScriptVar::setUndefined() {
  flags = flags & ~(SCRIPTVAR_VARTYPEMASK | SCRIPTVAR_NATIVE);
  data.clear();
  intData = 0;
  doubleData = 0;
  VarAccess::set_fn(this, nullptr);
  removeAllChildren();
}

void CScriptVar::setArray() {
  flags = (flags & ~(SCRIPTVAR_VARTYPEMASK | SCRIPTVAR_NATIVE)) | SCRIPTVAR_ARRAY;
  data.clear();
  intData = 0;
  doubleData = 0;
  VarAccess::set_fn(this, nullptr);
  removeAllChildren();
}

void CScriptVar::setCallback(JSCallback callback, void* userdata) {
  if (!fn) VarAccess::set_fn(this, funcinfo_new());
  fn->callback = callback;
  fn->userdata = userdata;
}

bool CScriptVar::equals(CScriptVar* v) {
  Value r = maths_op(Value::of(this), Value::of(v), T_EQ);
  return r.get_bool();
}

// ---- Copies -------------------------------------------------------------------------------------

static void copy_simple(CScriptVar* dst, CScriptVar* src) {
  VarAccess::set_flags(dst, VarAccess::flags(src));
  VarAccess::int_data(dst) = VarAccess::int_data(src);
  VarAccess::double_data(dst) = VarAccess::double_data(src);
  VarAccess::str(dst) = VarAccess::str(src);
  VarAccess::set_fn(dst, VarAccess::fn(src));
}

// Copies members without recursion (deep data must not exhaust the stack), and maps
// every value copied so that shared and cyclic members stay shared in the copy.
static void copy_members(CScriptVar* dst, CScriptVar* src) {
  std::unordered_map<CScriptVar*, CScriptVar*> copies;
  copies[src] = dst;
  std::vector<std::pair<CScriptVar*, CScriptVar*>> work{{src, dst}};
  const uint32_t proto = atoms().prototype;
  while (!work.empty()) {
    auto [s, d] = work.back();
    work.pop_back();
    for (CScriptVarLink* l = s->firstChild; l; l = l->nextSibling) {
      CScriptVar* c = l->var;
      if (l->atom == proto) {
        VarAccess::add(d, l->atom, c);
        continue;
      }
      auto it = copies.find(c);
      if (it != copies.end()) {
        VarAccess::add(d, l->atom, it->second);
        continue;
      }
      CScriptVar* n = new CScriptVar();
      copy_simple(n, c);
      copies[c] = n;
      VarAccess::add(d, l->atom, n);
      if (c->firstChild) work.emplace_back(c, n);
    }
  }
}

CScriptVar* CScriptVar::deepCopy() {
  CScriptVar* n = new CScriptVar();
  copy_simple(n, this);
  copy_members(n, this);
  return n;
}

void CScriptVar::copyValue(CScriptVar* val) {
  if (!val) {
    setUndefined();
    return;
  }
  CScriptVar* keep = val->ref();  // val may be one of our own members
  copy_simple(this, val);
  removeAllChildren();
  if (val != this) copy_members(this, val);
  keep->unref();
}

// ---- The variable dump ---------------------------------------------------------------------------

std::string CScriptVar::getFlagsAsString() const {
  std::string s;
  if (flags & SCRIPTVAR_FUNCTION) s += "FUNCTION ";
  if (flags & SCRIPTVAR_OBJECT) s += "OBJECT ";
  if (flags & SCRIPTVAR_ARRAY) s += "ARRAY ";
  if (flags & SCRIPTVAR_NATIVE) s += "NATIVE ";
  if (flags & SCRIPTVAR_DOUBLE) s += "DOUBLE ";
  if (flags & SCRIPTVAR_INTEGER) s += "INTEGER ";
  if (flags & SCRIPTVAR_STRING) s += "STRING ";
  return s;
}

namespace {
// Printed like printf's "%s": the text stops at a NUL byte.
void put_c_string(const std::string& s) { std::fputs(s.c_str(), stdout); }

constexpr int kMaxDumpDepth = 1000;

void trace_rec(CScriptVar* v, const std::string& indent, const std::string& name,
               std::vector<CScriptVar*>& path) {
  put_c_string(indent);
  std::fputc('\'', stdout);
  put_c_string(name);
  std::fputs("' = '", stdout);
  put_c_string(v->getString());
  std::fputs("' ", stdout);
  std::fputs(v->getFlagsAsString().c_str(), stdout);
  std::fputc('\n', stdout);
  // A value already being dumped further up (a cycle) is listed once, not expanded.
  for (CScriptVar* p : path)
    if (p == v) return;
  if (path.size() >= kMaxDumpDepth) return;
  std::string inner = indent + " ";
  if (FuncInfo* f = VarAccess::fn(v)) {
    for (uint32_t p : f->params) {
      put_c_string(inner);
      std::fputc('\'', stdout);
      put_c_string(atom_text(p));
      std::fputs("' = 'undefined' \n", stdout);
    }
  }
  path.push_back(v);
  for (CScriptVarLink* l = v->firstChild; l; l = l->nextSibling) trace_rec(l->var, inner, l->name, path);
  path.pop_back();
}

std::string js_string(const std::string& str) {
  std::string out = "\"";
  for (char ch : str) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\a': out += "\\a"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 32 || c > 127) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

void json_rec(CScriptVar* v, std::string& out, const std::string& prefix, std::vector<CScriptVar*>& path) {
  bool container = v->isObject() || v->isArray();
  if (container) {
    // A cycle, or absurd nesting, is cut short rather than followed forever.
    bool cyclic = path.size() >= kMaxDumpDepth;
    for (CScriptVar* p : path) cyclic = cyclic || p == v;
    if (cyclic) {
      out += "null";
      return;
    }
  }
  std::string inner = prefix + "  ";
  if (v->isObject()) {
    path.push_back(v);
    out += "{ \n";
    for (CScriptVarLink* l = v->firstChild; l; l = l->nextSibling) {
      out += inner;
      out += js_string(l->name);
      out += " : ";
      json_rec(l->var, out, inner, path);
      if (l->nextSibling) out += ",\n";
    }
    out += "\n";
    out += prefix;
    out += "}";
    path.pop_back();
  } else if (v->isArray()) {
    path.push_back(v);
    out += "[\n";
    int len = v->getArrayLength();
    if (len > 10000) len = 10000;
    for (int i = 0; i < len; ++i) {
      CScriptVarLink* l = VarAccess::find(v, atom_from_index(i));
      if (l) json_rec(l->var, out, inner, path);
      else out += "null";
      if (i < len - 1) out += ",\n";
    }
    out += "\n";
    out += prefix;
    out += "]";
    path.pop_back();
  } else {
    out += v->getParsableString();
  }
}
}  // namespace

void CScriptVar::trace(const std::string& indentStr, const std::string& name) {
  std::vector<CScriptVar*> path;
  trace_rec(this, indentStr, name, path);
}

std::string CScriptVar::getParsableString() const {
  if (isNumeric()) return getString();
  if (isFunction()) {
    std::string s = "function (";
    if (fn) {
      for (std::size_t i = 0; i < fn->params.size(); ++i) {
        if (i) s += ",";
        s += atom_text(fn->params[i]);
      }
    }
    s += ") ";
    s += getString();
    return s;
  }
  if (isString()) return js_string(data);
  if (isNull()) return "null";
  return "undefined";
}

void CScriptVar::getJSON(std::string& destination, const std::string& linePrefix) {
  std::vector<CScriptVar*> path;
  json_rec(this, destination, linePrefix, path);
}

// ---- Cycle collection ----------------------------------------------------------------------------
// Trial deletion: a value whose count is not explained by members of other values is
// held from outside (the interpreter, a native, the evaluator) and is live, and so is
// everything reachable from it. The rest can only be reached from itself: garbage.

void collect_cycles() {
  for (CScriptVar* v = g_all; v; v = v->gcNext) v->gcRefs = v->refs;
  for (CScriptVar* v = g_all; v; v = v->gcNext)
    for (CScriptVarLink* l = v->firstChild; l; l = l->nextSibling) --l->var->gcRefs;
  std::vector<CScriptVar*> work;
  for (CScriptVar* v = g_all; v; v = v->gcNext)
    if (v->gcRefs > 0) work.push_back(v);
  for (CScriptVar* v : work) v->gcRefs = INT32_MAX;  // mark: live
  while (!work.empty()) {
    CScriptVar* v = work.back();
    work.pop_back();
    for (CScriptVarLink* l = v->firstChild; l; l = l->nextSibling) {
      if (l->var->gcRefs != INT32_MAX) {
        l->var->gcRefs = INT32_MAX;
        work.push_back(l->var);
      }
    }
  }
  std::vector<CScriptVar*> garbage;
  for (CScriptVar* v = g_all; v; v = v->gcNext)
    if (v->gcRefs != INT32_MAX) garbage.push_back(v->ref());
  for (CScriptVar* v : garbage) v->removeAllChildren();
  for (CScriptVar* v : garbage) v->unref();
}

// ---- Value handles ---------------------------------------------------------------------------------

int Value::flags() const {
  switch (tag) {
    case UNDEF: return SCRIPTVAR_UNDEFINED;
    case NUL: return SCRIPTVAR_NULL;
    case INT: return SCRIPTVAR_INTEGER;
    case DBL: return SCRIPTVAR_DOUBLE;
    default: return VarAccess::flags(v);
  }
}

int32_t Value::get_int() const {
  switch (tag) {
    case INT: return i;
    case DBL: return double_to_int(d);
    case VAR: return v->getInt();
    default: return 0;
  }
}

double Value::get_double() const {
  switch (tag) {
    case INT: return i;
    case DBL: return d;
    case VAR: return v->getDouble();
    default: return 0;
  }
}

std::string Value::get_string() const {
  switch (tag) {
    case UNDEF: return "undefined";
    case NUL: return "null";
    case INT: return int_to_string(i);
    case DBL: return double_to_string(d);
    default: return v->getString();
  }
}

CScriptVar* Value::box() const {
  switch (tag) {
    case UNDEF: return new CScriptVar();
    case NUL: { CScriptVar* r = new CScriptVar(); VarAccess::set_flags(r, SCRIPTVAR_NULL); return r; }
    case INT: return new CScriptVar(static_cast<int>(i));
    case DBL: return new CScriptVar(d);
    default: return v;
  }
}

}  // namespace bw
