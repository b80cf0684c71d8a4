// OBJ/MTL loading on tinyobjloader.
//
// The reader is called without triangulation: its own splitting picks a quad's
// shorter diagonal and ear-clips larger polygons, while models authored for this
// player rely on a fan around each polygon's first corner. We make that fan here.
#include <tiny_obj_loader.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "data/datastore.h"
#include "data/report.h"
#include "image/image.h"
#include "image/netpbm.h"
#include "mesh/mesh.h"

namespace bw {

namespace {

// The reader keeps each face's corner count in one byte, so a longer face would come
// back with a wrapped count and every later face of its shape misread.
constexpr std::size_t kMaxReaderCorners = 255;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The corner tokens of an OBJ face line as the reader sees them ("f" after optional
// blanks, then a blank), or nothing for any other line. A NUL ends the line for the
// reader, so it ends it here too.
std::optional<std::vector<std::string_view>> face_tokens(std::string_view line) {
  std::size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i + 1 >= line.size() || line[i] != 'f' || !is_blank(line[i + 1])) return std::nullopt;
  i += 2;
  std::vector<std::string_view> tokens;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// One line of `text` from `pos` as the reader splits lines ("\n", "\r" or "\r\n").
// Returns the line's content; `pos` moves past its terminator.
std::string_view next_line(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  std::size_t end = start;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
  if (end == text.size()) {
    pos = end;
    return text.substr(start);
  }
  pos = end + 1;
  if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  return text.substr(start, end - start);
}

// The OBJ text handed to the reader: the file as it is, except that a face of more
// than 255 corners becomes consecutive faces of at most 255 corners that all start
// at its first corner. Their fans, one after the other, are exactly the fan of the
// whole face, and relative indices still count from the same place in the file.
std::string reader_text(const Bytes& bytes) {
  std::string text(bytes.begin(), bytes.end());
  std::size_t pos = 0;
  bool long_face = false;
  while (pos < text.size() && !long_face) {
    std::string_view line = next_line(text, pos);
    if (line.size() <= 2 * kMaxReaderCorners) continue;  // too short to hold 256 tokens
    auto tokens = face_tokens(line);
    long_face = tokens && tokens->size() > kMaxReaderCorners;
  }
  if (!long_face) return text;

  std::string out;
  out.reserve(text.size() + text.size() / 64);
  pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    std::string_view line = next_line(text, pos);
    auto tokens = face_tokens(line);
    if (!tokens || tokens->size() <= kMaxReaderCorners) {
      out.append(text, start, pos - start);
      continue;
    }
    const std::vector<std::string_view>& t = *tokens;
    // Chunk [a, b] of corners 1..n-1, consecutive chunks sharing their end corner.
    for (std::size_t a = 1; a + 1 < t.size(); a += kMaxReaderCorners - 2) {
      std::size_t b = std::min(a + kMaxReaderCorners - 2, t.size() - 1);
      out += "f ";
      out += t[0];
      for (std::size_t j = a; j <= b; ++j) {
        out += ' ';
        out += t[j];
      }
      out += '\n';
    }
  }
  return out;
}

Float3 sub(Float3 a, Float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

Float3 cross(Float3 a, Float3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The reader's lists, read only at checked indices.
struct ObjLists {
  const tinyobj::attrib_t& attrib;
  std::size_t vertex_count;
  std::size_t normal_count;
  std::size_t texcoord_count;

  explicit ObjLists(const tinyobj::attrib_t& a)
      : attrib(a),
        vertex_count(a.vertices.size() / 3),
        normal_count(a.normals.size() / 3),
        texcoord_count(a.texcoords.size() / 2) {}

  static bool in(int index, std::size_t count) {
    return index >= 0 && static_cast<std::size_t>(index) < count;
  }
  // z negated: the file's right-handed frame becomes the tracer's.
  Float3 position(int i) const {
    const float* v = &attrib.vertices[3 * static_cast<std::size_t>(i)];
    return {v[0], v[1], -v[2]};
  }
  Float3 normal(int i) const {
    const float* n = &attrib.normals[3 * static_cast<std::size_t>(i)];
    return {n[0], n[1], -n[2]};
  }
  // v flipped: the files count rows from the bottom, images from the top.
  TexCoord texcoord(int i) const {
    const float* t = &attrib.texcoords[2 * static_cast<std::size_t>(i)];
    return {t[0], 1.0f - t[1]};
  }
};

// A normal or texture-coordinate index of -1 means the corner has none; any other
// index outside the list makes the triangle unusable.
enum class Attr { present, absent, invalid };

Attr attr_state(int a, int b, int c, std::size_t count) {
  auto bad = [&](int i) { return i != -1 && !ObjLists::in(i, count); };
  if (bad(a) || bad(b) || bad(c)) return Attr::invalid;
  return (a >= 0 && b >= 0 && c >= 0) ? Attr::present : Attr::absent;
}

// Builds the stored triangle from OBJ corners A, B, C, or nothing when one of them
// points outside the file's lists.
std::optional<Triangle> make_triangle(const ObjLists& lists, const tinyobj::index_t& a,
                                      const tinyobj::index_t& b, const tinyobj::index_t& c,
                                      std::int32_t material) {
  if (!ObjLists::in(a.vertex_index, lists.vertex_count) ||
      !ObjLists::in(b.vertex_index, lists.vertex_count) ||
      !ObjLists::in(c.vertex_index, lists.vertex_count))
    return std::nullopt;
  Attr normals = attr_state(a.normal_index, b.normal_index, c.normal_index, lists.normal_count);
  Attr uvs = attr_state(a.texcoord_index, b.texcoord_index, c.texcoord_index, lists.texcoord_count);
  if (normals == Attr::invalid || uvs == Attr::invalid) return std::nullopt;

  Float3 pa = lists.position(a.vertex_index);
  Float3 pb = lists.position(b.vertex_index);
  Float3 pc = lists.position(c.vertex_index);
  Float3 na, nb, nc;
  if (normals == Attr::present) {
    na = lists.normal(a.normal_index);
    nb = lists.normal(b.normal_index);
    nc = lists.normal(c.normal_index);
  } else {
    // Unit length, so the lighting of a face does not grow with its area; a
    // zero-area face keeps the zero vector.
    na = nb = nc = unit(cross(sub(pb, pa), sub(pc, pa)));
  }
  TexCoord ta, tb, tc;  // (0, 0) when a corner has none
  if (uvs == Attr::present) {
    ta = lists.texcoord(a.texcoord_index);
    tb = lists.texcoord(b.texcoord_index);
    tc = lists.texcoord(c.texcoord_index);
  }
  // B and C trade places: z negation mirrors the mesh, and the swap keeps the
  // winding the tracer expects.
  Triangle t;
  t.p0 = pa;
  t.p1 = pc;
  t.p2 = pb;
  t.normal0 = na;
  t.normal1 = nc;
  t.normal2 = nb;
  t.uv0 = ta;
  t.uv1 = tc;
  t.uv2 = tb;
  t.material = material;
  return t;
}

void grow(Float3& lo, Float3& hi, Float3 p) {
  lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
  hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
}

}  // namespace

int resolve_texture(MeshModule& mod, ImageModule& images, const std::string& name, DataStore& store,
                    std::string* why) {
  if (name.empty()) return -1;
  auto it = mod.texture_cache.find(name);
  if (it != mod.texture_cache.end()) return it->second;
  int handle = load_image(images, store, name, why);
  // A failure is not remembered: a later material naming the file tries again.
  if (handle >= 0) mod.texture_cache.emplace(name, handle);
  return handle;
}

bool convert_obj(MeshModule& mod, ImageModule& images, MeshObject& out, std::istream& obj,
                 std::istream* mtl, DataStore& store, ObjNotes* notes) {
  tinyobj::attrib_t attrib;
  std::vector<tinyobj::shape_t> shapes;
  std::vector<tinyobj::material_t> materials;
  std::string messages;  // the reader's warnings and errors: not shown to anyone
  bool ok;
  {
    // Whatever file name the OBJ's mtllib gives, this stream is what it reads.
    std::optional<tinyobj::MaterialStreamReader> mtl_reader;
    if (mtl) mtl_reader.emplace(*mtl);
    ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &messages, &messages, &obj,
                          mtl_reader ? &*mtl_reader : nullptr, /*triangulate=*/false,
                          /*default_vcols_fallback=*/false);
  }
  if (!ok) {
    if (notes) {
      const std::string first = messages.substr(0, messages.find('\n'));
      notes->error = first.empty() ? "the OBJ reader refused the file" : first;
    }
    return false;
  }

  // Materials, each file's textures resolved in a fixed order (images are appended
  // to the image table in that order). Reader id -1 is the default material.
  std::vector<std::int32_t> id_map(materials.size());
  for (std::size_t i = 0; i < materials.size(); ++i) {
    const tinyobj::material_t& src = materials[i];
    auto kt = src.unknown_parameter.find("map_Kt");
    // A texture that does not load leaves its material drawn without it: said, with
    // the image's own reason.
    auto texture = [&](const std::string& name) {
      std::string why;
      const int handle = resolve_texture(mod, images, name, store, &why);
      if (handle < 0 && !name.empty() && notes) {
        notes->warnings.push_back(notes->mtl_name + ": material \"" + src.name +
                                  "\" is drawn without its texture \"" + name + "\"" +
                                  (why.empty() ? std::string() : ": " + why));
      }
      return handle;
    };
    if (notes) notes->material_names.push_back(src.name);
    Material m;
    m.ambient_tex = texture(src.ambient_texname);
    m.diffuse_tex = texture(src.diffuse_texname);
    m.specular_tex = texture(src.specular_texname);
    m.transmittance_tex = texture(kt == src.unknown_parameter.end() ? std::string() : kt->second);
    m.normal_tex = texture(src.normal_texname);
    m.ambient = {src.ambient[0], src.ambient[1], src.ambient[2]};
    m.diffuse = {src.diffuse[0], src.diffuse[1], src.diffuse[2]};
    m.specular = {src.specular[0], src.specular[1], src.specular[2]};
    m.transmittance = {src.transmittance[0], src.transmittance[1], src.transmittance[2]};
    m.shininess = src.shininess;
    m.ior = src.ior;
    m.illum = src.illum;
    std::int32_t index = mod.material_count();
    mod.material_table.push_back(m);
    out.material_ids.push_back(index);
    id_map[i] = index;
  }
  auto material_index = [&](int id) -> std::int32_t {
    if (id < 0 || static_cast<std::size_t>(id) >= id_map.size()) return 0;
    return id_map[static_cast<std::size_t>(id)];
  };

  const ObjLists lists(attrib);
  std::size_t fan_triangles = 0;
  for (const tinyobj::shape_t& shape : shapes)
    for (unsigned char c : shape.mesh.num_face_vertices)
      if (c >= 3) fan_triangles += c - 2u;
  out.triangles.reserve(fan_triangles);

  Float3 obj_min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
                 std::numeric_limits<float>::infinity()};
  Float3 obj_max{-obj_min.x, -obj_min.y, -obj_min.z};
  for (const tinyobj::shape_t& shape : shapes) {
    const tinyobj::mesh_t& mesh = shape.mesh;
    const float big = std::numeric_limits<float>::max();
    Float3 lo{big, big, big};
    Float3 hi{-big, -big, -big};
    std::size_t k = 0;  // first corner of the current face in mesh.indices
    for (std::size_t f = 0; f < mesh.num_face_vertices.size(); ++f) {
      std::size_t c = mesh.num_face_vertices[f];
      if (c > mesh.indices.size() - k) break;  // counts that overrun the corner list
      std::int32_t material = material_index(f < mesh.material_ids.size() ? mesh.material_ids[f]
                                                                          : -1);
      // Fan around the first corner: (0, j, j + 1).
      for (std::size_t j = 1; j + 1 < c; ++j) {
        auto t = make_triangle(lists, mesh.indices[k], mesh.indices[k + j], mesh.indices[k + j + 1],
                               material);
        if (!t) continue;
        out.triangles.push_back(*t);
        grow(lo, hi, t->p0);
        grow(lo, hi, t->p1);
        grow(lo, hi, t->p2);
      }
      k += c;
    }
    lo = {lo.x - 0.001f, lo.y - 0.001f, lo.z - 0.001f};
    hi = {hi.x + 0.001f, hi.y + 0.001f, hi.z + 0.001f};
    obj_min = {std::min(obj_min.x, lo.x), std::min(obj_min.y, lo.y), std::min(obj_min.z, lo.z)};
    obj_max = {std::max(obj_max.x, hi.x), std::max(obj_max.y, hi.y), std::max(obj_max.z, hi.z)};
  }
  Bounds& b = out.bounds;
  b.min = obj_min;
  b.max = obj_max;
  b.center = {(obj_min.x + obj_max.x) * 0.5f, (obj_min.y + obj_max.y) * 0.5f,
              (obj_min.z + obj_max.z) * 0.5f};
  b.half_size = {(obj_max.x - obj_min.x) * 0.5f, (obj_max.y - obj_min.y) * 0.5f,
                 (obj_max.z - obj_min.z) * 0.5f};
  out.base_triangles = out.triangles;
  return true;
}

namespace {

// The material names that `usemtl` lines ask for, each once, in file order: the
// lines the reader takes as usemtl (blanks first allowed) and their first word.
// `has_mtllib` tells whether a line names a material library at all: without one
// the reader never reads the MTL file.
std::vector<std::string> used_materials(const std::string& text, bool& has_mtllib) {
  std::vector<std::string> names;
  has_mtllib = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::string_view line = next_line(text, pos);
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (line.substr(i, 6) == "mtllib" && i + 6 < line.size() && is_blank(line[i + 6]))
      has_mtllib = true;
    if (line.substr(i, 6) != "usemtl") continue;
    i += 6;
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !is_blank(line[end]) && line[end] != '\0') ++end;
    std::string name(line.substr(i, end - i));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "\"" : ", \"") + n + "\"";
  return out;
}

// Why `name`.obj gave no bytes, in the terms of Object.load's own name: it adds
// ".obj", so a suggestion is a name without it.
std::string why_no_obj(DataStore& store, const std::string& name) {
  const std::string file = name + ".obj";
  const std::string why = store.why_missing(file);
  if (why.rfind("no such file", 0) != 0) return why.empty() ? why : "\"" + file + "\": " + why;
  std::vector<std::string> stems;
  bool named_itself = false;
  for (const std::string& n : store.names()) {
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".obj") == 0) {
      stems.push_back(n.substr(0, n.size() - 4));
      named_itself = named_itself || n == name;
    }
  }
  if (named_itself) {
    return "no such file \"" + file +
           "\" in the demo data (Object.load adds \".obj\" itself: did you mean \"" +
           name.substr(0, name.size() - 4) + "\"?)";
  }
  return "no such file \"" + file + "\" in the demo data" + did_you_mean(name, stems);
}

}  // namespace

int load_object(MeshModule& mod, ImageModule& images, DataStore& store, const std::string& name,
                std::string* why, std::vector<std::string>* warnings) {
  const Bytes& obj_bytes = store.get_file(name + ".obj");
  if (obj_bytes.empty()) {
    if (why) *why = why_no_obj(store, name);
    return -1;
  }
  std::string text = reader_text(obj_bytes);
  bool has_mtllib = false;
  const std::vector<std::string> used = warnings ? used_materials(text, has_mtllib)
                                                 : std::vector<std::string>{};
  std::stringstream obj(std::move(text), std::ios::in | std::ios::out);
  const std::string mtl_name = name + ".mtl";
  const Bytes& mtl_bytes = store.get_file(mtl_name);

  int handle = mod.object_count();
  mod.object_table.emplace_back();
  std::optional<std::stringstream> mtl;
  if (!mtl_bytes.empty())
    mtl.emplace(std::string(mtl_bytes.begin(), mtl_bytes.end()), std::ios::in | std::ios::out);
  ObjNotes notes;
  notes.mtl_name = mtl_name;
  if (!convert_obj(mod, images, mod.object_table.back(), obj, mtl ? &*mtl : nullptr, store,
                   &notes)) {
    mod.object_table.pop_back();
    if (why) *why = "\"" + name + ".obj\" can't be read: " + notes.error;
    return -1;
  }
  if (warnings) {
    if (!mtl && !used.empty()) {
      const std::string mtl_why = store.why_missing(mtl_name);
      warnings->push_back("\"" + mtl_name + "\" did not load" +
                          (mtl_why.empty() ? std::string() : " (" + mtl_why + ")") +
                          ", so the faces using " + quoted_list(used) + " are painted magenta");
    } else if (mtl && !has_mtllib && !used.empty()) {
      warnings->push_back("\"" + mtl_name + "\" is not read because " + name +
                          ".obj has no \"mtllib\" line, so the faces using " + quoted_list(used) +
                          " are painted magenta");
    } else if (mtl) {
      std::vector<std::string> missing;
      for (const std::string& u : used) {
        if (std::find(notes.material_names.begin(), notes.material_names.end(), u) ==
            notes.material_names.end())
          missing.push_back(u);
      }
      if (!missing.empty()) {
        warnings->push_back(mtl_name + " has no material " + quoted_list(missing) +
                            ", so the faces using " + (missing.size() == 1 ? "it" : "them") +
                            " are painted magenta");
      }
    }
    for (std::string& n : notes.warnings) warnings->push_back(std::move(n));
  }
  return handle;
}

}  // namespace bw
