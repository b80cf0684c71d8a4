/*
 * Tests the fastlz compressor and its two decoders, fast and plain, at levels 1 and 2. Helpers
 * build streams from hex text, run each decoder on buffers of exactly the stream's and the limit's
 * size so that sanitizers catch overruns, and split a stream into instructions with parse, so that
 * expect_encoder_shape can check the rules the encoder's output keeps. Worked examples fix the
 * encoder's output byte for byte. Error tables require 0 for malformed streams and the full size
 * at their accepting edges. Round trips cover many input kinds and sizes, and the agreement tests
 * require both decoders to give the same count and bytes on every short match shape and on mutated
 * or random streams.
 */
#include "data/fastlz.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fastlz_plain.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using test::Bytes;

// ---------------------------------------------------------------------------
// Helpers

// "02 61 | 62" -> bytes; spaces and bars only separate.
Bytes hex(const std::string& text) {
  Bytes out;
  std::string digits;
  // Digits are gathered in pairs and each pair is parsed in base 16, so "0F" gives 15; a lone
  // trailing digit is dropped.
  for (char c : text) {
    if (c == ' ' || c == '|') continue;
    digits += c;
    if (digits.size() == 2) {
      out.push_back(static_cast<std::uint8_t>(std::stoul(digits, nullptr, 16)));
      digits.clear();
    }
  }
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes rep(std::uint8_t byte, std::size_t n) { return Bytes(n, byte); }

// Prints at most max bytes as uppercase two-digit hex, each followed by a space, and appends "..."
// when more remain; buf holds two digits, the space and the terminator.
std::string to_hex(const Bytes& b, std::size_t max = 64) {
  std::string s;
  char buf[4];
  for (std::size_t i = 0; i < b.size() && i < max; ++i) {
    std::snprintf(buf, sizeof buf, "%02X ", b[i]);
    s += buf;
  }
  if (b.size() > max) s += "...";
  return s;
}

// Result of one decoder run: the tests treat n as 0 on failure and as the count of bytes written
// on success.
struct Decoded {
  std::size_t n = 0;
  Bytes out;  // the first n bytes produced
};

// Runs a decoder with the stream and the output in buffers of exactly their size,
// so that the sanitizers see any access past either end.
template <typename Fn>
Decoded run_decoder(Fn fn, const Bytes& stream, std::size_t limit) {
  // The stream is copied so that its buffer holds exactly its bytes, and the output vector holds
  // exactly limit bytes.
  Bytes in(stream);
  std::vector<std::uint8_t> out(limit);
  Decoded d;
  // Empty buffers are passed as nullptr rather than as data() of an empty vector.
  d.n = fn(in.empty() ? nullptr : in.data(), in.size(), out.empty() ? nullptr : out.data(), limit);
  // min keeps the slice inside the output buffer even if a decoder returned more than limit.
  d.out.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(d.n, limit)));
  return d;
}

Decoded fast(const Bytes& stream, std::size_t limit) {
  return run_decoder(fastlz::decompress, stream, limit);
}
Decoded plain(const Bytes& stream, std::size_t limit) {
  return run_decoder(fastlz::decompress_plain, stream, limit);
}

// Both decoders, which must agree; returns what they produced.
Decoded decode_both(const Bytes& stream, std::size_t limit) {
  // Both decoders get the same stream and limit. The plain result is returned, so callers check
  // the count and bytes once, and the EXPECTs here report any disagreement together with the
  // stream.
  Decoded f = fast(stream, limit);
  Decoded p = plain(stream, limit);
  EXPECT_EQ(f.n, p.n) << "stream " << to_hex(stream) << " limit " << limit;
  EXPECT_TRUE(f.out == p.out) << "stream " << to_hex(stream) << " limit " << limit;
  return p;
}

// NothingToEncode shows that a level other than 1 or 2 gives an empty stream.
Bytes compress(const Bytes& in, int level) { return fastlz::compress(in.data(), in.size(), level); }

// One instruction of a stream, as the checks below need it.
struct Instr {
  bool literal = false;
  std::size_t at = 0;  // output position where it starts
  std::size_t len = 0;
  std::size_t dist = 0;
  bool far = false;
  std::size_t length_bytes = 0;  // level 2 long matches: how many length bytes
};

// Splits a stream into instructions without decoding it; nullopt when malformed.
std::optional<std::vector<Instr>> parse(const Bytes& s) {
  // The top three bits of the first byte are the level tag: 0 means level 1, 1 means level 2, and
  // any higher value is rejected.
  if (s.empty() || (s[0] >> 5) > 1) return std::nullopt;
  const int level = (s[0] >> 5) + 1;
  std::vector<Instr> list;
  std::size_t i = 0, at = 0;
  while (i < s.size()) {
    // The first opcode is the first byte with its tag masked off, so its top bits are 0 and it
    // always reads as a literal.
    const std::uint32_t b = i == 0 ? s[0] & 31 : s[i];
    ++i;
    Instr in;
    in.at = at;
    if (b >> 5 == 0) {
      in.literal = true;
      // A literal opcode 000LLLLL carries 1 to 32 bytes; e.g. 0x1F is 32 bytes and 0x00 is one.
      in.len = (b & 31) + 1;
      i += in.len;
      if (i > s.size()) return std::nullopt;
    } else {
      // A match opcode LLLDDDDD with a length field of 1 to 6 gives 3 to 8 bytes; field 7 means
      // more length follows.
      in.len = (b >> 5) + 2;
      if (b >> 5 == 7) {
        if (level == 1) {
          if (i >= s.size()) return std::nullopt;
          // Level 1 adds one byte, so the longest level-1 match is 9 + 255 = 264.
          in.len += s[i++];
        } else {
          // Level 2 adds bytes until one is below 255; e.g. FF FF 4A adds 255 + 255 + 74, a length
          // of 9 + 584 = 593.
          std::uint32_t n = 255;
          while (n == 255) {
            if (i >= s.size()) return std::nullopt;
            n = s[i++];
            in.len += n;
            ++in.length_bytes;
          }
        }
      }
      if (i >= s.size()) return std::nullopt;
      const std::uint32_t lo = s[i++];
      // The distance is the 13-bit code plus one, so code 0 is distance 1 and code 1FFF is 8192.
      in.dist = (b & 31) * 256 + lo + 1;
      // At level 2, code 1FFF marks the far form: two big-endian bytes follow and are added to
      // 8192, reaching at most 8192 + 65535 = 73727.
      if (level == 2 && in.dist == 8192) {
        if (i + 2 > s.size()) return std::nullopt;
        in.far = true;
        in.dist = 8192 + s[i] * 256 + s[i + 1];
        i += 2;
      }
    }
    // Distances are never checked against at, so only truncation makes parse reject a stream.
    at += in.len;
    list.push_back(in);
  }
  return list;
}

// The rules every stream of our encoder keeps (the reference decoder's needs and
// the reference encoder's habits), checked on its instructions.
void expect_encoder_shape(const Bytes& input, const Bytes& stream, int level) {
  if (input.empty()) {
    EXPECT_TRUE(stream.empty());
    return;
  }
  ASSERT_FALSE(stream.empty());
  // The level tag in the first byte's top bits is level - 1.
  EXPECT_EQ(stream[0] >> 5, level - 1);
  const auto list = parse(stream);
  ASSERT_TRUE(list.has_value()) << to_hex(stream);
  ASSERT_FALSE(list->empty());
  EXPECT_TRUE(list->front().literal);
  EXPECT_TRUE(list->back().literal);  // never ends with a (far) match
  const std::size_t L = input.size();
  // The worst case is all literals, with one opcode per 32 bytes; e.g. L = 40 allows 40 + 2 = 42
  // bytes.
  EXPECT_LE(stream.size(), L + (L + 31) / 32);
  for (std::size_t k = 0; k < list->size(); ++k) {
    const Instr& in = (*list)[k];
    if (in.literal) {
      // Runs of 32, then the rest.
      if (k + 1 < list->size() && (*list)[k + 1].literal) {
        EXPECT_EQ(in.len, 32u) << "at " << in.at;
      }
      continue;
    }
    EXPECT_GE(in.len, 3u);
    const Instr* prev = k > 0 ? &(*list)[k - 1] : nullptr;
    // Level-1 long matches are cut into pieces of 262 at one distance. The piece that follows such
    // a piece may start past L - 15, so only it is spared the start check.
    const bool split_piece = level == 1 && prev && !prev->literal && prev->len == 262 &&
                             prev->dist == in.dist;
    if (!split_piece) {
      EXPECT_LE(in.at + 15, L) << "only positions up to L - 15 start a match";
    }
    // E.g. L = 17 lets a match end at output position 12 at most, as in the 17 a example, whose
    // match covers positions 2 to 11.
    EXPECT_LE(in.at + in.len, L - 5) << "the last five bytes stay literal";
    if (level == 1) {
      // Level 1 has no far form, and its encoder keeps to 8191 even though code 1FFF decodes as
      // 8192.
      EXPECT_LE(in.dist, 8191u);
    } else {
      // The encoder reaches at most 73724 back, below the 73727 that the far form can express.
      EXPECT_LE(in.dist, 73724u);
      // far must be set exactly when the distance exceeds the short form, so 8191 stays short as
      // code 1FFE.
      EXPECT_EQ(in.far, in.dist >= 8192);
      if (in.dist >= 8191) {
        EXPECT_GE(in.len, 5u) << "far candidates need five equal bytes";
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Test inputs

Bytes zeros(std::size_t n) { return Bytes(n, 0); }

// Repeats one random unit of period bytes; period 1 is a run of a single random byte.
Bytes periodic(std::size_t n, std::size_t period, std::uint64_t seed) {
  const Bytes unit = test::random_bytes(period, seed);
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = unit[i % period];
  return out;
}

// Script and model text: a small vocabulary, numbers, line structure.
Bytes text(std::size_t n, std::uint64_t seed) {
  static const char* const words[] = {"var ",
                                      "function ",
                                      "Image.create(",
                                      "Scene.render(",
                                      "if (",
                                      "return ",
                                      "t * 0.5",
                                      ");\n",
                                      "{\n",
                                      "}\n",
                                      "v ",
                                      "vt ",
                                      "f 1/2/3 4/5/6 7/8/9\n",
                                      "  ",
                                      "0.",
                                      "-1.25 ",
                                      "light"};
  std::mt19937_64 rng(seed);
  std::string s;
  // Whole words are appended until n is reached and the string is then cut to n, so the last word
  // may be partial.
  while (s.size() < n) {
    s += words[rng() % (sizeof words / sizeof words[0])];
    if (rng() % 4 == 0) s += std::to_string(rng() % 1000);
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

// Noise, runs, and copies of earlier stretches from near and far.
Bytes mixed(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  Bytes out;
  out.reserve(n);
  while (out.size() < n) {
    // Each piece is 1 to 600 bytes: noise, a run of one byte, or, in two of the four cases, a
    // copy.
    const std::size_t len = 1 + rng() % 600;
    switch (rng() % 4) {
      case 0:
        for (std::size_t i = 0; i < len; ++i) out.push_back(static_cast<std::uint8_t>(rng()));
        break;
      case 1: out.insert(out.end(), len, static_cast<std::uint8_t>(rng())); break;
      default:
        // Copies need more than 8 bytes of earlier output; until then such a round adds nothing.
        if (out.size() > 8) {
          const std::size_t from = rng() % out.size();
          // from + i always stays below the current size because each push grows it, so a copy may
          // overlap its own output and then repeats with period size - from.
          for (std::size_t i = 0; i < len; ++i) out.push_back(out[from + i]);
        }
        break;
    }
  }
  // The last piece may overshoot n by up to 599 bytes; the excess is cut off.
  out.resize(n);
  return out;
}

void expect_round_trip(const Bytes& input, int level, const std::string& what) {
  SCOPED_TRACE(what + " size " + std::to_string(input.size()) + " level " + std::to_string(level));
  const Bytes stream = compress(input, level);
  expect_encoder_shape(input, stream, level);
  // An empty input has nothing to decode; the shape check has already required an empty stream.
  if (input.empty()) return;
  const Decoded d = decode_both(stream, input.size());
  EXPECT_EQ(d.n, input.size());
  EXPECT_TRUE(d.out == input);
  // A larger limit changes nothing; a smaller one fails.
  EXPECT_EQ(decode_both(stream, input.size() + 100).n, input.size());
  // With input.size() - 1 bytes of room the output cannot fit, so both decoders must give 0 rather
  // than a partial count.
  EXPECT_EQ(decode_both(stream, input.size() - 1).n, 0u);
}

// ---------------------------------------------------------------------------
// Worked examples: both directions

struct Example {
  const char* name;
  Bytes input;
  int level;
  Bytes stream;
};

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(FastlzExamples, EncodeAndDecodeByteForByte) {
  // Each stream is both what the encoder must write and what the decoders must turn back into the
  // input. E.g. 600 zeros at level 1 are a literal 01 00 00, two matches E0 FD 01 of 9 + 253 = 262
  // at distance 2, then E0 3C 01 of 9 + 60 = 69, and the last five zeros as a literal: 2 + 262 +
  // 262 + 69 + 5 = 600.
  const std::vector<Example> examples = {
      {"abc level 1", bytes("abc"), 1, hex("02 61 62 63")},
      {"abc level 2", bytes("abc"), 2, hex("22 61 62 63")},
      {"17 a level 1", rep('a', 17), 1, hex("01 61 61 | E0 01 01 | 04 61 61 61 61 61")},
      {"17 a level 2", rep('a', 17), 2, hex("21 61 61 | E0 01 01 | 04 61 61 61 61 61")},
      {"16 a: no match", rep('a', 16), 1, cat({hex("0F"), rep('a', 16)})},
      {"repeat at distance 7", bytes("abcdef_abcdef_0123456789"), 1,
       hex("06 61 62 63 64 65 66 5F | A0 06 | 09 30 31 32 33 34 35 36 37 38 39")},
      {"third copy past L-15", bytes("one two one three one four"), 1,
       hex("07 6F 6E 65 20 74 77 6F 20 | 60 07 | "
           "0C 68 72 65 65 20 6F 6E 65 20 66 6F 75 72")},
      {"600 zeros level 1", zeros(600), 1,
       hex("01 00 00 | E0 FD 01 | E0 FD 01 | E0 3C 01 | 04 00 00 00 00 00")},
      {"600 zeros level 2", zeros(600), 2, hex("21 00 00 | E0 FF FF 4A 01 | 04 00 00 00 00 00")},
      {"40 literals: 32 then 8", bytes("0123456789abcdefghijklmnopqrstuvwxyzABCD"), 1,
       cat({hex("1F"), bytes("0123456789abcdefghijklmnopqrstuv"), hex("07"), bytes("wxyzABCD")})},
  };
  for (const Example& ex : examples) {
    SCOPED_TRACE(ex.name);
    // Comparing hex strings of up to 200 bytes makes a failure print both streams.
    EXPECT_EQ(to_hex(compress(ex.input, ex.level), 200), to_hex(ex.stream, 200));
    const Decoded d = decode_both(ex.stream, ex.input.size());
    EXPECT_EQ(d.n, ex.input.size());
    EXPECT_TRUE(d.out == ex.input);
  }
}

TEST(FastlzExamples, NothingToEncode) {
  const Bytes abc = bytes("abc");
  EXPECT_TRUE(compress(Bytes{}, 1).empty());
  EXPECT_TRUE(compress(Bytes{}, 2).empty());
  EXPECT_TRUE(compress(abc, 0).empty()) << "no such level";
  EXPECT_TRUE(compress(abc, 3).empty()) << "no such level";
}

// Level 2 far form, hand-made: a long match at distance 1, then a far match back to
// the very start.
Bytes far_example(bool closing_literal) {
  // Literal "bcd", then E0 with 32 bytes of FF and 1E, a length of 9 + 8160 + 30 = 8199 at
  // distance 1 (low byte 00). Then 3F FF 00 0A is length 3 at far distance 8192 + 10 = 8202, which
  // at output position 8202 reaches back to "bcd".
  Bytes s = cat({hex("22 62 63 64 E0"), rep(0xFF, 32), hex("1E 00 | 3F FF 00 0A")});
  // The closing literal 00 21 adds "!".
  if (closing_literal) s = cat({s, hex("00 21")});
  return s;
}

TEST(FastlzExamples, FarFormDecodes) {
  const Bytes expected = cat({bytes("bcd"), rep('d', 8199), bytes("bcd!")});
  const Decoded d = decode_both(far_example(true), expected.size());
  EXPECT_EQ(d.n, 8206u);
  EXPECT_TRUE(d.out == expected);

  // The reference rejects a far match as the last instruction; a well-formed one is
  // accepted here (our encoder never writes one).
  const Decoded tail = decode_both(far_example(false), 8205);
  EXPECT_EQ(tail.n, 8205u);
  // Without the closing literal, the output is the expected bytes minus the final "!".
  EXPECT_TRUE(std::equal(tail.out.begin(), tail.out.end(), expected.begin()));
}

// The longest level-2 distance, 73727, and one byte short of having that much output.
TEST(FastlzExamples, LongestFarDistance) {
  auto stream = [](std::size_t run) {
    // "ab", b repeated `run` times, far match of 3 at value FFFF, "!".
    Bytes s = hex("21 61 62 E0");
    // The long match's length bytes encode run - 9 as FF bytes and a remainder. Output before the
    // far match is 2 + run bytes, and the far match needs 73727 of them.
    std::size_t rest = run - 9;
    for (; rest >= 255; rest -= 255) s.push_back(0xFF);
    s.push_back(static_cast<std::uint8_t>(rest));
    return cat({s, hex("00 | 3F FF FF FF | 00 21")});
  };
  const Bytes expected = cat({bytes("a"), rep('b', 73726), bytes("abb!")});
  // stream(73725) gives 73727 bytes, exactly the distance, so the far match copies "abb" from the
  // very start.
  const Decoded d = decode_both(stream(73725), expected.size());
  EXPECT_EQ(d.n, expected.size());
  EXPECT_TRUE(d.out == expected);
  // One b fewer leaves 73726 bytes, one short of the distance, so both decoders fail.
  EXPECT_EQ(decode_both(stream(73724), expected.size()).n, 0u);
}

// ---------------------------------------------------------------------------
// Malformed streams: every one yields 0 from both decoders

struct BadStream {
  const char* what;
  Bytes stream;
  std::size_t limit;
};

TEST(FastlzErrors, MalformedStreamsGiveZero) {
  // Output past the limit is an error: e.g. 00 61 | 20 00 needs 1 + 3 = 4 bytes, so a limit of 3
  // fails here, while 4 succeeds in the next test.
  const std::vector<BadStream> cases = {
      {"empty input", {}, 100},
      {"level tag 2", hex("42 61 62 63"), 100},
      {"level tag 3", hex("62 61 62 63"), 100},
      {"level tag 7", hex("E2 61 62 63"), 100},
      {"first literal cut short", hex("02 61 62"), 100},
      {"later literal cut short", hex("00 61 | 03 62 63"), 100},
      {"stray final byte, level 1 literal opcode", hex("01 61 62 | 00"), 100},
      {"stray final byte, level 1 match opcode", hex("01 61 62 | 20"), 100},
      {"stray final byte, level 2 match opcode", hex("21 61 62 | 20"), 100},
      {"level 1 long match without length", hex("01 61 62 | E0"), 100},
      {"level 1 long match without lo", hex("01 61 62 | E0 01"), 100},
      {"level 2 length bytes run out", hex("21 61 62 | E0 FF FF"), 100000},
      {"level 2 long match without lo", hex("21 61 62 | E0 FF 00"), 100000},
      {"level 2 far without its two bytes", hex("22 61 62 63 | 3F FF"), 100000},
      {"level 2 far with one of its two bytes", hex("22 61 62 63 | 3F FF 00"), 100000},
      {"literal past the limit", hex("02 61 62 63"), 2},
      {"second literal past the limit", hex("00 61 | 01 62 63"), 2},
      {"match past the limit", hex("00 61 | 20 00"), 3},
      {"level 1 long match past the limit", hex("00 61 | E0 00 00"), 9},
      {"level 2 long match past the limit", hex("20 61 | E0 FF 00 00"), 264},
      {"level 2 length sum past the room while adding",
       cat({hex("20 61 E0"), rep(0xFF, 5000), hex("00 00")}), 1000},
      {"limit 0", hex("00 61"), 0},
      {"distance 2 with 1 byte produced", hex("00 61 | 20 01"), 100},
      {"distance beyond output, level 1 far code", hex("02 61 62 63 | 3F FF"), 100000},
      {"level 2 far distance 8192 with 3 bytes produced", hex("22 61 62 63 | 3F FF 00 00 | 00 21"),
       100000},
      {"level 2 match after literal of the last byte", hex("20 61 | 5F FF FF FF"), 100000},
  };
  for (const BadStream& c : cases) {
    SCOPED_TRACE(c.what);
    // Each decoder is checked on its own here, so each must give 0 by itself.
    EXPECT_EQ(fast(c.stream, c.limit).n, 0u);
    EXPECT_EQ(plain(c.stream, c.limit).n, 0u);
  }
}

// "ab", b repeated up to 8192 bytes of output, then a 3-byte match at code 1FFF
// (distance 8192, back to the start) and "!".
Bytes level1_distance_8192() {
  // Literal "ab", then 31 matches E0 FF 00, each 9 + 255 = 264 bytes at distance 1, for 8184 bytes
  // in all.
  Bytes s = hex("01 61 62");
  for (int k = 0; k < 31; ++k) s = cat({s, hex("E0 FF 00")});
  // 80 00 adds 6 more, reaching 2 + 8184 + 6 = 8192 bytes, so 3F FF (length 3, code 1FFF) copies
  // "abb" from the start; with the "!" that makes 8196.
  return cat({s, hex("80 00 | 3F FF | 00 21")});
}

// The edges of the checks above, on the accepting side.
TEST(FastlzErrors, BoundariesThatStillDecode) {
  struct Good {
    const char* what;
    Bytes stream;
    std::size_t limit;
    std::size_t produced;
  };
  // Ten FF and a 00 give 9 + 2550 at distance 1 after one literal, filling 2560 exactly.
  // Thirty-two FF and 16 give 9 + 8160 + 22 = 8191, so 8192 bytes precede the far 0000 or the
  // short 1FFE match.
  const std::vector<Good> cases = {
      {"literal filling the limit exactly", hex("02 61 62 63"), 3, 3},
      {"match filling the limit exactly", hex("00 61 | 20 00"), 4, 4},
      {"distance equal to the bytes produced", hex("01 61 62 | 20 01"), 5, 5},
      {"level 1 longest match", hex("00 61 | E0 FF 00"), 265, 265},
      {"level 1 code 1FFF is distance 8192, no far bytes", level1_distance_8192(), 8196, 8196},
      {"level 2 length sum equal to the room", cat({hex("20 61 E0"), rep(0xFF, 10), hex("00 00")}),
       1 + 9 + 2550, 1 + 9 + 2550},
      {"level 2 remainder of 255 ends with 00", hex("20 61 | E0 FF 00 00"), 265, 265},
      {"level 2 distance 8192 as far form 0000",
       cat({hex("20 61 E0"), rep(0xFF, 32), hex("16 00 | 3F FF 00 00 | 00 21")}), 8196, 8196},
      {"level 2 distance 8191 as short form 1FFE",
       cat({hex("20 61 E0"), rep(0xFF, 32), hex("16 00 | 3F FE | 00 21")}), 8196, 8196},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_both(c.stream, c.limit).n, c.produced);
  }
}

// ---------------------------------------------------------------------------
// Round trips

TEST(FastlzRoundTrip, SmallInputsOfEveryKind) {
  for (int level = 1; level <= 2; ++level) {
    // Sizes 0 to 40 cross the 32-byte literal runs and the L - 15 and L - 5 limits.
    for (std::size_t n = 0; n <= 40; ++n) {
      expect_round_trip(zeros(n), level, "zeros");
      expect_round_trip(test::random_bytes(n, 100 + n), level, "random");
      expect_round_trip(text(n, n), level, "text");
      expect_round_trip(mixed(n, n), level, "mixed");
      for (std::size_t period = 1; period <= 12; ++period)
        expect_round_trip(periodic(n, period, period), level, "period " + std::to_string(period));
    }
    // Around the level-1 split of long matches into pieces of 262.
    for (std::size_t n = 260; n <= 280; ++n) {
      expect_round_trip(zeros(n), level, "zeros");
      expect_round_trip(periodic(n, 3, 3), level, "period 3");
    }
  }
}

TEST(FastlzRoundTrip, AroundSixtyFourKiB) {
  for (int level = 1; level <= 2; ++level) {
    for (std::size_t n : {65535u, 65536u, 65537u}) {
      expect_round_trip(zeros(n), level, "zeros");
      expect_round_trip(test::random_bytes(n, n), level, "random");
      expect_round_trip(text(n, 3), level, "text");
      expect_round_trip(mixed(n, 4), level, "mixed");
    }
    // Periods around 8192 sit at the edge of level 1's reach and of level 2's short form; 40000
    // can only be matched with the far form.
    for (std::size_t period :
         {1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 100u, 8191u, 8192u, 8193u, 40000u})
      expect_round_trip(periodic(70000, period, period), level, "period " + std::to_string(period));
  }
}

TEST(FastlzRoundTrip, OneMebibyte) {
  const std::size_t n = 1 << 20;
  for (int level = 1; level <= 2; ++level) {
    expect_round_trip(text(n, 7), level, "text");
    expect_round_trip(mixed(n, 8), level, "mixed");
    expect_round_trip(test::random_bytes(n, 9), level, "random");
  }
}

// `block` at 0, zeros up to `distance`, `block` again, a random tail.
Bytes repeat_at(std::size_t distance, std::size_t block_size) {
  // The result is distance + block_size + 40 bytes long, and the second copy of block starts
  // exactly distance bytes after the first.
  const Bytes block = test::random_bytes(block_size, distance);
  Bytes in = block;
  in.resize(distance, 0);
  in.insert(in.end(), block.begin(), block.end());
  const Bytes tail = test::random_bytes(40, distance + 1);
  in.insert(in.end(), tail.begin(), tail.end());
  return in;
}

// Bytes covered by matches of exactly this distance.
std::size_t matched_at(const Bytes& stream, std::size_t distance, bool* far = nullptr) {
  // When far is given, it ends up holding the flag of the last match at that distance.
  std::size_t total = 0;
  const auto list = parse(stream);
  // An unparsable stream counts as covering nothing.
  if (!list) return 0;
  for (const Instr& in : *list) {
    if (!in.literal && in.dist == distance) {
      total += in.len;
      if (far) *far = in.far;
    }
  }
  return total;
}

TEST(FastlzRoundTrip, FarMatchesReachBack) {
  struct Case {
    std::size_t distance;
    bool level1_match;
    bool level2_match;
    bool far;
  };
  // Level 1 matches up to 8191. Level 2 uses the short form up to 8191 and the far form from 8192
  // to 73724, and 73725 is out of reach for both.
  const std::vector<Case> cases = {
      {8000, true, true, false},    {8191, true, true, false},  {8192, false, true, true},
      {9000, false, true, true},    {69096, false, true, true}, {73724, false, true, true},
      {73725, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("distance " + std::to_string(c.distance));
    const Bytes in = repeat_at(c.distance, 4096);
    for (int level = 1; level <= 2; ++level) {
      expect_round_trip(in, level, "repeat");
      const Bytes stream = compress(in, level);
      bool far = false;
      const std::size_t covered = matched_at(stream, c.distance, &far);
      if (level == 1 ? c.level1_match : c.level2_match) {
        // At least 4000 of the block's 4096 bytes must come from matches at exactly this distance.
        EXPECT_GE(covered, 4000u) << "level " << level;
        EXPECT_EQ(far, c.far);
      } else {
        EXPECT_EQ(covered, 0u) << "level " << level;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The fast decoder against the plain one

// One match instruction as a level-1 or level-2 encoder writes it (near form only).
Bytes match_instr(int level, std::size_t len, std::size_t dist) {
  // The code dist - 1 splits into five high bits in the opcode and a low byte written last; e.g.
  // len 7, dist 7 gives A0 06, as in the examples.
  const std::size_t code = dist - 1;
  Bytes s;
  // Lengths 3 to 8 fit the opcode; 9 and longer use field 7 plus length bytes.
  if (len < 9) {
    s.push_back(static_cast<std::uint8_t>(((len - 2) << 5) | (code >> 8)));
  } else {
    s.push_back(static_cast<std::uint8_t>(0xE0 | (code >> 8)));
    std::size_t rest = len - 9;
    // Level 2 writes FF for each whole 255 and then the remainder, which may be 00. Level 1 has a
    // single length byte, so callers keep len at 264 or less.
    if (level == 2)
      for (; rest >= 255; rest -= 255) s.push_back(0xFF);
    s.push_back(static_cast<std::uint8_t>(rest));
  }
  s.push_back(static_cast<std::uint8_t>(code & 255));
  return s;
}

// Every short distance and many lengths, followed by nothing or by literals, with
// output room from exact to ample: each copy strategy of the fast decoder, both
// inside its fast loop and in the checked step near the ends.
TEST(FastlzAgreement, EveryMatchShape) {
  // The first 64 bytes of head form the lead's two literals, and the first 96 supply the tail
  // literals.
  const Bytes head = test::random_bytes(96, 1);
  std::vector<std::size_t> lengths;
  for (std::size_t len = 3; len <= 70; ++len) lengths.push_back(len);
  for (std::size_t len : {100u, 254u, 255u, 263u, 264u, 265u, 300u, 1000u}) lengths.push_back(len);
  std::vector<std::size_t> distances;
  for (std::size_t dist = 1; dist <= 40; ++dist) distances.push_back(dist);
  for (std::size_t dist : {47u, 48u, 63u, 64u}) distances.push_back(dist);
  for (int level = 1; level <= 2; ++level) {
    // The first opcode carries the level tag and 31 (a 32-byte literal), followed by 1F and 32
    // more bytes, so each match has 64 bytes behind it and distances up to 64 are in range.
    const Bytes lead = cat({Bytes{static_cast<std::uint8_t>((level - 1) << 5 | 31)},
                            Bytes(head.begin(), head.begin() + 32), hex("1F"),
                            Bytes(head.begin() + 32, head.begin() + 64)});
    for (std::size_t dist : distances) {
      for (std::size_t len : lengths) {
        // Level 1 can express at most 9 + 255 = 264.
        if (level == 1 && len > 264) continue;
        const Bytes s = cat({lead, match_instr(level, len, dist)});
        for (std::size_t tail : {0u, 1u, 32u, 96u}) {
          Bytes t = s;
          // The tail is written as literals of up to 32 bytes each; e.g. 96 is three runs of 32.
          for (std::size_t done = 0; done < tail; done += 32) {
            const std::size_t run = std::min<std::size_t>(32, tail - done);
            t.push_back(static_cast<std::uint8_t>(run - 1));
            t.insert(t.end(), head.begin() + static_cast<std::ptrdiff_t>(done),
                     head.begin() + static_cast<std::ptrdiff_t>(done + run));
          }
          const std::size_t total = 64 + len + tail;
          // Every limit is at least total, so each stream must decode in full; only the spare room
          // changes, from none up to 400 bytes.
          for (std::size_t limit : {total, total + 31, total + 32, total + 400}) {
            ASSERT_EQ(decode_both(t, limit).n, total)
                << "level " << level << " dist " << dist << " len " << len;
          }
        }
      }
    }
  }
}

// Damaged streams: bit flips, cuts, overwritten and inserted bytes, random
// streams, and output limits around the true size. Both decoders must give the
// same answer and stay inside their buffers.
TEST(FastlzAgreement, MutatedStreams) {
  std::vector<Bytes> corpus;
  for (int level = 1; level <= 2; ++level) {
    for (std::size_t n : {20u, 60u, 300u, 1500u, 4000u}) {
      corpus.push_back(compress(text(n, n), level));
      corpus.push_back(compress(mixed(n, n + 1), level));
      corpus.push_back(compress(periodic(n, 1 + n % 7, n), level));
    }
  }
  corpus.push_back(far_example(true));
  // The 600-zeros level-2 stream from the worked examples.
  corpus.push_back(hex("21 00 00 | E0 FF FF 4A 01 | 04 00 00 00 00 00"));

  std::mt19937_64 rng(12345);
  // pick(n) lies in 0 to n - 1.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  std::size_t cases = 0, accepted = 0;
  auto check = [&](const Bytes& s, std::size_t true_size) {
    // The three limits are the true size, a random one from 0 to the true size, and one 1 to 100
    // above it. Any count is allowed as long as both decoders agree.
    for (std::size_t limit : {true_size, pick(true_size + 1), true_size + 1 + pick(100)}) {
      ++cases;
      if (decode_both(s, limit).n != 0) ++accepted;
    }
  };

  for (const Bytes& valid : corpus) {
    // The true size comes from the plain decoder with a 1 MiB limit, and each corpus stream must
    // decode.
    const std::size_t size = plain(valid, 1 << 20).n;
    ASSERT_GT(size, 0u);
    check(valid, size);
    for (int round = 0; round < 60; ++round) {
      Bytes s = valid;
      switch (round % 5) {
        case 0:  // flip one to three bits
          for (std::size_t k = 0, flips = 1 + pick(3); k < flips; ++k)
            s[pick(s.size())] ^= static_cast<std::uint8_t>(1u << pick(8));
          break;
        case 1:  // cut anywhere
          // pick(s.size()) is below the size, so a cut always removes at least the last byte.
          s.resize(pick(s.size()));
          break;
        case 2:  // overwrite a few bytes
          for (std::size_t k = 0, n = 1 + pick(4); k < n; ++k)
            s[pick(s.size())] = static_cast<std::uint8_t>(rng());
          break;
        case 3:  // insert a byte
          s.insert(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size() + 1)),
                   static_cast<std::uint8_t>(rng()));
          break;
        case 4:  // drop a byte
          s.erase(s.begin() + static_cast<std::ptrdiff_t>(pick(s.size())));
          break;
      }
      // Mutated streams are checked with limits around the unmutated size.
      check(s, size);
    }
  }
  // Random streams with a valid tag, biased towards matches that reach back.
  for (int round = 0; round < 3000; ++round) {
    Bytes s = test::random_bytes(1 + pick(200), rng());
    // Masking with 0x3F clears the top two bits, so the tag is 0 or 1; odd rounds also set bit 5,
    // which makes the stream level 2.
    s[0] = static_cast<std::uint8_t>((s[0] & 0x3F) | (round % 2 ? 0x20 : 0x00));
    if (round % 3 == 0)
      for (std::size_t i = 1; i < s.size(); i += 1 + pick(4)) s[i] &= 0xE0;  // near distances
    // A random size from 0 to 2999 sets the three limits.
    check(s, pick(3000));
  }
  // The corpus gives 32 streams × 61 checks × 3 limits = 5856 cases, and the random rounds give
  // 9000 more.
  EXPECT_GT(cases, 5000u);
  EXPECT_GT(accepted, 100u) << "the mutations should keep some streams valid";
}

}  // namespace
}  // namespace bw
