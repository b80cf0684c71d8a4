// The syntax tree and its parser. A text is tokenized once; statements inside braces
// are parsed only when execution first reaches them, and kept. A syntax error does not
// stop the parser from returning a tree: it becomes an Error node at the bad token, so
// that everything before it in the statement runs first, and the error is raised only
// when execution (or the passing-over of unexecuted code) reaches it.
#pragma once

#if defined(__EMSCRIPTEN__)
#include <emscripten/stack.h>
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "js/internal.h"
#include "js/lexer.h"

namespace bw {

enum NodeKind : uint8_t {
  // expressions
  E_INT,
  E_DBL,
  E_STR,
  E_UNDEF,
  E_NULL,
  E_NAME,
  E_MEMBER,
  E_INDEX,
  E_CALL,
  E_NEW,
  E_FUNC,
  E_OBJ,
  E_ARR,
  E_NEG,
  E_NOT,
  E_BIN,
  E_SHIFT,
  E_AND,
  E_OR,
  E_TERNARY,
  E_ASSIGN,
  E_POSTINC,
  E_PAREN,
  E_SEQERR,
  E_ERROR,
  // statements
  S_EXPR,
  S_BLOCK,
  S_EMPTY,
  S_VAR,
  S_IF,
  S_WHILE,
  S_FOR,
  S_RETURN,
  S_FUNC,
};

struct ErrorNode;

struct Node {
  NodeKind kind;
  int op = 0;
  uint32_t last = 0;  // the last token read when this node's own work happens
  bool pure = false;  // evaluating it runs no code that could free a value
  // The evaluator's plain-number path (pure expressions only): how often in a row it
  // had to give up here (from 8 on it rests for a while), and whether the general path
  // should skip it once, because it just gave up on this node's parent.
  uint8_t num_misses = 0;
  bool num_skip = false;
  ErrorNode* err = nullptr;  // the syntax error inside (outside braces), if any
  explicit Node(NodeKind k) : kind(k) {}
  virtual ~Node() = default;
};

struct ErrorNode : Node {
  uint32_t bad = 0;      // the token that was not expected
  int expected = T_EOF;  // what was
  std::string message;   // instead of "Got .. expected ..", when set
  ErrorNode() : Node(E_ERROR) { err = this; }
};

struct LitNode : Node {  // E_INT E_DBL E_STR E_UNDEF E_NULL
  int32_t i = 0;
  double d = 0;
  CScriptVar* str = nullptr;  // one shared string value, renewed if a script gives it members
  explicit LitNode(NodeKind k) : Node(k) {}
  ~LitNode() override {
    if (str) str->unref();
  }
};

struct NameNode : Node {
  uint32_t atom = 0;
  // The link found in the innermost call scope last time, valid while that call runs
  // and no link has been removed anywhere since.
  // Serial 0 with cache_holder set: a global, valid while no call scope has had the name.
  uint64_t cache_serial = 0;
  uint64_t cache_epoch = 0;
  CScriptVarLink* cache_link = nullptr;
  CScriptVar* cache_holder = nullptr;
  // Where the name was in the innermost call scope's list of members last time.
  uint32_t slot = UINT32_MAX;
  NameNode() : Node(E_NAME) {}
};

struct MemberNode : Node {  // E_MEMBER: obj.atom; E_INDEX: obj[key]
  Node* obj = nullptr;
  Node* key = nullptr;
  uint32_t atom = 0;
  explicit MemberNode(NodeKind k) : Node(k) {}
};

// Arguments as read: each complete expression with its first token; `tail` is a syntax
// error right after the last one; `close` the ')' when the list was read in full.
struct ArgList {
  std::vector<Node*> args;
  std::vector<uint32_t> first;
  ErrorNode* tail = nullptr;
  uint32_t close = 0;
  bool complete = false;
};

struct CallNode : Node {
  Node* callee = nullptr;
  ArgList a;
  CallNode() : Node(E_CALL) {}
};

struct NewNode : Node {
  uint32_t atom = 0;
  uint32_t name_tok = 0;
  uint32_t after_name = 0;  // the token after the class name
  bool parens = false;
  ArgList a;
  NewNode() : Node(E_NEW) {}
};

struct Block;

struct FuncDef {
  uint32_t name = 0;
  bool named = false;
  std::vector<uint32_t> params;
  Block* body = nullptr;
  uint32_t body_off = 0;  // offset of the body's '{': positions inside count from it
  std::string text;       // the body from '{' to '}', the function's value text
};

struct FuncNode : Node {  // E_FUNC and S_FUNC
  FuncDef* def = nullptr;
  explicit FuncNode(NodeKind k) : Node(k) {}
};

struct ListNode : Node {  // E_OBJ, E_ARR
  std::vector<uint32_t> keys;
  std::vector<Node*> values;
  ErrorNode* tail = nullptr;
  explicit ListNode(NodeKind k) : Node(k) {}
};

struct UnNode : Node {  // E_NEG E_NOT E_POSTINC E_PAREN E_SEQERR S_EXPR S_RETURN
  Node* a = nullptr;
  ErrorNode* tail = nullptr;  // E_SEQERR, S_RETURN: the error after a
  explicit UnNode(NodeKind k) : Node(k) {}
};

struct BinNode : Node {  // E_BIN E_SHIFT E_AND E_OR E_ASSIGN
  Node* a = nullptr;
  Node* b = nullptr;
  explicit BinNode(NodeKind k) : Node(k) {}
};

struct TernaryNode : Node {
  Node* c = nullptr;
  Node* a = nullptr;
  Node* b = nullptr;
  TernaryNode() : Node(E_TERNARY) {}
};

struct VarDecl {
  std::vector<uint32_t> path;
  Node* init = nullptr;
};

struct VarNode : Node {
  std::vector<VarDecl> decls;
  ErrorNode* tail = nullptr;
  VarNode() : Node(S_VAR) {}
};

struct IfNode : Node {  // S_IF, S_WHILE (c, body=a), S_FOR
  Node* init = nullptr;
  Node* c = nullptr;
  Node* iter = nullptr;
  Node* a = nullptr;
  Node* b = nullptr;
  explicit IfNode(NodeKind k) : Node(k) {}
};

struct Source;

// A braced block (or a whole program), parsed one statement at a time on demand.
struct Block : Node {
  Source* src = nullptr;
  uint32_t open = 0;   // the '{' (program: the first token)
  uint32_t close = 0;  // its '}' or T_EOF
  bool program = false;
  std::vector<Node*> stmts;
  uint32_t next = 0;
  bool done = false;
  Block() : Node(S_BLOCK) {}
  // Statement i, parsing it now if needed; null past the end.
  Node* get(std::size_t i) { return i < stmts.size() ? stmts[i] : done ? nullptr : parse_more(i); }
  Node* parse_more(std::size_t i);
};

// One text and everything parsed from it. Counted: function values keep it alive.
struct Source {
  int refs = 0;
  std::string text;
  std::string name;  // what places in this text are reported under ("": none)
  // Where each line starts, made when an error is first placed in this text.
  std::vector<uint32_t> line_starts;
  Lexed lx;
  std::vector<std::unique_ptr<Node>> nodes;
  std::vector<std::unique_ptr<FuncDef>> funcs;
  Block* program = nullptr;

  template <class T, class... A>
  T* make(A&&... a) {
    T* n = new T(std::forward<A>(a)...);
    nodes.emplace_back(n);
    return n;
  }
};

Source* source_new(const std::string& text);  // refs 0
void source_ref(Source* s);
void source_unref(Source* s);

// Parses one expression at token `pos` (for eval): sets `pos` past it.
Node* parse_expression(Source* s, uint32_t& pos);

// Stack guard shared with the evaluator: deep nesting becomes a script error instead
// of overflowing the native stack. Zero disables it.
extern uintptr_t g_stack_limit;
inline bool stack_exhausted() {
#if defined(__x86_64__)
  uintptr_t sp;
  asm volatile("mov %%rsp, %0" : "=r"(sp));  // one instruction, and no frame pointer needed
#elif defined(__EMSCRIPTEN__)
  // WebAssembly keeps C++ locals on a stack of its own in memory, which a function
  // without addressed locals may not touch at all: ask for its pointer.
  const uintptr_t sp = emscripten_stack_get_current();
#else
  uintptr_t sp = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
  return sp < g_stack_limit;  // a limit of 0 never triggers
}

}  // namespace bw
