// Text meshes: a line of text as flat textured rectangles the tracer renders like
// any model.
#include "image/image.h"
#include "mesh/mesh.h"

namespace bw {

int create_text(MeshModule& mod, ImageModule& images, int fnt, std::string_view str) {
  static const Font no_glyphs;  // stands in for an invalid font handle
  const Font* font = images.font(fnt);
  if (!font) font = &no_glyphs;
  const Image* sheet = images.image(font->color_image);

  // Unlit: only the ambient term, coloured by the glyph sheet as it is.
  Material m;
  m.ambient = {1.0f, 1.0f, 1.0f};
  m.ambient_tex = font->color_image;
  m.diffuse_tex = m.specular_tex = m.transmittance_tex = m.normal_tex = 0;
  std::int32_t material = mod.material_count();
  mod.material_table.push_back(m);

  int handle = mod.object_count();
  MeshObject& obj = mod.object_table.emplace_back();

  // Every character owns its unit cell, drawn or not; the box has no depth and no
  // widening.
  const float n = static_cast<float>(str.size());
  Bounds& b = obj.bounds;
  b.min = {0.0f, -1.0f, 0.0f};
  b.max = {n, 1.0f, 0.0f};
  b.center = {(b.min.x + b.max.x) * 0.5f, (b.min.y + b.max.y) * 0.5f, (b.min.z + b.max.z) * 0.5f};
  b.half_size = {(b.max.x - b.min.x) * 0.5f, (b.max.y - b.min.y) * 0.5f,
                 (b.max.z - b.min.z) * 0.5f};

  // A sheet without rows (only for a font that is not what the loader builds) has
  // nothing to show: no glyph is drawn rather than dividing by zero.
  if (sheet && sheet->height > 0 && !font->glyph_rows.empty()) {
    const float sheet_height = static_cast<float>(sheet->height);
    const float h = static_cast<float>(font->height) / sheet_height;
    const Float3 facing{0.0f, 0.0f, -1.0f};
    for (std::size_t i = 0; i < str.size(); ++i) {
      // Looked up as it is: no case folding here, unlike 2-D text.
      auto it = font->glyph_rows.find(static_cast<std::uint8_t>(str[i]));
      if (it == font->glyph_rows.end()) continue;
      const float v_top = static_cast<float>(it->second) / sheet_height;
      const float v_bottom = v_top + h;
      const float x0 = static_cast<float>(i);
      const float x1 = static_cast<float>(i + 1);
      Triangle t;
      t.normal0 = t.normal1 = t.normal2 = facing;
      t.material = material;
      t.p0 = {x0, 1.0f, 0.0f};
      t.uv0 = {0.0f, v_top};
      t.p1 = {x1, 1.0f, 0.0f};
      t.uv1 = {1.0f, v_top};
      t.p2 = {x0, -1.0f, 0.0f};
      t.uv2 = {0.0f, v_bottom};
      obj.triangles.push_back(t);
      t.p0 = {x1, 1.0f, 0.0f};
      t.uv0 = {1.0f, v_top};
      t.p1 = {x0, -1.0f, 0.0f};
      t.uv1 = {0.0f, v_bottom};
      t.p2 = {x1, -1.0f, 0.0f};
      t.uv2 = {1.0f, v_bottom};
      obj.triangles.push_back(t);
    }
  }
  obj.base_triangles = obj.triangles;
  return handle;
}

}  // namespace bw
