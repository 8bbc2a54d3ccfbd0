# Kraken and Hyperliquid decoding: Kraken book updates with checksum recompute
# (fast path against the general path, our CRC-32 against zlib's), and the
# Hyperliquid 20x20 book difference.
if(TARGET qx_venue_kraken AND TARGET qx_venue_hyperliquid)
  find_package(ZLIB REQUIRED)
  add_executable(venue_kh_bench ${CMAKE_CURRENT_SOURCE_DIR}/venue_kh_bench.cpp)
  target_link_libraries(venue_kh_bench PRIVATE qx_venue_kraken qx_venue_hyperliquid ZLIB::ZLIB benchmark::benchmark)
endif()
