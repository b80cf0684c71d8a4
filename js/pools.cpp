// Where values and links come from and go back to: the allocation pools, the list
// of live values, values released at the next safe point, and the links, values and
// scopes of finished calls kept for the next call.
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "cpu/sanitizer.h"
#include "js/value_internal.h"

namespace bw {

// ---- Allocation pools -------------------------------------------------------------------
// Values and links are small and made by the million in frame loops: recycle them.
// Under AddressSanitizer every object gets its own allocation so misuse is caught.

namespace {

#if BW_ASAN
constexpr bool kPooled = false;
#else
constexpr bool kPooled = true;
#endif

template <std::size_t Size>
struct Pool {
  struct Free {
    Free* next;
  };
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
    if (!kPooled) {
      ::operator delete(p);
      return;
    }
    Free* f = static_cast<Free*>(p);
    f->next = head;
    head = f;
  }
};

Pool<sizeof(CScriptVar)> g_var_pool;
Pool<sizeof(CScriptVarLink)> g_link_pool;

std::vector<CScriptVar*>& pending_release() {
  static std::vector<CScriptVar*> v;
  return v;
}

}  // namespace

CScriptVar* g_all = nullptr;  // every live value, for the cycle collector
std::size_t g_live = 0;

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

// ---- Values released at the next safe point ------------------------------------------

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

// ---- Recycling of finished calls ------------------------------------------------------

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
std::size_t live_values() {
  return g_live - g_spare_count - g_spare_value_count - (g_spare_scope ? 1 : 0);
}

CScriptVar* VarAccess::new_scope() {
  CScriptVar* s = g_spare_scope;
  if (!s) return new CScriptVar();
  g_spare_scope = nullptr;
  s->refs = 0;  // the count this pointer had: the caller counts from zero, as for a new one
  return s;
}

bool VarAccess::set_aside(CScriptVarLink* link, CScriptVar* value) {
  CScriptVar* cur = link->var;
  if (g_spare_value_count == kMaxSpareValues || cur->refs != 1 ||
      cur->flags != SCRIPTVAR_UNDEFINED || cur->firstChild || cur->fn || cur->index ||
      !cur->data.empty())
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
    scope->isScope = false;
    scope->nativeFn = nullptr;
    scope->flags = SCRIPTVAR_UNDEFINED;
    g_spare_scope = scope->ref();
  }
}

}  // namespace bw
