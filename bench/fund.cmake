# Fundamentals store: query, ingest, start load and event-set copy over 100k events.
if(TARGET qx_fund)
  add_executable(fund_bench ${CMAKE_CURRENT_SOURCE_DIR}/fund_bench.cpp)
  target_link_libraries(fund_bench PRIVATE qx_fund benchmark::benchmark Threads::Threads)
endif()
