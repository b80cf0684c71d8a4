// Models and curves of the sample demo, written as text in the formats the player reads:
// Wavefront OBJ with its MTL, and curve files in script syntax.
#pragma once

#include <string>
#include <vector>

namespace bw::demo {

struct TextFile {
  std::string name;
  std::string text;
};

// Every model as "NAME.obj" and "NAME.mtl". Geometry is authored in the player's frame
// (y up; a camera looking along +z has +x on its right) and written with z negated,
// since the loader negates z on the way in. Every triangle edge is longer than 0.05.
std::vector<TextFile> make_models();

// The part sequence and every camera, light and effect curve, on each part's own clock.
std::vector<TextFile> make_curves();

}  // namespace bw::demo
