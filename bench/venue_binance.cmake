# Binance stream decoding against simdjson On-Demand extracting the same
# fields with the same decimal routine (Debian libsimdjson-dev).
if(TARGET qx_venue_binance)
  find_package(simdjson QUIET)
  add_executable(venue_binance_decode_bench ${CMAKE_CURRENT_SOURCE_DIR}/venue_binance_decode_bench.cpp)
  target_link_libraries(venue_binance_decode_bench PRIVATE qx_venue_binance benchmark::benchmark Threads::Threads)
  # The allocation counter replaces operator new with malloc-backed versions.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(venue_binance_decode_bench PRIVATE -Wno-mismatched-new-delete)
  endif()
  if(simdjson_FOUND)
    target_link_libraries(venue_binance_decode_bench PRIVATE simdjson::simdjson)
    target_compile_definitions(venue_binance_decode_bench PRIVATE QX_HAVE_SIMDJSON=1)
  endif()
endif()
