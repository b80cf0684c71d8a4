// The value API: text forms of numbers, function records, members and their lookup
// tables, links, values and their conversions, copies, the variable dump, and the
// evaluator's value handles.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include "js/parser.h"
#include "js/value_internal.h"

namespace bw {

// ---- Text forms -----------------------------------------------------------------------

std::string int_to_string(int32_t v) {
  // Sixteen bytes hold the longest int32 text, "-2147483648" (11 characters), plus the terminating
  // NUL, so the result always fits.
  char buf[16];
  int n = std::snprintf(buf, sizeof buf, "%ld", static_cast<long>(v));
  return std::string(buf, static_cast<std::size_t>(n));
}

// Fixed notation with six decimals, so 1.5 gives "1.500000" and infinities give "inf" or "-inf". A
// magnitude like 1e300 prints over 300 digits, which overflows the stack buffer and takes the
// second, heap-sized pass.
std::string double_to_string(double d) {
  if (std::isnan(d)) return "nan";  // the sign of a NaN is noise
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%f", d);
  // snprintf reports the full length even when it truncated, so n below 64 means the text is
  // complete in buf.
  if (n < static_cast<int>(sizeof buf)) return std::string(buf, static_cast<std::size_t>(n));
  // One extra byte for the NUL that snprintf always writes; the resize then drops it from the
  // string.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(s.data(), s.size(), "%f", d);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

int32_t double_to_int(double d) {
  // NaN fails both comparisons and lands here too, as does 3e9; every out-of-range input gives
  // INT32_MIN. Inside the range the cast truncates toward zero, so -2147483648.7 gives INT32_MIN
  // and 2147483647.9 gives INT32_MAX.
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// ---- Function records ---------------------------------------------------------------------

FuncInfo* funcinfo_new() { return new FuncInfo(); }
// Each value that holds the record takes one reference; set_fn pairs this with funcinfo_unref.
void funcinfo_ref(FuncInfo* f) { ++f->refs; }
void funcinfo_unref(FuncInfo* f) {
  // The last reference frees the record and drops its hold on the source it points at.
  if (--f->refs > 0) return;
  if (f->src) source_unref(f->src);
  delete f;
}

// ---- Member lookup tables -------------------------------------------------------------------

namespace {
// Sized for n links, then fills in sibling order; put keeps the first link per atom, so with
// duplicate names the earliest link is the one found.
__attribute__((noinline)) void build_index(ChildIndex*& index, CScriptVarLink* first, uint32_t n) {
  index = new ChildIndex();
  index->init(n);
  for (CScriptVarLink* l = first; l; l = l->nextSibling) index->put(l);
}
}  // namespace

// The table is built lazily on the first indexed lookup; only the cache field is written, hence
// the const_cast.
CScriptVarLink* VarAccess::find_indexed(const CScriptVar* cv, uint32_t atom) {
  CScriptVar* v = const_cast<CScriptVar*>(cv);
  if (!v->index) build_index(v->index, v->firstChild, v->nchildren);
  return v->index->get(atom);
}

// `named` picks the link constructor: the three-argument form fills the name text from the atom,
// the four-argument form leaves it empty. A null child becomes a fresh undefined value.
CScriptVarLink* VarAccess::add(CScriptVar* v, uint32_t atom, CScriptVar* child, bool named) {
  CScriptVarLink* link = named ? new CScriptVarLink(child ? child : new CScriptVar(), atom, 0)
                               : new CScriptVarLink(child ? child : new CScriptVar(), atom, 0, 0);
  return attach(v, link);
}

// Appends at the tail and keeps every cached summary current: the name bit mask, the member count,
// an existing index (none is created here) and maxIndex.
CScriptVarLink* VarAccess::attach(CScriptVar* v, CScriptVarLink* link) {
  const uint32_t atom = link->atom;
  // Giving an undefined value a member turns it into an object.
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
  // An atom without the name bit is itself the integer index.
  if (!(atom & kAtomNameBit)) {
    const int32_t dv = static_cast<int32_t>(atom);
    // INT32_MAX is stored as INT32_MAX - 1 so that getArrayLength's maxIndex + 1 cannot overflow.
    if (dv > v->maxIndex) v->maxIndex = dv == INT32_MAX ? INT32_MAX - 1 : dv;
  } else if (!v->isScope) {  // a scope is never an array
    const int32_t dv = atom_digit_value(atom);
    if (dv > v->maxIndex) v->maxIndex = dv;
  }
  return link;
}

CScriptVarLink* VarAccess::find_or_add(CScriptVar* v, uint32_t atom) {
  // An existing link with this atom is reused; only a miss appends a new undefined member.
  CScriptVarLink* l = find(v, atom);
  // A script function's scope is seen by the evaluator alone: its links need no name text.
  return l ? l : add(v, atom, nullptr, !v->isScope || v->nativeFn);
}

void VarAccess::set_fn(CScriptVar* v, FuncInfo* f) {
  // The new record is referenced before the old one is released, so passing the record the value
  // already holds does not free it.
  if (f) funcinfo_ref(f);
  if (v->fn) funcinfo_unref(v->fn);
  v->fn = f;
}

// Re-keys a link in place, keeping its position in the sibling chain.
void VarAccess::rename(CScriptVar* owner, CScriptVarLink* link, uint32_t atom) {
  if (owner->isScope) atom_mark_scoped(atom);
  owner->nameBits |= atom_bit(atom);
  link->atom = atom;
  link->name = atom_text(atom);
  // The index is keyed by the old atom, so it is dropped and rebuilt on the next lookup; the new
  // name may also change the array length, hence the dirty flag.
  delete owner->index;
  owner->index = nullptr;
  owner->lengthDirty = true;
}

void VarAccess::remove(CScriptVar* owner, CScriptVarLink* link) { owner->removeLink(link); }

// ---- Links --------------------------------------------------------------------------------------

CScriptVarLink::CScriptVarLink(CScriptVar* v, const std::string& n) : name(n), var(v->ref()) {
  // The name text is interned here, so later lookups by atom find this link.
  atom = atom_intern(n);
}

CScriptVarLink::CScriptVarLink(CScriptVar* v, uint32_t a, int)
    : name(atom_name(a)), var(v->ref()), atom(a) {}

CScriptVarLink::CScriptVarLink(CScriptVar* v, uint32_t a, int, int) : var(v->ref()), atom(a) {}

// The copy takes its own reference on the same value; nothing is duplicated.
CScriptVarLink::CScriptVarLink(const CScriptVarLink& link)
    : name(link.name), var(link.var->ref()), atom(link.atom) {}

CScriptVarLink::~CScriptVarLink() { var->unref(); }

// Referencing the new value before releasing the old one keeps a self-replacement alive; null
// stores a fresh undefined value.
void CScriptVarLink::replaceWith(CScriptVar* newVar) {
  CScriptVar* old = var;
  var = (newVar ? newVar : new CScriptVar())->ref();
  old->unref();
}

void CScriptVarLink::replaceWith(CScriptVarLink* newVar) {
  replaceWith(newVar ? newVar->var : nullptr);
}

// atoi gives 0 for a name that does not start with digits.
int CScriptVarLink::getIntName() const { return std::atoi(name.c_str()); }

uint64_t g_link_epoch = 0;

// ---- Values ---------------------------------------------------------------------------------------

namespace {
// Values whose count fell to zero wait here, so that freeing a long chain does not
// recurse once per element.
std::vector<CScriptVar*>& dying() {
  static std::vector<CScriptVar*> v;
  return v;
}
bool g_freeing = false;
}  // namespace

// Each value is pushed onto the head of the g_all chain and counted in g_live; the destructor
// unlinks it.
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
    // Base 0, so "0x10" reads as 16 and "010" as 8; text that is not a number gives 0.
    long long v = std::strtoll(varData.c_str(), nullptr, 0);
    // Clamped to the int32 range, so "3000000000" gives INT32_MAX.
    intData = static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
  } else if (varFlags & SCRIPTVAR_DOUBLE) {
    doubleData = std::strtod(varData.c_str(), nullptr);
  } else {
    // Any flags without the integer or double bit keep the text as it is.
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
  // Unlinks from the chain of live values; a value without a predecessor is the chain's head.
  if (gcPrev) gcPrev->gcNext = gcNext;
  else g_all = gcNext;
  if (gcNext) gcNext->gcPrev = gcPrev;
  --g_live;
}

// A value without members is deleted at once. Otherwise it is queued; a release that happens while
// a delete below is running only queues, and the outermost call drains the queue, so stack depth
// stays flat for long chains.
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

CScriptVar* CScriptVar::getReturnVar() {
  // Reading the return value creates an undefined "return" member when none exists.
  return VarAccess::find_or_add(this, atoms().return_)->var;
}

void CScriptVar::setReturnVar(CScriptVar* var) {
  // A null var stores a fresh undefined value.
  VarAccess::find_or_add(this, atoms().return_)->replaceWith(var);
}

#ifndef NDEBUG
namespace {
// A native reads its declared parameters and "this". Any other name would silently
// read as undefined (a misspelt one reads as 0 for ever), so a debug build stops.
void expect_declared(const FuncInfo& native, const std::string& name) {
  // "this" is always allowed; a name that was never interned cannot be any declared parameter.
  if (name == "this") return;
  uint32_t a;
  if (atom_find(name, &a)) {
    for (uint32_t p : native.params)
      if (p == a) return;
  }
  std::fprintf(stderr,
               "js: native '%s' reads parameter '%s', which its declaration does not have\n",
               native.declaration.c_str(), name.c_str());
  std::abort();
}
}  // namespace
#endif

CScriptVar* CScriptVar::getParameter(const std::string& name) {
#ifndef NDEBUG
  if (nativeFn) expect_declared(*nativeFn, name);
#endif
  // A parameter the caller did not pass comes back as a new undefined member, created on first
  // read.
  return findChildOrCreate(name)->var;
}

CScriptVarLink* CScriptVar::findChild(const std::string& childName) const {
  // Up to eight members with no index are compared by name text; links made without name text
  // cannot match here.
  if (!index && nchildren <= 8) {
    // Natives look their few parameters up by name: comparing beats interning.
    for (CScriptVarLink* l = firstChild; l; l = l->nextSibling)
      if (l->name == childName) return l;
    return nullptr;
  }
  uint32_t a;
  // A name never interned cannot be a member, so the miss costs no interning.
  if (!atom_find(childName, &a)) return nullptr;
  return VarAccess::find(this, a);
}

CScriptVarLink* CScriptVar::findChildOrCreate(const std::string& childName, int varFlags) {
  if (!index && nchildren <= 8) {
    for (CScriptVarLink* l = firstChild; l; l = l->nextSibling)
      if (l->name == childName) return l;
  }
  // The linear scan missed, so the name is interned and looked up by atom before a new member with
  // varFlags is appended.
  uint32_t a = atom_intern(childName);
  if (CScriptVarLink* l = VarAccess::find(this, a)) return l;
  CScriptVar* v = new CScriptVar();
  v->flags = varFlags;
  return VarAccess::add(this, a, v);
}

CScriptVarLink* CScriptVar::findChildOrCreateByPath(const std::string& path) {
  // For "a.b.c", "a" and "b" are found or created as objects and "c" with the default flags;
  // "a..b" makes a member with an empty name between them.
  std::size_t p = path.find('.');
  if (p == std::string::npos) return findChildOrCreate(path);
  return findChildOrCreate(path.substr(0, p), SCRIPTVAR_OBJECT)
      ->var->findChildOrCreateByPath(path.substr(p + 1));
}

CScriptVarLink* CScriptVar::addChild(const std::string& childName, CScriptVar* child) {
  // No duplicate check: a second child with the same name is appended, and lookups keep finding
  // the first.
  return VarAccess::add(this, atom_intern(childName), child);
}

// An existing member keeps its link and position and only gets the new value.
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
  // Only the first link holding `child` is removed.
  for (CScriptVarLink* l = firstChild; l; l = l->nextSibling) {
    if (l->var == child) {
      removeLink(l);
      return;
    }
  }
}

// Null is ignored; the link must belong to this value.
void CScriptVar::removeLink(CScriptVarLink* link) {
  if (!link) return;
  if (link->nextSibling) link->nextSibling->prevSibling = link->prevSibling;
  if (link->prevSibling) link->prevSibling->nextSibling = link->nextSibling;
  if (lastChild == link) lastChild = link->prevSibling;
  if (firstChild == link) firstChild = link->nextSibling;
  --nchildren;
  // Dropping the index is simpler than deleting from the open-addressed table; the next lookup
  // rebuilds it.
  delete index;
  index = nullptr;
  lengthDirty = true;
  link_removed();
  // Deleting the link releases its reference on the member value.
  delete link;
}

void CScriptVar::removeAllChildren() { dropChildren(true); }

// The chain is detached and every summary reset before any link is deleted, so releases triggered
// by those deletes already see this value as empty.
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
  // Only the destructor passes false, for scopes; all other removals notify.
  if (notify) link_removed();
  while (l) {
    CScriptVarLink* next = l->nextSibling;
    delete l;
    l = next;
  }
}

CScriptVar* CScriptVar::getArrayIndex(int idx) {
  if (idx >= 0) {
    // A negative index has no index atom, so it goes through the name text, e.g. -1 through "-1".
    if (CScriptVarLink* l = VarAccess::find(this, atom_from_index(idx))) return l->var;
  } else if (CScriptVarLink* l = findChild(int_to_string(idx))) {
    return l->var;
  }
  // A missing element reads as a fresh, unattached null value.
  CScriptVar* v = new CScriptVar();
  v->flags = SCRIPTVAR_NULL;
  autorelease(v);
  return v;
}

void CScriptVar::setArrayIndex(int idx, CScriptVar* value) {
  uint32_t a = idx >= 0 ? atom_from_index(idx) : atom_intern(int_to_string(idx));
  CScriptVarLink* link = VarAccess::find(this, a);
  // Storing undefined removes the element; an unreferenced value passed in is freed here, since
  // nothing else will hold it.
  if (value->isUndefined()) {
    if (link) removeLink(link);
    if (value->refs == 0) delete value;
    return;
  }
  if (link) link->replaceWith(value);
  else VarAccess::add(this, a, value);
}

// Non-arrays report 0. After a removal or rename the maximum is recomputed from the members:
// indices 0, 1 and 5 give 6; no members give 0.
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
  // Strings and every other type give 0; no text is parsed.
  if (flags & SCRIPTVAR_INTEGER) return intData;
  if (flags & SCRIPTVAR_DOUBLE) return double_to_int(doubleData);
  return 0;
}

double CScriptVar::getDouble() const {
  if (flags & SCRIPTVAR_DOUBLE) return doubleData;
  if (flags & SCRIPTVAR_INTEGER) return intData;
  return 0;
}

// The order matters: numbers first, then null, undefined and function text; anything else returns
// the stored text.
std::string CScriptVar::getString() const {
  if (flags & SCRIPTVAR_INTEGER) return int_to_string(intData);
  if (flags & SCRIPTVAR_DOUBLE) return double_to_string(doubleData);
  if (flags & SCRIPTVAR_NULL) return "null";
  if (isUndefined()) return "undefined";
  if ((flags & SCRIPTVAR_FUNCTION) && fn && fn->def) return funcdef_text(fn->def);
  return data;
}

// A function with declared parameters counts as non-basic even without members.
bool CScriptVar::isBasic() const { return firstChild == nullptr && !(fn && !fn->params.empty()); }

void CScriptVar::setInt(int num) {
  // Only the type and native bits are replaced; other flags survive. Members are kept, unlike
  // setUndefined and setArray.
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
  // An existing record is modified in place; since records are reference-counted, every value
  // sharing it sees the new callback.
  if (!fn) VarAccess::set_fn(this, funcinfo_new());
  fn->callback = callback;
  fn->userdata = userdata;
}

bool CScriptVar::equals(CScriptVar* v) {
  // Equality follows the evaluator's == operator.
  Value r = maths_op(Value::of(this), Value::of(v), T_EQ);
  return r.get_bool();
}

// ---- Copies -------------------------------------------------------------------------------------

static void copy_simple(CScriptVar* dst, CScriptVar* src) {
  VarAccess::set_flags(dst, VarAccess::flags(src));
  VarAccess::int_data(dst) = VarAccess::int_data(src);
  VarAccess::double_data(dst) = VarAccess::double_data(src);
  VarAccess::str(dst) = VarAccess::str(src);
  // The function record is shared through its count, not copied.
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
      // The prototype member is linked to the same value, never copied.
      if (l->atom == proto) {
        VarAccess::add(d, l->atom, c);
        continue;
      }
      auto it = copies.find(c);
      // A value reached a second time, including src itself, links to its existing copy, so cycles
      // close in the copy.
      if (it != copies.end()) {
        VarAccess::add(d, l->atom, it->second);
        continue;
      }
      CScriptVar* n = new CScriptVar();
      copy_simple(n, c);
      copies[c] = n;
      VarAccess::add(d, l->atom, n);
      // Only values with members are queued; their members are appended to the copy later.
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
  // keep holds val while removeAllChildren may release the last other reference to it.
  CScriptVar* keep = val->ref();  // val may be one of our own members
  copy_simple(this, val);
  removeAllChildren();
  if (val != this) copy_members(this, val);
  keep->unref();
}

// ---- The variable dump ---------------------------------------------------------------------------

std::string CScriptVar::getFlagsAsString() const {
  // Each word is followed by a space; a null value adds no word.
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
// Names and texts in the dump end at their first NUL byte.
void put_c_string(const std::string& s) { std::fputs(s.c_str(), stdout); }

// path holds the values on the way from the root, for cycle detection.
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
  // Nesting deeper than kMaxDumpDepth shows the value line but not its members.
  if (path.size() >= kMaxDumpDepth) return;
  std::string inner = indent + " ";
  if (FuncInfo* f = VarAccess::fn(v)) {
    // Declared parameters are always listed as undefined, whatever was passed.
    for (uint32_t p : f->params) {
      put_c_string(inner);
      std::fputc('\'', stdout);
      put_c_string(atom_text(p));
      std::fputs("' = 'undefined' \n", stdout);
    }
  }
  path.push_back(v);
  for (CScriptVarLink* l = v->firstChild; l; l = l->nextSibling)
    trace_rec(l->var, inner, l->name, path);
  path.pop_back();
}
}  // namespace

void CScriptVar::trace(const std::string& indentStr, const std::string& name) {
  std::vector<CScriptVar*> path;
  trace_rec(this, indentStr, name, path);
}

// ---- Value handles ---------------------------------------------------------------------------------

int Value::flags() const {
  switch (tag) {
    case UNDEF: return SCRIPTVAR_UNDEFINED;
    case NUL: return SCRIPTVAR_NULL;
    case INT: return SCRIPTVAR_INTEGER;
    case DBL: return SCRIPTVAR_DOUBLE;
    // A VAR handle reports the flags of the value it holds.
    default: return VarAccess::flags(v);
  }
}

int32_t Value::get_int() const {
  switch (tag) {
    case INT: return i;
    case DBL: return double_to_int(d);
    case VAR: return v->getInt();
    // UNDEF and NUL read as 0.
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

// Immediate tags allocate a new, unreferenced value each call; a VAR handle returns its value as
// it is, without taking a reference.
CScriptVar* Value::box() const {
  switch (tag) {
    case UNDEF: return new CScriptVar();
    case NUL: {
      CScriptVar* r = new CScriptVar();
      VarAccess::set_flags(r, SCRIPTVAR_NULL);
      return r;
    }
    case INT: return new CScriptVar(static_cast<int>(i));
    case DBL: return new CScriptVar(d);
    default: return v;
  }
}

}  // namespace bw
