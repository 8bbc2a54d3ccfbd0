# The alerts window's list of 1,000 rules, drawn a frame at a time.
if(TARGET qx_app_alerts)
  add_executable(app_alerts_list_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_alerts_list_bench.cpp)
  target_link_libraries(app_alerts_list_bench PRIVATE qx_app_alerts qx_alert benchmark::benchmark Threads::Threads)
endif()
