#include "render/render_natives.h"

#include "render/render.h"
#include "render/scene.h"
#include "script/binding.h"

namespace bw {

namespace {

RenderNatives& context_of(void* userdata) { return *static_cast<RenderNatives*>(userdata); }

void scene_create(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const int obj = arg_int(scope, "obj");
  const float bsize = arg_float(scope, "bsize");
  return_int(scope, ctx.scenes->create_scene(*ctx.meshes, obj, bsize));
}

void scene_create_empty(CScriptVar* scope, void* userdata) {
  const Float3 bmin = arg_float3(scope, "bmin");
  const Float3 bmax = arg_float3(scope, "bmax");
  const float bsize = arg_float(scope, "bsize");
  return_int(scope, context_of(userdata).scenes->create_empty_scene(bmin, bmax, bsize));
}

void scene_mark(CScriptVar* scope, void* userdata) {
  context_of(userdata).scenes->mark(arg_int(scope, "scene"));
}

void scene_restore(CScriptVar* scope, void* userdata) {
  context_of(userdata).scenes->restore(arg_int(scope, "scene"));
}

void scene_merge(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const int scene = arg_int(scope, "scene");
  const int obj = arg_int(scope, "obj");
  ctx.scenes->merge(*ctx.meshes, scene, obj);
}

void scene_camera(CScriptVar* scope, void* userdata) {
  const int scene = arg_int(scope, "scene");
  const Float3 eye = arg_float3(scope, "eye");
  const Float3 tgt = arg_float3(scope, "tgt");
  const Float3 up = arg_float3(scope, "up");
  const float f = arg_float(scope, "f");
  const float m = arg_float(scope, "m");
  context_of(userdata).scenes->camera(scene, eye, tgt, up, f, m);
}

void scene_light(CScriptVar* scope, void* userdata) {
  const int scene = arg_int(scope, "scene");
  const Float3 p = arg_float3(scope, "p");
  const Float3 c = arg_float3(scope, "c");
  const float r = arg_float(scope, "r");
  const int t = arg_int(scope, "t");
  const float s = arg_float(scope, "s");
  context_of(userdata).scenes->light(scene, p, c, r, t, s);
}

void scene_spot(CScriptVar* scope, void* userdata) {
  const int scene = arg_int(scope, "scene");
  const Float3 d = arg_float3(scope, "d");
  const float a = arg_float(scope, "a");
  context_of(userdata).scenes->spot(scene, d, a);
}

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

NativeTable scene_native_table() { return kSceneNatives; }

void register_scene_natives(CTinyJS& js, RenderNatives& ctx) { js.addNatives(kSceneNatives, &ctx); }

void render_native(CScriptVar* scope, void* userdata) {
  RenderNatives& ctx = context_of(userdata);
  const float time = arg_float(scope, "time");
  const int img = arg_int(scope, "img");
  const int scene = arg_int(scope, "scene");
  const int o = arg_int(scope, "o");
  render(*ctx.pool, *ctx.scenes, *ctx.images, *ctx.meshes, time, img, scene, o != 0);
}

}  // namespace bw
