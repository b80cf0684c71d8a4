/*
 * Renders the same frames as the production tracer, with every step written out in plain order, so
 * tests can demand equal bytes. render_image sets scene.image_lookup and scene.material_lookup,
 * then for each pixel render_pixel builds the camera ray and trace shades the nearest hit that
 * walk_grid finds, calling intersect_triangle for each triangle in a cell. Lit surfaces are
 * darkened by shadow's transmission along a second walk. Every walk bumps walk_count and each cell
 * visited bumps step_count.
 */
#include "tests/render/reference.h"

#include <climits>
#include <cmath>

#include "render/tracer.h"

namespace bw::ref {

namespace {

// Own little helpers, so a slip in the production ones cannot hide in both.
struct V {
  float x, y, z;
};
V v3(Float3 a) { return {a.x, a.y, a.z}; }
Float3 f3(V a) { return {a.x, a.y, a.z}; }
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, float s) { return {a.x * s, a.y * s, a.z * s}; }
V times(V a, V b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
// Adds x, then y, then z, so every partial sum is rounded in one fixed order.
float dot(V a, V b) {
  float s = a.x * b.x;
  s = s + a.y * b.y;
  s = s + a.z * b.z;
  return s;
}
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float len(V a) { return sqrtf(dot(a, a)); }

// Truncating conversion as the processor does it: INT_MIN when it does not fit.
int to_int(float f) {
  // 2147483648.0f is 2^31, the first float that no int holds, so 3e9f and NaN both give INT_MIN;
  // in range it truncates toward zero, so -2.7f gives -2.
  if (std::isnan(f) || f >= 2147483648.0f || f < -2147483648.0f) return INT_MIN;
  return static_cast<int>(f);
}
// A NaN in b is dropped and a NaN in a is kept, since the comparison is then false.
float fmin_(float a, float b) { return (b < a) ? b : a; }  // std::min(a, b)
float fmax_(float a, float b) { return (a < b) ? b : a; }  // std::max(a, b)

Ray ray_of(V o, V d) { return {f3(o), f3(d), {1.0f / d.x, 1.0f / d.y, 1.0f / d.z}}; }

}  // namespace

// Returns the hit's ray parameter, or INFINITY on a miss; u and v are written only on a hit.
float intersect_triangle(const Triangle& tri, const Ray& ray, float& u, float& v) {
  V p0 = v3(tri.p0), p1 = v3(tri.p1), p2 = v3(tri.p2);
  V dir = v3(ray.dir), org = v3(ray.origin);
  V e1 = p1 - p0;
  V e2 = p2 - p0;
  V pv = cross(dir, e2);
  float det = dot(e1, pv);
  // A near-zero determinant means the ray runs along the triangle's plane, and it counts as a
  // miss.
  if (fabsf(det) < 0.00001f) return INFINITY;
  float r = 1.0f / det;
  V tv = org - p0;
  float uu = dot(tv, pv) * r;
  if (uu < 0.0f || uu > 1.0f) return INFINITY;
  V qv = cross(tv, e1);
  float vv = dot(dir, qv) * r;
  if (vv < 0.0f || uu + vv > 1.0f) return INFINITY;
  float t = dot(e2, qv) * r;
  if (t <= 0.00001f) return INFINITY;
  u = uu;
  v = vv;
  return t;
}

std::uint64_t walk_count = 0;
std::uint64_t step_count = 0;

// Stops after the first cell that yields a hit, and takes from each cell only hits up to where the
// ray leaves it, so a triangle spanning several cells is not taken before nearer cells are
// searched. No hit leaves triangle -1 and distance INFINITY.
Hit walk_grid(const Scene& scene, const Ray& ray, float max_dist) {
  ++walk_count;
  const SceneGrid& g = scene.grid;
  Hit hit;
  hit.distance = INFINITY;
  hit.triangle = -1;
  hit.u = 0.0f;
  hit.v = 0.0f;
  float mn[3] = {g.bounds.min.x, g.bounds.min.y, g.bounds.min.z};
  float mx[3] = {g.bounds.max.x, g.bounds.max.y, g.bounds.max.z};
  float o[3] = {ray.origin.x, ray.origin.y, ray.origin.z};
  float d[3] = {ray.dir.x, ray.dir.y, ray.dir.z};
  float inv[3] = {ray.inv.x, ray.inv.y, ray.inv.z};
  int n[3] = {g.nx, g.ny, g.nz};
  float cs[3] = {g.cell_size.x, g.cell_size.y, g.cell_size.z};

  float entry[3];
  bool inside = true;
  for (int a = 0; a < 3; ++a) {
    if (!(mn[a] <= o[a] && o[a] <= mx[a])) inside = false;
  }
  if (inside) {
    for (int a = 0; a < 3; ++a) entry[a] = o[a];
  } else {
    float t0s[3], t1s[3];
    for (int a = 0; a < 3; ++a) {
      float nearv, farv;
      if (d[a] >= 0.0f) {
        nearv = mn[a];
        farv = mx[a];
      } else {
        nearv = mx[a];
        farv = mn[a];
      }
      t0s[a] = (nearv - o[a]) * (1.0f / d[a]);
      t1s[a] = (farv - o[a]) * (1.0f / d[a]);
    }
    float tx0 = t0s[0], tx1 = t1s[0], ty0 = t0s[1], ty1 = t1s[1], tz0 = t0s[2], tz1 = t1s[2];
    if (tx0 > ty1 || ty0 > tx1) return hit;
    float t0 = fmax_(ty0, tx0);
    float t1 = fmin_(ty1, tx1);
    if (t0 > tz1 || tz0 > t1) return hit;
    t0 = fmax_(tz0, t0);
    t1 = fmin_(tz1, t1);
    float te;
    // Entry is at the near crossing when it lies ahead, else at the far one; when both are behind,
    // the box is missed.
    if (t0 >= 0.0f) {
      te = t0;
    } else if (t1 >= 0.0f) {
      te = t1;
    } else {
      return hit;
    }
    if (te == INFINITY) return hit;
    for (int a = 0; a < 3; ++a) entry[a] = o[a] + d[a] * te;
  }

  int i[3], step[3], stop[3];
  float tmax[3], delta[3];
  for (int a = 0; a < 3; ++a) {
    // Clamped because a point on the max face maps one past the end: min 0, max 8, n 4 and entry 8
    // give floor(4) = 4, kept as 3. A NaN becomes INT_MIN, then 0.
    int c = to_int(floorf((entry[a] - mn[a]) * static_cast<float>(n[a]) / (mx[a] - mn[a])));
    if (c < 0) c = 0;
    if (c > n[a] - 1) c = n[a] - 1;
    i[a] = c;
    if (d[a] >= 0.0f) {
      step[a] = 1;
      stop[a] = n[a];
    } else {
      step[a] = -1;
      stop[a] = -1;
    }
    // Ray parameter of the next wall, measured from the origin: min 0, cell size 2, cell 1, origin
    // 3 and direction 0.5 give boundary 1 and tmax 2, where x reaches 4.
    float boundary = (mn[a] - o[a]) + cs[a] * static_cast<float>(i[a]);
    if (step[a] == 1) boundary = boundary + cs[a];
    tmax[a] = boundary * inv[a];
    delta[a] = fabsf(cs[a] * inv[a]);
  }

  do {
    ++step_count;
    // Parameter where the ray leaves this cell, plus 0.001; the walk ends before searching a cell
    // whose end passes max_dist.
    float exit = fmin_(fmin_(tmax[0], tmax[1]), tmax[2]) + 0.001f;
    if (exit > max_dist) break;
    int index = (i[2] * n[1] + i[1]) * n[0] + i[0];
    const GridCell& cell = g.cells[static_cast<std::size_t>(index)];
    for (int e = 0; e < cell.count; ++e) {
      int k = cell.items[static_cast<std::size_t>(e)];
      float u = 0.0f, v = 0.0f;
      float t = ref::intersect_triangle(scene.triangles[static_cast<std::size_t>(k)], ray, u, v);
      // Only strictly nearer hits replace the current one, so on a tie the earlier triangle in the
      // cell's list stays.
      if (t <= exit && t < hit.distance) {
        hit.distance = t;
        hit.triangle = k;
        hit.u = u;
        hit.v = v;
      }
    }
    int axis;
    // Steps across the nearest wall; ties go to the higher axis.
    if (tmax[0] < tmax[1]) {
      axis = (tmax[0] < tmax[2]) ? 0 : 2;
    } else {
      axis = (tmax[1] < tmax[2]) ? 1 : 2;
    }
    i[axis] += step[axis];
    if (i[axis] == stop[axis]) break;
    tmax[axis] += delta[axis];
  } while (hit.distance == INFINITY);
  return hit;
}

// Takes the nearest texel with both coordinates wrapped: W 4 and u -0.1 give floor(-0.4) = -1,
// then -1 % 4 = -1, moved to 3. Bytes run blue, green, red; with fewer than three channels the
// first byte is used as grey. A null image, a non-positive size or too few pixels gives black.
Float3 sample_color(const Image* img, float u, float v) {
  if (!img || img->width <= 0 || img->height <= 0 || img->channels <= 0 ||
      img->pixels.size() < static_cast<std::size_t>(img->width) * img->height * img->channels) {
    return {0.0f, 0.0f, 0.0f};
  }
  int W = img->width, H = img->height;
  int x = to_int(floorf(u * static_cast<float>(W)));
  x = x % W;
  if (x < 0) x += W;
  int y = to_int(floorf(v * static_cast<float>(H)));
  y = y % H;
  if (y < 0) y += H;
  std::size_t at = (static_cast<std::size_t>(y) * W + x) * img->channels;
  const float scale = 1.0f / 255.0f;
  if (img->channels < 3) {
    float g = img->pixels[at] * scale;
    return {g, g, g};
  }
  return {img->pixels[at + 2] * scale, img->pixels[at + 1] * scale, img->pixels[at] * scale};
}

// Picks the same texel as sample_color but always reads its first byte, so a colour image yields
// its blue channel.
float sample_grey(const Image* img, float u, float v) {
  if (!img || img->width <= 0 || img->height <= 0 || img->channels <= 0 ||
      img->pixels.size() < static_cast<std::size_t>(img->width) * img->height * img->channels) {
    return 0.0f;
  }
  int W = img->width, H = img->height;
  int x = to_int(floorf(u * static_cast<float>(W)));
  x = x % W;
  if (x < 0) x += W;
  int y = to_int(floorf(v * static_cast<float>(H)));
  y = y % H;
  if (y < 0) y += H;
  std::size_t at = (static_cast<std::size_t>(y) * W + x) * img->channels;
  return img->pixels[at] * (1.0f / 255.0f);
}

namespace {

V tex(const Scene& scene, int slot, float u, float v) {
  Float3 c = ref::sample_color(lookup_image(scene, slot), u, v);
  return v3(c);
}

// Gives white when nothing is hit before max_dist, and black at a surface without illum bit 1 or
// after kMaxSeeThroughLayers crossings. Otherwise it gives the surface's transmittance, tinted by
// its texture, times what passes beyond it.
Float3 shadow(const Scene& scene, const Ray& ray, float max_dist, int layers) {
  Hit h = walk_grid(scene, ray, max_dist);
  if (h.triangle < 0) return {1.0f, 1.0f, 1.0f};
  const Triangle& tri = scene.triangles[static_cast<std::size_t>(h.triangle)];
  const Material& mat = lookup_material(scene, tri.material);
  float u = h.u, v = h.v, w = 1.0f - u - v;
  if ((mat.illum & 1) == 0) return {0.0f, 0.0f, 0.0f};
  if (layers >= kMaxSeeThroughLayers) return {0.0f, 0.0f, 0.0f};
  V T = v3(mat.transmittance);
  if (mat.transmittance_tex > 0) {
    float uvx = w * tri.uv0.u + u * tri.uv1.u + v * tri.uv2.u;
    float uvy = w * tri.uv0.v + u * tri.uv1.v + v * tri.uv2.v;
    T = times(T, tex(scene, mat.transmittance_tex, uvx, uvy));
  }
  V o = v3(ray.origin), d = v3(ray.dir);
  Ray next;
  // Restarts 0.01 past the hit so the same surface is not met again, and shortens the remaining
  // distance to match.
  next.origin = f3(o + d * (h.distance + 0.01f));
  next.dir = ray.dir;
  next.inv = ray.inv;
  float remaining = max_dist - h.distance - 0.01f;
  V rest = v3(shadow(scene, next, remaining, layers + 1));
  return f3(times(T, rest));
}

// Colour starts at the ambient term. Illum bit 1 adds what shows through at the same depth, bit 4
// adds a mirror ray while depth is under 2, and bit 2 adds the diffuse and specular terms lit from
// scene.p. See-through rays count layers and mirror rays reset them, which bounds both recursions.
Float3 trace(const Scene& scene, const Ray& ray, int depth, int layers) {
  V colour = {0.0f, 0.0f, 0.0f};
  V o = v3(ray.origin), d = v3(ray.dir);
  V lp = v3(scene.p), lc = v3(scene.c);
  Hit h = walk_grid(scene, ray, INFINITY);
  if (h.triangle >= 0) {
    V P = o + d * h.distance;
    const Triangle& tri = scene.triangles[static_cast<std::size_t>(h.triangle)];
    const Material& mat = lookup_material(scene, tri.material);
    float u = h.u, v = h.v, w = 1.0f - u - v;
    float uvx = w * tri.uv0.u + u * tri.uv1.u + v * tri.uv2.u;
    float uvy = w * tri.uv0.v + u * tri.uv1.v + v * tri.uv2.v;

    V N;
    if (mat.normal_tex > 0) {
      // A normal texture's texel colour, 0 to 1 per channel, is used directly as the normal.
      N = tex(scene, mat.normal_tex, uvx, uvy);
    } else {
      N = v3(tri.normal0) * w + v3(tri.normal1) * u + v3(tri.normal2) * v;
    }
    V K = v3(mat.specular);
    if (mat.specular_tex > 0) K = times(K, tex(scene, mat.specular_tex, uvx, uvy));
    bool back = dot(d, N) > 0.0f;

    colour = v3(mat.ambient);
    if (mat.ambient_tex > 0) colour = times(colour, tex(scene, mat.ambient_tex, uvx, uvy));

    if (mat.illum & 1) {
      V T = v3(mat.transmittance);
      if (mat.transmittance_tex > 0) T = times(T, tex(scene, mat.transmittance_tex, uvx, uvy));
      if (dot(T, T) > 0.001f && layers < kMaxSeeThroughLayers) {
        Ray through;
        through.origin = f3(P + d * 0.01f);
        through.dir = ray.dir;
        through.inv = ray.inv;
        colour = colour + times(T, v3(trace(scene, through, depth, layers + 1)));
      }
    }

    if (back) N = V{-N.x, -N.y, -N.z};

    if ((mat.illum & 4) && depth < 2 && dot(K, K) > 0.001f) {
      V R = d - N * (2.0f * dot(d, N));
      Ray mirror = ray_of(P + N * 0.001f, R);
      colour = colour + times(K, v3(trace(scene, mirror, depth + 1, 0)));
    }

    if (mat.illum & 2) {
      V L = lp - P;
      float dist = len(L);
      // Falloff is (1 - dist / r) squared, so dist 2 and r 4 give 0.25.
      if (scene.r > dist) {
        V Ldir = {0.0f, 0.0f, 0.0f};
        if (dist != 0.0f) Ldir = L * (1.0f / dist);
        // With a nonzero, the point is cut unless the dot of spot_axis with the direction to
        // scene.p exceeds a; a NaN dot also cuts.
        bool cut = scene.a != 0.0f && !(dot(v3(scene.spot_axis), Ldir) > scene.a);
        if (!cut) {
          Ray to_light = ray_of(P + N * 0.001f, Ldir);
          V S = v3(shadow(scene, to_light, dist, 0));
          if (dot(S, S) > 0.001f) {
            float fall = 1.0f - dist / scene.r;
            float att = fall * fall;
            V D = v3(mat.diffuse);
            if (mat.diffuse_tex > 0) D = times(D, tex(scene, mat.diffuse_tex, uvx, uvy));
            float nl = fmax_(0.0f, dot(N, Ldir));
            float sp = powf(nl, mat.shininess);
            colour.x = colour.x + ((K.x * sp + D.x * nl) * lc.x * att) * S.x;
            colour.y = colour.y + ((K.y * sp + D.y * nl) * lc.y * att) * S.y;
            colour.z = colour.z + ((K.z * sp + D.z * nl) * lc.z * att) * S.z;
          }
        }
      }
    }
  }

  // This is the closest approach to scene.p when d has unit length. A miss keeps distance
  // INFINITY, so the glow then shows for any tc past 0.01.
  float tc = dot(lp - o, d);
  if (tc > 0.01f && h.distance > tc) {
    V Q = o + d * tc;
    float hd = len(Q - lp);
    if (scene.s > hd) {
      float fall = 1.0f - hd / scene.s;
      float g = fall * fall;
      if (scene.t > 0) {
        // fu and fv place the offset across d at 0.5 plus half its share of s, so an offset of s
        // along A gives fu 1.
        V A = cross(d, v3(scene.up));
        V B = cross(d, A);
        V Vv = lp - Q;
        float fu = dot(A, Vv) * 0.5f * (1.0f / scene.s) + 0.5f;
        float fv = dot(B, Vv) * 0.5f * (1.0f / scene.s) + 0.5f;
        g = g + ref::sample_grey(lookup_image(scene, scene.t), fu, fv);
      }
      colour = colour + lc * g;
    }
  }
  return f3(colour);
}

}  // namespace

Float3 shadow_transmission(const Scene& scene, const Ray& ray, float max_dist) {
  return shadow(scene, ray, max_dist, 0);
}

Float3 trace_ray(const Scene& scene, const Ray& ray, int depth) {
  return trace(scene, ray, depth, 0);
}

Float3 render_pixel(const Scene& scene, int W, int H, int col, int row) {
  V eye = v3(scene.eye), tgt = v3(scene.tgt), up = v3(scene.up);
  // Camera basis.
  V fwd = tgt - eye;
  float fl = len(fwd);
  // A zero length leaves that basis vector zero, so an unset camera gives every ray a zero
  // direction.
  fwd = (fl == 0.0f) ? V{0.0f, 0.0f, 0.0f} : V{fwd.x / fl, fwd.y / fl, fwd.z / fl};
  V right = cross(fwd, up);
  float rl = len(right);
  right = (rl == 0.0f) ? V{0.0f, 0.0f, 0.0f} : V{right.x / rl, right.y / rl, right.z / rl};
  V upv = cross(right, fwd);
  // Direction.
  float f = scene.f, m = scene.m;
  // x is 1 at column 0 and falls by 2/W per column, so W 4 and column 1 give 0.5; y does the same
  // by rows, scaled by H/W.
  float x = 1.0f - static_cast<float>(2 * col) * (1.0f / static_cast<float>(W));
  float y = (1.0f - static_cast<float>(2 * row) * (1.0f / static_cast<float>(H))) *
            static_cast<float>(H) * (1.0f / static_cast<float>(W));
  // With m at 0 the direction is (x, y, k) before normalising, with m at 1 it is (sin x·k, sin
  // y·k, cos·cos), and values between blend the two.
  float k = (m * 0.57f + 1.0f) * f;
  float theta = x * k;
  float phi = y * k;
  float X = m * sinf(theta) + (1.0f - m) * x;
  float Y = m * sinf(phi) + (1.0f - m) * y;
  float Z = m * cosf(theta) * cosf(phi) + (1.0f - m) * k;
  float l = sqrtf(X * X + Y * Y + Z * Z);
  if (l == 0.0f) {
    X = Y = Z = 0.0f;
  } else {
    X = X / l;
    Y = Y / l;
    Z = Z / l;
  }
  V dir = right * X + upv * Y + fwd * Z;
  return trace_ray(scene, ray_of(eye, dir), 0);
}

void render_image(Scene& scene, Image& target, const ImageModule& images, const MeshModule& meshes,
                  bool o) {
  if (target.channels != 3 || !well_formed(target)) return;
  scene.image_lookup = &images;
  scene.material_lookup = &meshes;
  const int W = target.width, H = target.height;
  for (int row = 0; row < H; ++row) {
    for (int col = 0; col < W; ++col) {
      Float3 c = render_pixel(scene, W, H, col, row);
      // Channels are capped only from above, then 255 times each is truncated and its low eight
      // bits kept: -0.1 gives -25, written as 231, and NaN gives INT_MIN, written as 0.
      float r = fmin_(c.x, 1.0f), g = fmin_(c.y, 1.0f), b = fmin_(c.z, 1.0f);
      // Without o, a pixel whose capped channels sum to exactly 0 keeps the target's bytes.
      if (o || r + g + b != 0.0f) {
        std::size_t at = (static_cast<std::size_t>(row) * W + col) * 3;
        target.pixels[at + 0] = static_cast<std::uint8_t>(to_int(b * 255.0f) & 0xff);
        target.pixels[at + 1] = static_cast<std::uint8_t>(to_int(g * 255.0f) & 0xff);
        target.pixels[at + 2] = static_cast<std::uint8_t>(to_int(r * 255.0f) & 0xff);
      }
    }
  }
}

}  // namespace bw::ref
