// Interned names: one 32-bit atom per member name, the decimal names being their own
// value, and the note of which names ever belonged to a call scope.
#include <climits>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "js/internal.h"

namespace bw {

namespace {

struct SvHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};
struct SvEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

struct AtomTable {
  std::unordered_map<std::string, uint32_t, SvHash, SvEq> ids;
  std::deque<std::string> names;         // stable addresses
  std::vector<const std::string*> text;  // names[i], without the deque's arithmetic
  std::vector<int32_t> digit_values;
};

AtomTable& table() {
  static AtomTable* t = new AtomTable();  // lives as long as any value may
  return *t;
}

// The value of a canonical decimal name, or -1.
int64_t canonical_index(std::string_view s) {
  if (s.empty() || s.size() > 10) return -1;
  if (s.size() > 1 && s[0] == '0') return -1;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v <= INT32_MAX ? v : -1;
}

}  // namespace

uint32_t atom_intern(std::string_view s) {
  int64_t idx = canonical_index(s);
  if (idx >= 0) return static_cast<uint32_t>(idx);
  AtomTable& t = table();
  auto it = t.ids.find(s);
  if (it != t.ids.end()) return it->second;
  uint32_t id = kAtomNameBit | static_cast<uint32_t>(t.names.size());
  t.names.emplace_back(s);
  t.text.push_back(&t.names.back());
  // Names made only of digits still count for an array's length (atoi of the name).
  int32_t dv = -1;
  bool digits = true;
  for (char c : s) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    int64_t v = 0;
    for (char c : s) {
      v = v * 10 + (c - '0');
      if (v > INT32_MAX - 1) {
        v = INT32_MAX - 1;
        break;
      }
    }
    dv = static_cast<int32_t>(v);
  }
  t.digit_values.push_back(dv);
  t.ids.emplace(std::string(s), id);
  return id;
}

std::vector<uint8_t> g_scoped_names;
bool g_scoped_index = false;  // some call scope had a member with a decimal name

void atom_mark_scoped(uint32_t atom) {
  // Look-ups that remembered a global of this name must look again: a call scope
  // may now hide it.
  if (!atom_scoped(atom)) link_removed();
  if (!(atom & kAtomNameBit)) {
    g_scoped_index = true;
    return;
  }
  uint32_t i = atom & ~kAtomNameBit;
  auto& v = g_scoped_names;
  if (i >= v.size()) v.resize(i + 1 + i / 2, 0);
  v[i] = 1;
}

bool atom_find(std::string_view s, uint32_t* out) {
  int64_t idx = canonical_index(s);
  if (idx >= 0) {
    *out = static_cast<uint32_t>(idx);
    return true;
  }
  AtomTable& t = table();
  auto it = t.ids.find(s);
  if (it == t.ids.end()) return false;
  *out = it->second;
  return true;
}

const std::string& atom_name(uint32_t atom) {
  if (!(atom & kAtomNameBit)) {
    // Element names are made by the million: small ones come ready-made.
    static const std::vector<std::string> small = [] {
      std::vector<std::string> v;
      for (int i = 0; i < 4096; ++i) v.push_back(std::to_string(i));
      return v;
    }();
    if (atom < small.size()) return small[atom];
    static std::string scratch;
    scratch = int_to_string(static_cast<int32_t>(atom));
    return scratch;
  }
  return *table().text[atom & ~kAtomNameBit];
}

std::string atom_text(uint32_t atom) { return atom_name(atom); }

int32_t atom_digit_value(uint32_t atom) {
  if (!(atom & kAtomNameBit)) return static_cast<int32_t>(atom == 0x7FFFFFFFu ? 0x7FFFFFFEu : atom);
  return table().digit_values[atom & ~kAtomNameBit];
}

static const Atoms& make_atoms() {
  static const Atoms a = {atom_intern("this"), atom_intern("return"), atom_intern("prototype"),
                          atom_intern("length"), atom_intern("")};
  return a;
}
const Atoms& g_atoms = make_atoms();

}  // namespace bw
