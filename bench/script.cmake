# Script kernels and runtime functions run as WebAssembly on our engine, against
# the same kernels in plain C++ (the native bound) and fdlibm pow against glibc's.
if(TARGET qx_script AND TARGET qx_wasm_engine)
  add_executable(script_kernels_bench ${CMAKE_CURRENT_SOURCE_DIR}/script_kernels_bench.cpp)
  target_link_libraries(script_kernels_bench PRIVATE qx_script qx_wasm_engine Threads::Threads)
endif()

# The whole script compile (check, lower, write) of a 4 KiB script against the checker alone.
if(TARGET qx_script)
  add_executable(script_lower_bench ${CMAKE_CURRENT_SOURCE_DIR}/script_lower_bench.cpp)
  target_link_libraries(script_lower_bench PRIVATE qx_script benchmark::benchmark Threads::Threads)
endif()
