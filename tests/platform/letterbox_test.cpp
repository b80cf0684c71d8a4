#include "platform/letterbox.h"

#include <gtest/gtest.h>

namespace bw {
namespace {

struct FitCase {
  int frame_w, frame_h, client_w, client_h;
  std::int64_t fit_w, fit_h;
  float sx, sy;
};

// Hand-computed placements: bars above and below, bars at the sides, an exact fit,
// truncation in the integer fits, and sizes where a 32-bit product would overflow.
TEST(Letterbox, FitTable) {
  const FitCase cases[] = {
      // 640 x 360 in 1920 x 1200: the width rules, bars above and below.
      {640, 360, 1920, 1200, 2133, 1080, 1.0f, 0.9f},
      // 640 x 360 in 2560 x 1080: the height rules, bars left and right.
      {640, 360, 2560, 1080, 1920, 1440, 0.75f, 1.0f},
      // The windowed start: twice the frame, no bars.
      {640, 360, 1280, 720, 1280, 720, 1.0f, 1.0f},
      {90, 60, 180, 120, 180, 120, 1.0f, 1.0f},
      // Truncation: 360 * 1001 / 640 = 563.06 -> 563 < 600.
      {640, 360, 1001, 600, 1066, 563, 1.0f, 563.0f / 600.0f},
      // Odd sizes: 7 * 10 / 5 = 14 >= 4, then 5 * 4 / 7 = 2 < 10.
      {5, 7, 10, 4, 2, 14, 0.2f, 1.0f},
      // 40000 * 60000 overflows 32 bits; the fit must still be right.
      {60000, 40000, 60000, 20000, 30000, 40000, 0.5f, 1.0f},
      // A minimised window: nothing to divide by, the quad stays whole.
      {640, 360, 0, 0, 0, 0, 1.0f, 1.0f},
      // Zero-width client only: fit_w = 0 is not below 0, fit_h = 0 < 100.
      {640, 360, 0, 100, 177, 0, 1.0f, 0.0f},
      // An unusable frame size gives the whole window, never a division by zero.
      {0, 360, 1280, 720, 0, 0, 1.0f, 1.0f},
      {640, 0, 1280, 720, 0, 0, 1.0f, 1.0f},
      {-4, 3, 1280, 720, 0, 0, 1.0f, 1.0f},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.frame_w << "x" << c.frame_h << " in " << c.client_w << "x" << c.client_h);
    const Letterbox box = fit_frame(c.frame_w, c.frame_h, c.client_w, c.client_h);
    EXPECT_EQ(box.fit_w, c.fit_w);
    EXPECT_EQ(box.fit_h, c.fit_h);
    // The ratios are single-precision quotients: compare exactly.
    EXPECT_EQ(box.sx, c.sx);
    EXPECT_EQ(box.sy, c.sy);
  }
}

// The quad's corners in drawing order: the texture's first row (v = 0) at the top
// (y > 0), left edge (u = 0) on the left.
TEST(Letterbox, CornersPutTopRowAtTop) {
  const Letterbox box = fit_frame(640, 360, 1920, 1200);
  const QuadCorner expected[4] = {
      {0.0f, 0.0f, -1.0f, +0.9f},
      {1.0f, 0.0f, +1.0f, +0.9f},
      {1.0f, 1.0f, +1.0f, -0.9f},
      {0.0f, 1.0f, -1.0f, -0.9f},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(box.corners[i].u, expected[i].u);
    EXPECT_EQ(box.corners[i].v, expected[i].v);
    EXPECT_EQ(box.corners[i].x, expected[i].x);
    EXPECT_EQ(box.corners[i].y, expected[i].y);
  }
  const Letterbox side = fit_frame(640, 360, 2560, 1080);
  EXPECT_EQ(side.corners[0].x, -0.75f);
  EXPECT_EQ(side.corners[2].x, +0.75f);
  EXPECT_EQ(side.corners[0].y, 1.0f);
}

}  // namespace
}  // namespace bw
