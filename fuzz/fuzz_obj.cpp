// Object.load: an OBJ file, the MTL file it names and the textures that names, all
// taken from one input cut into files ("m.obj", "m.mtl", then "t.ppm" and "n.pgm").
#include <cstdint>
#include <map>
#include <string>

#include "data/datastore.h"
#include "fuzz/fuzz_util.h"
#include "image/image.h"
#include "mesh/mesh.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 18)) return -1;
  static const char* const kNames[] = {"m.obj", "m.mtl", "t.ppm", "n.pgm"};
  auto parts = bw::fuzz::split_files(data, size, 4);
  // Here the pictures reach the Netpbm reader only.
  if (!bw::fuzz::only_netpbm(parts, 2)) return -1;
  std::map<std::string, bw::Bytes> files;
  for (std::size_t i = 0; i < parts.size(); ++i) files[kNames[i]] = std::move(parts[i]);
  bw::DataStore store;
  store.open_entries(std::move(files));

  bw::ImageModule images;
  bw::MeshModule mesh;
  mesh.images = &images;
  mesh.store = &store;
  int handle = bw::load_object(mesh, images, store, "m");
  // A second load of the same files reuses the cached textures.
  int again = bw::load_object(mesh, images, store, "m");
  if ((handle < 0) != (again < 0)) __builtin_trap();
  if (bw::MeshObject* obj = mesh.object(handle)) {
    for (const bw::Triangle& t : obj->triangles)
      if (t.material < 0 || t.material >= mesh.material_count()) __builtin_trap();
    bw::transform_object(*obj, {1, 2, 3}, {0.5f, 0.25f, 0.125f}, 2.0f);
    bw::wobble_object(*obj, 0.5f, {1, 1, 1}, {0.1f, 0.1f, 0.1f});
  }
  mesh.release();
  images.release();
  return 0;
}
