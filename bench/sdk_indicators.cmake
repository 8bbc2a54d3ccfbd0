# The 65 standard indicators over a million bars: ns per bar, allocations per
# update, and R's TTR package on the indicators both have.
if(TARGET qx_sdk)
  add_executable(sdk_indicators_bench ${CMAKE_CURRENT_SOURCE_DIR}/sdk_indicators_bench.cpp)
  target_link_libraries(sdk_indicators_bench PRIVATE qx_sdk benchmark::benchmark Threads::Threads)
endif()
