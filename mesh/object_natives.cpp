// The Object natives: thin wrappers that read their arguments the common way and
// call the mesh operations; an invalid handle does nothing, and says why on stderr.
#include "data/datastore.h"
#include "image/font.h"
#include "image/image.h"
#include "mesh/mesh.h"
#include "script/binding.h"

namespace bw {

namespace {

// The userdata is the MeshModule that register_object_natives hands to addNatives along with this
// table.
MeshModule& module_of(void* userdata) { return *static_cast<MeshModule*>(userdata); }

void object_load(CScriptVar* scope, void* userdata) {
  MeshModule& mod = module_of(userdata);
  const std::string name = arg_string(scope, "name");
  std::string why;
  std::vector<std::string> warnings;
  // On failure load_object returns a negative handle and may fill why. Warnings from a load that
  // succeeded are still reported, and the handle goes back to the script either way.
  const int handle = load_object(mod, *mod.images, *mod.store, name, &why, &warnings);
  if (handle < 0 && !why.empty()) complain(scope, why);
  for (const std::string& w : warnings) complain(scope, w);
  return_int(scope, handle);
}

constexpr HandleKind kObjectKind{"object", "an", "Object.load", -1};

std::string object_problem(CScriptVar* scope, const MeshModule& mod) {
  return handle_problem(scope, "obj", kObjectKind, mod.object_count());
}

void object_create_text(CScriptVar* scope, void* userdata) {
  MeshModule& mod = module_of(userdata);
  const int fnt = arg_int(scope, "fnt");
  const std::string str = arg_string(scope, "str");
  // The font is dereferenced only when the handle check has nothing to say. A valid font with no
  // glyphs gets its own message.
  if (!complain_first(scope, {font_handle_problem(scope, "fnt", *mod.images)})) {
    const Font& font = *mod.images->font(fnt);
    if (font.glyph_rows.empty())
      complain(scope,
               "font " + std::to_string(fnt) +
                   " has no glyphs: the object has no triangles (a failed Font.load gives 0)");
  }
  // This runs even for a bad font handle: create_text then uses an empty font and still returns a
  // new object handle, for an object with no triangles.
  return_int(scope, create_text(mod, *mod.images, fnt, str));
}

void object_reset(CScriptVar* scope, void* userdata) {
  MeshModule& mod = module_of(userdata);
  complain_first(scope, {object_problem(scope, mod)});
  // This runs whatever the check reported; the MeshModule overload does nothing when mod.object
  // does not resolve the handle.
  reset_object(mod, arg_int(scope, "obj"));
}

void object_transform(CScriptVar* scope, void* userdata) {
  MeshModule& mod = module_of(userdata);
  const int obj = arg_int(scope, "obj");
  const Float3 trans = arg_float3(scope, "trans");
  const Float3 rot = arg_float3(scope, "rot");
  const float scl = arg_float(scope, "scl");
  complain_first(scope, {object_problem(scope, mod), vector_problem(scope, "trans"),
                         vector_problem(scope, "rot"), number_problem(scope, "scl")});
  transform_object(mod, obj, trans, rot, scl);
}

// Read in the order obj, f, s, t.
void object_wobble(CScriptVar* scope, void* userdata) {
  MeshModule& mod = module_of(userdata);
  const int obj = arg_int(scope, "obj");
  const Float3 f = arg_float3(scope, "f");
  const Float3 s = arg_float3(scope, "s");
  const float t = arg_float(scope, "t");
  // The checks follow the script signature obj, t, f, s, not the reading order above.
  complain_first(scope, {object_problem(scope, mod), number_problem(scope, "t"),
                         vector_problem(scope, "f"), vector_problem(scope, "s")});
  wobble_object(mod, obj, t, f, s);
}

// Each entry pairs a script-side declaration with its native. object_native_table returns this
// same array, and register_object_natives registers it.
constexpr NativeEntry kObjectNatives[] = {
    {"function Object.load(name)", object_load},
    {"function Object.create_text(fnt,str)", object_create_text},
    {"function Object.reset(obj)", object_reset},
    {"function Object.transform(obj, trans, rot, scl)", object_transform},
    {"function Object.wobble(obj,t,f,s)", object_wobble},
};

}  // namespace

NativeTable object_native_table() { return kObjectNatives; }

void register_object_natives(CTinyJS& js, MeshModule& mod) { js.addNatives(kObjectNatives, &mod); }

}  // namespace bw
