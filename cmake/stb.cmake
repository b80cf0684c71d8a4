# The single-file decoders from Debian's libstb-dev (stb_image, stb_vorbis), compiled
# into the player: the native and the cross builds read the same headers. Only their
# own folder joins the include path, never /usr/include itself, which a cross build
# must not see.
include_guard(GLOBAL)

find_path(BW_STB_DIR stb_image.h PATHS /usr/include/stb NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
          DOC "the folder of stb_image.h and stb_vorbis.h (Debian's libstb-dev)")
if(NOT BW_STB_DIR OR NOT EXISTS ${BW_STB_DIR}/stb_vorbis.h)
  message(FATAL_ERROR "stb_image.h and stb_vorbis.h not found: install libstb-dev (scripts/setup.sh)")
endif()

# bw_stb_sources(TARGET SOURCES...): adds the translation units that hold a decoder's
# implementation. Third-party code: its warnings are not ours to fix, so they are off
# for these files alone. So is the undefined-behaviour sanitizer in the sanitizer and
# fuzz builds: on damaged input the decoders shift negative numbers and let sums wrap,
# which both compilers do as the hardware does, and a report would stop every run at
# the first such file. Memory errors in them are still the address sanitizer's.
function(bw_stb_sources target)
  target_sources(${target} PRIVATE ${ARGN})
  set(options -w)
  if(BW_SANITIZE OR BW_FUZZ)
    list(APPEND options -fno-sanitize=undefined)
  endif()
  set_source_files_properties(${ARGN} PROPERTIES COMPILE_OPTIONS "${options}")
  target_include_directories(${target} SYSTEM PRIVATE ${BW_STB_DIR})
endfunction()
