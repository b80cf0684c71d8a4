#include "mesh/mesh.h"

namespace bw {

Material default_material() {
  Material m;
  m.ambient = {1.0f, 0.0f, 1.0f};
  return m;  // every other field keeps its zero / -1 default
}

MeshModule::MeshModule() {
  // No 1024-record reserve: deque storage never moves a record as the tables grow,
  // which is what the reserve was for.
  object_table.emplace_back();
  material_table.push_back(default_material());
}

void MeshModule::release() {
  object_table.clear();
  object_table.shrink_to_fit();
  material_table.clear();
  material_table.shrink_to_fit();
  texture_cache.clear();
}

void MeshModule::restart() {
  release();
  object_table.emplace_back();
  material_table.push_back(default_material());
}

MeshObject* MeshModule::object(int handle) {
  if (handle < 0 || handle >= object_count()) return nullptr;
  return &object_table[static_cast<std::size_t>(handle)];
}

const Material* MeshModule::material(int index) const {
  if (index < 0 || index >= material_count()) return nullptr;
  return &material_table[static_cast<std::size_t>(index)];
}

}  // namespace bw
