// A demo data folder on disk with its store, and fresh image and mesh tables: what
// the natives see, built the way the player builds it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "data/datastore.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "tests/support/fixtures.h"
#include "tests/support/testsupport.h"

namespace bw::test {

class MeshFixture : public ::testing::Test {
 protected:
  // Files must be in place before the store is opened: a folder store remembers
  // each file the first time it is asked for.
  void put(const std::string& name, const std::string& text) {
    write_file(dir_ / ("data/" + name), text);
  }
  void put(const std::string& name, const Bytes& bytes) {
    write_file(dir_ / ("data/" + name), bytes);
  }
  void open() {
    put("main.js", "");
    ASSERT_TRUE(store.open(dir_.slash()));
  }
  int load(const std::string& name) { return load_object(mod, images, store, name); }

  TempDir dir_;
  DataStore store;
  ImageModule images;
  MeshModule mod;
};

// A w x h binary pixmap with every pixel (r, g, b).
inline Bytes ppm(int w, int h, std::uint8_t r = 10, std::uint8_t g = 20, std::uint8_t b = 30) {
  Bytes rgb;
  for (int i = 0; i < w * h; ++i) {
    rgb.push_back(r);
    rgb.push_back(g);
    rgb.push_back(b);
  }
  return netpbm("P6", w, h, rgb);
}

inline bool same_bytes(const Triangle& a, const Triangle& b) {
  return std::memcmp(&a, &b, sizeof(Triangle)) == 0;
}

}  // namespace bw::test

namespace bw {
inline void PrintTo(const Float3& v, std::ostream* os) {
  *os << "(" << v.x << ", " << v.y << ", " << v.z << ")";
}
inline void PrintTo(const TexCoord& t, std::ostream* os) {
  *os << "(" << t.u << ", " << t.v << ")";
}
}  // namespace bw
