// Text meshes: rectangles, texture coordinates, material and bounds.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "image/font.h"
#include "mesh/mesh.h"
#include "tests/mesh/mesh_fixture.h"

namespace bw {
namespace {

using test::Bytes;

// A netpbm image of w by h pixels with every sample 0x80; channels is 3 for P6 and 1 for P5.
Bytes sheet(const char* magic, int w, int h, int channels) {
  return test::netpbm(magic, w, h, Bytes(static_cast<std::size_t>(w) * h * channels, 0x80));
}

// A font of 8 x 8 cells over sheets 64 rows high, holding lower-case letters only
// (and a space): "c" sits at row 16.
class TextMesh : public ::testing::Test {
 protected:
  // The 8 x 64 sheets are one column of eight 8 x 8 cells, and chars maps characters to cells in
  // order: 'c' is cell 2 at row 16, and the space is cell 7 at rows 56..63.
  void SetUp() override {
    files["c.ppm"] = sheet("P6", 8, 64, 3);
    files["a.pgm"] = sheet("P5", 8, 64, 1);
    FontDescription d;
    d.is_object = d.has_width = d.has_height = d.has_color = d.has_alpha = d.has_chars = true;
    d.width = 8;
    d.height = 8;
    d.color = "c.ppm";
    d.alpha = "a.pgm";
    d.chars = "abcdefg ";
    // The loader hands out bytes from the map; a name that is not present gets an empty entry
    // inserted by operator[].
    font = load_font(images, d, [&](const std::string& n) -> const Bytes& { return files[n]; });
    // Font 0 is the placeholder, so a loaded font must have a positive handle.
    ASSERT_GT(font, 0);
    // Kept to check that the text material shows this sheet.
    color_image = images.font(font)->color_image;
    ASSERT_EQ(images.image(color_image)->height, 64);
  }

  std::map<std::string, Bytes> files;
  ImageModule images;
  MeshModule mod;
  int font = 0;
  int color_image = 0;
};

TEST_F(TextMesh, RectanglesAndTextureRows) {
  int h = create_text(mod, images, font, "c a");
  ASSERT_EQ(h, 1);
  const MeshObject& o = *mod.object(h);
  ASSERT_EQ(o.triangles.size(), 6u);  // the space has a cell too

  // The text's material is the last one appended.
  const int m = mod.material_count() - 1;
  // Every corner of a text mesh gets the normal (0, 0, -1).
  const Float3 facing{0, 0, -1};
  for (const Triangle& t : o.triangles) {
    EXPECT_EQ(t.material, m);
    EXPECT_EQ(t.normal0, facing);
    EXPECT_EQ(t.normal1, facing);
    EXPECT_EQ(t.normal2, facing);
  }
  // "c": rows 16..23 of 64.
  const Triangle& a = o.triangles[0];
  // Cell k spans x from k to k + 1 and y from 1 down to -1. The first triangle is top-left,
  // top-right, bottom-left; the second is top-right, bottom-left, bottom-right.
  EXPECT_EQ(a.p0, (Float3{0, 1, 0}));
  EXPECT_EQ(a.p1, (Float3{1, 1, 0}));
  EXPECT_EQ(a.p2, (Float3{0, -1, 0}));
  // v is row / 64: 16 / 64 = 0.25 and 24 / 64 = 0.375.
  EXPECT_EQ(a.uv0, (TexCoord{0, 0.25f}));
  EXPECT_EQ(a.uv1, (TexCoord{1, 0.25f}));
  EXPECT_EQ(a.uv2, (TexCoord{0, 0.375f}));
  const Triangle& b = o.triangles[1];
  EXPECT_EQ(b.p0, (Float3{1, 1, 0}));
  EXPECT_EQ(b.p1, (Float3{0, -1, 0}));
  EXPECT_EQ(b.p2, (Float3{1, -1, 0}));
  EXPECT_EQ(b.uv0, (TexCoord{1, 0.25f}));
  EXPECT_EQ(b.uv1, (TexCoord{0, 0.375f}));
  EXPECT_EQ(b.uv2, (TexCoord{1, 0.375f}));
  // " ": rows 56..63, cell x 1..2.
  EXPECT_EQ(o.triangles[2].p1, (Float3{2, 1, 0}));
  // The space's bottom edge is row 64 of 64, so v is 1.
  EXPECT_EQ(o.triangles[2].uv2, (TexCoord{0, 1.0f}));
  // "a": row 0, cell x 2..3.
  EXPECT_EQ(o.triangles[4].p0, (Float3{2, 1, 0}));
  EXPECT_EQ(o.triangles[5].p2, (Float3{3, -1, 0}));
  EXPECT_EQ(o.triangles[4].uv0, (TexCoord{0, 0}));
  // "a" covers rows 0..8, so v runs from 0 to 8 / 64 = 0.125.
  EXPECT_EQ(o.triangles[5].uv2, (TexCoord{1, 0.125f}));

  ASSERT_EQ(o.base_triangles.size(), o.triangles.size());
  for (std::size_t i = 0; i < o.triangles.size(); ++i)
    EXPECT_TRUE(test::same_bytes(o.base_triangles[i], o.triangles[i]));
  // The text material is not listed in material_ids.
  EXPECT_TRUE(o.material_ids.empty());

  // Text bounds are not widened, unlike those of loaded OBJ files.
  EXPECT_EQ(o.bounds.min, (Float3{0, -1, 0}));
  EXPECT_EQ(o.bounds.max, (Float3{3, 1, 0}));
  EXPECT_EQ(o.bounds.center, (Float3{1.5f, 0, 0}));
  EXPECT_EQ(o.bounds.half_size, (Float3{1.5f, 1, 0}));
}

// The text material is ambient white, textured with the colour sheet; its other slots hold 0, not
// -1 as in the placeholder material.
TEST_F(TextMesh, UnlitMaterialShowsTheSheet) {
  const int before = mod.material_count();
  create_text(mod, images, font, "a");
  ASSERT_EQ(mod.material_count(), before + 1);
  const Material& m = *mod.material(before);
  EXPECT_EQ(m.ambient, (Float3{1, 1, 1}));
  EXPECT_EQ(m.ambient_tex, color_image);
  EXPECT_EQ(m.diffuse, Float3{});
  EXPECT_EQ(m.specular, Float3{});
  EXPECT_EQ(m.transmittance, Float3{});
  for (int tex : {m.diffuse_tex, m.specular_tex, m.transmittance_tex, m.normal_tex})
    EXPECT_EQ(tex, 0);
  EXPECT_EQ(m.shininess, 0.0f);
  EXPECT_EQ(m.ior, 0.0f);
  EXPECT_EQ(m.illum, 0);
}

// Cells without a glyph stay empty but keep their place.
TEST_F(TextMesh, GapsAndCells) {
  struct Case {
    const char* str;
    std::size_t triangles;
    float width;  // bounds max x
  };
  // The width counts every byte as one cell: "aZ" is 2 wide though only "a" is drawn, and the two
  // bytes above 127 give width 2 with no triangles.
  const Case cases[] = {
      {"", 0, 0},    {"aZ", 2, 2},  // no case folding: "Z" has no glyph
      {"ABC", 0, 3},                // upper case is not the lower-case cell here
      {"?a?", 2, 3}, {"\x80\xff", 0, 2},
  };
  for (const Case& c : cases) {
    const int before = mod.material_count();
    const MeshObject& o = *mod.object(create_text(mod, images, font, c.str));
    EXPECT_EQ(o.triangles.size(), c.triangles) << c.str;
    EXPECT_EQ(o.bounds.min, (Float3{0, -1, 0})) << c.str;
    EXPECT_EQ(o.bounds.max, (Float3{c.width, 1, 0})) << c.str;
    EXPECT_EQ(o.bounds.center, (Float3{c.width / 2, 0, 0})) << c.str;
    EXPECT_EQ(o.bounds.half_size, (Float3{c.width / 2, 1, 0})) << c.str;
    EXPECT_EQ(mod.material_count(), before + 1) << c.str;  // even with nothing drawn
  }
  // Handles in case order: "" is 1, "aZ" 2, "ABC" 3, "?a?" 4.
  const MeshObject& gap = *mod.object(4);  // "?a?"
  ASSERT_EQ(gap.triangles.size(), 2u);
  // The glyph "a" sits in cell 1, so its quad runs from x 1 to 2.
  EXPECT_EQ(gap.triangles[0].p0.x, 1.0f);
  EXPECT_EQ(gap.triangles[1].p2.x, 2.0f);
}

TEST_F(TextMesh, EveryCallMakesItsOwnObjectAndMaterial) {
  int first = create_text(mod, images, font, "ab");
  int second = create_text(mod, images, font, "ab");
  EXPECT_NE(first, second);
  // Each call appends its own material, so the two objects' triangles use different ones.
  EXPECT_NE(mod.object(first)->triangles[0].material, mod.object(second)->triangles[0].material);
}

// Invalid font handles act as fonts without glyphs; the placeholder font 0 is one.
TEST_F(TextMesh, InvalidFontsDrawNothing) {
  // The text still spans three cells, and the new material's ambient texture is 0.
  for (int bad : {0, -1, 99, 1 << 30}) {
    const int before = mod.material_count();
    int h = create_text(mod, images, bad, "abc");
    ASSERT_GT(h, 0);
    const MeshObject& o = *mod.object(h);
    EXPECT_TRUE(o.triangles.empty()) << bad;
    EXPECT_EQ(o.bounds.max, (Float3{3, 1, 0})) << bad;
    EXPECT_EQ(mod.material_count(), before + 1) << bad;
    EXPECT_EQ(mod.material(before)->ambient_tex, 0) << bad;
  }
}

}  // namespace
}  // namespace bw
