# Engine benchmark: one shard over a synthetic day (8 instruments, 2 rings,
# stream reader, resting paper orders) against the bound of the same ring
# drain with only the price-level book applied, measured in the same run.
if(TARGET qx_engine)
  add_executable(engine_day_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_day_bench.cpp)
  target_link_libraries(engine_day_bench PRIVATE qx_engine benchmark::benchmark Threads::Threads)
endif()
# The started engine end to end (feed thread, router, rings, shards, views)
# against a bare ring, and the application interface's round trips.
if(TARGET qx_engine)
  add_executable(engine_e2e_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_e2e_bench.cpp)
  target_link_libraries(engine_e2e_bench PRIVATE qx_engine benchmark::benchmark Threads::Threads)
  add_executable(engine_api_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_api_bench.cpp)
  target_link_libraries(engine_api_bench PRIVATE qx_engine Threads::Threads)
endif()
