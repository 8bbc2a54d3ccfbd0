# A 1,000-trade Binance.US back-fill body turned into trade events, against simdjson
# On-Demand reading the same five fields with the same decimal routine (Debian
# libsimdjson-dev): "ratio backfill_parse".
if(TARGET qx_feed)
  find_package(simdjson QUIET)
  add_executable(feed_backfill_bench ${CMAKE_CURRENT_SOURCE_DIR}/feed_backfill_bench.cpp)
  target_link_libraries(feed_backfill_bench PRIVATE qx_feed Threads::Threads)
  if(simdjson_FOUND)
    target_link_libraries(feed_backfill_bench PRIVATE simdjson::simdjson)
    target_compile_definitions(feed_backfill_bench PRIVATE QX_HAVE_SIMDJSON=1)
  endif()
endif()
