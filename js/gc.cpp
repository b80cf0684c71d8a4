// The cycle collector, by trial deletion: a value whose count is not explained by
// members of other values is held from outside (the interpreter, a native, the
// evaluator) and is live, and so is everything reachable from it. The rest can only
// be reached from itself: garbage.
#include <cstdint>
#include <vector>

#include "js/value_internal.h"

namespace bw {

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

}  // namespace bw
