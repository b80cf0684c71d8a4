/* The PNG, JPEG, BMP, TGA and GIF decoders, compiled here once. Every other format
   the library knows stays out: less code facing untrusted files. Files come from
   memory only. The failure reasons stay the short technical ones, which
   image/formats.cpp turns into sentences. */
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_BMP
#define STBI_ONLY_TGA
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"
