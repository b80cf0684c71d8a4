// The OBJ/MTL parser's code, for builds that have no tinyobjloader library to link
// (Windows): the header compiles its implementation here, once.
#define TINYOBJLOADER_IMPLEMENTATION
#include <tiny_obj_loader.h>
