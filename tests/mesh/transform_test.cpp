// Object transforms and wobble, and reset.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "mesh/mesh.h"
#include "tests/mesh/mesh_fixture.h"

namespace bw {
namespace {

// Half of pi as a float.
constexpr float kHalfPi = 1.57079632679489661923f;

// Keeps the compiler from folding sin() at build time with a different rounding than
// the library's.
float opaque(float v) {
  // The volatile read makes the value known only at run time.
  volatile float x = v;
  return x;
}

// normal0 defaults to length 2, normal1 (3, 4, 0) has length 5 and normal2 is zero; uv0 and
// material 7 show what a transform must leave alone.
Triangle tri(Float3 p0, Float3 p1, Float3 p2, Float3 n = {0, 0, 2}) {
  Triangle t;
  t.p0 = p0;
  t.p1 = p1;
  t.p2 = p2;
  t.normal0 = n;
  t.normal1 = {3, 4, 0};
  t.normal2 = {0, 0, 0};
  t.uv0 = {0.5f, 0.25f};
  t.material = 7;
  return t;
}

// One object holding the given triangles as loaded, in a table with the empty object 0.
struct Posed {
  MeshModule mod;
  int handle;
  // The object goes straight into object_table after placeholder 0, so handle is 1. base_triangles
  // is copied before tris is moved into triangles; the other order would copy an emptied vector.
  // The bounds box is what reset is later checked against.
  explicit Posed(std::vector<Triangle> tris) {
    handle = mod.object_count();
    MeshObject& o = mod.object_table.emplace_back();
    o.base_triangles = tris;
    o.triangles = std::move(tris);
    o.bounds.min = {-1, -2, -3};
    o.bounds.max = {1, 2, 3};
  }
  MeshObject& obj() { return *mod.object(handle); }
  const Triangle& t(std::size_t i) { return obj().triangles[i]; }
};

void expect_near(Float3 got, Float3 want, float tol, const char* what) {
  EXPECT_NEAR(got.x, want.x, tol) << what;
  EXPECT_NEAR(got.y, want.y, tol) << what;
  EXPECT_NEAR(got.z, want.z, tol) << what;
}

// With no rotation and scale 1, the corners move by (1, 2, 3) and each normal is scaled to unit
// length: (0, 0, 2) becomes (0, 0, 1) and (3, 4, 0) becomes (0.6, 0.8, 0).
TEST(ObjectTransform, TranslationRescalesNormals) {
  Posed p({tri({0, 0, 0}, {1, 0, 0}, {0, 1, 5})});
  transform_object(p.mod, p.handle, {1, 2, 3}, {0, 0, 0}, 1.0f);
  EXPECT_EQ(p.t(0).p0, (Float3{1, 2, 3}));
  EXPECT_EQ(p.t(0).p1, (Float3{2, 2, 3}));
  EXPECT_EQ(p.t(0).p2, (Float3{1, 3, 8}));
  EXPECT_EQ(p.t(0).normal0, (Float3{0, 0, 1}));
  EXPECT_EQ(p.t(0).normal1, (Float3{0.6f, 0.8f, 0}));
  EXPECT_EQ(p.t(0).normal2, (Float3{0, 0, 0}));  // a zero normal stays zero
  EXPECT_EQ(p.t(0).uv0, (TexCoord{0.5f, 0.25f}));
  EXPECT_EQ(p.t(0).material, 7);
}

// Quarter turns about each axis, in the tracer's frame (z mirrored from the file's).
TEST(ObjectTransform, QuarterTurns) {
  struct Case {
    const char* what;
    Float3 rot;
    Float3 from, to;
  };
  const Case cases[] = {
      {"z: x goes to y", {0, 0, kHalfPi}, {1, 0, 0}, {0, 1, 0}},
      {"x: y goes to -z", {kHalfPi, 0, 0}, {0, 1, 0}, {0, 0, -1}},
      {"y: x goes to z", {0, kHalfPi, 0}, {1, 0, 0}, {0, 0, 1}},
      {"y: z goes to -x", {0, kHalfPi, 0}, {0, 0, 1}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    // The unit point serves as both corner and normal, so the position and normal rotations must
    // agree.
    Posed p({tri(c.from, c.from, c.from, c.from)});
    transform_object(p.obj(), {0, 0, 0}, c.rot, 1.0f);
    expect_near(p.t(0).p0, c.to, 1e-6f, c.what);
    expect_near(p.t(0).normal0, c.to, 1e-6f, c.what);
  }
}

// The rotation is Rx(-x) * Rz(z) * Ry(-y) scaled: checked against that product in
// double precision for random angles.
TEST(ObjectTransform, MatchesTheRotationProduct) {
  std::mt19937 rng(99);
  std::uniform_real_distribution<float> angle(-4.0f, 4.0f), coord(-3.0f, 3.0f);
  using M = std::array<std::array<double, 3>, 3>;
  auto mul = [](const M& a, const M& b) {
    M r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) r[i][j] += a[i][k] * b[k][j];
    return r;
  };
  for (int n = 0; n < 200; ++n) {
    Float3 rot{angle(rng), angle(rng), angle(rng)};
    Float3 q{coord(rng), coord(rng), coord(rng)};
    float scl = coord(rng);
    // The angles the product uses: -x about x, z about z, -y about y.
    double a = -rot.x, b = rot.z, c = -rot.y;
    M rx{{{1, 0, 0}, {0, std::cos(a), -std::sin(a)}, {0, std::sin(a), std::cos(a)}}};
    M rz{{{std::cos(b), -std::sin(b), 0}, {std::sin(b), std::cos(b), 0}, {0, 0, 1}}};
    M ry{{{std::cos(c), 0, std::sin(c)}, {0, 1, 0}, {-std::sin(c), 0, std::cos(c)}}};
    M r = mul(mul(rx, rz), ry);
    // Scale after rotating, then add the translation (1, -2, 0) passed below.
    Float3 want{static_cast<float>(scl * (r[0][0] * q.x + r[0][1] * q.y + r[0][2] * q.z) + 1),
                static_cast<float>(scl * (r[1][0] * q.x + r[1][1] * q.y + r[1][2] * q.z) - 2),
                static_cast<float>(scl * (r[2][0] * q.x + r[2][1] * q.y + r[2][2] * q.z))};
    Posed p({tri(q, q, q)});
    transform_object(p.obj(), {1, -2, 0}, rot, scl);
    expect_near(p.t(0).p1, want, 1e-4f, "random rotation");
  }
}

// With scale 0 every corner lands on the translation, and every normal becomes the zero vector.
TEST(ObjectTransform, ZeroScaleCollapsesOntoTheTranslation) {
  Posed p({tri({1, 2, 3}, {4, 5, 6}, {7, 8, 9}), tri({-1, 0, 0}, {0, 0, 0}, {0, 1, 0})});
  transform_object(p.obj(), {5, 6, 7}, {0.3f, 0.2f, 0.1f}, 0.0f);
  for (const Triangle& t : p.obj().triangles) {
    for (Float3 c : {t.p0, t.p1, t.p2}) EXPECT_EQ(c, (Float3{5, 6, 7}));
    for (Float3 n : {t.normal0, t.normal1, t.normal2}) EXPECT_EQ(n, (Float3{0, 0, 0}));
  }
}

TEST(ObjectTransform, CallsComposeAndResetRestoresExactly) {
  Posed p({tri({0.1f, 0.2f, 0.3f}, {1, 0, 0}, {0, 1, 0}), tri({2, 2, 2}, {3, 2, 2}, {2, 3, 1})});
  const std::vector<Triangle> loaded = p.obj().triangles;

  transform_object(p.obj(), {1, 0, 0}, {0, 0, 0}, 1.0f);
  transform_object(p.obj(), {1, 0, 0}, {0, 0, 0}, 1.0f);
  // Transforms act on the current triangles, not the loaded ones: (2, 2, 2) + (1, 0, 0) + (1, 0,
  // 0) = (4, 2, 2).
  EXPECT_EQ(p.t(1).p0, (Float3{4, 2, 2}));
  reset_object(p.obj());
  transform_object(p.obj(), {1, 0, 0}, {0, 0, 0}, 1.0f);
  // After reset, a single translation starts again from (2, 2, 2).
  EXPECT_EQ(p.t(1).p0, (Float3{3, 2, 2}));

  transform_object(p.obj(), {0.5f, -1, 2}, {0.7f, -1.1f, 2.3f}, 1.7f);
  wobble_object(p.obj(), 0.3f, {1, 2, 3}, {0.2f, 0.1f, 0.4f});
  // The handle overload restores every triangle byte for byte, and the bounds are again the box
  // Posed set up.
  reset_object(p.mod, p.handle);
  for (std::size_t i = 0; i < loaded.size(); ++i) EXPECT_TRUE(test::same_bytes(p.t(i), loaded[i]));
  EXPECT_EQ(p.obj().bounds.min, (Float3{-1, -2, -3}));
  EXPECT_EQ(p.obj().bounds.max, (Float3{1, 2, 3}));
}

TEST(ObjectWobble, ZeroAmplitudeOnlyFlattensNormals) {
  Posed p({tri({0, 0, 0}, {2, 0, 0}, {0, 3, 0}), tri({1, 1, 1}, {1, 1, 1}, {2, 2, 2})});
  const std::vector<Triangle> loaded = p.obj().triangles;
  // With amplitude s of zero the corners keep their places, but every normal is replaced by the
  // unit face normal.
  wobble_object(p.obj(), 1.0f, {5, 6, 7}, {0, 0, 0});
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    EXPECT_EQ(p.t(i).p0, loaded[i].p0);
    EXPECT_EQ(p.t(i).p1, loaded[i].p1);
    EXPECT_EQ(p.t(i).p2, loaded[i].p2);
  }
  // (2, 0, 0) x (0, 3, 0) = (0, 0, 6), made unit; a degenerate triangle gets zero.
  for (Float3 n : {p.t(0).normal0, p.t(0).normal1, p.t(0).normal2}) EXPECT_EQ(n, (Float3{0, 0, 1}));
  for (Float3 n : {p.t(1).normal0, p.t(1).normal1, p.t(1).normal2}) EXPECT_EQ(n, (Float3{0, 0, 0}));
}

TEST(ObjectWobble, QuarterPhaseRaisesByTheAmplitude) {
  Posed p({tri({0, 0, 0}, {2, 0.5f, 0}, {0, 3, -4})});
  // With f zero every sine argument is just t = pi / 2, so sin is 1 and y rises by s.y = 1.
  wobble_object(p.obj(), kHalfPi, {0, 0, 0}, {0, 1, 0});
  EXPECT_EQ(p.t(0).p0, (Float3{0, 1, 0}));
  EXPECT_EQ(p.t(0).p1, (Float3{2, 1.5f, 0}));
  EXPECT_EQ(p.t(0).p2, (Float3{0, 4, -4}));
}

// Each corner's wave distance comes from that corner before it moves, in single
// precision: a hand-worked corner.
TEST(ObjectWobble, SinglePrecisionCorner) {
  Posed p({tri({1, 2, 3}, {0, 0, 0}, {1, 0, 0})});
  const Float3 f{1.5f, -2.0f, 0.25f}, s{0.5f, 0.25f, -0.125f};
  const float t = opaque(0.75f);
  wobble_object(p.obj(), t, f, s);
  // d is s dotted with the corner's unmoved position; each coordinate k then moves by sin(f.k * d
  // + t) * s.k.
  const float d = opaque(0.5f * 1.0f + 0.25f * 2.0f + -0.125f * 3.0f);  // 0.625, exact
  EXPECT_EQ(p.t(0).p0,
            (Float3{1.0f + std::sin(1.5f * d + t) * 0.5f, 2.0f + std::sin(-2.0f * d + t) * 0.25f,
                    3.0f + std::sin(0.25f * d + t) * -0.125f}));
  // The unmoved origin corner still moves by sin(t) * s.
  EXPECT_EQ(p.t(0).p1, (Float3{std::sin(t) * 0.5f, std::sin(t) * 0.25f, std::sin(t) * -0.125f}));
}

TEST(ObjectHandles, InvalidHandlesDoNothing) {
  Posed p({tri({1, 2, 3}, {4, 5, 6}, {7, 8, 9})});
  const Triangle before = p.t(0);
  // -1, one past the only object (handle 2), and a huge handle are ignored by transform, wobble
  // and reset alike.
  for (int bad : {-1, 2, 1 << 30}) {
    transform_object(p.mod, bad, {1, 1, 1}, {1, 1, 1}, 2.0f);
    wobble_object(p.mod, bad, 1.0f, {1, 1, 1}, {1, 1, 1});
    reset_object(p.mod, bad);
  }
  // Object 0 is the empty placeholder: valid, and nothing to move.
  transform_object(p.mod, 0, {1, 1, 1}, {1, 1, 1}, 2.0f);
  EXPECT_TRUE(test::same_bytes(p.t(0), before));
  EXPECT_TRUE(p.mod.object(0)->triangles.empty());
}

}  // namespace
}  // namespace bw
