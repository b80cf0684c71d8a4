// Name look-up: the scope walk and the caches it fills (the rules are in scopes.h).
#include "js/scopes.h"

namespace bw {

// The walk from frames[end - 1] down: the visible calls' scopes, then the globals.
CScriptVarLink* Scopes::walk_from(std::size_t end, uint32_t atom, CScriptVar** holder) const {
  for (std::size_t i = end; i > scope_base; --i) {
    CScriptVar* s = frames[i - 1].scope;
    if (CScriptVarLink* l = VarAccess::find(s, atom)) {
      *holder = s;
      return l;
    }
  }
  *holder = root;
  return VarAccess::find(root, atom);
}

// The innermost scope's member of that name, through the call's hash of names found.
CScriptVarLink* Scopes::top_member(uint32_t atom) {
  Frame& top = *top_;
  if (top.cache_epoch != g_link_epoch) {
    top.cache_valid = 0;
    top.cache_epoch = g_link_epoch;
  }
  const uint32_t h = (atom * 0x9E3779B1u) >> 28;
  if (((top.cache_valid >> h) & 1) && top.cache_atom[h] == atom) return top.cache_link[h];
  CScriptVarLink* l = VarAccess::find(top.scope, atom);
  if (l) {
    top.cache_atom[h] = atom;
    top.cache_link[h] = l;
    top.cache_valid |= static_cast<uint16_t>(1u << h);
  }
  return l;
}

// The walk for a node whose memory had no answer; remembers what it finds in the
// innermost scope or among the globals. A name no call scope ever had is a global
// or nothing, so its walk starts at the root.
CScriptVarLink* Scopes::walk(NameNode* nn, CScriptVar** holder) {
  const uint32_t atom = nn->atom;
  if (top_ && atom_scoped(atom)) {
    if (CScriptVarLink* l = top_member(atom)) {
      nn->cache_serial = top_->serial;
      nn->cache_epoch = g_link_epoch;
      nn->cache_link = l;
      for (uint32_t k = 0; k < top_->nslot; ++k) {
        if (top_->slot[k] == l) {
          nn->slot = k;
          break;
        }
      }
      *holder = top_->scope;
      return checked(atom, l, *holder);
    }
    return walk_from(frames.size() - 1, atom, holder);
  }
  CScriptVarLink* l = walk_from(scope_base, atom, holder);  // the root alone
  if (l && !atom_scoped(atom)) {
    nn->cache_serial = 0;
    nn->cache_holder = root;
    nn->cache_epoch = g_link_epoch;
    nn->cache_link = l;
  }
  return checked(atom, l, *holder);
}

}  // namespace bw
