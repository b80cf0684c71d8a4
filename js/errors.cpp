// Script errors as a person reads them: places in a text by line and column from the
// text's start, and the report the player writes to stderr.
#include <algorithm>
#include <string>
#include <vector>

#include "js/interp.h"

namespace bw {

namespace {

bool continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string place_text(const ScriptPlace& p) {
  std::string out = p.file.empty() ? "(script)" : p.file;
  if (p.line > 0) out += ":" + std::to_string(p.line) + ":" + std::to_string(p.col);
  return out;
}

// Lines longer than this show a window around the column.
constexpr std::size_t kLineShown = 120;
constexpr std::size_t kBeforeColumn = 60;
// A longer chain of calls shows its innermost and outermost calls only.
constexpr std::size_t kFirstCalls = 8;
constexpr std::size_t kLastCalls = 3;

// The source line and a line with a caret under the column, each indented by four.
void append_source_line(std::string& out, const ScriptPlace& p) {
  const std::string& line = p.source_line;
  // The byte where the column's character starts.
  std::size_t at = 0;
  for (int c = 1; c < p.col && at < line.size();) {
    ++at;
    if (at >= line.size() || !continuation_byte(line[at])) ++c;
  }
  std::size_t from = 0, to = line.size();
  if (line.size() > kLineShown) {
    from = at > kBeforeColumn ? at - kBeforeColumn : 0;
    while (from > 0 && continuation_byte(line[from])) --from;
    to = std::min(line.size(), from + kLineShown);
    while (to < line.size() && continuation_byte(line[to])) ++to;
  }
  const std::string lead = from > 0 ? "..." : "";
  out += "    " + lead + line.substr(from, to - from) + (to < line.size() ? "...\n" : "\n");
  std::string pad(4 + lead.size(), ' ');
  for (std::size_t i = from; i < at && i < line.size(); ++i) {
    if (continuation_byte(line[i])) continue;
    pad += line[i] == '\t' ? '\t' : ' ';
  }
  out += pad + "^\n";
}

}  // namespace

ScriptPlace place_in(Source* s, uint32_t off, bool with_line) {
  ScriptPlace p;
  if (!s) return p;
  const std::string& text = s->text;
  if (s->line_starts.empty()) {
    s->line_starts.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i)
      if (text[i] == '\n') s->line_starts.push_back(static_cast<uint32_t>(i + 1));
  }
  if (off > text.size()) off = static_cast<uint32_t>(text.size());
  const auto next = std::upper_bound(s->line_starts.begin(), s->line_starts.end(), off);
  const uint32_t start = *(next - 1);
  p.file = s->name;
  p.line = static_cast<int>(next - s->line_starts.begin());
  p.col = 1;
  for (uint32_t i = start; i < off; ++i)
    if (!continuation_byte(text[i])) ++p.col;
  if (with_line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    p.source_line = text.substr(start, end - start);
  }
  return p;
}

uint32_t site_offset(const Source* s, const Node* site) {
  if (!s || !site) return 0;
  uint32_t tok = site->last;
  if (site->kind == E_NEW) {
    const uint32_t name = static_cast<const NewNode*>(site)->name_tok;
    tok = name > 0 ? name - 1 : name;  // the "new"
  } else if (site->kind == E_CALL) {
    // Down the callee to the name the chain starts with: "Image" of Image.color(...).
    const Node* n = static_cast<const CallNode*>(site)->callee;
    for (;;) {
      if (n->kind == E_CALL) n = static_cast<const CallNode*>(n)->callee;
      else if (n->kind == E_MEMBER || n->kind == E_INDEX)
        n = static_cast<const MemberNode*>(n)->obj;
      else break;
    }
    tok = n->last;
  }
  const std::vector<Token>& toks = s->lx.tokens;
  return toks[tok < toks.size() ? tok : toks.size() - 1].start;
}

std::string script_error_report(const CScriptException& e) {
  std::string out = place_text(e.where) + ": " + e.message + "\n";
  if (e.where.line > 0) append_source_line(out, e.where);
  // One line per call; a call repeated right away (recursion) once with a count.
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < e.calls.size();) {
    const ScriptCall& c = e.calls[i];
    std::size_t same = 1;
    while (i + same < e.calls.size() && e.calls[i + same].function == c.function &&
           place_text(e.calls[i + same].at) == place_text(c.at))
      ++same;
    lines.push_back("  in " + (c.function.empty() ? std::string("a function") : c.function) +
                    ", called from " + place_text(c.at) +
                    (same > 1 ? " (" + std::to_string(same) + " times)" : "") + "\n");
    i += same;
  }
  const std::size_t n = lines.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (n > kFirstCalls + kLastCalls + 1 && i == kFirstCalls) {
      out += "  ... " + std::to_string(n - kFirstCalls - kLastCalls) + " more calls ...\n";
      i = n - kLastCalls - 1;
      continue;
    }
    out += lines[i];
  }
  return out;
}

}  // namespace bw
