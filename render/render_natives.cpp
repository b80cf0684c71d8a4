/*
 * Each Scene native reads its named arguments from the script scope and reports bad ones through
 * complain_first. It then calls the RenderModule scene table with the values as read, whatever the
 * checks found. The table ignores handles it does not know. The RenderNatives passed as userdata
 * holds the scene, mesh and image tables and the render pool, and it is the only way the natives
 * reach that shared state. Scene.create and Scene.merge also report how many triangles landed in
 * no grid cell. render_native checks that the target is a colour image before handing off to
 * render.
 */
#include "render/render_natives.h"

#include "image/image.h"
#include "render/render.h"
#include "render/scene.h"
#include "script/binding.h"

namespace bw {

namespace {

// The userdata is the RenderNatives given at registration, so it must stay alive for as long as
// these natives can be called.
RenderNatives& context_of(void* userdata) { return *static_cast<RenderNatives*>(userdata); }

constexpr HandleKind kSceneKind{"scene", "a", "Scene.create", -1};
constexpr HandleKind kObjectKind{"object", "an", "Object.load", -1};

// The handle must index the scene table, so the current scene count bounds it.
std::string scene_problem(CScriptVar* scope, const RenderNatives& ctx) {
  return handle_problem(scope, "scene", kSceneKind, ctx.scenes->scene_count());
}

// Same check as scene_problem, against the object count of the mesh table.
std::string object_problem(CScriptVar* scope, const RenderNatives& ctx) {
  return handle_problem(scope, "obj", kObjectKind, ctx.meshes->object_count());
}

std::string box_text(const Bounds& b) { return vector_text(b.min) + " to " + vector_text(b.max); }

// Triangles in no grid cell are never seen: say how many of how many, and the box.
void complain_dropped(CScriptVar* scope, int dropped, std::size_t total, const Bounds& box,
                      const char* whose) {
  // A count of zero or less says nothing, so fully binned objects stay quiet.
  if (dropped <= 0) return;
  complain(scope, std::to_string(dropped) + " of " + std::to_string(total) +
                      " triangles lie wholly outside " + whose + " box " + box_text(box) +
                      " and are dropped");
}

void scene_create(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const int obj = arg_int(scope, "obj");
  const float bsize = arg_float(scope, "bsize");
  // complain_first's result gates the dropped-triangle report below, which reads the object again.
  const bool said = complain_first(scope,
                                   {object_problem(scope, ctx), number_problem(scope, "bsize")});
  int dropped = 0;
  // create_scene returns -1 when obj names no object, and then leaves dropped at 0.
  const int handle = ctx.scenes->create_scene(*ctx.meshes, obj, bsize, &dropped);
  // The box is the object's as loaded or built: transforms do not move it.
  if (handle >= 0 && !said)
    complain_dropped(scope, dropped, ctx.meshes->object(obj)->triangles.size(),
                     ctx.scenes->scene(handle)->bounds, "the object's loaded");
  // The handle goes back to the script even when it is -1.
  return_int(scope, handle);
}

void scene_create_empty(CScriptVar* scope, void* userdata) {
  const Float3 bmin = arg_float3(scope, "bmin");
  const Float3 bmax = arg_float3(scope, "bmax");
  const float bsize = arg_float(scope, "bsize");
  std::string inverted;
  // An inverted box is reported but still created. Its negative half size makes every axis get a
  // single cell, and the binning then finds no overlap.
  if (bmin.x > bmax.x || bmin.y > bmax.y || bmin.z > bmax.z)
    inverted = "bmin " + vector_text(bmin) + " lies beyond bmax " + vector_text(bmax) +
               " on some axis: the box holds nothing, so everything merged into it is dropped";
  // The result is ignored here, so the empty scene is made whatever the checks found.
  complain_first(scope, {vector_problem(scope, "bmin"), vector_problem(scope, "bmax"),
                         number_problem(scope, "bsize"), inverted});
  return_int(scope, context_of(userdata).scenes->create_empty_scene(bmin, bmax, bsize));
}

void scene_mark(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  complain_first(scope, {scene_problem(scope, ctx)});
  // An unknown handle reaches RenderModule::mark, which does nothing for it.
  ctx.scenes->mark(arg_int(scope, "scene"));
}

void scene_restore(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  complain_first(scope, {scene_problem(scope, ctx)});
  // An unknown handle does nothing here as well; restore also changes the scene's revision.
  ctx.scenes->restore(arg_int(scope, "scene"));
}

void scene_merge(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const int scene = arg_int(scope, "scene");
  const int obj = arg_int(scope, "obj");
  const bool said = complain_first(scope, {scene_problem(scope, ctx), object_problem(scope, ctx)});
  // merge returns 0 when either handle is unknown, so nothing is counted as dropped then.
  const int dropped = ctx.scenes->merge(*ctx.meshes, scene, obj);
  // The report dereferences both the object and the scene, so it runs only when complain_first
  // returned false for their handle checks.
  if (!said)
    complain_dropped(scope, dropped, ctx.meshes->object(obj)->triangles.size(),
                     ctx.scenes->scene(scene)->grid.bounds, "the scene's");
}

void scene_camera(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const int scene = arg_int(scope, "scene");
  const Float3 eye = arg_float3(scope, "eye");
  const Float3 tgt = arg_float3(scope, "tgt");
  const Float3 up = arg_float3(scope, "up");
  const float f = arg_float(scope, "f");
  const float m = arg_float(scope, "m");
  complain_first(
      scope, {scene_problem(scope, ctx), vector_problem(scope, "eye"), vector_problem(scope, "tgt"),
              vector_problem(scope, "up"), number_problem(scope, "f"), number_problem(scope, "m")});
  // The values are stored unchecked, as the table receives them.
  ctx.scenes->camera(scene, eye, tgt, up, f, m);
}

void scene_light(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const int scene = arg_int(scope, "scene");
  const Float3 p = arg_float3(scope, "p");
  const Float3 c = arg_float3(scope, "c");
  const float r = arg_float(scope, "r");
  const int t = arg_int(scope, "t");
  const float s = arg_float(scope, "s");
  // The flare is optional: 0 means none; any other number must be an image.
  std::string flare = number_problem(scope, "t");
  // The image check runs only for a numeric, nonzero t, so 0 is never looked up as an image.
  if (flare.empty() && t != 0) flare = image_handle_problem(scope, "t", *ctx.images);
  complain_first(scope,
                 {scene_problem(scope, ctx), vector_problem(scope, "p"), vector_problem(scope, "c"),
                  number_problem(scope, "r"), flare, number_problem(scope, "s")});
  ctx.scenes->light(scene, p, c, r, t, s);
}

void scene_spot(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const int scene = arg_int(scope, "scene");
  const Float3 d = arg_float3(scope, "d");
  const float a = arg_float(scope, "a");
  complain_first(
      scope, {scene_problem(scope, ctx), vector_problem(scope, "d"), number_problem(scope, "a")});
  ctx.scenes->spot(scene, d, a);
}

// The registration order of these natives follows this array.
constexpr NativeEntry kSceneNatives[] = {
    {"function Scene.create(obj,bsize)", scene_create},
    {"function Scene.create_empty(bmin,bmax,bsize)", scene_create_empty},
    {"function Scene.mark(scene)", scene_mark},
    {"function Scene.restore(scene)", scene_restore},
    {"function Scene.merge(scene,obj)", scene_merge},
    {"function Scene.camera(scene,eye,tgt,up,f,m)", scene_camera},
    {"function Scene.light(scene,p,c,r,t,s)", scene_light},
    {"function Scene.spot(scene,d,a)", scene_spot},
};

}  // namespace

// Returns the same array that register_scene_natives hands to the interpreter.
NativeTable scene_native_table() { return kSceneNatives; }

void register_scene_natives(CTinyJS& js, RenderNatives& ctx) { js.addNatives(kSceneNatives, &ctx); }

void render_native(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const float time = arg_float(scope, "time");
  const int img = arg_int(scope, "img");
  const int scene = arg_int(scope, "scene");
  const int o = arg_int(scope, "o");
  // The colour check dereferences images->image(img), so it runs only when the handle and number
  // checks returned false.
  if (!complain_first(
          scope, {number_problem(scope, "time"), image_handle_problem(scope, "img", *ctx.images),
                  scene_problem(scope, ctx), number_problem(scope, "o")}))
    complain_first(scope, {colour_problem(img, *ctx.images->image(img),
                                          "the scene is drawn only into colour images")});
  // The int o becomes a bool: any nonzero value turns on overwrite.
  render(*ctx.pool, *ctx.scenes, *ctx.images, *ctx.meshes, time, img, scene, o != 0);
}

}  // namespace bw
