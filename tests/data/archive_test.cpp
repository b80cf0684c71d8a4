#include "data/archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "data/fastlz.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw {
namespace {

using test::to_bytes;
using Entries = std::map<std::string, Bytes>;

using test::mend_tar_checksum;
using test::tar_image;

// A packed image laid out by hand: `padding` zero bytes, the stream, then a
// trailer with the given sizes and magic.
Bytes packed_image(const Bytes& stream, std::uint32_t unpacked, std::uint32_t packed,
                   std::size_t padding = 0, const char* magic = "6PCK") {
  Bytes out(padding, 0);
  out.insert(out.end(), stream.begin(), stream.end());
  for (std::uint32_t v : {unpacked, packed}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  out.insert(out.end(), magic, magic + 4);
  return out;
}

Bytes compress(const Bytes& b, int level) { return fastlz::compress(b.data(), b.size(), level); }

TEST(Archive, UnpacksBothLevels) {
  const Bytes tar = tar_image({{"main.js", "print(1);\n"}, {"a/b.txt", std::string(3000, 'x')}});
  for (int level : {1, 2}) {
    const Bytes stream = compress(tar, level);
    EXPECT_EQ(unpack_archive(packed_image(stream, tar.size(), stream.size(), 100)), tar)
        << "level " << level;
  }
}

TEST(Archive, RejectsDamagedContainers) {
  const Bytes abc = to_bytes("abc");
  const Bytes stream = compress(abc, 1);  // 4 bytes
  ASSERT_EQ(stream.size(), 4u);
  Bytes unknown_level = stream;
  unknown_level[0] |= 0x40;  // tag 010: no such level
  Bytes level3 = stream;
  level3[0] |= 0xE0;

  struct Case {
    const char* what;
    Bytes image;
    bool ok;
    const char* reason = "";  // a part of the refusal's reason
  } cases[] = {
      {"78 bytes are refused", packed_image(stream, 3, 4, 78 - 16), false, "too short"},
      {"79 bytes are examined", packed_image(stream, 3, 4, 79 - 16), true},
      {"wrong magic", packed_image(stream, 3, 4, 100, "6PCJ"), false, "trailer"},
      {"packed size reaching before the buffer", packed_image(stream, 3, 101, 84), false},
      {"packed size of zero", packed_image(stream, 3, 0, 100), false, "packed size of 0"},
      {"unknown level tag", packed_image(unknown_level, 3, 4, 100), false},
      {"level tag 7", packed_image(level3, 3, 4, 100), false, "compression level 8"},
      {"unpacked size too small", packed_image(stream, 2, 4, 100), false, "damaged"},
      {"unpacked size too large", packed_image(stream, 4, 4, 100), false},
      {"unpacked size that no stream of this length can produce",
       packed_image(stream, 0xFFFFFFFFu, 4, 100), false},
      {"a stream that is not the last bytes before the trailer",
       packed_image(Bytes{0x02, 'a', 'b', 'c', 0}, 3, 4, 100), false},
  };
  for (const Case& c : cases) {
    std::string why;
    const Bytes out = unpack_archive(c.image, &why);
    EXPECT_EQ(!out.empty(), c.ok) << c.what;
    EXPECT_EQ(why.empty(), c.ok) << c.what;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    if (c.ok) {
      EXPECT_EQ(out, abc) << c.what;
    }
  }

  // The packed size may cover the whole buffer before the trailer.
  const Bytes noise = test::random_bytes(200, 3);
  const Bytes long_stream = compress(noise, 2);
  EXPECT_EQ(unpack_archive(packed_image(long_stream, 200, long_stream.size(), 0)), noise);
}

TEST(Tar, ChecksumCountsTheChecksumFieldAsBlanks) {
  std::uint8_t record[512] = {};
  EXPECT_EQ(tar_checksum(record), 256u);
  std::memset(record + 148, 0xFF, 8);  // ignored
  record[0] = 200;
  record[511] = 1;
  EXPECT_EQ(tar_checksum(record), 457u);
}

TEST(Tar, WalksEntries) {
  struct Case {
    const char* what;
    Bytes tar;
    bool opened;
    Entries expected;
    const char* reason = "";  // a part of what the reader says; "": says nothing
  };
  Bytes one = tar_image({{"only", "1234"}});
  ASSERT_EQ(one.size(), 512u * 4);  // header, data, two zero records

  Bytes truncated_last = tar_image({{"first", "a"}, {"second", std::string(100, 'b')}});
  truncated_last.resize(512 * 3 + 100);  // the second entry's padding is missing

  Bytes damaged_second = tar_image({{"first", "a"}, {"second", "b"}});
  damaged_second[1024 + 148 + 2] ^= 1;

  Bytes damaged_first = damaged_second;
  damaged_first[148 + 2] ^= 1;

  Bytes huge_size = tar_image({{"first", "a"}, {"second", "b"}});
  std::memcpy(&huge_size[1024 + 124], "07777777777", 11);  // 1 GiB claimed in a tiny image
  mend_tar_checksum(huge_size, 1024);

  Bytes no_digits = tar_image({{"first", "a"}, {"second", "b"}});
  std::memset(&no_digits[1024 + 124], 'x', 11);
  mend_tar_checksum(no_digits, 1024);

  Case cases[] = {
      {"one entry then zero records", one, true, {{"only", to_bytes("1234")}}},
      {"later duplicate wins",
       tar_image({{"x", "old"}, {"y", "why"}, {"x", "new"}}),
       true,
       {{"x", to_bytes("new")}, {"y", to_bytes("why")}}},
      {"empty entry",
       tar_image({{"empty", ""}, {"dir/full", "f"}}),
       true,
       {{"empty", {}}, {"dir/full", to_bytes("f")}}},
      {"last entry's padded data runs past the end",
       truncated_last,
       true,
       {{"first", to_bytes("a")}},
       "damaged after its first 1 file (an entry reaches past the image's end)"},
      {"damaged second header ends the walk",
       damaged_second,
       true,
       {{"first", to_bytes("a")}},
       "damaged after its first 1 file (a header's checksum does not match"},
      {"damaged first header",
       damaged_first,
       false,
       {},
       "its first 512 bytes are not a tar header"},
      {"size beyond the image", huge_size, true, {{"first", to_bytes("a")}}, "reaches past"},
      {"size without octal digits",
       no_digits,
       true,
       {{"first", to_bytes("a")}},
       "damaged after its first 1 file (a header's checksum does not match"},
      {"null first record", Bytes(1024, 0), false, {}, "starts with an empty record"},
      {"empty image", Bytes{}, false, {}, "the file is empty"},
      {"shorter than a record", Bytes(100, 'a'), false, {}, "shorter than one 512-byte"},
      {"no end records",
       Bytes(one.begin(), one.begin() + 1024),
       true,
       {{"only", to_bytes("1234")}}},
  };
  for (const Case& c : cases) {
    Entries entries;
    std::string why;
    EXPECT_EQ(read_tar_entries(c.tar, entries, &why), c.opened) << c.what;
    EXPECT_EQ(entries, c.expected) << c.what;
    if (*c.reason == '\0') {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
  }
}

TEST(Tar, ReaderOperationsKeepTheirPositions) {
  const Bytes tar = tar_image({{"a", std::string(700, 'a')}, {"b", "bb"}});
  TarReader r;
  ASSERT_EQ(tar_open_memory(&r, tar.data(), tar.size()), kTarOk);
  TarHeader h;
  ASSERT_EQ(tar_read_header(&r, &h), kTarOk);
  EXPECT_EQ(h.name, "a");
  EXPECT_EQ(h.size, 700u);
  EXPECT_EQ(h.mode, 0644u);
  EXPECT_EQ(h.type, '0');
  EXPECT_EQ(r.pos, 0u);

  // Data in two pieces; the reader returns to the header after the last byte.
  char buf[700];
  ASSERT_EQ(tar_read_data(&r, buf, 300), kTarOk);
  EXPECT_EQ(r.pos, 812u);
  ASSERT_EQ(tar_read_data(&r, buf + 300, 400), kTarOk);
  EXPECT_EQ(r.pos, 0u);
  EXPECT_EQ(std::string(buf, 700), std::string(700, 'a'));
  EXPECT_EQ(tar_read_data(&r, buf, 701), kTarReadFailure);  // more than the entry holds

  ASSERT_EQ(tar_next(&r), kTarOk);
  EXPECT_EQ(r.pos, 512u * 3);
  ASSERT_EQ(tar_read_header(&r, &h), kTarOk);
  EXPECT_EQ(h.name, "b");
  ASSERT_EQ(tar_next(&r), kTarOk);
  EXPECT_EQ(tar_read_header(&r, &h), kTarNullRecord);
  tar_close(&r);
}

// Archives written by GNU tar, in both of its common formats, read back with the
// names and bytes that went in.
TEST(Tar, ReadsGnuTarArchives) {
  test::TempDir dir;
  const std::map<std::string, Bytes> files = {
      {"main.js", to_bytes("print(\"hi\\n\");\n")},
      {"models/cube.obj", to_bytes("v 0 0 0\n")},
      {"empty.txt", {}},
      {"music/noise.bin", test::random_bytes(70000, 7)},
  };
  for (const auto& [name, data] : files) test::write_file(dir / ("src/" + name), data);
  for (const char* format : {"ustar", "gnu"}) {
    const std::string archive = (dir / (std::string(format) + ".tar")).string();
    auto r = test::run_program("/bin/tar", {"--format", format, "-C", (dir / "src").string(), "-cf",
                                            archive, "main.js", "models", "empty.txt", "music"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    Entries entries;
    ASSERT_TRUE(read_tar_entries(test::read_file(archive), entries)) << format;
    for (const auto& [name, data] : files) {
      ASSERT_TRUE(entries.count(name)) << format << " " << name;
      EXPECT_EQ(entries[name], data) << format << " " << name;
    }
    // Directories are entries too, with no bytes.
    EXPECT_TRUE(entries.count("models/") && entries["models/"].empty()) << format;
  }
}

// True when `data` stands in `image` right after a header record, at a record
// boundary, whose name field holds `name`: the entry was read from inside the image.
bool lies_inside(const Bytes& image, const std::string& name, const Bytes& data) {
  for (std::size_t at = 0; at + 512 <= image.size(); at += 512) {
    const char* field = reinterpret_cast<const char*>(&image[at]);
    if (std::string(field, strnlen(field, 100)) != name) continue;
    const std::size_t begin = at + 512;
    if (data.size() <= image.size() - begin &&
        std::equal(data.begin(), data.end(), image.begin() + begin)) {
      return true;
    }
  }
  return false;
}

// Every entry the walk of `image` gives lies inside the image; "" or the first that
// does not. `walked` counts the images that gave entries.
std::string entry_outside(const Bytes& image, int& walked) {
  Entries entries;
  read_tar_entries(image, entries);
  walked += !entries.empty();
  for (const auto& [name, data] : entries) {
    if (!lies_inside(image, name, data))
      return name + " (" + std::to_string(data.size()) + " bytes)";
  }
  return "";
}

// Damaged packed images and tar images must fail or stop cleanly, never read or
// write outside their buffers (this runs under the sanitizers in CI). A packed image
// unpacks to nothing or to exactly the size its trailer states, and every entry of
// a tar image lies inside that image.
TEST(Archive, SurvivesMutatedInputs) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 6; ++i)
    files.push_back(
        {"f" + std::to_string(i), std::string(50 + 300 * i, static_cast<char>('a' + i))});
  const Bytes tar = tar_image(files);
  std::mt19937 rng(1234);
  // Rounds whose damage still leaves something to check, so the property is put to
  // the test and not only met by refusals.
  int unpacked = 0;
  int walked = 0;
  for (int level : {1, 2}) {
    const Bytes stream = compress(tar, level);
    const Bytes good = packed_image(stream, tar.size(), stream.size(), 16);
    for (int round = 0; round < 1500; ++round) {
      Bytes m = good;
      switch (round % 4) {
        case 0:  // bit flips
          for (int k = 0; k < 1 + static_cast<int>(rng() % 4); ++k)
            m[rng() % m.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
          break;
        case 1:  // truncated stream, trailer kept
          m.erase(m.begin() + 16 + static_cast<long>(rng() % stream.size()), m.end() - 12);
          break;
        case 2:  // random trailer sizes
          for (int i = 0; i < 8; ++i) m[m.size() - 12 + i] = static_cast<std::uint8_t>(rng());
          break;
        case 3:  // random stream bytes
          for (std::size_t i = 16; i < m.size() - 12; i += 1 + rng() % 64)
            m[i] = static_cast<std::uint8_t>(rng());
          break;
      }
      const Bytes out = unpack_archive(m);
      const std::uint32_t stated = m[m.size() - 12] | m[m.size() - 11] << 8 |
                                   m[m.size() - 10] << 16 |
                                   static_cast<std::uint32_t>(m[m.size() - 9]) << 24;
      ASSERT_TRUE(out.empty() || out.size() == stated)
          << "level " << level << " round " << round << ": " << out.size()
          << " bytes, trailer says " << stated;
      unpacked += !out.empty();
      ASSERT_EQ(entry_outside(out, walked), "") << "level " << level << " round " << round;
    }
  }
  EXPECT_GT(unpacked, 100);
  EXPECT_GT(walked, 100);
  walked = 0;
  // Tar images: most rounds mend the checksums, so damaged sizes and names reach
  // the walk instead of stopping it at the first header.
  for (int round = 0; round < 3000; ++round) {
    Bytes m = tar;
    for (int k = 0; k < 1 + static_cast<int>(rng() % 8); ++k) {
      std::size_t at = rng() % m.size();
      if (round % 2 == 0) at = at / 512 * 512 + 124 + rng() % 12;  // a size field
      m[at] = static_cast<std::uint8_t>(round % 4 == 0 ? '0' + rng() % 8 : rng());
    }
    if (round % 3 != 2) {
      for (std::size_t off = 0; off + 512 <= m.size(); off += 512) {
        if (m[off + 148] != 0) mend_tar_checksum(m, off);
      }
    }
    if (round % 5 == 0) m.resize(rng() % m.size());
    ASSERT_EQ(entry_outside(m, walked), "") << "tar round " << round;
  }
  EXPECT_GT(walked, 1000);
}

}  // namespace
}  // namespace bw
