# WebAssembly engine against wabt's spectest-interp and Node's V8 on the same
# modules (bench/wasm_engine/*.wat, built with wat2wasm at run time).
if(TARGET qx_wasm_engine)
  add_executable(wasm_engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/wasm_engine_bench.cpp)
  target_link_libraries(wasm_engine_bench PRIVATE qx_wasm_engine benchmark::benchmark Threads::Threads)
  target_compile_definitions(wasm_engine_bench PRIVATE QX_BENCH_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
