// A read cursor over a file's bytes for the format readers (Netpbm, WAV, tar, curve
// and font files). It never reads outside the buffer, and it keeps the reason of the
// first failure: a reader fails with `return in.fail("...")` at the point where it
// knows why, and the loader that called it reports in.failure() instead of a bare
// false. Later failures (a caller giving up in turn) keep the first, most precise one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace bw {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class Buffer>
  explicit ByteReader(const Buffer& bytes) : ByteReader(bytes.data(), bytes.size()) {}

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return pos_ < size_ ? size_ - pos_ : 0; }
  bool at_end() const { return pos_ >= size_; }
  const std::uint8_t* here() const { return data_ + (pos_ < size_ ? pos_ : size_); }

  // Moves to `pos`; false (and a failure) when that lies past the end.
  bool seek(std::size_t pos, const char* what = "the data ends early") {
    if (pos > size_) return fail(what);
    pos_ = pos;
    return true;
  }
  // Moves on by `n` bytes; false (and a failure) when fewer are left.
  bool skip(std::size_t n, const char* what = "the data ends early") {
    if (n > left()) return fail(what);
    pos_ += n;
    return true;
  }
  // Copies `n` bytes out and moves on; false (and a failure, nothing copied) when
  // fewer are left.
  bool read(void* out, std::size_t n, const char* what = "the data ends early") {
    if (n > left()) return fail(what);
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  // Little-endian integers; 0 and a failure when the bytes run out.
  std::uint16_t u16le(const char* what = "the data ends early") {
    std::uint8_t b[2] = {};
    if (!read(b, 2, what)) return 0;
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
  }
  std::uint32_t u32le(const char* what = "the data ends early") {
    std::uint8_t b[4] = {};
    if (!read(b, 4, what)) return 0;
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
  }
  std::uint64_t u64le(const char* what = "the data ends early") {
    const std::uint64_t lo = u32le(what);
    const std::uint64_t hi = u32le(what);
    return lo | hi << 32;
  }

  // Records `why` unless a failure is already recorded; always false, so a reader
  // can `return in.fail("...")`.
  bool fail(const std::string& why) {
    if (!failed_) {
      failed_ = true;
      failure_ = why;
    }
    return false;
  }
  bool failed() const { return failed_; }
  // The first failure's reason, "" when nothing failed.
  const std::string& failure() const { return failure_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool failed_ = false;
  std::string failure_;
};

}  // namespace bw
