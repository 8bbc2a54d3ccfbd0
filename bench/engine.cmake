# Engine benchmark: one shard over a synthetic day (8 instruments, 2 rings,
# stream reader, resting paper orders) against the bound of the same ring
# drain with only the price-level book applied, measured in the same run.
if(TARGET qx_engine)
  add_executable(engine_day_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_day_bench.cpp)
  target_link_libraries(engine_day_bench PRIVATE qx_engine benchmark::benchmark Threads::Threads)
endif()
