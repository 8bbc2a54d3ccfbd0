# The tester frame benchmark's own cost: its step every frame while it
# measures (no allocation beyond the samples' reserve) and the report made at
# the end of 10 s at 240 frames a second.
if(TARGET qx_app_tester)
  add_executable(app_tester_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_tester_bench.cpp)
  target_link_libraries(app_tester_bench PRIVATE qx_app_tester benchmark::benchmark Threads::Threads)
endif()
