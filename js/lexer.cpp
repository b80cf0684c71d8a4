// The dialect's lexer.
#include "js/lexer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "js/internal.h"

namespace bw {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
// Identifiers start with an ASCII letter or underscore; a byte above 127 never is one, so it falls
// to the last branch and becomes a single-byte token.
bool is_alpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

struct Reserved {
  const char* word;
  int code;
};
// Matched against an identifier's whole text, so "iffy" stays an identifier; a word matching no
// entry stays T_ID and gets an atom.
const Reserved kReserved[] = {
    {"if", R_IF},
    {"else", R_ELSE},
    {"do", R_DO},
    {"while", R_WHILE},
    {"for", R_FOR},
    {"break", R_BREAK},
    {"continue", R_CONTINUE},
    {"function", R_FUNCTION},
    {"return", R_RETURN},
    {"var", R_VAR},
    {"true", R_TRUE},
    {"false", R_FALSE},
    {"null", R_NULL},
    {"undefined", R_UNDEFINED},
    {"new", R_NEW},
};

// The operators of two and three characters, longest first, so that the longest one
// the text spells is taken; any other character is a token of its own.
struct Operator {
  const char* text;
  int code;
};
// There is no four-character entry, so ">>>=" lexes as ">>>" followed by '='.
const Operator kOperators[] = {
    {"===", T_TEQ},     {"!==", T_NTE},    {"<<=", T_LSHIFTEQ},  {">>=", T_RSHIFTEQ},
    {">>>", T_RSHIFTU}, {"==", T_EQ},      {"!=", T_NE},         {"<=", T_LE},
    {"<<", T_LSHIFT},   {">=", T_GE},      {">>", T_RSHIFT},     {"+=", T_PLUSEQ},
    {"++", T_PLUSPLUS}, {"-=", T_MINUSEQ}, {"--", T_MINUSMINUS}, {"&=", T_ANDEQ},
    {"&&", T_ANDAND},   {"|=", T_OREQ},    {"||", T_OROR},       {"^=", T_XOREQ},
};

// strtol of up to n characters in the given base, stopping at the first bad one.
long small_strtol(const char* p, std::size_t n, int base) {
  // The zero-filled buffer of 4 bytes with at most 3 copied ends the text that strtol sees,
  // whatever follows in the script.
  char buf[4] = {0, 0, 0, 0};
  std::memcpy(buf, p, n < 3 ? n : 3);
  return std::strtol(buf, nullptr, base);
}

}  // namespace

void lex(const std::string& full, Lexed& out) {
  const std::size_t len = std::strlen(full.c_str());
  const char* s = full.c_str();
  // Reading past len yields 0, which matches no character, so look-aheads such as at(i + 1) need
  // no bounds check.
  auto at = [&](std::size_t i) -> unsigned char {
    return i < len ? static_cast<unsigned char>(s[i]) : 0;
  };
  out.tokens.clear();
  std::size_t i = 0;
  for (;;) {
    // whitespace and comments
    for (;;) {
      while (i < len && is_space(at(i))) ++i;
      if (at(i) == '/' && at(i + 1) == '/') {
        while (i < len && at(i) != '\n') ++i;
        if (i < len) ++i;
        continue;
      }
      if (at(i) == '/' && at(i + 1) == '*') {
        // The '*' that opens may also close: "/*/" is a whole comment.
        std::size_t j = i + 1;
        while (j < len && !(at(j) == '*' && at(j + 1) == '/')) ++j;
        i = j + 2 < len ? j + 2 : len;
        continue;
      }
      break;
    }
    Token t;
    t.start = static_cast<uint32_t>(i);
    // The end token's start and end are both len, so an error at the end points just past the last
    // byte.
    if (i >= len) {
      t.type = T_EOF;
      t.start = t.end = static_cast<uint32_t>(len);
      out.tokens.push_back(t);
      break;
    }
    unsigned char c = at(i);
    if (is_alpha(c)) {
      std::size_t j = i;
      while (j < len && (is_alpha(at(j)) || is_digit(at(j)))) ++j;
      std::string_view word(s + i, j - i);
      t.type = T_ID;
      for (const Reserved& r : kReserved)
        if (word == r.word) t.type = r.code;
      if (t.type == T_ID) t.aux = atom_intern(word);
      i = j;
    } else if (is_digit(c)) {
      std::size_t j = i;
      bool hex = false;
      // Only a lower-case x after a leading 0 makes a hex number: "0X1" lexes as INT 0 followed by
      // the identifier X1.
      if (at(j) == '0') ++j;
      if (at(j) == 'x') {
        hex = true;
        ++j;
      }
      while (j < len && (is_digit(at(j)) || (hex && is_hex(at(j))))) ++j;
      t.type = T_INT;
      // Hex numbers take no fraction or exponent; the exponent accepts an optional minus sign
      // before its digits.
      if (!hex && at(j) == '.') {
        t.type = T_FLOAT;
        ++j;
        while (j < len && is_digit(at(j))) ++j;
      }
      if (!hex && (at(j) == 'e' || at(j) == 'E')) {
        t.type = T_FLOAT;
        ++j;
        if (at(j) == '-') ++j;
        while (j < len && is_digit(at(j))) ++j;
      }
      std::string num(s + i, j - i);
      if (t.type == T_INT) {
        // A 32-bit long saturates.
        long long v = std::strtoll(num.c_str(), nullptr, 0);
        if (v > 2147483647LL) v = 2147483647LL;
        t.aux = static_cast<uint32_t>(static_cast<int32_t>(v));
      } else {
        t.aux = static_cast<uint32_t>(out.doubles.size());
        out.doubles.push_back(std::strtod(num.c_str(), nullptr));
      }
      i = j;
    } else if (c == '"' || c == '\'') {
      std::string str;
      std::size_t j = i + 1;
      while (j < len && at(j) != c) {
        unsigned char ch = at(j);
        if (ch == '\\') {
          ++j;
          unsigned char e = at(j);
          // A double-quoted string translates only \n; any other escaped byte stands for itself,
          // so "\t" gives t. Single quotes also know \a, \r, \t, \x and octal escapes.
          if (c == '"') {
            str += e == 'n' ? '\n' : static_cast<char>(e);
          } else {
            switch (e) {
              case 'n': str += '\n'; break;
              case 'a': str += '\a'; break;
              case 'r': str += '\r'; break;
              case 't': str += '\t'; break;
              case 'x': {
                // n counts the hex digits the text still holds (2, or fewer at its end); j then
                // moves past two bytes whatever they held, so '\x41' gives byte 65.
                std::size_t n = j + 1 < len ? (j + 2 < len ? 2 : 1) : 0;
                str += static_cast<char>(small_strtol(s + j + 1, n, 16));
                j += 2;
                break;
              }
              default:
                if (e >= '0' && e <= '7') {
                  // Up to three octal digits are read from the escape's first digit on, and j
                  // skips two more bytes, so '\101' gives byte 65.
                  std::size_t n = len - j < 3 ? len - j : 3;
                  str += static_cast<char>(small_strtol(s + j, n, 8));
                  j += 2;
                } else {
                  str += static_cast<char>(e);
                }
            }
          }
          // A backslash that is the last byte ends the string.
          if (j >= len) break;
          ++j;
        } else {
          str += static_cast<char>(ch);
          ++j;
        }
      }
      if (j < len) ++j;  // the closing quote; an unterminated string runs to the end
      // Escapes can move j past len; clamping keeps i, and so the token's end, inside the text.
      if (j > len) j = len;
      t.type = T_STR;
      t.aux = static_cast<uint32_t>(out.strings.size());
      out.strings.push_back(std::move(str));
      i = j;
    } else {
      int code = c;
      std::size_t w = 1;
      // The first table entry whose characters all match wins; past the end at() gives 0, so an
      // operator cut off by the end of the text does not match and its first byte becomes a token
      // alone.
      for (const Operator& op : kOperators) {
        std::size_t k = 0;
        while (op.text[k] != 0 && at(i + k) == static_cast<unsigned char>(op.text[k])) ++k;
        if (op.text[k] == 0) {
          code = op.code;
          w = k;
          break;
        }
      }
      t.type = code;
      i += w;
    }
    // end is the offset of the last byte, so a one-byte token has start equal to end.
    t.end = static_cast<uint32_t>(i > t.start ? i - 1 : t.start);
    out.tokens.push_back(t);
  }
  // Braces pair up the way counting them from an opening one finds its end.
  out.brace_match.assign(out.tokens.size(), 0);
  std::vector<uint32_t> open;
  const uint32_t eof = static_cast<uint32_t>(out.tokens.size() - 1);
  // Each '}' closes the most recent open '{'; a '}' with none open is left unpaired, and any '{'
  // still open at the end is paired with the T_EOF token, so in "{ { }" the first brace maps to
  // T_EOF.
  for (uint32_t k = 0; k < out.tokens.size(); ++k) {
    if (out.tokens[k].type == '{') {
      open.push_back(k);
    } else if (out.tokens[k].type == '}' && !open.empty()) {
      out.brace_match[open.back()] = k;
      open.pop_back();
    }
  }
  for (uint32_t k : open) out.brace_match[k] = eof;
}

std::string token_name(int code) {
  if (code > 32 && code < 128) return std::string("'") + static_cast<char>(code) + "'";
  switch (code) {
    case T_EOF: return "EOF";
    case T_ID: return "ID";
    case T_INT: return "INT";
    case T_FLOAT: return "FLOAT";
    case T_STR: return "STRING";
    case T_EQ: return "==";
    case T_TEQ: return "===";
    case T_NE: return "!=";
    case T_NTE: return "!==";
    case T_LE: return "<=";
    case T_LSHIFT: return "<<";
    case T_LSHIFTEQ: return "<<=";
    case T_GE: return ">=";
    case T_RSHIFT: return ">>";
    case T_RSHIFTU: return ">>";
    case T_RSHIFTEQ: return ">>=";
    case T_PLUSEQ: return "+=";
    case T_MINUSEQ: return "-=";
    case T_PLUSPLUS: return "++";
    case T_MINUSMINUS: return "--";
    case T_ANDEQ: return "&=";
    case T_ANDAND: return "&&";
    case T_OREQ: return "|=";
    case T_OROR: return "||";
    case T_XOREQ: return "^=";
    default: break;
  }
  for (const Reserved& r : kReserved)
    if (r.code == code) return r.word;
  // Control bytes, and bytes above 127 as the signed char they were read as.
  int v = code;
  // Byte 200 is named ?[-56]; a space (32) or a control byte keeps its value, as in ?[32].
  if (code >= 128 && code < 256) v = code - 256;
  return "?[" + std::to_string(v) + "]";
}

std::string position_text(const std::string& text, uint32_t base, uint32_t off) {
  int line = 1, col = 1;
  // Each byte before off moves col on by one; a newline then counts a new line and resets col to
  // 0, so the byte after it is col 0: in "ab\nc", off 3 gives (line: 2, col: 0). Offsets beyond
  // the text count as NUL bytes.
  for (uint32_t i = base; i < off; ++i) {
    char ch = i < text.size() ? text[i] : 0;
    ++col;
    if (ch == '\n') {
      ++line;
      col = 0;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "(line: %d, col: %d)", line, col);
  return buf;
}

}  // namespace bw
