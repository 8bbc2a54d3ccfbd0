# Script host benchmark: one bar update of a compiled script (entry call plus
# outputs), the same update through the strategy runtime with the full frame and
# 384 feature slots, and the host's price lookup per call.
if(TARGET qx_wasm AND TARGET qx_strat)
  add_executable(wasm_host_bench ${CMAKE_CURRENT_SOURCE_DIR}/wasm_host_bench.cpp)
  target_link_libraries(wasm_host_bench PRIVATE qx_strat qx_wasm benchmark::benchmark Threads::Threads)
endif()
