# The synthetic sample days and replay as fast as possible, each against a
# bound of its own work (copying the same events through the same ring); the
# Coinbase and Binance.US decoders against simdjson On-Demand extracting the
# same fields with the same decimal routine (Debian libsimdjson-dev).
if(TARGET qx_feed)
  add_executable(feed_sources_bench ${CMAKE_CURRENT_SOURCE_DIR}/feed_sources_bench.cpp)
  target_link_libraries(feed_sources_bench PRIVATE qx_feed Threads::Threads)
  find_package(simdjson QUIET)
  add_executable(feed_decode_bench ${CMAKE_CURRENT_SOURCE_DIR}/feed_decode_bench.cpp)
  target_link_libraries(feed_decode_bench PRIVATE qx_feed benchmark::benchmark Threads::Threads)
  if(simdjson_FOUND)
    target_link_libraries(feed_decode_bench PRIVATE simdjson::simdjson)
    target_compile_definitions(feed_decode_bench PRIVATE QX_HAVE_SIMDJSON=1)
  endif()
endif()
# The practice market's trades a second for each instrument of the starter layout (a
# count from the market's own generator, not a time).
if(TARGET qx_feed AND TARGET qx_app_chrome)
  add_executable(practice_rates_bench ${CMAKE_CURRENT_SOURCE_DIR}/practice_rates_bench.cpp)
  target_link_libraries(practice_rates_bench PRIVATE qx_feed qx_app_start Threads::Threads)
endif()
