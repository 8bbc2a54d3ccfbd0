# Run folders against Python's json and csv writing and reading the same files,
# and a Strategies folder pass over unchanged files.
if(TARGET qx_app_runs AND TARGET qx_app_strategies)
  add_executable(app_runs_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_runs_bench.cpp)
  target_link_libraries(app_runs_bench PRIVATE qx_app_runs qx_app_strategies Threads::Threads)
endif()
