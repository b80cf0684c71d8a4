// A small world for render tests: the three tables a render reads, and helpers that
// build objects, materials and textures by hand.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu/cpu.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "render/render.h"
#include "render/scene.h"
#include "render/trace.h"
#include "render/tracer.h"
#include "tests/render/reference.h"

namespace bw::test {

inline Float3 F(float x, float y, float z) { return {x, y, z}; }

// Names the kernel tiers of parameterised tests.
inline std::string tier_name(const ::testing::TestParamInfo<cpu::Tier>& info) {
  static const char* const names[] = {"Scalar", "Sse2", "Avx2", "Avx512"};
  return names[static_cast<int>(info.param) + 1];
}

// A triangle with a flat normal and the given material; uv (0,0), (1,0), (0,1).
inline Triangle tri(Float3 a, Float3 b, Float3 c, int material = 0, Float3 n = {0.0f, 0.0f, 1.0f}) {
  Triangle t;
  t.p0 = a;
  t.p1 = b;
  t.p2 = c;
  t.normal0 = t.normal1 = t.normal2 = n;
  t.uv0 = {0.0f, 0.0f};
  t.uv1 = {1.0f, 0.0f};
  t.uv2 = {0.0f, 1.0f};
  t.material = material;
  return t;
}

// Bounds of the corners widened by 0.001, the way loaded objects get them.
inline Bounds bounds_of(const std::vector<Triangle>& tris) {
  Bounds b;
  if (tris.empty()) return b;
  b.min = b.max = tris[0].p0;
  auto take = [&](Float3 p) {
    b.min = {std::min(b.min.x, p.x), std::min(b.min.y, p.y), std::min(b.min.z, p.z)};
    b.max = {std::max(b.max.x, p.x), std::max(b.max.y, p.y), std::max(b.max.z, p.z)};
  };
  for (const Triangle& t : tris) {
    take(t.p0);
    take(t.p1);
    take(t.p2);
  }
  b.min = {b.min.x - 0.001f, b.min.y - 0.001f, b.min.z - 0.001f};
  b.max = {b.max.x + 0.001f, b.max.y + 0.001f, b.max.z + 0.001f};
  b.center = {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
  b.half_size = {(b.max.x - b.min.x) * 0.5f, (b.max.y - b.min.y) * 0.5f,
                 (b.max.z - b.min.z) * 0.5f};
  return b;
}

struct World {
  ImageModule images;
  MeshModule meshes;
  RenderModule scenes;

  int object(const std::vector<Triangle>& tris) {
    MeshObject& o = meshes.object_table.emplace_back();
    o.triangles = tris;
    o.base_triangles = tris;
    o.bounds = bounds_of(tris);
    return meshes.object_count() - 1;
  }
  int object(const std::vector<Triangle>& tris, Bounds b) {
    int h = object(tris);
    meshes.object_table.back().bounds = b;
    return h;
  }
  int material(const Material& m) {
    meshes.material_table.push_back(m);
    return meshes.material_count() - 1;
  }
  // A width x height 3-channel image with every pixel (b, g, r).
  int image(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    int handle = images.create_image(w, h, 3);
    Image& img = *images.image(handle);
    for (std::size_t i = 0; i + 2 < img.pixels.size(); i += 3) {
      img.pixels[i] = b;
      img.pixels[i + 1] = g;
      img.pixels[i + 2] = r;
    }
    return handle;
  }
  Scene& scene(int handle) { return *scenes.scene(handle); }
  void hook(Scene& s) {
    s.image_lookup = &images;
    s.material_lookup = &meshes;
  }
};

// A material with only the given fields set; textures unused.
inline Material plain_material(Float3 ambient, int illum = 0) {
  Material m;
  m.ambient = ambient;
  m.illum = illum;
  return m;
}

}  // namespace bw::test
