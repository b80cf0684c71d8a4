// The Scene natives and the `render` native: thin wrappers that read their
// arguments the common way and call the scene store and the frame renderer.
#pragma once

#include "js/tinyjs.h"

namespace bw {

class ImageModule;
class MeshModule;
class RenderModule;
class RenderPool;

// What the natives reach through their userdata.
struct RenderNatives {
  RenderModule* scenes = nullptr;
  MeshModule* meshes = nullptr;
  ImageModule* images = nullptr;
  RenderPool* pool = nullptr;
};

// The Scene registration step: its eight natives in their order, with `ctx` as
// their userdata.
void register_scene_natives(CTinyJS& js, RenderNatives& ctx);
NativeTable scene_native_table();  // what it registers

// The `render(time,img,scene,o)` native; start-up registers it among the core
// natives with a RenderNatives as userdata.
void render_native(CScriptVar* scope, void* userdata);

}  // namespace bw
