// What the value layer's own files (value, pools, json, gc) share and nothing else
// sees: the member lookup table, the list of live values and the dump depth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "js/internal.h"

namespace bw {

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
      if (!l) {
        slots[i] = link;
        ++count;
        return;
      }
      if (l->atom == link->atom) return;
    }
  }
};

// Every live value, chained through gcPrev/gcNext, so that cycles can be found; and
// how many there are.
extern CScriptVar* g_all;
extern std::size_t g_live;

// How deep the variable dump and JSON text follow nesting.
constexpr int kMaxDumpDepth = 1000;

}  // namespace bw
