// Object, material and texture tables, and OBJ/MTL loading.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "image/netpbm.h"
#include "mesh/mesh.h"
#include "tests/mesh/mesh_fixture.h"

namespace bw {
namespace {

using test::MeshFixture;
using ObjLoad = MeshFixture;
using test::ppm;

// Counts of the four tables a load can grow; the defaulted == compares all four members, so one
// assertion catches a change in any of them.
struct TableSizes {
  int objects, materials, images;
  std::size_t textures;
  bool operator==(const TableSizes&) const = default;
};

// Snapshots the object, material, image and texture-cache counts so a load that fails can be
// compared against the state before it.
TableSizes sizes(MeshModule& mod, ImageModule& images) {
  return {mod.object_count(), mod.material_count(), images.image_count(), mod.texture_cache.size()};
}

// gtest finds this overload by argument-dependent lookup and uses it to print a TableSizes in a
// failing comparison instead of raw bytes.
void PrintTo(const TableSizes& s, std::ostream* os) {
  *os << "{objects " << s.objects << ", materials " << s.materials << ", images " << s.images
      << ", textures " << s.textures << "}";
}

// A fresh module holds exactly one object and one material, both at index 0. The object has no
// triangles and zero bounds, and the material is magenta ambient (1, 0, 1) with everything else
// zero.
TEST(MeshTables, PlaceholdersAndRelease) {
  MeshModule mod;
  ASSERT_EQ(mod.object_count(), 1);
  const MeshObject& empty = *mod.object(0);
  EXPECT_TRUE(empty.triangles.empty() && empty.base_triangles.empty() &&
              empty.material_ids.empty());
  EXPECT_EQ(empty.bounds.min, Float3{});
  EXPECT_EQ(empty.bounds.max, Float3{});

  ASSERT_EQ(mod.material_count(), 1);
  const Material& m = *mod.material(0);
  EXPECT_EQ(m.ambient, (Float3{1, 0, 1}));
  EXPECT_EQ(m.diffuse, Float3{});
  EXPECT_EQ(m.specular, Float3{});
  EXPECT_EQ(m.transmittance, Float3{});
  // The placeholder material marks each texture slot as unused with -1; the text material in the
  // text mesh tests uses 0 instead.
  for (int tex : {m.ambient_tex, m.diffuse_tex, m.specular_tex, m.transmittance_tex, m.normal_tex})
    EXPECT_EQ(tex, -1);
  EXPECT_EQ(m.shininess, 0.0f);
  EXPECT_EQ(m.ior, 0.0f);
  EXPECT_EQ(m.illum, 0);

  // Index 1 is already one past the end, since only the placeholders exist; negative, just-past
  // and huge handles all come back as nullptr.
  for (int bad : {-1, 1, 1 << 30}) {
    EXPECT_EQ(mod.object(bad), nullptr) << bad;
    EXPECT_EQ(mod.material(bad), nullptr) << bad;
  }

  // A hand-entered cache entry shows that release_objects also empties the texture cache, and that
  // afterwards even the placeholders are gone.
  mod.texture_cache["t.ppm"] = 1;
  release_objects(mod);
  EXPECT_EQ(mod.object_count(), 0);
  EXPECT_EQ(mod.material_count(), 0);
  EXPECT_TRUE(mod.texture_cache.empty());
}

// Records stay where they are while the tables grow, also past the reserved 1024.
TEST(MeshTables, RecordsNeverMove) {
  MeshModule mod;
  ImageModule images;
  // Font 0 with "x" appends one object (handle 1) and one material for the text.
  int first = create_text(mod, images, 0, "x");
  const MeshObject* obj = mod.object(first);
  // The text's material is the last one appended, index 1 here.
  const Material* mat = mod.material(mod.material_count() - 1);
  for (int i = 0; i < 3000; ++i) create_text(mod, images, 0, "");
  EXPECT_EQ(mod.object(first), obj);
  EXPECT_EQ(mod.material(1), mat);
  // One placeholder, the first text object and 3000 more: 3002.
  EXPECT_EQ(mod.object_count(), 3002);
}

// ---- Geometry conversion ----

struct GeometryCase {
  // Label shown by SCOPED_TRACE and by PrintTo.
  const char* what;
  // OBJ text written as m.obj before the load.
  const char* obj;
  std::vector<std::array<Float3, 3>> corners;  // stored p0, p1, p2 of each triangle
};

// Prints only the label, so gtest's parameter listing shows the description rather than the
// struct's bytes.
void PrintTo(const GeometryCase& c, std::ostream* os) { *os << c.what; }

// MeshFixture supplies put, open, load and the module tables; WithParamInterface feeds one
// GeometryCase per instantiation.
class ObjGeometry : public MeshFixture, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(ObjGeometry, StoredCorners) {
  const GeometryCase& c = GetParam();
  SCOPED_TRACE(c.what);
  put("m.obj", c.obj);
  open();
  int h = load("m");
  // Handle 1 because the placeholder holds 0; a file whose faces are all skipped still loads, just
  // with no triangles.
  ASSERT_EQ(h, 1);
  const MeshObject& o = *mod.object(h);
  ASSERT_EQ(o.triangles.size(), c.corners.size());
  for (std::size_t i = 0; i < c.corners.size(); ++i) {
    EXPECT_EQ(o.triangles[i].p0, c.corners[i][0]) << "triangle " << i;
    EXPECT_EQ(o.triangles[i].p1, c.corners[i][1]) << "triangle " << i;
    EXPECT_EQ(o.triangles[i].p2, c.corners[i][2]) << "triangle " << i;
    // No mtllib in any case, so every triangle gets the default material 0.
    EXPECT_EQ(o.triangles[i].material, 0);
  }
  // Right after loading, base_triangles is a byte-for-byte copy of triangles; reset_object
  // restores from it.
  ASSERT_EQ(o.base_triangles.size(), o.triangles.size());
  for (std::size_t i = 0; i < o.triangles.size(); ++i)
    EXPECT_TRUE(test::same_bytes(o.base_triangles[i], o.triangles[i]));
}

// Trace of the first case: file corners (1,2,3), (4,5,6), (7,8,9) become (1,2,-3), (7,8,-9),
// (4,5,-6), because negating z mirrors the triangle and swapping corners two and three turns its
// winding back. In the relative case, f -3 -2 -1 after four vertices picks vertices 2, 3, 4; the
// vertex after the face does not count. In "f 1 2 3 9" only the fan triangle (1, 3, 9) is dropped,
// while (1, 2, 3) stays.
INSTANTIATE_TEST_SUITE_P(
    Obj, ObjGeometry,
    ::testing::Values(
        GeometryCase{"z negated, second and third corners swapped",
                     "v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3\n",
                     {{Float3{1, 2, -3}, Float3{7, 8, -9}, Float3{4, 5, -6}}}},
        // The kite's diagonal 1-3 is twice as long as 2-4: a split along the shorter
        // diagonal would give (1, 2, 4) and (2, 3, 4).
        GeometryCase{"quad: fan around the first corner, not the shorter diagonal",
                     "v -2 0 0\nv 0 -1 0\nv 2 0 0\nv 0 1 0\nf 1 2 3 4\n",
                     {{Float3{-2, 0, 0}, Float3{2, 0, 0}, Float3{0, -1, 0}},
                      {Float3{-2, 0, 0}, Float3{0, 1, 0}, Float3{2, 0, 0}}}},
        GeometryCase{"pentagon: three fan triangles in order",
                     "v 1 2 3\nv 4 5 6\nv 7 8 9\nv -1 -2 -3\nv 0 0 0\nf 1 2 3 4 5\n",
                     {{Float3{1, 2, -3}, Float3{7, 8, -9}, Float3{4, 5, -6}},
                      {Float3{1, 2, -3}, Float3{-1, -2, 3}, Float3{7, 8, -9}},
                      {Float3{1, 2, -3}, Float3{0, 0, 0}, Float3{-1, -2, 3}}}},
        GeometryCase{"relative indices count back from the face",
                     "v 9 9 9\nv 1 2 3\nv 4 5 6\nv 7 8 9\nf -3 -2 -1\nv 5 5 5\n",
                     {{Float3{1, 2, -3}, Float3{7, 8, -9}, Float3{4, 5, -6}}}},
        GeometryCase{"vertex index past the list: that fan triangle is skipped",
                     "v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3 9\nf 3 9 1\n",
                     {{Float3{1, 2, -3}, Float3{7, 8, -9}, Float3{4, 5, -6}}}},
        GeometryCase{"relative index before the list is skipped",
                     "v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 -9\n",
                     {}},
        GeometryCase{"texture coordinate index past the list is skipped",
                     "v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0 0\nf 1/1 2/1 3/2\nf 1/1 2/1 3/1\n",
                     {{Float3{1, 2, -3}, Float3{7, 8, -9}, Float3{4, 5, -6}}}},
        GeometryCase{"normal index past the list is skipped",
                     "v 1 2 3\nv 4 5 6\nv 7 8 9\nvn 0 0 1\nf 1//1 2//1 3//4\n",
                     {}},
        GeometryCase{"indices near the integer limits are skipped",
                     "v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 2147483647\nf -2147483647 1 2\n"
                     "f 1/2147483647 2/1 3/1\n",
                     {}},
        GeometryCase{
            "faces of fewer than three corners give nothing", "v 1 2 3\nv 4 5 6\nf 1 2\nf 1\n", {}},
        GeometryCase{"shapes and groups in file order, lines and points ignored",
                     "v 1 2 3\nv 4 5 6\nv 7 8 9\no a\nf 1 2 3\nl 1 2\ng b\np 1\nf 3 2 1\n",
                     {{Float3{1, 2, -3}, Float3{7, 8, -9}, Float3{4, 5, -6}},
                      {Float3{7, 8, -9}, Float3{1, 2, -3}, Float3{4, 5, -6}}}},
        GeometryCase{"carriage returns and blanks around the statements",
                     "v 1 2 3\r\nv 4 5 6\rv 7 8 9\n \tf\t1  2 3 \r\n",
                     {{Float3{1, 2, -3}, Float3{7, 8, -9}, Float3{4, 5, -6}}}}),
    [](const ::testing::TestParamInfo<GeometryCase>& param) {
      // Names are built from the index because gtest test names may hold only letters, digits and
      // underscores, and the labels contain spaces and commas.
      return "case" + std::to_string(param.index);
    });

// A face of more than 255 corners: the reader keeps corner counts in a byte, so this
// shows that the long face and the face after it still come out whole.
TEST_F(ObjLoad, LongPolygonIsOneFan) {
  // 600 corners is well past 255, so a count that wrapped in a byte would show up as missing or
  // extra triangles.
  const int n = 600;
  std::string obj;
  for (int i = 0; i < n; ++i) {
    // Vertices lie on the unit circle, making the face convex, and z = i tags each vertex with its
    // zero-based number.
    float a = 2.0f * 3.14159265f * static_cast<float>(i) / n;
    obj += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " " +
           std::to_string(i) + "\n";
  }
  obj += "f";
  for (int i = 1; i <= n; ++i) obj += " " + std::to_string(i);
  // The short face after the long one checks that parsing resumes correctly on the next line.
  obj += "\nf 3 2 1\n";
  put("ring.obj", obj);
  // The same face with relative indices, blanks, tabs and carriage returns.
  std::string rel = obj.substr(0, obj.find('f'));
  rel += "\t f\t";
  // Corner i is written as -(n + 1 - i): -600 for corner 1 up to -1 for corner 600, the same
  // vertices as the absolute face; a tab and blank follow every seventh corner.
  for (int i = 1; i <= n; ++i) rel += " -" + std::to_string(n + 1 - i) + (i % 7 ? "" : "\t ");
  // The first line ends in "\r\n" and the last in a lone "\r".
  rel += "\r\nf 3 2 1\r";
  put("ring_rel.obj", rel);
  open();
  int h = load("ring");
  ASSERT_EQ(h, 1);
  const MeshObject& o = *mod.object(h);
  // A fan over n corners gives n - 2 triangles, plus one from "f 3 2 1": 599.
  ASSERT_EQ(o.triangles.size(), static_cast<std::size_t>(n - 2 + 1));
  // Corner i of the file sits at z = -(i - 1) after loading.
  for (int j = 1; j + 1 < n; ++j) {
    // Fan triangle j is file corners (1, j + 1, j + 2). After the swap, p1 is corner j + 2 at z =
    // -(j + 1) and p2 is corner j + 1 at z = -j.
    const Triangle& t = o.triangles[static_cast<std::size_t>(j - 1)];
    // -0.0f compares equal to 0.0f, so this only checks that corner 1 sits at z zero.
    ASSERT_EQ(t.p0.z, -0.0f) << j;
    ASSERT_EQ(t.p1.z, -static_cast<float>(j + 1)) << j;
    ASSERT_EQ(t.p2.z, -static_cast<float>(j)) << j;
  }
  // "f 3 2 1" is stored as (3, 1, 2), at z -2, -0 and -1.
  const Triangle& last = o.triangles.back();
  EXPECT_EQ(last.p0.z, -2.0f);
  EXPECT_EQ(last.p1.z, -0.0f);
  EXPECT_EQ(last.p2.z, -1.0f);

  // The relative-index file loads as its own object (handle 2) and must match the absolute one
  // byte for byte.
  const MeshObject& r = *mod.object(load("ring_rel"));
  ASSERT_EQ(r.triangles.size(), o.triangles.size());
  for (std::size_t i = 0; i < o.triangles.size(); ++i)
    ASSERT_TRUE(test::same_bytes(r.triangles[i], o.triangles[i])) << i;
}

// ---- Normals and texture coordinates ----

struct AttributeCase {
  const char* what;
  const char* obj;
  std::array<Float3, 3> normals;  // stored normal0, normal1, normal2
  std::array<TexCoord, 3> uvs;    // stored uv0, uv1, uv2
};

void PrintTo(const AttributeCase& c, std::ostream* os) { *os << c.what; }

// Same pattern as ObjGeometry, with one AttributeCase per instantiation.
class ObjAttributes : public MeshFixture, public ::testing::WithParamInterface<AttributeCase> {};

// Every case yields exactly one triangle; an empty uvs entry means (0, 0) on all three corners.
TEST_P(ObjAttributes, StoredAttributes) {
  const AttributeCase& c = GetParam();
  SCOPED_TRACE(c.what);
  put("m.obj", c.obj);
  open();
  int h = load("m");
  ASSERT_EQ(h, 1);
  const MeshObject& o = *mod.object(h);
  ASSERT_EQ(o.triangles.size(), 1u);
  const Triangle& t = o.triangles[0];
  EXPECT_EQ(t.normal0, c.normals[0]);
  EXPECT_EQ(t.normal1, c.normals[1]);
  EXPECT_EQ(t.normal2, c.normals[2]);
  EXPECT_EQ(t.uv0, c.uvs[0]);
  EXPECT_EQ(t.uv1, c.uvs[1]);
  EXPECT_EQ(t.uv2, c.uvs[2]);
}

// The face normal is (corner2 - corner1) x (corner3 - corner1) in file order, after z is negated,
// scaled to unit length. For (0,0,0), (1,0,0), (0,1,0) this gives (1,0,0) x (0,1,0) = (0,0,1).
// File normals (0,0,1), (0,2,0), (3,0,4) are stored as (0,0,-1), (3,0,-4), (0,2,0). In the texture
// case, vt 1 0 becomes (1, 1) and lands on uv2, and vt 0 1 becomes (0, 0) on uv1. A collinear face
// keeps the zero vector instead of being scaled.
INSTANTIATE_TEST_SUITE_P(
    Obj, ObjAttributes,
    ::testing::Values(AttributeCase{"file normals: z negated, swapped with their corners",
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 2 0\nvn 3 0 4\n"
                                    "f 1//1 2//2 3//3\n",
                                    {Float3{0, 0, -1}, Float3{3, 0, -4}, Float3{0, 2, 0}},
                                    {}},
                      AttributeCase{"no normals: the face normal on every corner",
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
                                    {Float3{0, 0, 1}, Float3{0, 0, 1}, Float3{0, 0, 1}},
                                    {}},
                      AttributeCase{"face normal is unit length, and uses the z-negated corners",
                                    "v 0 0 1\nv 2 0 1\nv 0 0 4\nf 1 2 3\n",
                                    // (2, 0, 0) x (0, 0, -3) = (0, 6, 0)
                                    {Float3{0, 1, 0}, Float3{0, 1, 0}, Float3{0, 1, 0}},
                                    {}},
                      AttributeCase{"a zero-area face keeps the zero normal",
                                    "v 0 0 0\nv 1 0 0\nv 3 0 0\nf 1 2 3\n",
                                    {Float3{0, 0, 0}, Float3{0, 0, 0}, Float3{0, 0, 0}},
                                    {}},
                      AttributeCase{"file normals stay as long as the file gives them",
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 5\nf 1//1 2//1 3//1\n",
                                    {Float3{0, 0, -5}, Float3{0, 0, -5}, Float3{0, 0, -5}},
                                    {}},
                      AttributeCase{"a corner without a normal: face normal for all three",
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 1 0 0\nf 1//1 2//1 3\n",
                                    {Float3{0, 0, 1}, Float3{0, 0, 1}, Float3{0, 0, 1}},
                                    {}},
                      AttributeCase{"texture coordinates: (u, 1 - v), swapped with their corners",
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.25 0.25\nvt 1 0\nvt 0 1\n"
                                    "f 1/1 2/2 3/3\n",
                                    {Float3{0, 0, 1}, Float3{0, 0, 1}, Float3{0, 0, 1}},
                                    {TexCoord{0.25f, 0.75f}, TexCoord{0, 0}, TexCoord{1, 1}}},
                      AttributeCase{"a corner without coordinates: (0, 0) on all three",
                                    "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.5 0.5\nf 1/1 2/1 3\n",
                                    {Float3{0, 0, 1}, Float3{0, 0, 1}, Float3{0, 0, 1}},
                                    {}}),
    [](const ::testing::TestParamInfo<AttributeCase>& param) {
      // Index-based names, for the same reason as the geometry suite.
      return "case" + std::to_string(param.index);
    });

// The face normal in a rendered frame: a floor quad far larger than one unit, with no
// normals in the file, is lit as it is after an identity transform (which gives
// every normal unit length), and is not blown out to white.
TEST(ObjFaceNormal, LargeQuadLitTheSameBeforeAndAfterAnIdentityTransform) {
  // Files go under data/ in a temporary directory, which is passed to the program as its directory
  // argument.
  test::TempDir dir;
  auto put = [&](const std::string& name, const std::string& text) {
    test::write_file(dir / ("data/" + name), text);
  };
  put("floor.obj",
      "mtllib floor.mtl\nusemtl grey\nv -4 0 -4\nv 4 0 -4\nv 4 0 4\nv -4 0 4\nf 1 2 3 4\n");
  put("floor.mtl", "newmtl grey\nKa 0.05 0.05 0.05\nKd 0.5 0.5 0.5\nKs 0 0 0\nillum 2\n");
  // Renders one frame, applies a transform with zero translation, zero rotation and scale 1, then
  // renders a second frame with the same scene and light.
  put("main.js",
      "var floor = Object.load(\"floor\");\n"
      "function frame(img) {\n"
      "  var s = Scene.create(floor, 1.0);\n"
      "  Scene.camera(s, [0, 3, 5], [0, 0, 0], [0, 1, 0], 1.0, 0.0);\n"
      "  Scene.light(s, [0, 2, 0], [1, 1, 1], 8.0, 0, 0.0);\n"
      "  render(0, img, s, 1);\n"
      "  Window.blit(img);\n"
      "}\n"
      "Window.create(48, 32, 0);\n"
      "var img = Image.create(48, 32, 3);\n"
      "frame(img);\n"
      "Object.transform(floor, [0, 0, 0], [0, 0, 0], 1.0);\n"
      "frame(img);\n");
  // --frames writes each blitted image into out/ as a numbered PPM file.
  const test::RunResult run = test::run_program(
      BW_CAPTURE, {"--format", "ppm", "--frames", (dir / "out").string(), dir.slash()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Nothing may be printed on standard output.
  ASSERT_EQ(run.out, "");
  const Bytes loaded = test::read_file(dir / "out/frame_000001.ppm");
  const Bytes transformed = test::read_file(dir / "out/frame_000002.ppm");
  ASSERT_FALSE(loaded.empty());
  // The whole files are compared, header included, so any pixel difference fails.
  EXPECT_TRUE(loaded == transformed) << "the quad is lit differently after an identity transform";
  // Under the light the floor is grey: neither black nor clipped to white.
  const std::size_t centre = loaded.size() - 3 * (16 * 48 + 24);
  for (std::size_t c = 0; c < 3; ++c) {
    // Every channel must fall strictly between 20 and 250.
    EXPECT_GT(loaded[centre + c], 20) << "channel " << c;
    EXPECT_LT(loaded[centre + c], 250) << "channel " << c;
  }
}

// ---- Bounds ----

TEST_F(ObjLoad, BoundsAreWidenedByAThousandth) {
  // After z is negated, the box corners span z from -1 to 0, so the bounds run from -1.001 to
  // 0.001 on z, and from -0.001 to 1.001 and 2.001 on x and y.
  put("box.obj", "v 0 0 0\nv 1 2 0\nv 0 0 1\nf 1 2 3\n");
  put("two.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\no a\nf 1 2 3\nv 5 5 5\nv 6 5 5\no b\nf 4 5 1\n");
  put("none.obj", "v 1 2 3\nv 4 5 6\n");
  put("bad.obj", "v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 99\n");
  open();

  const Bounds& b = mod.object(load("box"))->bounds;
  EXPECT_EQ(b.min, (Float3{-0.001f, -0.001f, -1.001f}));
  EXPECT_EQ(b.max, (Float3{1.001f, 2.001f, 0.001f}));
  // (0.001f + -1.001f) * 0.5f comes out at exactly -0.5 in float.
  EXPECT_EQ(b.center.z, -0.5f);
  EXPECT_FLOAT_EQ(b.half_size.z, 0.501f);
  // half_size is (max - min) * 0.5 in float, so only the same expression matches exactly; the line
  // above allows rounding around 0.501.
  EXPECT_EQ(b.half_size.z, (0.001f - (-1.0f - 0.001f)) * 0.5f);
  EXPECT_EQ(b.center.y, (-0.001f + 2.001f) * 0.5f);

  // Two shapes: the box of both.
  const Bounds& t = mod.object(load("two"))->bounds;
  // Shape b uses vertices (5,5,5), (6,5,5) and (0,0,0), so the union reaches z = -5.001 and x =
  // 6.001.
  EXPECT_EQ(t.min, (Float3{-0.001f, -0.001f, -5.001f}));
  EXPECT_EQ(t.max, (Float3{6.001f, 5.001f, 0.001f}));

  // No shapes at all: the box is empty from +infinity to -infinity.
  const float inf = std::numeric_limits<float>::infinity();
  const MeshObject& none = *mod.object(load("none"));
  EXPECT_TRUE(none.triangles.empty());
  EXPECT_EQ(none.bounds.min, (Float3{inf, inf, inf}));
  EXPECT_EQ(none.bounds.max, (Float3{-inf, -inf, -inf}));

  // A shape whose every triangle was skipped keeps its start values, widened by
  // nothing a float can show.
  const float big = std::numeric_limits<float>::max();
  // The only face names vertex 99, so its one triangle is skipped, yet the load still succeeds.
  const MeshObject& bad = *mod.object(load("bad"));
  EXPECT_TRUE(bad.triangles.empty());
  EXPECT_EQ(bad.bounds.min, (Float3{big, big, big}));
  EXPECT_EQ(bad.bounds.max, (Float3{-big, -big, -big}));
}

// ---- Materials ----

const char* kTwoMaterials =
    "newmtl red\n"
    "Ka 0.1 0.2 0.3\n"
    "Kd 0.4 0.5 0.6\n"
    "Ks 0.7 0.8 0.9\n"
    "Tf 0.25 0.5 0.75\n"
    "Ns 50\n"
    "Ni 1.5\n"
    "illum 3\n"
    "d 0.5\n"
    "Ke 1 1 1\n"
    "\n"
    "newmtl blue\n"
    "Kt 1 0 1\n";

// The mtllib path is not what gets read: tests that write m.mtl beside m.obj get its materials, so
// the library comes from the object's own name, while the mtllib line must still be present. Faces
// before any usemtl, or after an unknown name, use material 0.
const char* kMaterialFaces =
    "mtllib some/other/name.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
    "f 1 2 3\n"
    "usemtl blue\n"
    "f 1 2 3\n"
    "usemtl missing\n"
    "f 1 2 3\n"
    "usemtl red\n"
    "f 1 2 3\n";

TEST_F(ObjLoad, MaterialsAreAppendedAndMapped) {
  put("m.obj", kMaterialFaces);
  put("m.mtl", kTwoMaterials);
  open();
  // A text object first, so the file's materials do not start at index 1.
  create_text(mod, images, 0, "");
  const int base = mod.material_count();

  int h = load("m");
  // Handle 2 because the text object took 1.
  ASSERT_EQ(h, 2);
  const MeshObject& o = *mod.object(h);
  ASSERT_EQ(mod.material_count(), base + 2);
  // material_ids follows MTL order (red, then blue), offset to where they were appended in the
  // shared table.
  EXPECT_EQ(o.material_ids, (std::vector<std::int32_t>{base, base + 1}));
  std::vector<std::int32_t> used;
  for (const Triangle& t : o.triangles) used.push_back(t.material);
  // Faces in order: no usemtl gives 0, blue gives base + 1, missing gives 0, red gives base.
  EXPECT_EQ(used, (std::vector<std::int32_t>{0, base + 1, 0, base}));

  const Material& red = *mod.material(base);
  EXPECT_EQ(red.ambient, (Float3{0.1f, 0.2f, 0.3f}));
  EXPECT_EQ(red.diffuse, (Float3{0.4f, 0.5f, 0.6f}));
  EXPECT_EQ(red.specular, (Float3{0.7f, 0.8f, 0.9f}));
  // Tf sets transmittance; in blue the Kt line fills the same field.
  EXPECT_EQ(red.transmittance, (Float3{0.25f, 0.5f, 0.75f}));
  EXPECT_EQ(red.shininess, 50.0f);
  EXPECT_EQ(red.ior, 1.5f);
  EXPECT_EQ(red.illum, 3);
  // A material without map lines has no textures, so every slot is -1.
  for (int tex :
       {red.ambient_tex, red.diffuse_tex, red.specular_tex, red.transmittance_tex, red.normal_tex})
    EXPECT_EQ(tex, -1);
  const Material& blue = *mod.material(base + 1);
  EXPECT_EQ(blue.transmittance, (Float3{1, 0, 1}));

  // Every load appends its own copy of the materials.
  int again = load("m");
  EXPECT_EQ(again, 3);
  EXPECT_EQ(mod.object(again)->material_ids, (std::vector<std::int32_t>{base + 2, base + 3}));
}

// nolib.obj has a matching MTL but no mtllib line; nofile.obj has an mtllib line but no
// nofile.mtl. Both load with material 0 on every face and append no materials.
TEST_F(ObjLoad, WithoutMtllibOrMtlEveryFaceUsesTheDefault) {
  put("nolib.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl red\nf 1 2 3\n");
  put("nolib.mtl", kTwoMaterials);
  put("nofile.obj", kMaterialFaces);
  open();
  for (const char* name : {"nolib", "nofile"}) {
    int h = load(name);
    ASSERT_GT(h, 0) << name;
    const MeshObject& o = *mod.object(h);
    EXPECT_TRUE(o.material_ids.empty()) << name;
    for (const Triangle& t : o.triangles) EXPECT_EQ(t.material, 0) << name;
  }
  // Only the placeholder material remains.
  EXPECT_EQ(mod.material_count(), 1);
}

// ---- Textures ----

TEST_F(ObjLoad, TexturesResolveInOrderAndLoadOnce) {
  // map_Ka, map_Kd, map_Ks, map_Kt and norm fill the five texture slots; map_Ns, map_d and bump
  // are not loaded.
  put("m.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 1 2 3\n");
  put("m.mtl",
      "newmtl a\n"
      "map_Ka ka.ppm\nmap_Kd kd.ppm\nmap_Ks ks.ppm\nmap_Kt kt.ppm\nnorm nm.ppm\n"
      "map_Ns ns.ppm\nmap_d d.ppm\nbump b.ppm\n"
      "newmtl b\n"
      "map_Kd -s 2 2 1 kd.ppm\nmap_Ka missing.ppm\nmap_Ks broken.ppm\n"
      "newmtl c\n"
      "map_Ka missing.ppm\n");
  // Distinct sizes tell the images apart.
  put("ka.ppm", ppm(1, 1));
  put("kd.ppm", ppm(2, 1));
  put("ks.ppm", ppm(3, 1));
  put("kt.ppm", ppm(4, 1));
  put("nm.ppm", ppm(5, 1));
  // These files exist, so the image count proves they were never read, not merely missing.
  for (const char* unused : {"ns.ppm", "d.ppm", "b.ppm"}) put(unused, ppm(9, 9));
  // The header promises 2 x 2 pixels, 12 bytes, but only five follow, so decoding fails.
  put("broken.ppm", "P6\n2 2\n255\nshort");
  open();

  // Images already present before the load (the placeholder).
  const int first_image = images.image_count();
  int h = load("m");
  ASSERT_EQ(h, 1);
  ASSERT_EQ(images.image_count(), first_image + 5);
  // Images are appended in the order the map lines appear: widths 1 through 5.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(images.image(first_image + i)->width, i + 1);

  const Material& a = *mod.material(1);
  EXPECT_EQ(a.ambient_tex, first_image);
  EXPECT_EQ(a.diffuse_tex, first_image + 1);
  EXPECT_EQ(a.specular_tex, first_image + 2);
  EXPECT_EQ(a.transmittance_tex, first_image + 3);
  EXPECT_EQ(a.normal_tex, first_image + 4);

  // The same name (texture options do not count) comes from the cache; missing and
  // undecodable files give -1 and are not cached.
  const Material& b = *mod.material(2);
  // "-s 2 2 1 kd.ppm" resolves by file name to the image already decoded for material a.
  EXPECT_EQ(b.diffuse_tex, first_image + 1);
  EXPECT_EQ(b.ambient_tex, -1);
  EXPECT_EQ(b.specular_tex, -1);
  EXPECT_EQ(b.transmittance_tex, -1);
  EXPECT_EQ(b.normal_tex, -1);
  EXPECT_EQ(mod.material(3)->ambient_tex, -1);
  // Five names, one per decoded image.
  EXPECT_EQ(mod.texture_cache.size(), 5u);
  EXPECT_EQ(mod.texture_cache.count("missing.ppm"), 0u);
  EXPECT_EQ(mod.texture_cache.count("broken.ppm"), 0u);

  // A second load adds materials but no images.
  EXPECT_EQ(load("m"), 2);
  EXPECT_EQ(images.image_count(), first_image + 5);
  // Material 4 is the second copy of a, with its ambient texture taken from the cache.
  EXPECT_EQ(mod.material(4)->ambient_tex, first_image);
}

// A failed texture is tried again by the next material that names it.
TEST_F(ObjLoad, FailedTextureIsRetried) {
  put("ok.ppm", ppm(1, 1));
  open();
  const int before = images.image_count();
  // An empty name and an absent file both give -1 and leave the cache empty.
  EXPECT_EQ(resolve_texture(mod, images, "", store), -1);
  EXPECT_EQ(resolve_texture(mod, images, "nothere.ppm", store), -1);
  EXPECT_TRUE(mod.texture_cache.empty());
  // Entering a handle by hand shows the cache is consulted before the store.
  mod.texture_cache["nothere.ppm"] = 7;
  EXPECT_EQ(resolve_texture(mod, images, "nothere.ppm", store), 7);
  // The first successful decode is appended at index before; asking again returns the same handle,
  // so the image count grows by only one.
  int ok = resolve_texture(mod, images, "ok.ppm", store);
  EXPECT_EQ(ok, before);
  EXPECT_EQ(resolve_texture(mod, images, "ok.ppm", store), ok);
  EXPECT_EQ(images.image_count(), before + 1);
}

// ---- Failure ----

TEST_F(ObjLoad, FailedLoadsLeaveEveryTableUnchanged) {
  put("m.mtl", "newmtl a\nmap_Kd t.ppm\n");
  put("t.ppm", ppm(1, 1));
  // Vertex index 0 makes the whole load fail, unlike out-of-range indices, which only drop
  // triangles. Its MTL and texture must then leave no material, image or cache entry behind.
  put("zero.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nusemtl a\nf 0 1 2\n");
  put("empty.obj", "");
  put("good.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  open();
  ASSERT_EQ(load("good"), 1);
  const TableSizes before = sizes(mod, images);
  // Also an absent file, an empty file, an empty name and a name climbing out of the directory.
  for (const char* name : {"absent", "empty", "zero", "", "../x"}) {
    EXPECT_EQ(load(name), -1) << name;
    EXPECT_EQ(sizes(mod, images), before) << name;
  }
  // The next good load gets handle 2, so the failed loads took no handle.
  EXPECT_EQ(load("good"), 2);
}

// Damaged files: whatever the reader lets through, loading reads nothing outside
// the lists (the sanitizer build watches) and stores only finite corners.
TEST_F(ObjLoad, DamagedFilesStayInsideTheirLists) {
  // The base file uses every index form: texture and normal indices, a quad fan and relative
  // indices.
  const std::string base =
      "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nvt 0 0\nvt 1 1\nvn 0 0 1\n"
      "usemtl a\nf 1/1/1 2/2/1 3/1/1 4/2/1\nf -1 -2 -3\n";
  // A fixed seed makes the 200 damaged files the same on every run.
  std::mt19937 rng(1234);
  const char alphabet[] = "0123456789-/ fvntl\n\r\t.#eo";
  std::vector<std::string> texts;
  for (int n = 0; n < 200; ++n) {
    std::string t = base;
    // One to eight edits, each either replacing or inserting one character from the alphabet at a
    // random position.
    int edits = 1 + static_cast<int>(rng() % 8);
    for (int e = 0; e < edits; ++e) {
      std::size_t at = rng() % t.size();
      // sizeof counts the terminating NUL, so 1 is taken off to keep it out of the picks.
      char ch = alphabet[rng() % (sizeof(alphabet) - 1)];
      if (rng() % 2) t[at] = ch;
      else t.insert(t.begin() + static_cast<long>(at), ch);
    }
    texts.push_back(t);
    put("f" + std::to_string(n) + ".obj", t);
  }
  put("m.mtl", "newmtl a\nKd 1 1 1\n");
  open();
  for (std::size_t n = 0; n < texts.size(); ++n) {
    int h = load("f" + std::to_string(n));
    // A load that fails is acceptable; only the triangles of loads that succeed are checked.
    if (h < 0) continue;
    for (const Triangle& t : mod.object(h)->triangles)
      for (Float3 p : {t.p0, t.p1, t.p2}) {
        bool known = std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
        EXPECT_TRUE(known) << texts[n];
      }
  }
}

// ---- A model in the layout a common modelling tool exports ----

TEST_F(ObjLoad, ExportedModelWithTextures) {
  namespace fs = std::filesystem;
  // The files are copied from the source tree into the fixture's directory, keeping the textures/
  // subfolder.
  const fs::path src = fs::path(BW_SOURCE_DIR) / "tests/mesh/data";
  for (const char* name : {"crate.obj", "crate.mtl", "textures/planks.ppm", "textures/steel.ppm"})
    put(name, test::read_file(src / name));
  open();
  int h = load("crate");
  ASSERT_EQ(h, 1);
  const MeshObject& o = *mod.object(h);
  // A cube of six quads and an octagonal prism (eight quads, two octagon caps).
  EXPECT_EQ(o.triangles.size(), 6u * 2 + 8 * 2 + 2 * 6);
  ASSERT_EQ(o.material_ids.size(), 2u);
  // Image 0 is the placeholder.
  ASSERT_EQ(images.image_count(), 3);  // placeholder, planks, steel

  // Indexed by material id; slot 0 stays unused because the assertion rules out material 0.
  int per_material[3] = {0, 0, 0};
  for (const Triangle& t : o.triangles) {
    ASSERT_TRUE(t.material == 1 || t.material == 2);
    ++per_material[t.material];
  }
  EXPECT_EQ(per_material[1], 12);  // "Planks" comes first in the MTL: the cube
  // The prism: 16 side triangles plus 12 cap triangles.
  EXPECT_EQ(per_material[2], 28);

  const Material& planks = *mod.material(1);
  EXPECT_EQ(planks.diffuse_tex, 1);
  EXPECT_EQ(planks.illum, 2);
  EXPECT_EQ(images.image(1)->width, 16);
  const Material& steel = *mod.material(2);
  EXPECT_EQ(steel.diffuse_tex, 2);
  EXPECT_EQ(steel.specular_tex, 2);  // both maps name the same file: loaded once
  EXPECT_EQ(steel.normal_tex, -1);   // a bump map is not kept

  // Blender-style smooth normals are unit length; the cube spans -1..1 on x.
  for (const Triangle& t : o.triangles) {
    float len = std::sqrt(t.normal0.x * t.normal0.x + t.normal0.y * t.normal0.y +
                          t.normal0.z * t.normal0.z);
    EXPECT_NEAR(len, 1.0f, 1e-4f);  // normals written with four decimals
  }
  // The cube's x minimum of -1, widened by 0.001.
  EXPECT_EQ(o.bounds.min.x, -1.0f - 0.001f);
}

}  // namespace
}  // namespace bw
