# Renderer benchmarks: per-frame cost and bytes of retained panels against the
# renderer's own full re-upload of the same scene (llvmpipe through EGL surfaceless).
if(TARGET qx_render)
  add_executable(render_frame_bench ${CMAKE_CURRENT_SOURCE_DIR}/render_frame_bench.cpp)
  target_link_libraries(render_frame_bench PRIVATE qx_render benchmark::benchmark Threads::Threads)
endif()
