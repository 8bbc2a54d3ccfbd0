# The feature windows of the main window per frame: every window closed (it must cost
# next to nothing) and every window open at once.
if(TARGET qx_app_windows AND TARGET qx_app)
  add_executable(app_windows_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_windows_bench.cpp)
  target_link_libraries(app_windows_bench PRIVATE qx_app_alerts qx_app_accounts qx_app_news qx_app_replay qx_app_usage qx_app_windows qx_app benchmark::benchmark Threads::Threads)
endif()
