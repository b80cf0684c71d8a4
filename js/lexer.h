// Tokens of the script dialect. A text is cut into tokens once, up front; the lexer
// never fails: every byte that starts no other token is a token of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bw {

// Token codes: 0 is the end of the text, 1..255 a single byte, the rest below.
enum TokenCode : int {
  T_EOF = 0,
  T_ID = 256,
  T_INT,
  T_FLOAT,
  T_STR,
  T_EQ,
  T_TEQ,
  T_NE,
  T_NTE,
  T_LE,
  T_LSHIFT,
  T_LSHIFTEQ,
  T_GE,
  T_RSHIFT,
  T_RSHIFTU,
  T_RSHIFTEQ,
  T_PLUSEQ,
  T_MINUSEQ,
  T_PLUSPLUS,
  T_MINUSMINUS,
  T_ANDEQ,
  T_ANDAND,
  T_OREQ,
  T_OROR,
  T_XOREQ,
  R_IF,
  R_ELSE,
  R_DO,
  R_WHILE,
  R_FOR,
  R_BREAK,
  R_CONTINUE,
  R_FUNCTION,
  R_RETURN,
  R_VAR,
  R_TRUE,
  R_FALSE,
  R_NULL,
  R_UNDEFINED,
  R_NEW,
};

struct Token {
  int type = T_EOF;
  uint32_t start = 0;  // offset of the first byte
  uint32_t end = 0;    // offset of the last byte
  uint32_t aux =
      0;  // T_ID: atom; T_STR: index into strings; T_INT: the value; T_FLOAT: index into doubles
};

struct Lexed {
  std::vector<Token> tokens;  // always ends with T_EOF
  std::vector<std::string> strings;
  std::vector<double> doubles;
  std::vector<uint32_t> brace_match;  // per token: for '{', the index of its '}' (or of T_EOF)
};

// `text` ends at its first NUL byte, as the dialect reads it.
void lex(const std::string& text, Lexed& out);

// The name of a token code in error messages: 'x' for a printable byte, ID, INT, ==,
// the reserved word ...
std::string token_name(int code);

// "(line: L, col: C)" for byte `off` of `text`, counted from byte `base` (the start of
// the text run: the whole script, or a function body from its '{').
std::string position_text(const std::string& text, uint32_t base, uint32_t off);

}  // namespace bw
