# Usage data: the cost of one frame-time sample, and the check of a large batch.
if(TARGET qx_analytics)
  add_executable(analytics_bench ${CMAKE_CURRENT_SOURCE_DIR}/analytics_bench.cpp)
  target_link_libraries(analytics_bench PRIVATE qx_analytics benchmark::benchmark Threads::Threads)
endif()
