# Script front end: lexing and checking a 4 KiB and a 64 KiB script, warm.
if(TARGET qx_script)
  add_executable(script_front_bench ${CMAKE_CURRENT_SOURCE_DIR}/script_front_bench.cpp)
  target_link_libraries(script_front_bench PRIVATE qx_script benchmark::benchmark Threads::Threads)
endif()
