// The stack of active calls and name look-up in it. A name is found in the innermost
// visible call's scope, then in the scopes of the calls below it, then among the
// globals; calls made before the current execute or eval began are out of sight.
// Caches spare most of that walk; all their rules are in this class, and a build
// without NDEBUG checks every cached answer against the walk. Private to js/.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "js/internal.h"
#include "js/parser.h"

namespace bw {

struct Frame {
  CScriptVar* scope;    // counted
  CScriptVarLink* ret;  // a native's "return" link (script functions keep `result`)
  uint32_t name;        // the name the function was called by
  Source* caller_src;
  uint32_t caller_base;
  uint32_t call_tok;  // the call's last token in the caller's text
  const Node* site;   // the call (or new) expression in the caller's text, for error places
  Value result;

  // What name look-up remembers about this call (see Scopes).
  uint64_t serial = 0;  // unique per call: tells the calls of one function apart
  // Members of the scope found by atom hash; valid while no link is removed anywhere.
  uint64_t cache_epoch = 0;
  uint16_t cache_valid = 0;  // one bit per entry
  uint32_t cache_atom[16];
  CScriptVarLink* cache_link[16];
  // The scope's first members in the order they were made. A call of a function makes
  // its members in much the same order every time, so a name remembers its place here.
  static constexpr uint32_t kSlots = 24;
  uint32_t nslot = 0;
  bool slots_off = false;  // two members share a name: the list would not know the first
  CScriptVarLink* slot[kSlots];

  Frame(CScriptVar* s, CScriptVarLink* r, uint32_t n, Source* src, uint32_t base, uint32_t tok,
        const Node* at)
      : scope(s), ret(r), name(n), caller_src(src), caller_base(base), call_tok(tok), site(at) {}
};

struct Scopes {
  CScriptVar* root = nullptr;
  std::vector<Frame> frames;
  std::size_t scope_base = 0;  // frames below this are out of sight (exec and eval see no locals)
  Frame* top_ = nullptr;       // the innermost call whose names are visible, if any

  void sync_top() { top_ = frames.size() > scope_base ? &frames.back() : nullptr; }
  CScriptVar* scope_top() const { return top_ ? top_->scope : root; }

  // Starts the name memory of the call just pushed onto frames. `slots`: remember its
  // members' places (not for natives); dup_params: two parameters share a name.
  void enter_call(bool slots, bool dup_params) {
    sync_top();
    top_->serial = next_serial_++;
    top_->cache_epoch = g_link_epoch;
    if (!slots) return;
    top_->slots_off = dup_params;
    if (dup_params) return;
    for (CScriptVarLink* l = top_->scope->firstChild; l && top_->nslot < Frame::kSlots;
         l = l->nextSibling)
      top_->slot[top_->nslot++] = l;
  }
  // A member just made in `owner`, which may be the innermost call's scope.
  void note_member(CScriptVar* owner, CScriptVarLink* l) {
    if (top_ && owner == top_->scope && top_->nslot < Frame::kSlots && !top_->slots_off)
      top_->slot[top_->nslot++] = l;
  }

  // The link a name node stands for and the value holding it (null: it exists nowhere).
  CScriptVarLink* lookup(NameNode* nn, CScriptVar** holder) {
    if (CScriptVarLink* l = cached(nn, holder)) return l;
    return walk(nn, holder);
  }
  CScriptVarLink* lookup_name(NameNode* nn) {
    CScriptVar* holder;
    return lookup(nn, &holder);
  }
  // The same by the walk alone, without a node to remember anything in.
  CScriptVarLink* lookup(uint32_t atom, CScriptVar** holder) const {
    return walk_from(frames.size(), atom, holder);
  }

  // What the node's memory still answers (null: walk):
  // - the innermost scope's member at the place the name had there last time, while
  //   that place still holds the name;
  // - the innermost scope's member found last time, while that call is still the
  //   innermost and no link has been removed anywhere since (that scope is searched
  //   first, so no member made elsewhere can hide it);
  // - the global found last time, while no link has been removed anywhere since and no
  //   call scope has ever had the name (the first time one does counts as a removal).
  [[gnu::always_inline]] CScriptVarLink* cached(const NameNode* nn, CScriptVar** holder) const {
    if (top_ && nn->slot < top_->nslot) {
      CScriptVarLink* l = top_->slot[nn->slot];
      if (l->atom == nn->atom) {
        *holder = top_->scope;
        return checked(nn->atom, l, *holder);
      }
    }
    if (nn->cache_epoch == g_link_epoch) {
      if (nn->cache_serial == 0) {
        if (nn->cache_holder == root) {  // this interpreter's globals
          *holder = root;
          return checked(nn->atom, nn->cache_link, *holder);
        }
      } else if (top_ && nn->cache_serial == top_->serial) {
        *holder = top_->scope;
        return checked(nn->atom, nn->cache_link, *holder);
      }
    }
    return nullptr;
  }

 private:
  uint64_t next_serial_ = 1;

  CScriptVarLink* walk(NameNode* nn, CScriptVar** holder);
  CScriptVarLink* walk_from(std::size_t end, uint32_t atom, CScriptVar** holder) const;
  CScriptVarLink* top_member(uint32_t atom);

  // A cached answer, which must be the walk's.
  CScriptVarLink* checked(uint32_t atom, CScriptVarLink* l,
                          [[maybe_unused]] CScriptVar* holder) const {
#ifndef NDEBUG
    CScriptVar* walked_holder;
    CScriptVarLink* walked = lookup(atom, &walked_holder);
    assert(l == walked && holder == walked_holder &&
           "a cached name look-up differs from the scope walk");
#else
    (void)atom;
#endif
    return l;
  }
};

}  // namespace bw
