// The plain tracer: grid walk, triangle test, shading and the pixel loop written out
// step by step, with no precomputation and no shortcuts. The production tracer must
// give exactly its bytes; tests render the same scenes both ways.
#pragma once

#include <cstdint>

#include "image/image.h"
#include "render/scene.h"
#include "render/trace.h"

namespace bw::ref {

// Grid walks made so far (every ray: primary, shadow, mirror, see-through); the
// benchmark counts a frame's rays with it. The reference runs on one thread.
extern std::uint64_t walk_count;
extern std::uint64_t step_count;  // cells visited by those walks

float intersect_triangle(const Triangle& tri, const Ray& ray, float& u, float& v);
Hit walk_grid(const Scene& scene, const Ray& ray, float max_dist);
Float3 shadow_transmission(const Scene& scene, const Ray& ray, float max_dist);
Float3 trace_ray(const Scene& scene, const Ray& ray, int depth);
Float3 sample_color(const Image* img, float u, float v);
float sample_grey(const Image* img, float u, float v);

// The unclamped colour of one pixel, camera basis and direction computed for it alone.
Float3 render_pixel(const Scene& scene, int width, int height, int col, int row);
// Every pixel of a 3-channel target, one after the other on this thread; sets the
// scene's hooks first like the render operation does.
void render_image(Scene& scene, Image& target, const ImageModule& images, const MeshModule& meshes,
                  bool o);

}  // namespace bw::ref
