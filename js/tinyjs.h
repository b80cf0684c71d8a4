// The script interpreter as the binding layer sees it: values, links between them,
// the interpreter object and its two libraries. The language is the dialect that
// docs/script-interface.md describes for demo authors and the tests under tests/js
// pin down; everything behind this header (lexer, parser, evaluator) is private to js/.
//
// Ownership: values are reference counted. A fresh CScriptVar starts with no
// references; the link that stores it takes one. A value a native creates and never
// stores is the native's to delete. Cycles are collected when an interpreter is
// deleted, and from time to time while scripts run.
//
// Threads: all interpreters share one value pool and one table of names, so use
// them (and every value) from one thread at a time; the player uses its main thread.
//
// Script errors leave execute() and evaluate() as a CScriptException, thrown and
// caught by value. Natives must not modify their arguments in place: plain values are
// shared between the caller's variables and the native's parameters.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace bw {

class CScriptVar;
class CScriptVarLink;
class CTinyJS;
struct FuncInfo;
struct ChildIndex;
struct Interp;
void collect_cycles();

// A native function: `scope` holds the arguments under their parameter names,
// "this" for member calls and "return", the result slot.
typedef void (*JSCallback)(CScriptVar* scope, void* userdata);

// A place in a script text. Lines and columns count from 1 and from the start of the
// text, also inside function bodies; the column counts characters (UTF-8 sequences),
// a tab as one.
struct ScriptPlace {
  std::string file;  // the text's name (execute's `file`), "" when it was given none
  int line = 0;      // 0: the place is not known
  int col = 0;
  std::string source_line;  // the text of that line, without its line break
};

// A call that was open when a script error arose: the function's name (a native's
// dotted name, else the name the call used) and where the call begins.
struct ScriptCall {
  std::string function;
  ScriptPlace at;  // without source_line
};

// A script error. Inside the interpreter it is raised through one helper with the
// bare message; execute() and evaluate() catch it once and throw it on with the text
// the player prints: "Error <message>", a line "<n>: <name> from <position>" per open
// call, then " at <position>".
//
// Alongside that text it carries the same error for a person to read: the message
// without positions (an argument count names the parameters), the one place that
// matters and the calls open there, innermost first. An error of a temporary
// interpreter (a data file) keeps its place when it passes through a native of
// another one, which adds its own calls.
class CScriptException {
 public:
  std::string text;
  std::string message;
  ScriptPlace where;
  std::vector<ScriptCall> calls;
  explicit CScriptException(const std::string& exceptionText)
      : text(exceptionText), message(exceptionText) {}
};

// The error for stderr: "<file>:<line>:<col>: <message>", the source line with a caret
// under the column, then "  in <function>, called from <file>:<line>:<col>" per open
// call. A text without a name shows as "(script)"; a long chain of calls is shortened
// in the middle. Every line ends with '\n'.
std::string script_error_report(const CScriptException& e);

// One row of a table of natives: the declaration, "function NAME[.NAME]...(PARAMS)"
// with PARAMS empty or distinct names separated by commas, and its callback.
struct NativeEntry {
  const char* declaration;  // "function Image.create(w, h, c)"
  JSCallback callback;
};
using NativeTable = std::span<const NativeEntry>;

// Why a declaration is malformed, or "" when it is well formed.
std::string native_declaration_error(const std::string& declaration);
// The first malformed row of a table as "<declaration>: <why>", or "" when there is
// none. Every table the program registers is checked by a unit test.
std::string check_native_table(NativeTable table);

// Inside a native: the call as the script made it, the native's dotted name and its
// arguments as short literals: `Image.load("checkr.ppm")`, `Scene.merge(2, -1)`,
// `Object.transform(0, [1, 2], 0)`. Long strings and large arrays or objects are cut
// short with "...".
std::string native_call_text(CScriptVar* scope);
// A value as a short script literal, the way native_call_text shows arguments.
std::string value_literal(CScriptVar* value);
// From a declaration "function Image.color(img, r, g, b)": its dotted name
// ("Image.color") and its parameter list as written ("img, r, g, b").
std::string declaration_name(const std::string& declaration);
std::string declaration_params(const std::string& declaration);

enum SCRIPTVAR_FLAGS {
  SCRIPTVAR_UNDEFINED = 0,
  SCRIPTVAR_FUNCTION = 1,
  SCRIPTVAR_OBJECT = 2,
  SCRIPTVAR_ARRAY = 4,
  SCRIPTVAR_DOUBLE = 8,
  SCRIPTVAR_INTEGER = 16,
  SCRIPTVAR_STRING = 32,
  SCRIPTVAR_NULL = 64,
  SCRIPTVAR_NATIVE = 128,
  SCRIPTVAR_NUMERICMASK = SCRIPTVAR_NULL | SCRIPTVAR_DOUBLE | SCRIPTVAR_INTEGER,
  SCRIPTVAR_VARTYPEMASK = SCRIPTVAR_DOUBLE | SCRIPTVAR_INTEGER | SCRIPTVAR_STRING |
                          SCRIPTVAR_FUNCTION | SCRIPTVAR_OBJECT | SCRIPTVAR_ARRAY | SCRIPTVAR_NULL,
};

// A named reference from an object (or a scope) to a value.
class CScriptVarLink {
 public:
  std::string name;
  CScriptVarLink* nextSibling = nullptr;
  CScriptVarLink* prevSibling = nullptr;
  CScriptVar* var = nullptr;
  bool owned = false;  // true while the link sits in an object's member list
  uint32_t atom = 0;   // interned form of `name`

  CScriptVarLink(CScriptVar* var, const std::string& name = "");
  CScriptVarLink(const CScriptVarLink& link);  // shares the value, not owned
  CScriptVarLink& operator=(const CScriptVarLink&) = delete;
  ~CScriptVarLink();

  void replaceWith(CScriptVar* newVar);      // null: a new undefined value
  void replaceWith(CScriptVarLink* newVar);  // shares newVar's value
  int getIntName() const;                    // the name read with atoi

  static void* operator new(std::size_t size);
  static void operator delete(void* p);

 private:
  friend class CScriptVar;
  friend struct Interp;
  friend struct VarAccess;
  CScriptVarLink(CScriptVar* var, uint32_t atom, int);       // internal: name from the atom
  CScriptVarLink(CScriptVar* var, uint32_t atom, int, int);  // internal: no name text
};

class CScriptVar {
 public:
  CScriptVar();                                          // undefined
  explicit CScriptVar(const std::string& str);           // string
  CScriptVar(const std::string& varData, int varFlags);  // ints and doubles parse varData
  explicit CScriptVar(double val);
  explicit CScriptVar(int val);
  CScriptVar(const CScriptVar&) = delete;
  CScriptVar& operator=(const CScriptVar&) = delete;
  ~CScriptVar();

  // Inside a native.
  CScriptVar* getReturnVar();          // the "return" child
  void setReturnVar(CScriptVar* var);  // replaces it
  // The argument of parameter `name`, or "this". Created undefined when absent; in a
  // debug build a native that asks for a name its declaration does not have stops
  // the program (a misspelt name would read as undefined for ever).
  CScriptVar* getParameter(const std::string& name);
  // The running native's declaration as registered ("" outside a native's scope).
  std::string nativeDeclaration() const;

  CScriptVarLink* findChild(const std::string& childName) const;
  CScriptVarLink* findChildOrCreate(const std::string& childName,
                                    int varFlags = SCRIPTVAR_UNDEFINED);
  CScriptVarLink* findChildOrCreateByPath(const std::string& path);
  CScriptVarLink* addChild(const std::string& childName, CScriptVar* child = nullptr);
  CScriptVarLink* addChildNoDup(const std::string& childName, CScriptVar* child = nullptr);
  void removeChild(CScriptVar* child);
  void removeLink(CScriptVarLink* link);
  void removeAllChildren();
  CScriptVar* getArrayIndex(int idx);              // a null value when element idx is missing
  void setArrayIndex(int idx, CScriptVar* value);  // undefined removes the element
  int getArrayLength();
  int getChildren() const;

  int getInt() const;
  bool getBool() const { return getInt() != 0; }
  double getDouble() const;
  std::string getString() const;
  std::string getParsableString() const;  // JSON-ish text of a plain value
  void setInt(int num);
  void setDouble(double val);
  void setString(const std::string& str);
  void setUndefined();
  void setArray();
  bool equals(CScriptVar* v);

  bool isInt() const { return (flags & SCRIPTVAR_INTEGER) != 0; }
  bool isDouble() const { return (flags & SCRIPTVAR_DOUBLE) != 0; }
  bool isString() const { return (flags & SCRIPTVAR_STRING) != 0; }
  bool isNumeric() const { return (flags & SCRIPTVAR_NUMERICMASK) != 0; }
  bool isFunction() const { return (flags & SCRIPTVAR_FUNCTION) != 0; }
  bool isObject() const { return (flags & SCRIPTVAR_OBJECT) != 0; }
  bool isArray() const { return (flags & SCRIPTVAR_ARRAY) != 0; }
  bool isNative() const { return (flags & SCRIPTVAR_NATIVE) != 0; }
  bool isUndefined() const { return (flags & SCRIPTVAR_VARTYPEMASK) == SCRIPTVAR_UNDEFINED; }
  bool isNull() const { return (flags & SCRIPTVAR_NULL) != 0; }
  bool isBasic() const;  // has no members (nor parameters)

  CScriptVar* deepCopy();  // "prototype" members stay shared
  void copyValue(CScriptVar* val);

  // One line "<indent>'<name>' = '<text>' <kinds>\n" to stdout, then the members
  // with one more space of indent.
  void trace(const std::string& indentStr = "", const std::string& name = "");
  std::string getFlagsAsString() const;
  void getJSON(std::string& destination, const std::string& linePrefix = "");

  void setCallback(JSCallback callback, void* userdata);

  CScriptVar* ref() {
    ++refs;
    return this;
  }
  void unref() {
    if (--refs <= 0) release();
  }
  int getRefs() const { return refs; }

  CScriptVarLink* firstChild = nullptr;
  CScriptVarLink* lastChild = nullptr;

  static void* operator new(std::size_t size);
  static void operator delete(void* p);

 private:
  friend class CScriptVarLink;
  friend struct Interp;
  friend struct VarAccess;
  friend struct Value;

  void release();                  // the count reached zero
  void dropChildren(bool notify);  // notify: tell look-up caches that links went away
  friend void collect_cycles();

  int refs = 0;
  int flags = SCRIPTVAR_UNDEFINED;
  int32_t intData = 0;
  int gcRefs = 0;  // the cycle collector's count (see gcPrev)
  double doubleData = 0;
  std::string data;
  FuncInfo* fn = nullptr;       // script or native function
  ChildIndex* index = nullptr;  // member lookup table for large objects
  uint32_t nchildren = 0;
  int32_t maxIndex = -1;  // highest all-digit member name, when !lengthDirty
  bool lengthDirty = false;
  bool isScope = false;  // a call's scope: its member names are noted (see lookup)
  // ... of this native, which reads its members by name (valid while the call runs).
  const FuncInfo* nativeFn = nullptr;
  uint64_t nameBits = 0;  // one bit per member name hash: a clear bit means "absent"
  // Every live value sits in one list so that cycles can be found.
  CScriptVar* gcPrev = nullptr;
  CScriptVar* gcNext = nullptr;
};

class CTinyJS {
 public:
  CTinyJS();
  ~CTinyJS();
  CTinyJS(const CTinyJS&) = delete;
  CTinyJS& operator=(const CTinyJS&) = delete;

  // Runs statements at global scope; a script error leaves as a CScriptException.
  // `file` names the text in the places of its errors (and of errors in functions it
  // defines).
  void execute(const std::string& code);
  void execute(const std::string& code, const std::string& file);
  // Evaluates ';'-separated expressions at global scope; the last one's value.
  CScriptVarLink evaluateComplex(const std::string& code);
  std::string evaluate(const std::string& code);

  // funcDesc: a declaration as in NativeEntry. Dotted prefixes are found or created as
  // objects from the root; the function is appended under the last name. A malformed
  // declaration is a programming error: a debug build stops here, a release build
  // reports it on stderr and registers nothing (false).
  bool addNative(const std::string& funcDesc, JSCallback ptr, void* userdata);
  // Registers a table's rows in order, each with `userdata`.
  void addNatives(NativeTable table, void* userdata);

  // The value at a dotted path from the root, or null when a step is missing.
  CScriptVar* getScriptVariable(const std::string& path);
  const std::string* getVariable(const std::string& path);
  bool setVariable(const std::string& path, const std::string& varData);

  void trace();  // dumps the root with an empty indent

  CScriptVar* root;
  Interp* impl;
};

// The standard library (exec, eval, trace, String, Array, Object, Integer, JSON ...)
// and the Math library, in their registration order.
void registerFunctions(CTinyJS* tinyJS);
void registerMathFunctions(CTinyJS* tinyJS);
NativeTable standard_native_table();  // what registerFunctions registers
NativeTable math_native_table();      // what registerMathFunctions registers

// Test and fuzzing hook: the loop iterations and calls that one outermost execute (or
// evaluate) of this thread may make before it ends with the script error "Step limit
// reached". 0, the default, sets no limit; the player never sets one.
void set_step_limit(std::uint64_t steps);

}  // namespace bw
