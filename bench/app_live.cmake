# The "Live trading" window's frame over an account of 10,000 orders and 120 reports,
# against Dear ImGui drawing the same 40 rows of fixed texts, and the 80 ms copy of
# the account's view from its live session.
if(TARGET qx_app)
  add_executable(app_live_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_live_bench.cpp)
  target_link_libraries(app_live_bench PRIVATE qx_app benchmark::benchmark Threads::Threads)
  set_target_properties(app_live_bench PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endif()
