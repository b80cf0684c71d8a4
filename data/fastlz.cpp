#include "data/fastlz.h"

#include <bit>
#include <cstring>

namespace bw::fastlz {

namespace {

// The word tricks of the match copy read bytes in memory order.
static_assert(std::endian::native == std::endian::little);

constexpr std::size_t kMaxLiteralRun = 32;
constexpr std::uint32_t kHashBits = 13;
constexpr std::uint32_t kHashSize = 1u << kHashBits;
constexpr std::size_t kLevel1MaxDistance = 8192;    // candidates must be closer than this
constexpr std::size_t kLevel2MaxDistance = 73725;   // likewise for level 2
constexpr std::size_t kLevel2ShortDistance = 8191;  // from here on a candidate needs 5 equal bytes
constexpr std::size_t kLevel2FarCode = 8191;        // code 1FFF announces the two far bytes

// Room the fast paths may scribble into past the bytes they really produce: the
// wide copies below move whole 16-byte blocks (two for a literal run).
constexpr std::size_t kSlack = 32;

// Margins of the fast decoding loop: more than one instruction reads (a literal run
// of 32 and the next opcode) and writes (a level-1 match of 264 plus its slack).
constexpr std::size_t kInMargin = 40;
constexpr std::size_t kOutMargin = 320;

// ---------------------------------------------------------------------------
// Decoding

inline void copy16(std::uint8_t* dst, const std::uint8_t* src) { std::memcpy(dst, src, 16); }

// For a period d below 8: the smallest multiple of d that is at least 8, and the
// largest that is at most 16. Copies that far back are wide yet stay in phase.
constexpr std::uint8_t kStepUp8[8] = {0, 8, 8, 9, 8, 10, 12, 14};
constexpr std::uint8_t kStepDown16[8] = {0, 16, 16, 15, 16, 15, 12, 14};

// Repeats the last `dist` bytes before `op` for `len` bytes, exactly as a
// byte-at-a-time copy from the front would. The caller guarantees dist <= bytes
// produced and len + kSlack <= room left, so whole-block stores past `len` stay
// inside the output buffer (they are overwritten later or lie past the result).
inline void copy_match_fast(std::uint8_t* op, std::size_t dist, std::size_t len) {
  const std::uint8_t* src = op - dist;
  if (dist >= 8) {
    // Each word reads bytes at least 8 behind the one it writes, all final already;
    // most matches are done after the first two.
    std::memcpy(op, src, 8);
    std::memcpy(op + 8, src + 8, 8);
    if (len <= 16) return;
    if (dist >= 16) {
      for (std::size_t i = 16; i < len; i += 16) copy16(op + i, src + i);
    } else {
      for (std::size_t i = 16; i < len; i += 8) std::memcpy(op + i, src + i, 8);
    }
  } else {
    // A short period (pixels, runs): spread the d pattern bytes over a word. They
    // are read one by one: the bytes were stored moments ago, and a wide load across
    // several pending stores would wait for all of them to retire.
    std::uint64_t v = src[0];
    for (std::size_t k = 1; k < dist; ++k) v |= static_cast<std::uint64_t>(src[k]) << (8 * k);
    const unsigned bits = 8 * static_cast<unsigned>(dist);
    v |= v << bits;
    if (bits < 32) v |= v << (2 * bits);
    if (bits < 16) v |= v << (4 * bits);
    std::memcpy(op, &v, 8);
    if (len <= 8) return;
    std::memcpy(op + 8, op + 8 - kStepUp8[dist], 8);
    if (len <= 16) return;
    // Long runs: store one 16-byte block of the pattern at a step that keeps phase.
    std::uint8_t pat[16];
    std::memcpy(pat, op, 16);
    const std::size_t step = kStepDown16[dist];
    for (std::size_t i = step; i < len; i += step) std::memcpy(op + i, pat, 16);
  }
}

// The same copy without any store past `len`, for the last bytes of the output.
inline void copy_match_exact(std::uint8_t* op, std::size_t dist, std::size_t len) {
  const std::uint8_t* src = op - dist;
  if (dist >= len) {
    std::memcpy(op, src, len);
  } else if (dist == 1) {
    std::memset(op, src[0], len);
  } else {
    for (std::size_t i = 0; i < len; ++i) op[i] = src[i];
  }
}

template <int Level>
std::size_t decode(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                   std::size_t out_limit) {
  const std::uint8_t* ip = in;
  const std::uint8_t* const ip_end = in + in_len;
  std::uint8_t* op = out;
  std::uint8_t* const op_end = out + out_limit;

  // The first byte is a literal run whatever its tag bits say.
  std::uint32_t ctrl = *ip++ & 31u;

  // Far from both ends no literal run or match of up to 264 bytes can run past
  // either buffer: there only distances need a check. Longer level-2 matches and
  // everything near the ends take the checked step below.
  const bool roomy = in_len > kInMargin && out_limit > kOutMargin;
  const std::uint8_t* const ip_safe = roomy ? ip_end - kInMargin : in;
  std::uint8_t* const op_safe = roomy ? op_end - kOutMargin : out;

  for (;;) {
    while (ip < ip_safe && op < op_safe) {
      if (ctrl < 32) {
        copy16(op, ip);
        copy16(op + 16, ip + 16);
        ip += ctrl + 1;
        op += ctrl + 1;
        ctrl = *ip++;
        continue;
      }
      std::size_t len = (ctrl >> 5) + 2;
      if (len == 9) {
        // A single level-2 length byte keeps the match as short as a level-1 one.
        if (Level == 2 && *ip == 255) break;
        len += *ip++;
      }
      std::size_t dist = ((ctrl & 31u) << 8) + *ip++ + 1;
      if constexpr (Level == 2) {
        if (dist == 8192) {
          dist += (static_cast<std::size_t>(ip[0]) << 8) + ip[1];
          ip += 2;
        }
      }
      if (dist > static_cast<std::size_t>(op - out)) return 0;
      copy_match_fast(op, dist, len);
      op += len;
      ctrl = *ip++;
    }

    // One instruction with every check.
    if (ctrl < 32) {
      const std::size_t run = ctrl + 1;
      if (run > static_cast<std::size_t>(ip_end - ip) ||
          run > static_cast<std::size_t>(op_end - op))
        return 0;
      std::memcpy(op, ip, run);
      ip += run;
      op += run;
    } else {
      const std::size_t room = static_cast<std::size_t>(op_end - op);
      std::size_t len = (ctrl >> 5) + 2;
      std::size_t code = (ctrl & 31u) << 8;
      if (len == 9) {
        if constexpr (Level == 1) {
          if (ip == ip_end) return 0;
          len += *ip++;
        } else {
          // Checked while adding: a long run of FF bytes cannot wrap the counter.
          std::uint32_t n;
          do {
            if (ip == ip_end) return 0;
            n = *ip++;
            len += n;
            if (len > room) return 0;
          } while (n == 255);
        }
      }
      if (ip == ip_end) return 0;
      code += *ip++;
      std::size_t dist = code + 1;
      if constexpr (Level == 2) {
        if (code == kLevel2FarCode) {
          if (ip_end - ip < 2) return 0;
          dist = 8192 + (static_cast<std::size_t>(ip[0]) << 8) + ip[1];
          ip += 2;
        }
      }
      if (dist > static_cast<std::size_t>(op - out) || len > room) return 0;
      if (room - len >= kSlack) copy_match_fast(op, dist, len);
      else copy_match_exact(op, dist, len);
      op += len;
    }
    if (ip == ip_end) break;
    ctrl = *ip++;
  }
  return static_cast<std::size_t>(op - out);
}

// ---------------------------------------------------------------------------
// Encoding

// The three bytes at p as a little-endian number; p[3] must be readable too.
inline std::uint32_t read24(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v & 0xFFFFFFu;
}

inline std::uint32_t hash24(std::uint32_t v) { return (v * 2654435769u) >> (32 - kHashBits); }

// Writes `n` literal bytes as runs of 32 followed by the rest.
inline std::uint8_t* emit_literals(std::uint8_t* op, const std::uint8_t* src, std::size_t n) {
  while (n >= kMaxLiteralRun) {
    *op++ = kMaxLiteralRun - 1;
    std::memcpy(op, src, kMaxLiteralRun);
    op += kMaxLiteralRun;
    src += kMaxLiteralRun;
    n -= kMaxLiteralRun;
  }
  if (n > 0) {
    *op++ = static_cast<std::uint8_t>(n - 1);
    std::memcpy(op, src, n);
    op += n;
  }
  return op;
}

inline std::uint8_t* emit_match_level1(std::uint8_t* op, std::size_t len, std::size_t dist) {
  const std::size_t code = dist - 1;
  const std::uint8_t hi = static_cast<std::uint8_t>(code >> 8);
  const std::uint8_t lo = static_cast<std::uint8_t>(code & 255);
  // Pieces of 262 while more than the longest single match remain: the rest is >= 3.
  while (len > 264) {
    *op++ = static_cast<std::uint8_t>((7 << 5) | hi);
    *op++ = 262 - 9;
    *op++ = lo;
    len -= 262;
  }
  if (len < 9) {
    *op++ = static_cast<std::uint8_t>(((len - 2) << 5) | hi);
  } else {
    *op++ = static_cast<std::uint8_t>((7 << 5) | hi);
    *op++ = static_cast<std::uint8_t>(len - 9);
  }
  *op++ = lo;
  return op;
}

inline std::uint8_t* emit_length_bytes(std::uint8_t* op, std::size_t rest) {
  for (; rest >= 255; rest -= 255) *op++ = 255;
  *op++ = static_cast<std::uint8_t>(rest);
  return op;
}

inline std::uint8_t* emit_match_level2(std::uint8_t* op, std::size_t len, std::size_t dist) {
  const std::size_t code = dist - 1;
  if (code < kLevel2FarCode) {
    const std::uint8_t hi = static_cast<std::uint8_t>(code >> 8);
    if (len < 9) {
      *op++ = static_cast<std::uint8_t>(((len - 2) << 5) | hi);
    } else {
      *op++ = static_cast<std::uint8_t>((7 << 5) | hi);
      op = emit_length_bytes(op, len - 9);
    }
    *op++ = static_cast<std::uint8_t>(code & 255);
  } else {
    const std::size_t far = code - kLevel2FarCode;
    if (len < 9) {
      *op++ = static_cast<std::uint8_t>(((len - 2) << 5) | 31);
    } else {
      *op++ = static_cast<std::uint8_t>((7 << 5) | 31);
      op = emit_length_bytes(op, len - 9);
    }
    *op++ = 255;
    *op++ = static_cast<std::uint8_t>(far >> 8);
    *op++ = static_cast<std::uint8_t>(far & 255);
  }
  return op;
}

// Counts equal bytes of a and b, comparing b only below `b_end`; stops at the first
// difference. Whole 8-byte words first, since matches in demo data run long.
inline std::size_t equal_run(const std::uint8_t* a, const std::uint8_t* b,
                             const std::uint8_t* b_end) {
  const std::uint8_t* const start = b;
  while (b_end - b >= 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a, 8);
    std::memcpy(&y, b, 8);
    const std::uint64_t diff = x ^ y;
    if (diff != 0) return static_cast<std::size_t>(b - start) + (std::countr_zero(diff) >> 3);
    a += 8;
    b += 8;
  }
  while (b < b_end && *a == *b) {
    ++a;
    ++b;
  }
  return static_cast<std::size_t>(b - start);
}

template <int Level>
std::vector<std::uint8_t> encode(const std::uint8_t* in, std::size_t len) {
  // Every match costs at most the bytes it covers, headers of split literal runs
  // included, so literals alone bound the size: one extra byte per 32.
  std::vector<std::uint8_t> out(len + len / 32 + 64);
  std::uint8_t* op = out.data();

  std::vector<std::uint32_t> table(kHashSize, 0);
  const std::size_t max_dist = Level == 1 ? kLevel1MaxDistance : kLevel2MaxDistance;

  std::size_t anchor = 0;  // first byte not yet emitted
  if (len >= 15) {
    const std::size_t last_start = len - 15;  // last position that may start a match
    const std::uint8_t* const bound = in + len - 4;
    std::size_t p = 2;
    while (p <= last_start) {
      const std::uint32_t seq = read24(in + p);
      const std::uint32_t h = hash24(seq);
      const std::size_t cand = table[h];
      table[h] = static_cast<std::uint32_t>(p);
      const std::size_t dist = p - cand;
      if (dist >= max_dist || read24(in + cand) != seq) {
        ++p;
        continue;
      }
      if (Level == 2 && dist >= kLevel2ShortDistance &&
          (in[cand + 3] != in[p + 3] || in[cand + 4] != in[p + 4])) {
        ++p;
        continue;
      }

      op = emit_literals(op, in + anchor, p - anchor);

      // Extend while the current side stays below L - 4; a match that runs into
      // that bound gives up its last byte.
      const std::uint8_t* q = in + p + 3;
      const std::size_t extra = equal_run(in + cand + 3, q, bound);
      std::size_t mlen = 3 + extra;
      if (q + extra == bound) --mlen;

      op = Level == 1 ? emit_match_level1(op, mlen, dist) : emit_match_level2(op, mlen, dist);

      const std::size_t e = p + mlen;
      table[hash24(read24(in + e - 2))] = static_cast<std::uint32_t>(e - 2);
      table[hash24(read24(in + e - 1))] = static_cast<std::uint32_t>(e - 1);
      p = e;
      anchor = e;
    }
  }
  op = emit_literals(op, in + anchor, len - anchor);

  if (Level == 2 && len > 0) out[0] |= 1u << 5;
  out.resize(static_cast<std::size_t>(op - out.data()));
  return out;
}

}  // namespace

std::size_t decompress(const std::uint8_t* in, std::size_t in_len, std::uint8_t* out,
                       std::size_t out_limit) {
  if (in == nullptr || in_len == 0) return 0;
  switch (in[0] >> 5) {
    case 0: return decode<1>(in, in_len, out, out_limit);
    case 1: return decode<2>(in, in_len, out, out_limit);
    default: return 0;
  }
}

std::vector<std::uint8_t> compress(const std::uint8_t* in, std::size_t in_len, int level) {
  if (in == nullptr || in_len == 0) return {};
  if (level == 1) return encode<1>(in, in_len);
  if (level == 2) return encode<2>(in, in_len);
  return {};
}

}  // namespace bw::fastlz
