// The interpreter object: its root, the class objects, and the host operations.
#include <cstdio>

#include "js/interp.h"

namespace bw {

CTinyJS::CTinyJS() : root(nullptr), impl(new Interp()) {
  impl->js = this;
  root = (new CScriptVar())->ref();
  VarAccess::set_flags(root, SCRIPTVAR_OBJECT);
  impl->root = root;
  auto make_class = [&](const char* name) {
    CScriptVar* c = new CScriptVar();
    VarAccess::set_flags(c, SCRIPTVAR_OBJECT);
    root->addChild(name, c);
    return c->ref();
  };
  impl->string_class = make_class("String");
  impl->array_class = make_class("Array");
  impl->object_class = make_class("Object");
}

CTinyJS::~CTinyJS() {
  impl->pop_frames(0);
  impl->string_class->unref();
  impl->array_class->unref();
  impl->object_class->unref();
  root->unref();
  drain_autorelease();
  collect_cycles();
  delete impl;
}

void CTinyJS::execute(const std::string& code) { impl->execute(code); }

CScriptVarLink CTinyJS::evaluateComplex(const std::string& code) {
  Value v = impl->evaluate(code);
  CScriptVar* boxed = v.box();
  return CScriptVarLink(boxed);
}

std::string CTinyJS::evaluate(const std::string& code) { return impl->evaluate(code).get_string(); }

void CTinyJS::addNative(const std::string& funcDesc, JSCallback ptr, void* userdata) {
  Lexed lx;
  lex(funcDesc, lx);
  const auto& t = lx.tokens;
  std::size_t p = 0;
  auto bad = [&] { throw new CScriptException("addNative: malformed declaration '" + funcDesc + "'"); };
  if (t[p].type != R_FUNCTION) bad();
  ++p;
  if (t[p].type != T_ID) bad();
  uint32_t name = t[p++].aux;
  CScriptVar* base = root;
  while (t[p].type == '.') {
    ++p;
    CScriptVarLink* link = VarAccess::find(base, name);
    if (!link) {
      CScriptVar* obj = new CScriptVar();
      VarAccess::set_flags(obj, SCRIPTVAR_OBJECT);
      link = VarAccess::add(base, name, obj);
    }
    base = link->var;
    if (t[p].type != T_ID) bad();
    name = t[p++].aux;
  }
  if (t[p].type != '(') bad();
  ++p;
  FuncInfo* f = funcinfo_new();
  while (t[p].type != ')') {
    if (t[p].type != T_ID) {
      funcinfo_ref(f);
      funcinfo_unref(f);
      bad();
    }
    uint32_t a = t[p++].aux;
    bool dup = false;
    for (uint32_t q : f->params) dup = dup || q == a;
    if (!dup) f->params.push_back(a);
    if (t[p].type != ')') {
      if (t[p].type != ',') {
        funcinfo_ref(f);
        funcinfo_unref(f);
        bad();
      }
      ++p;
    }
  }
  f->callback = ptr;
  f->userdata = userdata;
  CScriptVar* fn = new CScriptVar();
  VarAccess::set_flags(fn, SCRIPTVAR_FUNCTION | SCRIPTVAR_NATIVE);
  VarAccess::set_fn(fn, f);
  VarAccess::add(base, name, fn);  // appended: a second registration hides behind the first
}

CScriptVar* CTinyJS::getScriptVariable(const std::string& path) {
  CScriptVar* var = root;
  std::size_t prev = 0;
  while (var && prev <= path.size()) {
    std::size_t dot = path.find('.', prev);
    if (dot == std::string::npos) dot = path.size();
    CScriptVarLink* l = var->findChild(path.substr(prev, dot - prev));
    var = l ? l->var : nullptr;
    prev = dot + 1;
  }
  return var;
}

const std::string* CTinyJS::getVariable(const std::string& path) {
  CScriptVar* v = getScriptVariable(path);
  if (!v) return nullptr;
  static std::string text;
  text = v->getString();
  return &text;
}

bool CTinyJS::setVariable(const std::string& path, const std::string& varData) {
  CScriptVar* v = getScriptVariable(path);
  if (!v) return false;
  if (v->isInt()) v->setInt(static_cast<int>(std::strtol(varData.c_str(), nullptr, 0)));
  else if (v->isDouble()) v->setDouble(std::strtod(varData.c_str(), nullptr));
  else v->setString(varData);
  return true;
}

void CTinyJS::trace() { root->trace(); }

}  // namespace bw
