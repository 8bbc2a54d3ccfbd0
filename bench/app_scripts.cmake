# The scripts panel's per-frame pieces: the editor's underlined pieces of a 100 KB
# script with 500 problems, a Trade markers candle update over 100,000 markers and
# the Test results window's work for 100,000 trades.
if(TARGET qx_app_scripts)
  add_executable(app_scripts_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_scripts_bench.cpp)
  target_link_libraries(app_scripts_bench PRIVATE qx_app_scripts benchmark::benchmark Threads::Threads)
endif()
# The tester's journal of 1,000,000 lines drawn in an ImGui frame without a renderer,
# against ImGuiListClipper over the same rows.
if(TARGET qx_app_tester)
  add_executable(app_tester_journal_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_tester_journal_bench.cpp)
  target_link_libraries(app_tester_journal_bench PRIVATE qx_app_tester benchmark::benchmark Threads::Threads)
endif()
