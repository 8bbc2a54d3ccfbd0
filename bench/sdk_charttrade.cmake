# Chart trade overlay: a steady frame (orders, position and pointer unchanged)
# against a frame whose last price moved, with heap allocations per frame; and the
# acceptance feed's steady frame against one with a new footprint snapshot.
if(TARGET qx_sdk)
  add_executable(sdk_charttrade_bench ${CMAKE_CURRENT_SOURCE_DIR}/sdk_charttrade_bench.cpp)
  target_link_libraries(sdk_charttrade_bench PRIVATE qx_sdk benchmark::benchmark Threads::Threads)
endif()
