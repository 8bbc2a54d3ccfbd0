# Broker streamer decoding (parse, conversion, router) against simdjson On-Demand
# reading the same fields into the same conversion (Debian libsimdjson-dev).
if(TARGET qx_feed_schwab)
  find_package(simdjson QUIET)
  add_executable(feed_schwab_decode_bench ${CMAKE_CURRENT_SOURCE_DIR}/feed_schwab_decode_bench.cpp)
  target_link_libraries(feed_schwab_decode_bench PRIVATE qx_feed_schwab benchmark::benchmark Threads::Threads)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(feed_schwab_decode_bench PRIVATE -Wno-mismatched-new-delete)
  endif()
  if(simdjson_FOUND)
    target_link_libraries(feed_schwab_decode_bench PRIVATE simdjson::simdjson)
    target_compile_definitions(feed_schwab_decode_bench PRIVATE QX_HAVE_SIMDJSON=1)
  endif()
endif()
