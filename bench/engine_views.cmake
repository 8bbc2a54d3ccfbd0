# Engine view publishing: incremental DOM windows against forced rebuilds, and
# chart slot patches against whole copies of 2,520 bars.
if(TARGET qx_engine)
  add_executable(engine_view_publish_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_view_publish_bench.cpp)
  target_link_libraries(engine_view_publish_bench PRIVATE qx_engine benchmark::benchmark Threads::Threads)
endif()
