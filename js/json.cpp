// Text forms that scripts read back: JSON of a value tree and the parsable text of
// one plain value.
#include <cstdio>
#include <string>
#include <vector>

#include "js/value_internal.h"

namespace bw {

namespace {

// Quotes a string for script text: backslash, newline, carriage return, bell and double quote get
// backslash escapes, and every other byte below 32 or above 127 becomes \x with two upper-case hex
// digits, so a tab (9) is written \x09 and byte 200 \xC8.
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

// Appends v's JSON to out, with each member on a line indented by prefix plus two spaces; path
// holds the containers now being written, and is pushed and popped around each one.
void json_rec(CScriptVar* v, std::string& out, const std::string& prefix,
              std::vector<CScriptVar*>& path) {
  bool container = v->isObject() || v->isArray();
  if (container) {
    // A cycle, or absurd nesting, is cut short rather than followed forever.
    bool cyclic = path.size() >= kMaxDumpDepth;
    // A container already on path is one of its own ancestors, so it is written as null rather
    // than recursed into.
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
    // Elements are looked up by index atom from 0 to the length, capped at 10000; a hole is
    // written as null, so length 3 with only element 2 set gives null, null, then the value.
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

// Numbers print as their plain text, functions as "function (a,b) " followed by their string form,
// strings quoted by js_string, null as null, and any other kind as undefined.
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

}  // namespace bw
