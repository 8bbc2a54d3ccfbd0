# The candle chart's overlay layers over 131,072 bars: a steady frame (time and
# heap allocations), a new-bar frame, and feeding one new bar against replaying
# every bar (our code against our code).
if(TARGET qx_sdk)
  add_executable(sdk_chartind_bench ${CMAKE_CURRENT_SOURCE_DIR}/sdk_chartind_bench.cpp)
  target_link_libraries(sdk_chartind_bench PRIVATE qx_sdk benchmark::benchmark Threads::Threads)
endif()
