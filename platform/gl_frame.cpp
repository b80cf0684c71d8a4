#include "platform/gl_frame.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <GL/gl.h>

#include "platform/letterbox.h"

#ifndef GL_BGR_EXT
#define GL_BGR_EXT 0x80E0
#endif
#ifndef GL_CLAMP
#define GL_CLAMP 0x2900
#endif

namespace bw {

std::string create_frame_texture(int width, int height, unsigned int* texture) {
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  if (max_side > 0 && (width > max_side || height > max_side)) {
    return "frame " + std::to_string(width) + " x " + std::to_string(height) +
           " is larger than the graphics library's textures (" + std::to_string(max_side) + ")";
  }

  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }  // drop stale errors, so the check below is about the texture alone
  GLuint name = 0;
  glGenTextures(1, &name);
  *texture = name;
  glBindTexture(GL_TEXTURE_2D, name);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
  // Frame rows have no padding, so any width must upload as is.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_BGR_EXT, GL_UNSIGNED_BYTE, nullptr);
  if (glGetError() != GL_NO_ERROR) return "could not create the frame texture";

  // Vertices are given in clip coordinates: no matrix is set.
  glEnable(GL_TEXTURE_2D);
  glColor3f(1.0f, 1.0f, 1.0f);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  return "";
}

void draw_frame(unsigned int texture, int frame_width, int frame_height, const std::uint8_t* bgr,
                int cw, int ch) {
  const Letterbox box = fit_frame(frame_width, frame_height, cw, ch);
  glViewport(0, 0, cw, ch);
  glClear(GL_COLOR_BUFFER_BIT);
  glBindTexture(GL_TEXTURE_2D, texture);
  // Texture row 0 is the frame's top row; the quad's v = 0 edge is drawn at the top.
  glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, frame_width, frame_height, GL_BGR_EXT, GL_UNSIGNED_BYTE,
                  bgr);
  glBegin(GL_QUADS);
  for (const QuadCorner& c : box.corners) {
    glTexCoord2f(c.u, c.v);
    glVertex2f(c.x, c.y);
  }
  glEnd();
  glFinish();
}

}  // namespace bw
