# Bar benchmarks: time and volume bars with price cells, and volume-profile
# adds, against a naive build on std::map cells.
if(TARGET qx_bars)
  add_executable(bars_series_bench ${CMAKE_CURRENT_SOURCE_DIR}/bars_series_bench.cpp)
  target_link_libraries(bars_series_bench PRIVATE qx_bars benchmark::benchmark Threads::Threads)
endif()
