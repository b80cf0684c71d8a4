// The standard library: exec, eval, trace, and the String, Array, Object, Integer and
// JSON natives.
#include <cstdlib>
#include <string>
#include <vector>

#include "js/interp.h"

namespace bw {

namespace {

// Math.rand's generator, one per interpreter: s = s * 214013 + 2531011 (mod 2^32) from
// s = 1, never reseeded; each number is bits 16..30 of s, 0..32767.
int next_rand(CTinyJS* js) {
  uint32_t& s = js->impl->rand_state;
  s = s * 214013u + 2531011u;
  // Masking with 0x7FFF keeps exactly 15 bits, so the result is never negative whatever the top
  // bit of s is.
  return static_cast<int>((s >> 16) & 0x7FFF);
}

// Natives called as methods read their receiver from the parameter named "this" and convert it
// with getString.
std::string this_string(CScriptVar* c) { return c->getParameter("this")->getString(); }

void scExec(CScriptVar* c, void* data) {
  // No return value is set, so exec always yields the default return variable, unlike eval below.
  static_cast<CTinyJS*>(data)->execute(c->getParameter("jsCode")->getString(),
                                       "(text given to exec)");
}

void scEval(CScriptVar* c, void* data) {
  CTinyJS* js = static_cast<CTinyJS*>(data);
  // The evaluated Value is boxed into the form setReturnVar takes, so the script sees eval's
  // result.
  Value v = js->impl->evaluate(c->getParameter("jsCode")->getString(), "(text given to eval)");
  c->setReturnVar(v.box());
}

// Traces the whole variable tree from root, not just the caller's scope.
void scTrace(CScriptVar*, void* data) { static_cast<CTinyJS*>(data)->root->trace(); }

void scObjectDump(CScriptVar* c, void*) { c->getParameter("this")->trace("> "); }

// Fills the return variable from this through copyValue instead of handing back this itself.
void scObjectClone(CScriptVar* c, void*) { c->getReturnVar()->copyValue(c->getParameter("this")); }

void scMathRand(CScriptVar* c, void* data) {
  // Dividing by 32767 maps 0..32767 onto 0.0..1.0, with both ends reachable.
  c->getReturnVar()->setDouble(static_cast<double>(next_rand(static_cast<CTinyJS*>(data))) /
                               32767.0);
}

void scMathRandInt(CScriptVar* c, void* data) {
  int min = c->getParameter("min")->getInt();
  int max = c->getParameter("max")->getInt();
  // span is max - min + 1 done in unsigned arithmetic so it wraps instead of overflowing; min 3,
  // max 7 gives 5.
  int span = static_cast<int>(1u + static_cast<uint32_t>(max) - static_cast<uint32_t>(min));
  int r = next_rand(static_cast<CTinyJS*>(data));
  // An empty range (max = min - 1) would divide by zero: it gives min.
  int val = span == 0
                ? min
                : static_cast<int>(static_cast<uint32_t>(min) + static_cast<uint32_t>(r % span));
  c->getReturnVar()->setInt(val);
}

void scCharToInt(CScriptVar* c, void*) {
  std::string s = c->getParameter("ch")->getString();
  // The first byte is read as signed char, so bytes above 127 give negative codes; an empty string
  // gives 0.
  c->getReturnVar()->setInt(s.empty() ? 0 : static_cast<signed char>(s[0]));
}

void scStringIndexOf(CScriptVar* c, void*) {
  std::string s = this_string(c);
  std::string search = c->getParameter("search")->getString();
  // find works on bytes, so the result is a byte offset; an empty search string gives 0.
  std::size_t p = s.find(search);
  c->getReturnVar()->setInt(p == std::string::npos ? -1 : static_cast<int>(p));
}

void scStringSubstring(CScriptVar* c, void*) {
  std::string s = this_string(c);
  int lo = c->getParameter("lo")->getInt();
  int hi = c->getParameter("hi")->getInt();
  // The length is taken in long long so hi - lo cannot overflow int; "hello" with lo 1 and hi 4
  // gives l = 3 and "ell", while hi <= lo or a range past the end gives "".
  long long l = static_cast<long long>(hi) - lo;
  if (l > 0 && lo >= 0 && lo + l <= static_cast<long long>(s.size()))
    c->getReturnVar()->setString(
        s.substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(l)));
  else c->getReturnVar()->setString("");
}

void scStringCharAt(CScriptVar* c, void*) {
  std::string s = this_string(c);
  int p = c->getParameter("pos")->getInt();
  c->getReturnVar()->setString(
      p >= 0 && p < static_cast<int>(s.size()) ? s.substr(static_cast<std::size_t>(p), 1) : "");
}

void scStringCharCodeAt(CScriptVar* c, void*) {
  std::string s = this_string(c);
  int p = c->getParameter("pos")->getInt();
  // As in charToInt the byte is read signed; an out-of-range pos gives 0.
  c->getReturnVar()->setInt(p >= 0 && p < static_cast<int>(s.size())
                                ? static_cast<signed char>(s[static_cast<std::size_t>(p)])
                                : 0);
}

void scStringFromCharCode(CScriptVar* c, void*) {
  // Only the low byte of the code survives (321 becomes 65, "A"), and code 0 gives an empty string
  // rather than a NUL character.
  char ch = static_cast<char>(c->getParameter("char")->getInt());
  c->getReturnVar()->setString(ch ? std::string(1, ch) : std::string());
}

void scStringSplit(CScriptVar* c, void*) {
  std::string s = this_string(c);
  std::string sep = c->getParameter("separator")->getString();
  CScriptVar* result = c->getReturnVar();
  result->setArray();
  int n = 0;
  if (sep.empty()) {
    // An empty separator gives one piece per byte.
    for (char ch : s) result->setArrayIndex(n++, new CScriptVar(std::string(1, ch)));
    return;
  }
  // After a match the search resumes one byte after the match start.
  std::size_t from = 0;
  std::size_t pos = s.find(sep, from);
  while (pos != std::string::npos) {
    result->setArrayIndex(n++, new CScriptVar(s.substr(from, pos - from)));
    // Advancing by one byte instead of sep.size() lets the rest of a longer separator start the
    // next piece: "a--b" split on "--" gives "a" and "-b".
    from = pos + 1;
    pos = s.find(sep, from);
  }
  // A trailing separator leaves no empty last piece, so "a," gives only "a"; an empty string gives
  // an empty array.
  if (from < s.size()) result->setArrayIndex(n++, new CScriptVar(s.substr(from)));
}

void scIntegerParseInt(CScriptVar* c, void*) {
  std::string s = c->getParameter("str")->getString();
  // Base 0 lets strtoll take 0x hex and leading-zero octal; text with no digits gives 0, and the
  // value is then clamped to the 32-bit range.
  long long v = std::strtoll(s.c_str(), nullptr, 0);
  if (v > INT32_MAX) v = INT32_MAX;
  if (v < INT32_MIN) v = INT32_MIN;
  c->getReturnVar()->setInt(static_cast<int>(v));
}

void scIntegerValueOf(CScriptVar* c, void*) {
  std::string s = c->getParameter("str")->getString();
  // Only a one-character string yields a value, its signed byte code, so "7" gives 55, not 7.
  c->getReturnVar()->setInt(s.size() == 1 ? static_cast<signed char>(s[0]) : 0);
}

void scJSONStringify(CScriptVar* c, void*) {
  std::string out;
  // getJSON appends the text for obj into out, which starts empty.
  c->getParameter("obj")->getJSON(out);
  c->getReturnVar()->setString(out);
}

void scArrayContains(CScriptVar* c, void*) {
  CScriptVar* obj = c->getParameter("obj");
  bool found = false;
  // The loop stops at the first match; every child link is compared, named or indexed, and the
  // result is stored as 1 or 0.
  for (CScriptVarLink* v = c->getParameter("this")->firstChild; v && !found; v = v->nextSibling)
    found = v->var->equals(obj);
  c->getReturnVar()->setInt(found);
}

void scArrayRemove(CScriptVar* c, void*) {
  CScriptVar* obj = c->getParameter("obj");
  CScriptVar* arr = c->getParameter("this");
  Value keep = Value::own(arr);
  // Elements equal to obj are deleted (not hidden), the later ones move down.
  std::vector<int32_t> removed;
  for (CScriptVarLink* v = arr->firstChild; v;) {
    // next is saved before the body because remove unlinks v.
    CScriptVarLink* next = v->nextSibling;
    // Links with kAtomNameBit set are not indices; they get -1 and are never compared or removed.
    int32_t idx = (v->atom & kAtomNameBit) ? -1 : static_cast<int32_t>(v->atom);
    if (idx >= 0 && v->var->equals(obj)) {
      removed.push_back(idx);
      VarAccess::remove(arr, v);
    }
    v = next;
  }
  if (removed.empty()) return;
  for (CScriptVarLink* v = arr->firstChild; v; v = v->nextSibling) {
    if (v->atom & kAtomNameBit) continue;
    int32_t n = static_cast<int32_t>(v->atom), shift = 0;
    // Each element moves down by the count of removed indices below it: with removed {1, 3}, index
    // 4 becomes 2 and index 2 becomes 1.
    for (int32_t r : removed) shift += n > r;
    if (shift) VarAccess::rename(arr, v, atom_from_index(n - shift));
  }
}

void scArrayJoin(CScriptVar* c, void*) {
  std::string sep = c->getParameter("separator")->getString();
  CScriptVar* arr = c->getParameter("this");
  std::string out;
  int len = arr->getArrayLength();
  // A sparse array with a huge index must not make a huge string.
  const int kMaxJoin = 1 << 24;
  if (len > kMaxJoin) len = kMaxJoin;
  for (int i = 0; i < len; ++i) {
    if (i > 0) out += sep;
    CScriptVarLink* l = VarAccess::find(arr, atom_from_index(i));
    // Missing indices are written as null, so [1,,3] joined with "," gives "1,null,3".
    out += l ? l->var->getString() : std::string("null");
  }
  c->getReturnVar()->setString(out);
}

void scArrayPush(CScriptVar* c, void*) {
  CScriptVar* obj = c->getParameter("obj");
  CScriptVar* arr = c->getParameter("this");
  // The new index is getArrayLength(), so after holes the value lands past the highest index;
  // nothing is returned.
  arr->setArrayIndex(arr->getArrayLength(), obj);
}

// Each row pairs a declaration, giving the name (dotted for a method on a built-in) and the
// parameter names the handler reads through getParameter, with its handler.
constexpr NativeEntry kStandardNatives[] = {
    {"function exec(jsCode)", scExec},
    {"function eval(jsCode)", scEval},
    {"function trace()", scTrace},
    {"function Object.dump()", scObjectDump},
    {"function Object.clone()", scObjectClone},
    {"function Math.rand()", scMathRand},
    {"function Math.randInt(min, max)", scMathRandInt},
    {"function charToInt(ch)", scCharToInt},
    {"function String.indexOf(search)", scStringIndexOf},
    {"function String.substring(lo,hi)", scStringSubstring},
    {"function String.charAt(pos)", scStringCharAt},
    {"function String.charCodeAt(pos)", scStringCharCodeAt},
    {"function String.fromCharCode(char)", scStringFromCharCode},
    {"function String.split(separator)", scStringSplit},
    {"function Integer.parseInt(str)", scIntegerParseInt},
    {"function Integer.valueOf(str)", scIntegerValueOf},
    {"function JSON.stringify(obj, replacer)", scJSONStringify},
    {"function Array.contains(obj)", scArrayContains},
    {"function Array.remove(obj)", scArrayRemove},
    {"function Array.join(separator)", scArrayJoin},
    {"function Array.push(obj)", scArrayPush},
};

}  // namespace

// Hands out the same table that registerFunctions installs.
NativeTable standard_native_table() { return kStandardNatives; }

// Every row gets the interpreter as its userdata; exec, eval, trace and the random
// numbers use it.
void registerFunctions(CTinyJS* js) { js->addNatives(kStandardNatives, js); }

}  // namespace bw
