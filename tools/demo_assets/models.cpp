#include "tools/demo_assets/models.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace bw::demo {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct V3 {
  double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, double k) { return {a.x * k, a.y * k, a.z * k}; }
V3 cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 unit(V3 a) {
  const double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  return l > 0 ? a * (1.0 / l) : a;
}

struct UV {
  double u, v;
};

std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.4f", std::fabs(v) < 5e-5 ? 0.0 : v);
  return b;
}

// Collects triangles per material and writes the OBJ text. Every corner gets its own
// position, texture coordinate and normal line: simple, and these models are small.
class ObjWriter {
 public:
  explicit ObjWriter(std::string name) : name_(std::move(name)) {
    obj_ = "# " + name_ + ": made by brindlewick-demo-assets\nmtllib " + name_ + ".mtl\n";
  }

  void material(const std::string& m) { obj_ += "usemtl " + m + "\n"; }

  // v is the texture row from the top of the image; OBJ counts it from the bottom.
  void triangle(V3 a, V3 b, V3 c, UV ta, UV tb, UV tc, V3 na, V3 nb, V3 nc) {
    const V3 p[3] = {a, b, c};
    const UV t[3] = {ta, tb, tc};
    const V3 n[3] = {na, nb, nc};
    for (int i = 0; i < 3; ++i) {
      obj_ += "v " + num(p[i].x) + " " + num(p[i].y) + " " + num(-p[i].z) + "\n";
      obj_ += "vt " + num(t[i].u) + " " + num(1.0 - t[i].v) + "\n";
      obj_ += "vn " + num(n[i].x) + " " + num(n[i].y) + " " + num(-n[i].z) + "\n";
    }
    const int k = count_;
    obj_ += "f";
    for (int i = 1; i <= 3; ++i) {
      const std::string s = std::to_string(k + i);
      obj_ += " " + s + "/" + s + "/" + s;
    }
    obj_ += "\n";
    count_ += 3;
  }

  void flat_triangle(V3 a, V3 b, V3 c, UV ta, UV tb, UV tc) {
    const V3 n = unit(cross(b - a, c - a));
    triangle(a, b, c, ta, tb, tc, n, n, n);
  }

  // A flat quad a-b-c-d (in order around its edge) with texture repeats (ru, rv).
  void quad(V3 a, V3 b, V3 c, V3 d, double ru = 1.0, double rv = 1.0) {
    flat_triangle(a, b, c, {0, 0}, {ru, 0}, {ru, rv});
    flat_triangle(a, c, d, {0, 0}, {ru, rv}, {0, rv});
  }

  // An axis-aligned box from lo to hi, texture repeated once per `tile` units.
  void box(V3 lo, V3 hi, double tile) {
    const double sx = (hi.x - lo.x) / tile, sy = (hi.y - lo.y) / tile, sz = (hi.z - lo.z) / tile;
    quad({lo.x, hi.y, lo.z}, {hi.x, hi.y, lo.z}, {hi.x, hi.y, hi.z}, {lo.x, hi.y, hi.z}, sx,
         sz);  // top
    quad({lo.x, lo.y, hi.z}, {hi.x, lo.y, hi.z}, {hi.x, lo.y, lo.z}, {lo.x, lo.y, lo.z}, sx,
         sz);  // bottom
    quad({lo.x, hi.y, hi.z}, {hi.x, hi.y, hi.z}, {hi.x, lo.y, hi.z}, {lo.x, lo.y, hi.z}, sx,
         sy);  // front
    quad({hi.x, hi.y, lo.z}, {lo.x, hi.y, lo.z}, {lo.x, lo.y, lo.z}, {hi.x, lo.y, lo.z}, sx,
         sy);  // back
    quad({lo.x, hi.y, lo.z}, {lo.x, hi.y, hi.z}, {lo.x, lo.y, hi.z}, {lo.x, lo.y, lo.z}, sz,
         sy);  // left
    quad({hi.x, hi.y, hi.z}, {hi.x, hi.y, lo.z}, {hi.x, lo.y, lo.z}, {hi.x, lo.y, hi.z}, sz,
         sy);  // right
  }

  const std::string& text() const { return obj_; }

 private:
  std::string name_, obj_;
  int count_ = 0;
};

struct Material {
  std::string name;
  double ka[3], kd[3], ks[3], kt[3];
  double ns;
  int illum;  // bits: 1 see-through, 2 lit, 4 mirror
  std::string map_ka, map_kd, map_kt;
};

std::string mtl_text(const std::vector<Material>& ms) {
  std::string s = "# made by brindlewick-demo-assets\n";
  auto rgb = [](const char* key, const double* c) {
    return std::string(key) + " " + num(c[0]) + " " + num(c[1]) + " " + num(c[2]) + "\n";
  };
  for (const Material& m : ms) {
    s += "\nnewmtl " + m.name + "\n";
    s += rgb("Ka", m.ka) + rgb("Kd", m.kd) + rgb("Ks", m.ks) + rgb("Kt", m.kt);
    s += "Ns " + num(m.ns) + "\nillum " + std::to_string(m.illum) + "\n";
    if (!m.map_ka.empty()) s += "map_Ka " + m.map_ka + "\n";
    if (!m.map_kd.empty()) s += "map_Kd " + m.map_kd + "\n";
    if (!m.map_kt.empty()) s += "map_Kt " + m.map_kt + "\n";
  }
  return s;
}

// The materials every model draws from.
std::map<std::string, Material> palette() {
  std::vector<Material> all = {
      {"tiles",
       {.10, .10, .12},
       {.85, .85, .85},
       {.18, .18, .2},
       {0, 0, 0},
       30,
       2,
       "tiles.ppm",
       "tiles.ppm",
       ""},
      {"tiles_matte",
       {.12, .12, .14},
       {.9, .9, .9},
       {.1, .1, .1},
       {0, 0, 0},
       20,
       2,
       "tiles.ppm",
       "tiles.ppm",
       ""},
      {"mirror", {.02, .02, .03}, {.05, .05, .06}, {.82, .86, .92}, {0, 0, 0}, 200, 6, "", "", ""},
      {"marble",
       {.16, .16, .18},
       {.8, .8, .8},
       {.3, .3, .3},
       {0, 0, 0},
       40,
       2,
       "marble.ppm",
       "marble.ppm",
       ""},
      {"copper",
       {.12, .1, .1},
       {.75, .75, .75},
       {.45, .38, .3},
       {0, 0, 0},
       60,
       2,
       "copper.ppm",
       "copper.ppm",
       ""},
      {"plaster",
       {.14, .13, .13},
       {.85, .85, .85},
       {.05, .05, .05},
       {0, 0, 0},
       10,
       2,
       "plaster.ppm",
       "plaster.ppm",
       ""},
      {"chrome", {.03, .03, .04}, {.15, .15, .18}, {.85, .85, .9}, {0, 0, 0}, 120, 6, "", "", ""},
      {"glass_red",
       {.06, .01, .01},
       {.05, .02, .02},
       {.5, .5, .5},
       {1, .22, .18},
       90,
       3,
       "",
       "",
       ""},
      {"glass_green",
       {.01, .05, .01},
       {.02, .05, .02},
       {.5, .5, .5},
       {.25, 1, .3},
       90,
       3,
       "",
       "",
       ""},
      {"glass_blue",
       {.01, .02, .06},
       {.02, .02, .05},
       {.5, .5, .5},
       {.25, .45, 1},
       90,
       3,
       "",
       "",
       ""},
      {"stained",
       {.03, .03, .03},
       {.05, .05, .05},
       {.4, .4, .4},
       {1, 1, 1},
       60,
       3,
       "",
       "",
       "stained.ppm"},
      {"crystal", {.05, .02, .08}, {.1, .05, .15}, {.7, .6, .8}, {.75, .45, 1}, 100, 3, "", "", ""},
  };
  std::map<std::string, Material> m;
  for (const Material& x : all) m[x.name] = x;
  return m;
}

TextFile mtl_for(const std::string& name, const std::vector<std::string>& used) {
  const auto p = palette();
  std::vector<Material> ms;
  for (const std::string& u : used) ms.push_back(p.at(u));
  return {name + ".mtl", mtl_text(ms)};
}

// A torus around the y axis: smooth normals, texture wrapped twice around the ring.
void torus(ObjWriter& w, double ring, double tube, int seg, int sides) {
  auto point = [&](int i, int j, V3* normal) {
    const double a = 2 * kPi * i / seg, b = 2 * kPi * j / sides;
    const V3 centre{ring * std::cos(a), 0, ring * std::sin(a)};
    const V3 n{std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)};
    *normal = n;
    return centre + n * tube;
  };
  for (int i = 0; i < seg; ++i)
    for (int j = 0; j < sides; ++j) {
      V3 n00, n10, n11, n01;
      const V3 p00 = point(i, j, &n00), p10 = point(i + 1, j, &n10),
               p11 = point(i + 1, j + 1, &n11), p01 = point(i, j + 1, &n01);
      const UV t00{2.0 * i / seg, 1.0 * j / sides}, t10{2.0 * (i + 1) / seg, 1.0 * j / sides};
      const UV t11{2.0 * (i + 1) / seg, 1.0 * (j + 1) / sides},
          t01{2.0 * i / seg, 1.0 * (j + 1) / sides};
      w.triangle(p00, p10, p11, t00, t10, t11, n00, n10, n11);
      w.triangle(p00, p11, p01, t00, t11, t01, n00, n11, n01);
    }
}

// A sphere of latitude rings: smooth normals, texture in longitude and latitude.
void sphere(ObjWriter& w, double r, int seg, int rings) {
  auto point = [&](int i, int j) {
    const double a = 2 * kPi * i / seg, b = kPi * j / rings - kPi / 2;
    return V3{std::cos(b) * std::cos(a), std::sin(b), std::cos(b) * std::sin(a)};
  };
  for (int i = 0; i < seg; ++i)
    for (int j = 0; j < rings; ++j) {
      const V3 n00 = point(i, j), n10 = point(i + 1, j), n11 = point(i + 1, j + 1),
               n01 = point(i, j + 1);
      const UV t00{1.0 * i / seg, 1.0 - 1.0 * j / rings},
          t10{1.0 * (i + 1) / seg, 1.0 - 1.0 * j / rings};
      const UV t11{1.0 * (i + 1) / seg, 1.0 - 1.0 * (j + 1) / rings},
          t01{1.0 * i / seg, 1.0 - 1.0 * (j + 1) / rings};
      if (j > 0) w.triangle(n00 * r, n10 * r, n11 * r, t00, t10, t11, n00, n10, n11);
      if (j < rings - 1) w.triangle(n00 * r, n11 * r, n01 * r, t00, t11, t01, n00, n11, n01);
    }
}

void add(std::vector<TextFile>& out, const std::string& name, const ObjWriter& w,
         const std::vector<std::string>& mats) {
  out.push_back({name + ".obj", w.text()});
  out.push_back(mtl_for(name, mats));
}

}  // namespace

std::vector<TextFile> make_models() {
  std::vector<TextFile> out;

  // The hall: a tiled floor, a plaster back wall carrying two mirrors in copper frames,
  // and four marble pillars. (Every mirror pixel costs a second ray and its shadow ray:
  // two mirrors keep the part at frame rate.)
  {
    ObjWriter w("hall");
    w.material("tiles");
    w.quad({-12, 0, -12}, {12, 0, -12}, {12, 0, 12}, {-12, 0, 12}, 6, 6);
    w.material("plaster");
    w.quad({-12, 7, -8}, {12, 7, -8}, {12, 0, -8}, {-12, 0, -8}, 6, 2);
    w.material("mirror");
    w.quad({-7, 5.5, -7.8}, {-1, 5.5, -7.8}, {-1, 0.6, -7.8}, {-7, 0.6, -7.8});
    w.quad({1, 5.5, -7.8}, {7, 5.5, -7.8}, {7, 0.6, -7.8}, {1, 0.6, -7.8});
    w.material("copper");
    for (double x0 : {-7.3, 0.7}) {
      w.box({x0, 5.5, -8}, {x0 + 6.6, 5.8, -7.6}, 1);
      w.box({x0, 0.3, -8}, {x0 + 6.6, 0.6, -7.6}, 1);
      w.box({x0, 0.3, -8}, {x0 + 0.3, 5.8, -7.6}, 1);
      w.box({x0 + 6.3, 0.3, -8}, {x0 + 6.6, 5.8, -7.6}, 1);
    }
    // Pillars stand in the corners, out of the camera's orbit but seen in the mirrors.
    w.material("marble");
    for (double x : {-10.0, 10.0})
      for (double z : {-6.5, 8.0}) w.box({x - 0.6, 0, z - 0.6}, {x + 0.6, 5.0, z + 0.6}, 1.5);
    add(out, "hall", w, {"tiles", "plaster", "mirror", "copper", "marble"});
  }
  {
    ObjWriter w("torus");
    w.material("copper");
    torus(w, 1.6, 0.55, 36, 14);
    add(out, "torus", w, {"copper"});
  }
  {
    ObjWriter w("orb");
    w.material("chrome");
    sphere(w, 0.8, 20, 10);
    add(out, "orb", w, {"chrome"});
  }

  // The glass room: matte floor and wall, three tinted panes standing in the light.
  {
    ObjWriter w("glassroom");
    w.material("tiles_matte");
    w.quad({-12, 0, -12}, {12, 0, -12}, {12, 0, 12}, {-12, 0, 12}, 6, 6);
    w.material("plaster");
    w.quad({-12, 8, -5}, {12, 8, -5}, {12, 0, -5}, {-12, 0, -5}, 6, 2);
    const char* mats[3] = {"glass_red", "glass_green", "glass_blue"};
    for (int i = 0; i < 3; ++i) {
      const double x = -3.3 + 3.3 * i;
      w.material(mats[i]);
      w.quad({x - 1.2, 3.6, -1.0 + 0.4 * (i - 1)}, {x + 1.2, 3.6, -1.0 - 0.4 * (i - 1)},
             {x + 1.2, 0.2, -1.0 - 0.4 * (i - 1)}, {x - 1.2, 0.2, -1.0 + 0.4 * (i - 1)});
      w.material("copper");
      w.box({x - 0.2, 0, -1.2}, {x + 0.2, 0.2, -0.8}, 1);
    }
    add(out, "glassroom", w,
        {"tiles_matte", "plaster", "glass_red", "glass_green", "glass_blue", "copper"});
  }
  {
    ObjWriter w("cube");
    w.material("stained");
    w.box({-0.9, -0.9, -0.9}, {0.9, 0.9, 0.9}, 1.8);
    add(out, "cube", w, {"stained"});
  }

  // The garden for the fisheye flight: a wide floor with a grid of marble columns.
  {
    ObjWriter w("garden");
    w.material("tiles");
    w.quad({-20, 0, -20}, {20, 0, -20}, {20, 0, 20}, {-20, 0, 20}, 10, 10);
    w.material("marble");
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j) {
        if (i == 0 && j == 0) continue;
        const double h = 1.5 + 1.2 * ((i * 7 + j * 3 + 20) % 4);
        w.box({i * 6.0 - 0.6, 0, j * 6.0 - 0.6}, {i * 6.0 + 0.6, h, j * 6.0 + 0.6}, 1.2);
      }
    add(out, "garden", w, {"tiles", "marble"});
  }
  {
    // A crystal: an octahedron stretched upwards, smooth-faceted violet glass.
    ObjWriter w("crystal");
    w.material("crystal");
    const V3 top{0, 1.8, 0}, bottom{0, -1.8, 0};
    for (int i = 0; i < 6; ++i) {
      const double a0 = 2 * kPi * i / 6, a1 = 2 * kPi * (i + 1) / 6;
      const V3 p0{std::cos(a0), 0, std::sin(a0)}, p1{std::cos(a1), 0, std::sin(a1)};
      w.flat_triangle(top, p0, p1, {0.5, 0}, {0, 1}, {1, 1});
      w.flat_triangle(bottom, p1, p0, {0.5, 0}, {0, 1}, {1, 1});
    }
    add(out, "crystal", w, {"crystal"});
  }
  return out;
}

namespace {

// Curve files: one segment per line, in the form the player's curve loader reads.
struct Segment {
  const char* kind;
  double t0 = 0, t1 = 0, a = 0, b = 0, c = 0, d = 0;
};

TextFile curve_file(const std::string& name, const std::string& about,
                    const std::vector<Segment>& segs) {
  std::string s = "// " + about + "\nvar curve = [\n";
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const Segment& g = segs[i];
    const std::string kind = g.kind;
    s += "  [\"" + kind + "\", " + num(g.t0) + ", " + num(g.t1) + ", " + num(g.a);
    if (kind != "hold") s += ", " + num(g.b);
    if (kind == "quadratic" || kind == "cubic") s += ", " + num(g.c);
    if (kind == "cubic") s += ", " + num(g.d);
    s += "]";
    s += i + 1 < segs.size() ? ",\n" : "\n";
  }
  s += "];\n";
  return {name, s};
}

}  // namespace

std::vector<TextFile> make_curves() {
  std::vector<TextFile> out;
  // The part sequence on the demo clock: each value names a part (see main.js).
  out.push_back(curve_file("parts.crv", "part number over demo time",
                           {{"hold", 0, 10, 0, 0, 0, 0},
                            {"hold", 10, 28, 1, 0, 0, 0},
                            {"hold", 28, 44, 2, 0, 0, 0},
                            {"hold", 44, 58, 3, 0, 0, 0},
                            {"hold", 58, 76, 4, 0, 0, 0},
                            {"hold", 76, 90, 5, 0, 0, 0}}));
  // The hall: an orbit that sweeps in low past the torus and rises again.
  out.push_back(curve_file("hall_angle.crv", "hall: camera angle around the torus (radians)",
                           {{"cubic", 0, 18, -0.9, -0.4, 0.5, 1.1}}));
  out.push_back(
      curve_file("hall_radius.crv", "hall: camera distance", {{"cubic", 0, 18, 9.5, 6.5, 6, 9}}));
  out.push_back(
      curve_file("hall_height.crv", "hall: camera height", {{"cubic", 0, 18, 6, 2.2, 1.4, 3.5}}));
  // The glass room: a slow dolly while the light swings over the panes.
  out.push_back(curve_file("glass_angle.crv", "glass: camera angle",
                           {{"cubic", 0, 16, -0.6, -0.2, 0.1, 0.55}}));
  out.push_back(curve_file("glass_light.crv", "glass: light x position",
                           {{"cubic", 0, 8, -5, -5, 5, 5}, {"cubic", 8, 16, 5, 5, -2, -2}}));
  out.push_back(curve_file("glass_zoom.crv", "glass: zoom", {{"quadratic", 0, 16, 1.0, 1.6, 1.2}}));
  // The fisheye flight: the lens opens from pinhole to full fisheye and half closes.
  out.push_back(
      curve_file("fish_lens.crv", "fisheye: projection mix",
                 {{"cubic", 0, 6, 0, 0, 1, 1}, {"hold", 6, 13, 1}, {"linear", 13, 18, 1, 0.35}}));
  // The flight runs down the lane at z = 3 between two rows of columns, rising over the
  // orbs and the crystal in the middle.
  out.push_back(curve_file("fish_x.crv", "fisheye: camera x", {{"cubic", 0, 18, -17, -7, 7, 17}}));
  out.push_back(curve_file("fish_z.crv", "fisheye: camera z", {{"cubic", 0, 18, 3, 2.4, 3.6, 3}}));
  out.push_back(
      curve_file("fish_y.crv", "fisheye: camera height", {{"cubic", 0, 18, 1.4, 6.5, 6.5, 1.4}}));
  // The wobbling text: the wave's amplitude grows, peaks and settles.
  out.push_back(curve_file("wobble.crv", "wobble: amplitude",
                           {{"linear", 0, 3, 0, 0.25},
                            {"quadratic", 3, 11, 0.25, 0.7, 0.1},
                            {"linear", 11, 14, 0.1, 0}}));
  return out;
}

}  // namespace bw::demo
