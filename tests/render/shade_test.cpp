// Shading, term by term, on scenes whose answer is known by hand. Every colour comes
// from the production tracer and the plain reference, which must agree bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "render/vec.h"
#include "tests/render/render_fixture.h"

namespace bw::test {
namespace {

void expect_bits(Float3 a, Float3 b, const char* what) {
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.x), std::bit_cast<std::uint32_t>(b.x)) << what;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.y), std::bit_cast<std::uint32_t>(b.y)) << what;
  EXPECT_EQ(std::bit_cast<std::uint32_t>(a.z), std::bit_cast<std::uint32_t>(b.z)) << what;
}

void expect_colour(Float3 got, Float3 want, const char* what = "") {
  EXPECT_FLOAT_EQ(got.x, want.x) << what;
  EXPECT_FLOAT_EQ(got.y, want.y) << what;
  EXPECT_FLOAT_EQ(got.z, want.z) << what;
}

// A 4 x 4 x 4 box of unit cells; planes are pairs of triangles across it.
class Shade : public ::testing::Test {
 protected:
  void SetUp() override { s = w.scenes.create_empty_scene(F(0, 0, 0), F(4, 4, 4), 1.25f); }

  // The plane z = h over the box with the given material and normal.
  void plane_z(float h, int material, Float3 n) {
    w.scenes.merge(w.meshes, s,
                   w.object({tri(F(-1, -1, h), F(5, -1, h), F(-1, 5, h), material, n),
                             tri(F(5, -1, h), F(5, 5, h), F(-1, 5, h), material, n)}));
  }
  Scene& scene() { return w.scene(s); }

  Float3 trace(Float3 o, Float3 d, const char* what = "") {
    Scene& sc = scene();
    w.hook(sc);
    Tracer tr;
    tr.prepare(sc);
    Ray ray = make_ray(o, d);
    Float3 fast = tr.trace_ray(ray, 0);
    expect_bits(fast, ref::trace_ray(sc, ray, 0), what);
    return fast;
  }
  Float3 shadow(Float3 o, Float3 d, float max_dist) {
    Scene& sc = scene();
    w.hook(sc);
    Tracer tr;
    tr.prepare(sc);
    Ray ray = make_ray(o, d);
    Float3 fast = tr.shadow_transmission(ray, max_dist);
    const Float3 want = ref::shadow_transmission(sc, ray, max_dist);
    expect_bits(fast, want, "shadow");
    // Eight at a time on every tier, the ray in two lanes; the others are left alone.
    for (const cpu::Tier tier : {cpu::Tier::kPlain, cpu::Tier::kBaseline, cpu::Tier::kAvx2,
                                 cpu::Tier::kAvx512}) {
      const cpu::ScopedTier pin(tier);
      Tracer eight;
      eight.prepare(sc);
      Ray rays[8];
      float dists[8];
      Float3 got[8];
      for (int l = 0; l < 8; ++l) {
        rays[l] = ray;
        dists[l] = max_dist;
        got[l] = F(-1, -1, -1);
      }
      eight.shadow_transmission8(rays, dists, 0x24u, got);
      expect_bits(got[2], want, "shadow, eight lanes");
      expect_bits(got[5], want, "shadow, eight lanes");
      expect_bits(got[0], F(-1, -1, -1), "a lane left alone");
    }
    return fast;
  }

  World w;
  int s = 0;
  const Float3 up_ = F(0, 0, 1);
  const Float3 down_ = F(0, 0, -1);
};

TEST_F(Shade, MissesAndGlow) {
  // Nothing hit and no glow: black.
  expect_colour(trace(F(1, 1, 1), up_), F(0, 0, 0));
  // Passing the light at s / 2: c * 0.25.
  set_light(scene(), F(1, 1, 3), F(1, 0.5f, 0.25f), 0.0f, 0, 2.0f);
  expect_colour(trace(F(2, 1, 0.5f), up_), F(0.25f, 0.125f, 0.0625f));
  // At exactly s, or with the light behind: nothing.
  expect_colour(trace(F(3, 1, 0.5f), up_), F(0, 0, 0));
  expect_colour(trace(F(2, 1, 3.5f), up_), F(0, 0, 0));
  // A surface before the closest approach hides the glow; one behind it does not.
  int black = w.material(plain_material(F(0, 0, 0)));
  plane_z(2.0f, black, down_);
  expect_colour(trace(F(2, 1, 0.5f), up_), F(0, 0, 0));
  expect_colour(trace(F(2, 1, 2.5f), up_), F(0.25f, 0.125f, 0.0625f));
  expect_colour(trace(F(2, 1, 1.9f), down_), F(0, 0, 0));
}

TEST_F(Shade, FlareIsAddedOnlyWithinTheGlow) {
  int flare = w.image(3, 3, 51, 0, 0);  // first byte 51: 0.2
  set_light(scene(), F(1, 1, 3), F(1, 1, 1), 0.0f, flare, 2.0f);
  set_camera(scene(), F(0, 0, 0), F(0, 0, 1), F(0, 1, 0), 1.0f, 0.0f);
  const float g = 0.25f + 51.0f * kByteScale;
  expect_colour(trace(F(2, 1, 0.5f), up_), F(g, g, g), "within s");
  expect_colour(trace(F(3.5f, 1, 0.5f), up_), F(0, 0, 0), "beyond s");
  // t <= 0 never samples; an image without pixels adds nothing.
  set_light(scene(), F(1, 1, 3), F(1, 1, 1), 0.0f, -flare, 2.0f);
  expect_colour(trace(F(2, 1, 0.5f), up_), F(0.25f, 0.25f, 0.25f), "t < 0");
  int empty = w.images.create_image(0, 0, 3);
  set_light(scene(), F(1, 1, 3), F(1, 1, 1), 0.0f, empty, 2.0f);
  expect_colour(trace(F(2, 1, 0.5f), up_), F(0.25f, 0.25f, 0.25f), "empty flare");
  set_light(scene(), F(1, 1, 3), F(1, 1, 1), 0.0f, 9999, 2.0f);
  expect_colour(trace(F(2, 1, 0.5f), up_), F(0.25f, 0.25f, 0.25f), "unknown flare");
}

TEST_F(Shade, AmbientOnly) {
  Material m = plain_material(F(0.3f, 0.6f, 0.9f), 0);
  m.diffuse = F(1, 1, 1);
  m.specular = F(1, 1, 1);
  plane_z(2.0f, w.material(m), down_);
  set_light(scene(), F(1, 1, 1), F(1, 1, 1), 100.0f, 0, 0.0f);
  expect_colour(trace(F(0.5f, 0.5f, 0.5f), up_), F(0.3f, 0.6f, 0.9f));
  // Textured: ambient times the texel.
  m.ambient_tex = w.image(2, 2, 255, 0, 102);  // red 0.4, green 0, blue 1
  int textured = w.material(m);
  restore_scene(scene());
  plane_z(2.0f, textured, down_);
  expect_colour(trace(F(0.5f, 0.5f, 0.5f), up_), F(0.3f * (102.0f * kByteScale), 0.0f, 0.9f));
  // An index outside the material table shows the default magenta.
  restore_scene(scene());
  plane_z(2.0f, 777, down_);
  expect_colour(trace(F(0.5f, 0.5f, 0.5f), up_), F(1, 0, 1));
}

TEST_F(Shade, DirectLightTerms) {
  Material m = plain_material(F(0.1f, 0.2f, 0.3f), 2);
  m.specular = F(0.25f, 0, 0.5f);
  m.diffuse = F(0.5f, 0.25f, 0);
  m.shininess = 1.0f;
  int lit = w.material(m);
  m.shininess = 0.0f;
  int dull = w.material(m);
  plane_z(2.0f, lit, down_);
  // Facing the light at r / 2, nl = 1, unshadowed, s = 0: ambient + (K + D) c 0.25.
  set_light(scene(), F(0.5f, 0.5f, 0), F(1, 2, 0.5f), 4.0f, 0, 0.0f);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_),
                F(0.1f + 0.75f * 0.25f, 0.2f + 0.25f * 2 * 0.25f, 0.3f + 0.5f * 0.5f * 0.25f),
                "r / 2");
  // At exactly r, or beyond: no direct light.
  set_light(scene(), F(0.5f, 0.5f, 0), F(1, 2, 0.5f), 2.0f, 0, 0.0f);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_), F(0.1f, 0.2f, 0.3f), "at r");
  set_light(scene(), F(0.5f, 0.5f, 0), F(1, 2, 0.5f), 1.5f, 0, 0.0f);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_), F(0.1f, 0.2f, 0.3f), "beyond r");
  // Light in the surface's plane: nl = 0; shininess 1 gives sp = 0, shininess 0 sp = 1.
  set_light(scene(), F(2.5f, 0.5f, 2), F(1, 1, 1), 4.0f, 0, 0.0f);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_), F(0.1f, 0.2f, 0.3f), "grazing, shininess 1");
  restore_scene(scene());
  plane_z(2.0f, dull, down_);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_), F(0.1f + 0.25f * 0.25f, 0.2f, 0.3f + 0.5f * 0.25f),
                "grazing, shininess 0");
  // The back face is lit through its flipped normal.
  set_light(scene(), F(0.5f, 0.5f, 0), F(1, 1, 1), 4.0f, 0, 0.0f);
  restore_scene(scene());
  plane_z(2.0f, lit, up_);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_),
                F(0.1f + 0.75f * 0.25f, 0.2f + 0.25f * 0.25f, 0.3f + 0.5f * 0.25f), "back face");
}

TEST_F(Shade, SpotCone) {
  Material m = plain_material(F(0.1f, 0.1f, 0.1f), 2);
  m.diffuse = F(1, 1, 1);
  plane_z(2.0f, w.material(m), down_);
  set_light(scene(), F(0.5f, 0.5f, 0), F(1, 1, 1), 4.0f, 0, 0.0f);
  const Float3 lit = F(0.1f + 0.25f, 0.1f + 0.25f, 0.1f + 0.25f);
  const float a70 = 70.0f * 3.14159265f / 180.0f;
  set_spot(scene(), F(std::sin(a70), 0, std::cos(a70)), 0.5f);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_), F(0.1f, 0.1f, 0.1f), "70 degrees off");
  set_spot(scene(), F(0, 0, 1), 0.9f);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_), lit, "straight at it");
  set_spot(scene(), F(0, 0, -1), 0.9f);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_), F(0.1f, 0.1f, 0.1f), "reversed");
  set_spot(scene(), F(0, 0, -1), 0.0f);
  expect_colour(trace(F(0.5f, 0.5f, 1), up_), lit, "a = 0: no cone");
}

TEST_F(Shade, MirrorDepthLimit) {
  Material a = plain_material(F(0.4f, 0, 0), 4);
  a.specular = F(0.5f, 0.5f, 0.5f);
  Material b = plain_material(F(0, 0.4f, 0), 4);
  b.specular = F(0.5f, 0.5f, 0.5f);
  plane_z(3.0f, w.material(a), down_);
  plane_z(0.5f, w.material(b), up_);
  // a, then b seen in a, then a seen in b seen in a; that last one reflects no more.
  expect_colour(trace(F(1.5f, 1.5f, 1), up_), F(0.4f + 0.25f * 0.4f, 0.5f * 0.4f, 0));
}

TEST_F(Shade, SeeThrough) {
  int back = w.material(plain_material(F(0.5f, 0.5f, 0.5f)));
  plane_z(2.5f, back, down_);
  struct Case {
    float t;
    Float3 colour;
  } cases[] = {
      {0.0f, F(0.1f, 0, 0)},
      {0.02f, F(0.1f + 0.02f * 0.5f, 0.02f * 0.5f, 0.02f * 0.5f)},  // |T|^2 = 0.0012
      {0.01f, F(0.1f, 0, 0)},                                       // |T|^2 = 0.0003
  };
  mark_scene(scene());
  for (const Case& c : cases) {
    Material glass = plain_material(F(0.1f, 0, 0), 1);
    glass.transmittance = F(c.t, c.t, c.t);
    restore_scene(scene());
    plane_z(1.5f, w.material(glass), down_);
    expect_colour(trace(F(0.5f, 0.5f, 0.5f), up_), c.colour);
  }
}

TEST_F(Shade, ShadowTransmission) {
  Material glass = plain_material(F(0, 0, 0), 1);
  glass.transmittance = F(0.5f, 1, 1);
  plane_z(1.5f, w.material(glass), down_);
  mark_scene(scene());
  expect_colour(shadow(F(0.5f, 0.5f, 0.5f), up_, 3.0f), F(0.5f, 1, 1), "through glass");
  plane_z(2.5f, w.material(plain_material(F(1, 1, 1))), down_);
  expect_colour(shadow(F(0.5f, 0.5f, 0.5f), up_, 3.0f), F(0, 0, 0), "glass, then opaque");
  // Clear glass of transmittance 0 blocks fully.
  restore_scene(scene());
  Material black_glass = plain_material(F(0, 0, 0), 1);
  plane_z(2.5f, w.material(black_glass), down_);
  expect_colour(shadow(F(0.5f, 0.5f, 0.5f), up_, 3.0f), F(0, 0, 0), "black glass");
  // Two layers multiply.
  restore_scene(scene());
  plane_z(2.5f, w.material(glass), down_);
  expect_colour(shadow(F(0.5f, 0.5f, 0.5f), up_, 3.0f), F(0.25f, 1, 1), "two layers");
  // Within one cell nothing is tested: light and point share the cell.
  restore_scene(scene());
  plane_z(2.5f, w.material(plain_material(F(1, 1, 1))), down_);
  expect_colour(shadow(F(0.5f, 0.5f, 2.1f), up_, 0.8f), F(1, 1, 1), "same cell");
  expect_colour(shadow(F(0.5f, 0.5f, 2.1f), up_, 1.0f), F(0, 0, 0), "next cell");
}

TEST_F(Shade, LitThroughGlassAndNotThroughBlackGlass) {
  Material m = plain_material(F(0, 0, 0), 2);
  m.diffuse = F(1, 1, 1);
  plane_z(3.0f, w.material(m), down_);
  Material glass = plain_material(F(0, 0, 0), 1);
  glass.transmittance = F(0.5f, 1, 1);
  plane_z(2.0f, w.material(glass), down_);
  // The view ray starts above the glass; the light is below it.
  set_light(scene(), F(0.5f, 0.5f, 1), F(1, 1, 1), 4.0f, 0, 0.0f);
  expect_colour(trace(F(0.5f, 0.5f, 2.5f), up_), F(0.5f * 0.25f, 0.25f, 0.25f));
}

// Hundreds of see-through layers along one ray: traced up to a fixed depth, never
// through the whole stack, so a pathological pile cannot exhaust the stack.
TEST_F(Shade, DeepStackOfGlass) {
  Material glass = plain_material(F(0.001f, 0, 0), 1);
  glass.transmittance = F(1, 1, 1);
  const int m = w.material(glass);
  for (int i = 0; i < 300; ++i) plane_z(0.5f + static_cast<float>(i) * 0.011f, m, down_);
  Float3 c = trace(F(1, 1, 0.1f), up_);
  EXPECT_GT(c.x, 0.2f);
  EXPECT_LT(c.x, 0.3f);  // 256 layers' ambient, not 300
  expect_colour(shadow(F(1, 1, 0.1f), up_, 10.0f), F(0, 0, 0));
  expect_colour(shadow(F(1, 1, 0.1f), up_, 1.0f), F(1, 1, 1));
}

// Frames seen through stacks of see-through panes that also reflect and are lit, with
// the light and its glow inside the stack and a lit floor behind it: the walks through the panes
// and along the light's paths past them go eight lanes at a time up to a depth and one
// ray at a time beyond it. Every tier gives the reference's bytes.
TEST_F(Shade, FramesThroughStacksOfGlass) {
  for (const int panes : {24, 300}) {
    s = w.scenes.create_empty_scene(F(0, 0, 0), F(4, 4, 4), 1.25f);
    // The deep stack is not lit: every pane's light path would cross the whole pile.
    // Every fourth pane of the lit stack also reflects.
    Material glass = plain_material(F(0.02f, 0.01f, 0.0f), panes < 100 ? 3 : 1);
    glass.transmittance = F(0.95f, 0.9f, 0.97f);
    glass.diffuse = F(0.2f, 0.3f, 0.2f);
    glass.specular = F(0.05f, 0.05f, 0.05f);
    const int g = w.material(glass);
    if (panes < 100) glass.illum |= 4;
    const int gm = w.material(glass);
    Material floor = plain_material(F(0.05f, 0.05f, 0.05f), 2);
    floor.diffuse = F(1, 1, 1);
    plane_z(3.9f, w.material(floor), down_);
    for (int i = 0; i < panes; ++i) {
      plane_z(0.5f + static_cast<float>(i) * (3.0f / static_cast<float>(panes)), i % 4 ? g : gm,
              down_);
    }
    set_light(scene(), F(2, 2, 2.05f), F(1, 1, 1), 10.0f, 0, 3.0f);
    set_camera(scene(), F(2, 2, 0.1f), F(2.2f, 2.1f, 4), F(0, 1, 0), 1.2f, 0.0f);
    // Wide enough for tiles of eight columns and more.
    Image want = *w.images.image(w.image(160, 2, 0, 0, 0));
    ref::render_image(scene(), want, w.images, w.meshes, false);
    EXPECT_NE(std::count(want.pixels.begin(), want.pixels.end(), 0), std::ssize(want.pixels));
    for (const cpu::Tier tier : {cpu::Tier::kPlain, cpu::Tier::kBaseline, cpu::Tier::kAvx2,
                                  cpu::Tier::kAvx512}) {
      const cpu::ScopedTier pin(tier);
      Image got = want;
      std::fill(got.pixels.begin(), got.pixels.end(), 0);
      RenderPool pool;
      pool.render(scene(), got, w.images, w.meshes, 0.0f, false);
      EXPECT_EQ(got.pixels, want.pixels) << panes << " panes, tier " << static_cast<int>(tier);
    }
  }
}

// Not-a-number and infinite geometry, light and camera: the same answer both ways,
// and every walk ends.
TEST_F(Shade, WildValues) {
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  int m = w.material(plain_material(F(0.5f, 0.5f, 0.5f), 7));
  w.scenes.merge(w.meshes, s,
                 w.object({tri(F(nan, 1, 1), F(2, 1, 1), F(1, 2, 1), m),
                           tri(F(inf, 1, 2), F(2, -inf, 2), F(1, 2, 2), m),
                           tri(F(0, 0, 3), F(4, 0, 3), F(0, 4, 3), m, F(nan, 0, 1))}));
  set_light(scene(), F(2, 2, nan), F(1, 1, 1), inf, 0, 1.0f);
  for (Float3 d : {F(0, 0, 1), F(nan, 0, 1), F(inf, 1, 1), F(0, 0, 0), F(1e-30f, 1e-30f, 1)}) {
    trace(F(1.2f, 1.2f, 0.5f), d, "wild ray");
    shadow(F(1.2f, 1.2f, 0.5f), d, inf);
    shadow(F(1.2f, 1.2f, 0.5f), d, nan);
  }
  set_camera(scene(), F(2, 2, -inf), F(2, 2, 2), F(0, 1, 0), 1.0f, nan);
  Image a = *w.images.image(w.image(12, 8, 7, 7, 7));
  Image b = a;
  RenderPool pool;
  pool.render(scene(), a, w.images, w.meshes, 0.0f, false);
  ref::render_image(scene(), b, w.images, w.meshes, false);
  EXPECT_EQ(a.pixels, b.pixels);
}

// The tracer takes nl itself for the exponent 1 and 1 for the exponent 0 instead of
// calling powf; the library gives exactly that for every nl it can see (+0 to
// +infinity; this walks every 4099th float of that range and the edges).
TEST(Specular, ExponentsZeroAndOneNeedNoPowf) {
  // Through volatile, so the compiler cannot fold the calls away.
  volatile float one = 1.0f, zero = 0.0f;
  std::uint32_t bad = 0;
  auto check = [&](std::uint32_t bits) {
    const float nl = std::bit_cast<float>(bits);
    bad += std::bit_cast<std::uint32_t>(std::pow(nl, static_cast<float>(one))) != bits;
    bad += std::pow(nl, static_cast<float>(zero)) != 1.0f;
  };
  for (std::uint32_t bits = 0; bits < 0x7f800000u; bits += 4099) check(bits);
  for (std::uint32_t bits : {0x00000000u, 0x00000001u, 0x007fffffu, 0x00800000u, 0x3f7fffffu,
                             0x3f800000u, 0x7f7fffffu, 0x7f800000u}) {
    check(bits);
  }
  EXPECT_EQ(bad, 0u);
}

TEST(Samplers, WrapAndChannels) {
  ImageModule images;
  Image& img = *images.image(images.create_image(4, 2, 3));
  for (int i = 0; i < 8; ++i) {
    img.pixels[static_cast<std::size_t>(i) * 3] = static_cast<std::uint8_t>(i);  // blue
    img.pixels[static_cast<std::size_t>(i) * 3 + 2] = static_cast<std::uint8_t>(100 + i);
  }
  struct Case {
    float u, v;
    int texel;
  } cases[] = {{0.0f, 0.0f, 0}, {-0.25f, 0.0f, 3}, {1.0f, 0.0f, 0},  {0.99f, 0.0f, 3},
               {0.3f, 0.5f, 5}, {-1.0f, -0.5f, 4}, {5.25f, 3.5f, 5}, {-0.01f, -0.01f, 7}};
  for (const Case& c : cases) {
    Float3 a = sample_color(&img, c.u, c.v);
    expect_bits(a, ref::sample_color(&img, c.u, c.v), "colour");
    EXPECT_EQ(a.x, static_cast<float>(100 + c.texel) * kByteScale) << c.u << " " << c.v;
    EXPECT_EQ(a.z, static_cast<float>(c.texel) * kByteScale) << c.u << " " << c.v;
    EXPECT_EQ(sample_grey(&img, c.u, c.v), a.z);
    EXPECT_EQ(ref::sample_grey(&img, c.u, c.v), a.z);
  }
  // Not a number or out of int range: the column that INT_MIN wraps to, never a crash.
  sample_color(&img, std::nanf(""), 1e30f);
  expect_bits(sample_color(&img, -1e30f, std::nanf("")),
              ref::sample_color(&img, -1e30f, std::nanf("")), "wild");
  // One channel: grey on all three, without reading past the last byte.
  Image& grey = *images.image(images.create_image(2, 1, 1));
  grey.pixels = {10, 200};
  expect_colour(sample_color(&grey, 0.75f, 0),
                F(200 * kByteScale, 200 * kByteScale, 200 * kByteScale));
  expect_bits(sample_color(&grey, 0.75f, 0), ref::sample_color(&grey, 0.75f, 0), "grey");
  // No pixels: black.
  Image& none = *images.image(images.create_image(0, 5, 3));
  expect_colour(sample_color(&none, 0.5f, 0.5f), F(0, 0, 0));
  EXPECT_EQ(sample_grey(&none, 0.5f, 0.5f), 0.0f);
  EXPECT_EQ(sample_grey(nullptr, 0.5f, 0.5f), 0.0f);
}

}  // namespace
}  // namespace bw::test
