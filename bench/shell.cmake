# Shell benchmarks: palette ranking against an unpruned full ranking, and the
# background writer's enqueue against a synchronous atomic write.
if(TARGET qx_shell)
  add_executable(shell_bench ${CMAKE_CURRENT_SOURCE_DIR}/shell_bench.cpp)
  target_link_libraries(shell_bench PRIVATE qx_shell benchmark::benchmark Threads::Threads)
endif()
