// The interpreter object: its root, the class objects, and the host operations:
// registering natives and reaching variables by path.
#include <cassert>
#include <cstdio>
#include <utility>
#include <vector>

#include "js/interp.h"

namespace bw {

// ---- Native declarations ---------------------------------------------------------------

namespace {

// A native's declaration taken apart.
struct NativeDecl {
  // Interned atoms: every element but the last names an object walked from the root, and the last
  // is the function's own name.
  std::vector<uint32_t> path;    // "Image", "load": the objects from the root, then the name
  std::vector<uint32_t> params;  // in order
};

// Reads "function NAME[.NAME]...([PARAM[,PARAM]...])" with distinct parameter names and
// nothing after ')'. Returns why the text is malformed, or null when it is not.
const char* parse_native_declaration(const std::string& decl, NativeDecl& out) {
  // The declaration goes through the script lexer, so each name arrives as an atom in the token's
  // aux.
  Lexed lx;
  lex(decl, lx);
  const std::vector<Token>& t = lx.tokens;  // ends with T_EOF, which every test below rejects
  std::size_t p = 0;
  if (t[p].type != R_FUNCTION) return "it does not start with 'function'";
  // Each pass steps over 'function' or a '.', then requires a name; "function Image.load(f)"
  // leaves path {Image, load} with p on '('.
  do {
    ++p;
    if (t[p].type != T_ID) return "a name is missing";
    out.path.push_back(t[p++].aux);
  } while (t[p].type == '.');
  if (t[p++].type != '(') return "'(' does not follow the name";
  if (t[p].type != ')') {
    for (;;) {
      if (t[p].type != T_ID) return "a parameter is not a name";
      // Atoms are compared, so two parameters with the same spelling always match here.
      for (uint32_t q : out.params)
        if (q == t[p].aux) return "two parameters have the same name";
      out.params.push_back(t[p++].aux);
      if (t[p].type == ')') break;
      // After each parameter there must be ')' or ','; a trailing comma, as in "(a,)", fails at
      // the name test above because ')' is not T_ID.
      if (t[p++].type != ',') return "parameters are not separated by ','";
    }
  }
  // p stands on ')' in both cases: after "()" because the '(' test advanced onto it, otherwise
  // because the loop broke there; ++p steps past it.
  if (t[++p].type != T_EOF) return "text follows ')'";
  return nullptr;
}

}  // namespace

// ---- Calls as text -----------------------------------------------------------------------

std::string declaration_name(const std::string& declaration) {
  // The prefix is dropped only when written exactly; the name runs to '(' or, without one, to the
  // end. "function Image.color(img, r)" gives start 9 and open 20, so "Image.color".
  const std::size_t start = declaration.compare(0, 9, "function ") == 0 ? 9 : 0;
  const std::size_t open = declaration.find('(', start);
  return declaration.substr(start, open == std::string::npos ? std::string::npos : open - start);
}

std::string declaration_params(const std::string& declaration) {
  // The text between the first '(' and the last ')', or "" when either is missing or they are out
  // of order.
  const std::size_t open = declaration.find('(');
  const std::size_t close = declaration.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return "";
  return declaration.substr(open + 1, close - open - 1);
}

namespace {

constexpr std::size_t kLiteralChars = 48;  // longer strings are cut
constexpr int kLiteralMembers = 6;         // larger arrays and objects are cut

void append_string_literal(std::string& out, const std::string& s) {
  out += '"';
  std::size_t n = 0;
  for (unsigned char c : s) {
    // n counts bytes, checked before each is written: a 48-byte string shows whole, and the 49th
    // byte becomes "..." and ends the string.
    if (n++ == kLiteralChars) {
      out += "...";
      break;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes and DEL become \xHH; bytes from 0x80 up are copied as they are, so
        // UTF-8 text passes through.
        if (c < 0x20 || c == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void append_literal(std::string& out, CScriptVar* v, int depth) {
  // A null pointer reads as undefined, which is how native_call_text shows a parameter with no
  // member in the scope.
  if (!v || v->isUndefined()) {
    out += "undefined";
  } else if (v->isNull()) {
    out += "null";
  } else if (v->isInt()) {
    out += std::to_string(v->getInt());
  } else if (v->isDouble()) {
    char buf[40];
    // Nine significant digits: 0.1 prints as 0.1 and 1e20 as 1e+20.
    std::snprintf(buf, sizeof buf, "%.9g", v->getDouble());
    out += buf;
  } else if (v->isString()) {
    append_string_literal(out, v->getString());
  } else if (v->isFunction()) {
    out += "function";
  } else if (v->isArray() || v->isObject()) {
    const bool array = v->isArray();
    // Depth 0 is the value itself and 1 its members, so two levels are spelled out and deeper
    // arrays or objects show as [...] or {...}.
    if (depth > 1) {
      out += array ? "[...]" : "{...}";
      return;
    }
    out += array ? '[' : '{';
    int k = 0;
    // k counts members: the seventh (k == 6) gets ", ..." and ends the list, so at most six are
    // shown.
    for (CScriptVarLink* l = v->firstChild; l; l = l->nextSibling, ++k) {
      if (k) out += ", ";
      if (k == kLiteralMembers) {
        out += "...";
        break;
      }
      // Arrays show values only, in link order, without their index names.
      if (!array) out += l->name + ": ";
      append_literal(out, l->var, depth + 1);
    }
    out += array ? ']' : '}';
  } else {
    out += v->getString();
  }
}

}  // namespace

std::string CScriptVar::nativeDeclaration() const {
  // nativeFn is set only while a native's call runs, so other scopes give "".
  return nativeFn ? nativeFn->declaration : std::string();
}

std::string value_literal(CScriptVar* value) {
  std::string out;
  append_literal(out, value, 0);
  return out;
}

std::string native_call_text(CScriptVar* scope) {
  if (!scope) return "?";
  const std::string decl = scope->nativeDeclaration();
  std::string out = declaration_name(decl) + "(";
  const std::string params = declaration_params(decl);
  std::size_t start = 0;
  bool first = true;
  while (start < params.size()) {
    std::size_t comma = params.find(',', start);
    if (comma == std::string::npos) comma = params.size();
    std::string name = params.substr(start, comma - start);
    // Spaces around each name are trimmed, so " r" becomes "r"; empty params leave the loop unrun
    // and give "name()".
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    if (!first) out += ", ";
    first = false;
    CScriptVarLink* l = scope->findChild(name);
    append_literal(out, l ? l->var : nullptr, 0);
    // Past the last comma start reaches params.size() and the loop ends.
    start = comma + 1;
  }
  return out + ")";
}

std::string native_declaration_error(const std::string& declaration) {
  NativeDecl d;
  const char* why = parse_native_declaration(declaration, d);
  return why ? why : "";
}

std::string check_native_table(NativeTable table) {
  for (const NativeEntry& row : table) {
    // A null declaration prints as "" so the report reads ": no declaration".
    const std::string d = row.declaration ? row.declaration : "";
    std::string why = row.declaration ? native_declaration_error(d) : "no declaration";
    // The callback is checked only once the declaration parses.
    if (why.empty() && !row.callback) why = "no callback";
    if (!why.empty()) return d + ": " + why;
  }
  return "";
}

// ---- The interpreter object --------------------------------------------------------------

CTinyJS::CTinyJS() : root(nullptr), impl(new Interp()) {
  impl->js = this;
  // The root keeps its own reference until the destructor releases it.
  root = (new CScriptVar())->ref();
  VarAccess::set_flags(root, SCRIPTVAR_OBJECT);
  impl->root = root;
  // The link that addChild makes holds one reference and ref() adds a second for impl, so each
  // class object outlives a script that removes its global name.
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
  // Frames go first so their scopes are released; then the class and root references drop,
  // autoreleased values drain and cycles are collected, all before impl is deleted.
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

void CTinyJS::execute(const std::string& code, const std::string& file) {
  impl->execute(code, file);
}

CScriptVarLink CTinyJS::evaluateComplex(const std::string& code) {
  Value v = impl->evaluate(code);
  CScriptVar* boxed = v.box();
  return CScriptVarLink(boxed);
}

std::string CTinyJS::evaluate(const std::string& code) { return impl->evaluate(code).get_string(); }

bool CTinyJS::addNative(const std::string& funcDesc, JSCallback ptr, void* userdata) {
  NativeDecl d;
  if (const char* why = parse_native_declaration(funcDesc, d)) {
    // A programming error in the table that holds it: check_native_table finds it in
    // the tests.
    std::fprintf(stderr, "js: malformed native declaration '%s': %s\n", funcDesc.c_str(), why);
    assert(!"malformed native declaration");
    return false;
  }
  CScriptVar* base = root;
  // Every element but the last is found or created as an object; a member found is descended into
  // whatever its kind.
  for (std::size_t i = 0; i + 1 < d.path.size(); ++i) {
    CScriptVarLink* link = VarAccess::find(base, d.path[i]);
    if (!link) {
      CScriptVar* obj = new CScriptVar();
      VarAccess::set_flags(obj, SCRIPTVAR_OBJECT);
      link = VarAccess::add(base, d.path[i], obj);
    }
    base = link->var;
  }
  FuncInfo* f = funcinfo_new();
  f->params = std::move(d.params);
  f->callback = ptr;
  f->userdata = userdata;
  f->declaration = funcDesc;
  CScriptVar* fn = new CScriptVar();
  VarAccess::set_flags(fn, SCRIPTVAR_FUNCTION | SCRIPTVAR_NATIVE);
  VarAccess::set_fn(fn, f);
  VarAccess::add(base, d.path.back(),
                 fn);  // appended: a second registration hides behind the first
  return true;
}

void CTinyJS::addNatives(NativeTable table, void* userdata) {
  for (const NativeEntry& row : table) addNative(row.declaration, row.callback, userdata);
}

CScriptVar* CTinyJS::getScriptVariable(const std::string& path) {
  CScriptVar* var = root;
  std::size_t prev = 0;
  // prev <= size lets an empty last step run: "a." looks up "" under a, and an empty path looks up
  // "" under the root.
  while (var && prev <= path.size()) {
    std::size_t dot = path.find('.', prev);
    if (dot == std::string::npos) dot = path.size();
    CScriptVarLink* l = var->findChild(path.substr(prev, dot - prev));
    var = l ? l->var : nullptr;
    // After the last step dot is path.size(), so prev passes the end and the loop stops.
    prev = dot + 1;
  }
  return var;
}

const std::string* CTinyJS::getVariable(const std::string& path) {
  CScriptVar* v = getScriptVariable(path);
  if (!v) return nullptr;
  // One static string serves every call on every interpreter; the pointer's text changes at the
  // next call.
  static std::string text;
  text = v->getString();
  return &text;
}

bool CTinyJS::setVariable(const std::string& path, const std::string& varData) {
  CScriptVar* v = getScriptVariable(path);
  if (!v) return false;
  // The variable keeps its kind; base 0 reads "0x10" as 16 and "010" as 8, and unparsable text
  // gives 0.
  if (v->isInt()) v->setInt(static_cast<int>(std::strtol(varData.c_str(), nullptr, 0)));
  else if (v->isDouble()) v->setDouble(std::strtod(varData.c_str(), nullptr));
  else v->setString(varData);
  return true;
}

void CTinyJS::trace() { root->trace(); }

}  // namespace bw
