# Network library benchmarks: the JSON scanner against simdjson On-Demand, digests against
# OpenSSL, and WebSocket receive from a loopback server.
if(TARGET qx_net)
  find_package(OpenSSL 3 REQUIRED)
  find_package(simdjson QUIET)
  if(simdjson_FOUND)
    add_executable(net_json_scan_bench ${CMAKE_CURRENT_SOURCE_DIR}/net_json_scan_bench.cpp)
    target_link_libraries(net_json_scan_bench PRIVATE qx_net simdjson::simdjson benchmark::benchmark)
  endif()
  add_executable(net_digest_bench ${CMAKE_CURRENT_SOURCE_DIR}/net_digest_bench.cpp)
  target_link_libraries(net_digest_bench PRIVATE qx_net OpenSSL::Crypto benchmark::benchmark)
  add_executable(net_ws_bench ${CMAKE_CURRENT_SOURCE_DIR}/net_ws_bench.cpp)
  target_link_libraries(net_ws_bench PRIVATE qx_net benchmark::benchmark Threads::Threads)
endif()
