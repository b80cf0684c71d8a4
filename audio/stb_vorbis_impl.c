/* The Ogg Vorbis decoder, compiled here once: decoding from memory through the pull
   interface only, to float samples (audio/vorbis.cpp converts them itself). */
#define STB_VORBIS_NO_STDIO
#define STB_VORBIS_NO_PUSHDATA_API
#define STB_VORBIS_NO_INTEGER_CONVERSION
#include "stb_vorbis.h"
