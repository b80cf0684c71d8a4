// Mesh objects: the object, material and texture tables, OBJ/MTL loading, text
// meshes, and the per-frame transforms.
//
// The script natives are thin wrappers: read the arguments, turn the object handle
// into a record with MeshModule::object (null: do nothing, or -1 where a result is
// due, and say why on stderr), call the operation.
//
// The records below are read by the ray tracer's hot loop (scenes copy Triangle
// arrays verbatim, shading reads Material by index), so they stay flat and plain.
#pragma once

#include <cstdint>
#include <deque>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mesh/float3.h"

namespace bw {

class DataStore;
class ImageModule;

struct TexCoord {
  float u = 0.0f;
  float v = 0.0f;

  friend bool operator==(const TexCoord&, const TexCoord&) = default;
};

// Axis-aligned box; scenes copy it as it is.
struct Bounds {
  Float3 min;
  Float3 max;
  Float3 center;     // (min + max) * 0.5
  Float3 half_size;  // (max - min) * 0.5
};

struct Triangle {
  Float3 p0, p1, p2;
  Float3 normal0, normal1, normal2;  // not necessarily unit length
  TexCoord uv0, uv1, uv2;
  std::int32_t material = 0;  // index into material_table
};

// A texture field holds an image handle; the renderer samples it only when it is
// above 0 (-1: no map, or the map did not load; 0: the empty placeholder image).
struct Material {
  Float3 ambient;
  std::int32_t ambient_tex = -1;
  Float3 diffuse;
  std::int32_t diffuse_tex = -1;
  Float3 specular;
  std::int32_t specular_tex = -1;
  Float3 transmittance;
  std::int32_t transmittance_tex = -1;
  std::int32_t normal_tex = -1;
  float shininess = 0.0f;
  float ior = 0.0f;        // kept, not used by the renderer
  std::int32_t illum = 0;  // bit flags for shading
};

struct MeshObject {
  Bounds bounds;                           // box as loaded or built; transforms keep it
  std::vector<Triangle> base_triangles;    // geometry as loaded or built
  std::vector<Triangle> triangles;         // working geometry that scenes copy
  std::vector<std::int32_t> material_ids;  // materials this object's load appended
};

// Owns object_table, material_table and texture_cache. Records never move once
// appended (deque storage), also past the 1024 records the scripts are promised, so a
// reference to an object or material stays valid while others are appended.
class MeshModule {
 public:
  // The registration step's tables: the empty object 0 and the default material 0
  // (ambient (1, 0, 1), every texture -1, everything else 0).
  MeshModule();

  // Teardown: empties all three tables (entries 0 included). The images named by the
  // cache belong to the image table and are released with it.
  void release();
  // Between two runs of a demo: released as above, then the placeholder object and
  // the default material again, as at registration.
  void restart();

  // The record behind a handle or index, or null for anything outside the table.
  MeshObject* object(int handle);
  const Material* material(int index) const;

  int object_count() const { return static_cast<int>(object_table.size()); }
  int material_count() const { return static_cast<int>(material_table.size()); }

  std::deque<MeshObject> object_table;
  std::deque<Material> material_table;
  std::map<std::string, std::int32_t> texture_cache;  // name as the MTL wrote it -> image

  // What the natives reach through their userdata besides this module.
  ImageModule* images = nullptr;  // textures and fonts
  DataStore* store = nullptr;     // where Object.load reads its files
};

class CTinyJS;
struct NativeEntry;

// The registration step's natives, in their order, with `mod` as their userdata;
// `mod.images` and `mod.store` must be set.
void register_object_natives(CTinyJS& js, MeshModule& mod);
std::span<const NativeEntry> object_native_table();  // what it registers

// The default material that faces without a usable material refer to.
Material default_material();

// release_objects: the teardown step.
inline void release_objects(MeshModule& mod) { mod.release(); }

// ---- OBJ/MTL loading ----

// Object.load: reads `name`.obj and, when present, `name`.mtl (whatever file name the
// OBJ's mtllib names). Returns the new object handle, or -1 with every table as it
// was: no OBJ bytes, or the OBJ reader rejected the text.
// `why` (when given) gets the reason of a failure; `warnings` (when given) what the
// loaded object will show unlike its files: a missing MTL file or material (those
// faces get the magenta default material), a texture that did not load.
int load_object(MeshModule& mod, ImageModule& images, DataStore& store, const std::string& name,
                std::string* why = nullptr, std::vector<std::string>* warnings = nullptr);

// What convert_obj found on the way, for the load's explanations.
struct ObjNotes {
  std::string mtl_name;                     // how the MTL file is named in warnings
  std::vector<std::string> material_names;  // the MTL's materials, in file order
  std::vector<std::string> warnings;        // textures that did not load, and why
  std::string error;                        // the reader's complaint when it refused the OBJ
};

// The conversion step of load_object: parses `obj` (and `mtl` when not null) into
// `out`, appending the materials to material_table and their textures to the image
// table. False, with nothing appended, when the reader rejects the text.
//
// Positions and normals get z negated, texture coordinates become (u, 1 - v), each
// polygon becomes a fan around its first corner and each triangle is stored with its
// second and third corners swapped. A triangle that refers to a vertex, normal or
// texture coordinate outside the file's lists is skipped.
bool convert_obj(MeshModule& mod, ImageModule& images, MeshObject& out, std::istream& obj,
                 std::istream* mtl, DataStore& store, ObjNotes* notes = nullptr);

// The image handle for a texture file name: -1 for an empty name, the cached handle
// when the name loaded before, else a fresh load (cached only when it succeeds).
int resolve_texture(MeshModule& mod, ImageModule& images, const std::string& name, DataStore& store,
                    std::string* why = nullptr);

// ---- Text meshes ----

// Object.create_text: one textured rectangle (two triangles) per character that the
// font has a glyph for, character i spanning x from i to i + 1 and y from -1 to 1 in
// the plane z = 0, with a fresh unlit material showing the font's colour sheet.
// Returns the new object handle; never fails. An invalid font handle acts as a font
// without glyphs.
int create_text(MeshModule& mod, ImageModule& images, int fnt, std::string_view str);

// ---- Transforms (all in place on `triangles`; bounds and base_triangles stay) ----

// Object.reset: the working geometry becomes the geometry as loaded or built.
void reset_object(MeshObject& obj);

// Object.transform: every corner p becomes M * p + trans and every normal M * n
// scaled to unit length ((0, 0, 0) when M * n is zero), with M = scl * R and R turning
// about y, then z, then x (see mesh/transform.cpp for the exact matrix).
void transform_object(MeshObject& obj, Float3 trans, Float3 rot, float scl);

// Object.wobble: moves every corner along a sine wave of phase t, spatial frequency
// f and amplitude/direction s, then gives each triangle its flat unit normal.
void wobble_object(MeshObject& obj, float t, Float3 f, Float3 s);

// The same behind a handle: an invalid handle does nothing.
void reset_object(MeshModule& mod, int obj);
void transform_object(MeshModule& mod, int obj, Float3 trans, Float3 rot, float scl);
void wobble_object(MeshModule& mod, int obj, float t, Float3 f, Float3 s);

}  // namespace bw
