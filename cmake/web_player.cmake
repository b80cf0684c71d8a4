# The WebAssembly player: one module, brindlewick.js + .wasm (and, with threads,
# brindlewick.worker.js), which the page's script (web/brindlewick-web.js) loads.
# Without threads it is named brindlewick-single, so both can lie in one site.
if(BW_WEB_THREADS)
  set(BW_WEB_NAME brindlewick)
else()
  set(BW_WEB_NAME brindlewick-single)
endif()
add_executable(brindlewick web_main.cpp)
target_link_libraries(brindlewick PRIVATE bw_app)
target_include_directories(brindlewick PRIVATE ${PROJECT_SOURCE_DIR})
set_target_properties(brindlewick PROPERTIES OUTPUT_NAME ${BW_WEB_NAME} SUFFIX ".js")
target_link_options(brindlewick PRIVATE
  -sMODULARIZE=1
  -sEXPORT_NAME=createBrindlewick
  -sENVIRONMENT=web,worker
  -sINVOKE_RUN=0
  -sEXIT_RUNTIME=0
  -sFORCE_FILESYSTEM=1
  "SHELL:-sEXPORTED_RUNTIME_METHODS=FS,callMain"
  # The demo's tables and decoded sounds live in memory: room to grow.
  -sALLOW_MEMORY_GROWTH=1
  -sINITIAL_MEMORY=134217728
  -sMAXIMUM_MEMORY=2147483648
  # The interpreter recurses as deep as the native player's 8 MiB stack allows.
  -sTOTAL_STACK=8388608
  # Window.run and Window.sleep hand the thread back to the browser and resume: the
  # interpreter and the renderer stay as they are.
  -sASYNCIFY=1
  -sASYNCIFY_STACK_SIZE=1048576
  # The renderer, the pixel kernels and the decoders never reach Window.run or
  # Window.sleep; left uninstrumented, they run at full speed.
  "SHELL:-sASYNCIFY_REMOVE=['bw::Tracer::*','bw::RenderPool::*','bw::detail::*','stb_vorbis*','stbi*','bw::Resampler::*']"
)
if(BW_WEB_THREADS)
  # The workers exist before main: a thread started later would wait for the page's
  # next turn, and the main thread may be waiting for it in a join. One per core
  # for the render pool, one for the music decoder's second channel.
  target_link_options(brindlewick PRIVATE
    "SHELL:-sPTHREAD_POOL_SIZE=navigator.hardwareConcurrency+1")
endif()
