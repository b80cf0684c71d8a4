// The parser: one function per grammar level, in the dialect's order of precedence.
// Each returns a tree even when the text is wrong; see parser.h.
#include "js/parser.h"

#include <initializer_list>

namespace bw {

// While this stays zero, too_deep depends only on the kMaxNesting count.
uintptr_t g_stack_limit = 0;

namespace {

// Bounds the combined depth of statement() and base() calls, each counted through a Nest.
constexpr int kMaxNesting = 4000;

// Returns the first error in the order given, skipping null nodes, so callers list children in
// source order to report the earliest error.
ErrorNode* first_err(std::initializer_list<const Node*> nodes) {
  for (const Node* n : nodes)
    if (n && n->err) return n->err;
  return nullptr;
}

// One cursor over the token array. Once fail() sets failed, every level stops reading and returns
// the partial tree it has, so nothing after the bad token is parsed.
struct Parser {
  Source* S;
  uint32_t p;
  bool failed = false;
  int depth = 0;

  Parser(Source* s, uint32_t pos) : S(s), p(pos) {}

  const Token& tok(uint32_t i) const { return S->lx.tokens[i]; }
  int tk() const { return tok(p).type; }
  // Never moves past T_EOF, so tk() stays valid and loops that wait for a closing token end in a
  // failure at the end of the text.
  void advance() {
    if (tk() != T_EOF) ++p;
  }
  bool accept(int t) {
    if (tk() != t) return false;
    advance();
    return true;
  }

  // Records the unexpected token and the one wanted; last points at the token before the bad one.
  ErrorNode* fail(int expected) {
    ErrorNode* e = S->make<ErrorNode>();
    e->bad = p;
    e->expected = expected;
    e->last = p ? p - 1 : 0;
    failed = true;
    return e;
  }
  // Expected is left as T_EOF; the message takes the place of the usual expected-token text.
  ErrorNode* fail_msg(const char* msg) {
    ErrorNode* e = fail(T_EOF);
    e->message = msg;
    return e;
  }
  // Runs `a`, then raises `e`.
  Node* seq(Node* a, ErrorNode* e) {
    if (!a) return e;
    UnNode* n = S->make<UnNode>(E_SEQERR);
    n->a = a;
    n->tail = e;
    n->err = e;
    n->last = e->last;
    return n;
  }

  struct Nest {
    Parser& P;
    explicit Nest(Parser& p) : P(p) { ++P.depth; }
    ~Nest() { --P.depth; }
  };
  bool too_deep() const { return depth > kMaxNesting || stack_exhausted(); }

  // ---- statements ----

  Node* statement() {
    // Nest decrements on every return path, including the early failure below.
    Nest nest(*this);
    if (too_deep()) return fail_msg("Statements nested too deeply");
    switch (tk()) {
      // Only these tokens open an expression statement; any other token not listed in this switch
      // reaches the default failure.
      case T_ID:
      case T_INT:
      case T_FLOAT:
      case T_STR:
      case '-': {
        UnNode* s = S->make<UnNode>(S_EXPR);
        Node* e = base();
        // A missing ';' is chained after the expression, so the expression still runs before the
        // error is raised.
        if (!failed && !accept(';')) e = seq(e, fail(';'));
        s->a = e;
        s->err = e->err;
        s->last = p ? p - 1 : 0;
        return s;
      }
      case '{': return block();
      case ';': {
        advance();
        return S->make<Node>(S_EMPTY);
      }
      case R_VAR: return var_statement();
      case R_IF: return if_statement();
      case R_WHILE: return while_statement();
      case R_FOR: return for_statement();
      case R_RETURN: {
        advance();
        UnNode* r = S->make<UnNode>(S_RETURN);
        if (tk() != ';') {
          r->a = base();
          if (failed) {
            r->err = r->a->err;
            return r;
          }
        }
        r->last = p ? p - 1 : 0;
        if (!accept(';')) r->tail = fail(';');
        r->err = first_err({r->a, r->tail});
        return r;
      }
      case R_FUNCTION: {
        FuncNode* f = S->make<FuncNode>(S_FUNC);
        f->def = function_definition(f);
        return f;
      }
      default: return fail(T_EOF);
    }
  }

  // Skips to the matching brace through brace_match without parsing the body; parse_more reads it
  // later from next. For '{' at 5 and '}' at 8, next is 6 and p ends at 9. An unmatched brace
  // leaves p on T_EOF.
  Block* block() {
    Block* b = S->make<Block>();
    b->src = S;
    b->open = p;
    b->close = S->lx.brace_match[p];
    b->next = p + 1;
    p = tok(b->close).type == T_EOF ? b->close : b->close + 1;
    b->last = p ? p - 1 : 0;
    return b;
  }

  // Each declaration may be a dotted path: var a.b.c = 1 yields path [a, b, c] with init 1. A
  // declaration without '=' has a null init.
  Node* var_statement() {
    advance();
    VarNode* v = S->make<VarNode>();
    while (tk() != ';') {
      if (tk() != T_ID) {
        v->tail = fail(T_ID);
        break;
      }
      VarDecl d;
      d.path.push_back(tok(p).aux);
      advance();
      bool bad = false;
      while (tk() == '.') {
        advance();
        if (tk() != T_ID) {
          v->tail = fail(T_ID);
          bad = true;
          break;
        }
        d.path.push_back(tok(p).aux);
        advance();
      }
      if (!bad && tk() == '=') {
        advance();
        d.init = base();
      }
      v->decls.push_back(d);
      // A failure inside the initializer stops the list after keeping the partial declaration.
      if (failed) break;
      if (tk() != ';' && !accept(',')) {
        v->tail = fail(',');
        break;
      }
    }
    // The ';' is consumed only when every declaration was read.
    if (!failed) advance();  // ';'
    // The first initializer error wins; a structural error in tail counts only when no initializer
    // has one.
    for (const VarDecl& d : v->decls)
      if (!v->err && d.init) v->err = d.init->err;
    if (!v->err) v->err = v->tail;
    v->last = p ? p - 1 : 0;
    return v;
  }

  Node* if_statement() {
    advance();
    IfNode* n = S->make<IfNode>(S_IF);
    if (!accept('(')) {
      n->c = fail('(');
    } else {
      n->c = base();
      if (!failed && !accept(')')) n->c = seq(n->c, fail(')'));
      if (!failed) {
        n->a = statement();
        // else is looked for only after the then-branch parsed cleanly.
        if (!failed && tk() == R_ELSE) {
          advance();
          n->b = statement();
        }
      }
    }
    n->err = first_err({n->c, n->a, n->b});
    return n;
  }

  Node* while_statement() {
    advance();
    IfNode* n = S->make<IfNode>(S_WHILE);
    if (!accept('(')) {
      n->c = fail('(');
    } else {
      n->c = base();
      if (!failed && !accept(')')) n->c = seq(n->c, fail(')'));
      if (!failed) n->a = statement();
    }
    n->err = first_err({n->c, n->a});
    return n;
  }

  Node* for_statement() {
    advance();
    IfNode* n = S->make<IfNode>(S_FOR);
    if (!accept('(')) {
      n->init = fail('(');
    } else {
      // The init part is a whole statement, so it consumes its own ';' (var or expression
      // statement).
      n->init = statement();
      if (!failed) {
        n->c = base();
        if (!failed && !accept(';')) n->c = seq(n->c, fail(';'));
      }
      if (!failed) {
        n->iter = base();
        if (!failed && !accept(')')) n->iter = seq(n->iter, fail(')'));
      }
      if (!failed) n->a = statement();
    }
    n->err = first_err({n->init, n->c, n->iter, n->a});
    return n;
  }

  // function [name] (params) { body }: the body is only delimited here.
  FuncDef* function_definition(Node* owner) {
    advance();  // 'function'
    auto def = std::make_unique<FuncDef>();
    FuncDef* d = def.get();
    S->funcs.push_back(std::move(def));
    if (tk() == T_ID) {
      d->named = true;
      d->name = tok(p).aux;
      advance();
    }
    if (!accept('(')) {
      owner->err = fail('(');
      return d;
    }
    while (tk() != ')') {
      if (tk() != T_ID) {
        owner->err = fail(T_ID);
        return d;
      }
      uint32_t a = tok(p).aux;
      bool dup = false;
      // A repeated parameter name is kept once, at its first position.
      for (uint32_t q : d->params) dup = dup || q == a;
      if (!dup) d->params.push_back(a);
      advance();
      if (tk() != ')' && !accept(',')) {
        owner->err = fail(',');
        return d;
      }
    }
    advance();  // ')'
    if (tk() != '{') {
      owner->err = fail('{');
      return d;
    }
    // The body is only delimited here; its statements are parsed when the Block is first read.
    Block* body = block();
    body->close = body->close;
    d->body = body;
    const Token& open = tok(body->open);
    const Token& close = tok(body->close);
    // For an unclosed body, the text ends with the token before T_EOF. The length is end - start +
    // 1, counting end as inclusive.
    uint32_t end = close.type == T_EOF ? tok(body->close - 1).end : close.end;
    d->body_off = open.start;
    d->text = S->text.substr(open.start, end - open.start + 1);
    owner->last = p ? p - 1 : 0;
    return d;
  }

  // ---- expressions ----

  Node* base() {
    Nest nest(*this);
    if (too_deep()) return fail_msg("Expression nested too deeply");
    Node* lhs = ternary();
    if (failed) return lhs;
    int t = tk();
    if (t == '=' || t == T_PLUSEQ || t == T_MINUSEQ) {
      advance();
      BinNode* n = S->make<BinNode>(E_ASSIGN);
      n->op = t;
      n->a = lhs;
      n->b = base();
      // Getting here means nothing has failed, so lhs holds no error and only b can.
      n->err = n->b->err;
      n->last = p ? p - 1 : 0;
      return n;
    }
    return lhs;
  }

  // Both branches are full base() expressions, so either may hold an assignment, as in a ? b = 1 :
  // 2.
  Node* ternary() {
    Node* c = logic();
    if (failed || tk() != '?') return c;
    advance();
    TernaryNode* n = S->make<TernaryNode>();
    n->c = c;
    n->a = base();
    if (!failed && !accept(':')) n->a = seq(n->a, fail(':'));
    if (!failed) n->b = base();
    n->err = first_err({n->a, n->b});
    n->last = p ? p - 1 : 0;
    return n;
  }

  Node* binary(NodeKind kind, int op, Node* a, Node* b) {
    BinNode* n = S->make<BinNode>(kind);
    n->op = op;
    n->a = a;
    n->b = b;
    n->err = b->err;
    n->last = p ? p - 1 : 0;
    // Pure only when both operands are.
    n->pure = a->pure && b->pure;
    return n;
  }

  // The operators & | ^ && || share one level and group left to right: a || b && c builds OR(a, b)
  // first, then AND of that with c.
  Node* logic() {
    Node* a = condition();
    while (!failed) {
      int t = tk();
      if (t != '&' && t != '|' && t != '^' && t != T_ANDAND && t != T_OROR) break;
      advance();
      Node* b = condition();
      a = binary(t == T_ANDAND ? E_AND : t == T_OROR ? E_OR : E_BIN, t, a, b);
    }
    return a;
  }

  Node* condition() {
    Node* a = shift();
    while (!failed) {
      int t = tk();
      if (t != T_EQ && t != T_NE && t != T_TEQ && t != T_NTE && t != T_LE && t != T_GE &&
          t != '<' && t != '>')
        break;
      advance();
      Node* b = shift();
      a = binary(E_BIN, t, a, b);
    }
    return a;
  }

  // At most one shift per level, and its right side is a whole base(): x << 1 + 2 == 3 parses as x
  // << ((1 + 2) == 3).
  Node* shift() {
    Node* a = expression();
    if (failed) return a;
    int t = tk();
    if (t == T_LSHIFT || t == T_RSHIFT || t == T_RSHIFTU) {
      advance();
      Node* b = base();
      a = binary(E_SHIFT, t, a, b);
    }
    return a;
  }

  Node* expression() {
    // The leading '-' covers only the first term, which already includes * / %: -a * b gives -(a *
    // b), while -a + b gives (-a) + b.
    bool negate = tk() == '-';
    if (negate) advance();
    Node* a = term();
    if (negate) {
      UnNode* n = S->make<UnNode>(E_NEG);
      n->a = a;
      n->err = a->err;
      n->pure = a->pure;
      n->last = p ? p - 1 : 0;
      a = n;
    }
    while (!failed) {
      int t = tk();
      if (t == T_PLUSPLUS || t == T_MINUSMINUS) {
        advance();
        // The postfix node applies to everything built so far at this level, and is left impure.
        UnNode* n = S->make<UnNode>(E_POSTINC);
        n->op = t == T_PLUSPLUS ? '+' : '-';
        n->a = a;
        n->last = p - 1;
        a = n;
      } else if (t == '+' || t == '-') {
        advance();
        Node* b = term();
        a = binary(E_BIN, t, a, b);
      } else {
        break;
      }
    }
    return a;
  }

  // Multiplicative operators group left to right, one level above unary.
  Node* term() {
    Node* a = unary();
    while (!failed) {
      int t = tk();
      if (t != '*' && t != '/' && t != '%') break;
      advance();
      Node* b = unary();
      a = binary(E_BIN, t, a, b);
    }
    return a;
  }

  // A '!' is followed by a factor only.
  Node* unary() {
    if (tk() != '!') return factor();
    advance();
    UnNode* n = S->make<UnNode>(E_NOT);
    n->a = factor();
    n->err = n->a->err;
    n->pure = n->a->pure;
    n->last = p ? p - 1 : 0;
    return n;
  }

  LitNode* literal(NodeKind k) {
    LitNode* n = S->make<LitNode>(k);
    // The literal's own token, read before advance moves past it.
    n->last = p;
    n->pure = true;
    return n;
  }

  // Records the first token of each argument. complete and close are set only on reaching ')', so
  // () yields an empty, complete list.
  void arguments(ArgList& L) {
    advance();  // '('
    while (tk() != ')') {
      L.first.push_back(p);
      Node* e = base();
      L.args.push_back(e);
      if (failed) return;
      if (tk() != ')' && !accept(',')) {
        L.tail = fail(',');
        return;
      }
    }
    L.close = p;
    advance();
    L.complete = true;
  }

  // The first argument error wins; otherwise the error after the last argument, if any.
  static ErrorNode* args_err(const ArgList& L) {
    for (Node* a : L.args)
      if (a->err) return a->err;
    return L.tail;
  }

  Node* factor() {
    switch (tk()) {
      case '(': {
        advance();
        UnNode* n = S->make<UnNode>(E_PAREN);
        n->a = base();
        n->err = n->a->err;
        n->pure = n->a->pure;
        n->last = p ? p - 1 : 0;
        if (failed) return n;
        if (!accept(')')) return seq(n, fail(')'));
        n->last = p - 1;
        return n;
      }
      // true and false become the ints 1 and 0.
      case R_TRUE: {
        LitNode* n = literal(E_INT);
        n->i = 1;
        advance();
        return n;
      }
      case R_FALSE: {
        LitNode* n = literal(E_INT);
        n->i = 0;
        advance();
        return n;
      }
      case R_NULL: {
        LitNode* n = literal(E_NULL);
        advance();
        return n;
      }
      case R_UNDEFINED: {
        LitNode* n = literal(E_UNDEF);
        advance();
        return n;
      }
      case T_INT: {
        LitNode* n = literal(E_INT);
        n->i = static_cast<int32_t>(tok(p).aux);
        advance();
        return n;
      }
      case T_FLOAT: {
        LitNode* n = literal(E_DBL);
        n->d = S->lx.doubles[tok(p).aux];
        advance();
        return n;
      }
      case T_STR: {
        LitNode* n = literal(E_STR);
        // The node holds one reference to this string value, released in ~LitNode.
        n->str = (new CScriptVar(S->lx.strings[tok(p).aux]))->ref();
        advance();
        return n;
      }
      case T_ID: return name_chain();
      case '{': return object_literal();
      case '[': return array_literal();
      case R_FUNCTION: {
        FuncNode* f = S->make<FuncNode>(E_FUNC);
        f->def = function_definition(f);
        return f;
      }
      case R_NEW: return new_expression();
      case T_EOF: {
        // An expression that reaches the end of the text reads as undefined; what
        // follows it then reports the missing token.
        LitNode* n = literal(E_UNDEF);
        n->last = p ? p - 1 : 0;
        return n;
      }
      default: return fail(T_EOF);
    }
  }

  // Calls, member accesses and indexing chain left to right: a.b(c)[d] wraps a in a member, then a
  // call, then an index. A call node stays impure, so any chain containing a call is impure.
  Node* name_chain() {
    NameNode* n = S->make<NameNode>();
    n->atom = tok(p).aux;
    n->last = p;
    n->pure = true;
    advance();
    Node* a = n;
    while (!failed) {
      int t = tk();
      if (t == '(') {
        CallNode* c = S->make<CallNode>();
        c->callee = a;
        // Until the list completes, last is the token before '('; a complete list moves it to the
        // ')'.
        c->last = p ? p - 1 : 0;
        arguments(c->a);
        c->err = args_err(c->a);
        if (c->a.complete) c->last = c->a.close;
        a = c;
      } else if (t == '.') {
        advance();
        if (tk() != T_ID) return seq(a, fail(T_ID));
        MemberNode* m = S->make<MemberNode>(E_MEMBER);
        m->obj = a;
        m->atom = tok(p).aux;
        m->last = p;
        m->pure = a->pure;
        advance();
        a = m;
      } else if (t == '[') {
        advance();
        MemberNode* m = S->make<MemberNode>(E_INDEX);
        m->obj = a;
        m->key = base();
        if (!failed && !accept(']')) m->key = seq(m->key, fail(']'));
        m->err = m->key->err;
        m->last = p ? p - 1 : 0;
        m->pure = a->pure && m->key->pure;
        a = m;
      } else {
        break;
      }
    }
    return a;
  }

  // Keys are identifiers or strings, strings being interned to atoms. A trailing comma is allowed:
  // after the ',' in {a:1,} the loop sees '}' and ends.
  Node* object_literal() {
    advance();
    ListNode* n = S->make<ListNode>(E_OBJ);
    while (tk() != '}') {
      uint32_t key;
      if (tk() == T_STR) {
        key = atom_intern(S->lx.strings[tok(p).aux]);
      } else if (tk() == T_ID) {
        key = tok(p).aux;
      } else {
        n->tail = fail(T_ID);
        break;
      }
      advance();
      if (!accept(':')) {
        n->tail = fail(':');
        break;
      }
      n->keys.push_back(key);
      n->values.push_back(base());
      if (failed) break;
      if (tk() != '}' && !accept(',')) {
        n->tail = fail(',');
        break;
      }
    }
    if (!failed) advance();
    // The first value error wins, then a structural error in tail.
    n->err = nullptr;
    for (Node* v : n->values)
      if (!n->err) n->err = v->err;
    if (!n->err) n->err = n->tail;
    n->last = p ? p - 1 : 0;
    return n;
  }

  Node* array_literal() {
    advance();
    ListNode* n = S->make<ListNode>(E_ARR);
    while (tk() != ']') {
      n->values.push_back(base());
      if (failed) break;
      if (tk() != ']' && !accept(',')) {
        n->tail = fail(',');
        break;
      }
    }
    if (!failed) advance();
    for (Node* v : n->values)
      if (!n->err) n->err = v->err;
    if (!n->err) n->err = n->tail;
    n->last = p ? p - 1 : 0;
    return n;
  }

  // The parentheses are optional: new Foo has no argument list, and after_name marks the token
  // following the name.
  Node* new_expression() {
    advance();
    NewNode* n = S->make<NewNode>();
    if (tk() != T_ID) {
      n->err = fail(T_ID);
      return n;
    }
    n->atom = tok(p).aux;
    n->name_tok = p;
    advance();
    n->after_name = p;
    n->last = p - 1;
    if (tk() == '(') {
      n->parens = true;
      arguments(n->a);
      n->err = args_err(n->a);
      if (n->a.complete) n->last = n->a.close;
    }
    return n;
  }
};

}  // namespace

// Parses statements one at a time, each with a fresh Parser starting at next, until statement i
// exists or the block is done. For example, get(2) on a fresh block parses three statements. A
// failed statement is kept as the last one, and nothing after it is parsed.
Node* Block::parse_more(std::size_t i) {
  while (stmts.size() <= i && !done) {
    const Token& t = src->lx.tokens[next];
    // A program ends at T_EOF; a braced block ends at its close token.
    if (program ? t.type == T_EOF : next >= close) {
      if (!program && src->lx.tokens[close].type == T_EOF) {
        // The block never closes: reaching the end is the error.
        Parser P(src, close);
        stmts.push_back(P.fail('}'));
      }
      done = true;
      break;
    }
    Parser P(src, next);
    Node* s = P.statement();
    stmts.push_back(s);
    if (P.failed) done = true;
    next = P.p;
  }
  // Null once i is past the last statement the block can yield.
  return i < stmts.size() ? stmts[i] : nullptr;
}

Node* parse_expression(Source* s, uint32_t& pos) {
  Parser P(s, pos);
  Node* n = P.base();
  // The position is updated even after a failure, and then points at the bad token.
  pos = P.p;
  return n;
}

Source* source_new(const std::string& text) {
  Source* s = new Source();
  // Cuts the text at its first NUL character, so "a;\0b" keeps only "a;".
  s->text = text.substr(0, std::char_traits<char>::length(text.c_str()));
  lex(s->text, s->lx);
  Block* b = s->make<Block>();
  b->src = s;
  b->program = true;
  b->open = 0;
  b->next = 0;
  // The program block reaches up to the last token of the text.
  b->close = static_cast<uint32_t>(s->lx.tokens.size() - 1);
  s->program = b;
  return s;
}

void source_ref(Source* s) { ++s->refs; }
void source_unref(Source* s) {
  // Deleting the Source frees every node and FuncDef it made, through its unique_ptr vectors.
  if (--s->refs <= 0) delete s;
}

const std::string& funcdef_text(const FuncDef* def) { return def->text; }

}  // namespace bw
