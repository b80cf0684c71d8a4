# The shared test support library, included by tests/, bench/ and fuzz/ (whichever
# comes first defines it): scratch folders, file I/O, running programs and the
# hand-built input files of fixtures.h. No test framework inside, so the fuzz build
# (BW_TESTS=OFF) and the benchmarks link it as they are.
include_guard(GLOBAL)

add_library(bw_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/testsupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fixtures.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fastlz_plain.cpp)
target_include_directories(bw_testsupport PUBLIC ${PROJECT_SOURCE_DIR})
