// Every table of natives the player registers, checked row by row, so that a
// malformed declaration fails here and never reaches a start-up.
#include <gtest/gtest.h>

#include <utility>

#include "anim/curve.h"
#include "audio/sound.h"
#include "image/image.h"
#include "js/tinyjs.h"
#include "mesh/mesh.h"
#include "platform/window_natives.h"
#include "render/render_natives.h"
#include "script/core_natives.h"

namespace bw {
namespace {

TEST(NativeTables, EveryDeclarationIsWellFormed) {
  const std::pair<const char*, NativeTable> tables[] = {
      {"standard", standard_native_table()}, {"math", math_native_table()},
      {"time", time_native_table()},         {"window", window_native_table()},
      {"image", image_native_table()},       {"curve", curve_native_table()},
      {"sound", sound_native_table()},       {"object", object_native_table()},
      {"scene", scene_native_table()},       {"core", core_native_table()},
  };
  for (const auto& [family, table] : tables) {
    SCOPED_TRACE(family);
    EXPECT_FALSE(table.empty());
    EXPECT_EQ(check_native_table(table), "");
  }
}

}  // namespace
}  // namespace bw
