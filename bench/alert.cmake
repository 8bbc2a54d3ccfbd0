# Alerts: evaluating one frame of observations against many rules.
if(TARGET qx_alert)
  add_executable(alert_bench ${CMAKE_CURRENT_SOURCE_DIR}/alert_bench.cpp)
  target_link_libraries(alert_bench PRIVATE qx_alert benchmark::benchmark Threads::Threads)
endif()
