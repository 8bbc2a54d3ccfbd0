# The chart controls' per-frame work: the chips and tick-trace strips of 8
# charts, and the drawings sync of 8 charts in a frame where nothing changed.
if(TARGET qx_app_chart)
  add_executable(app_chart_tools_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_chart_tools_bench.cpp)
  target_link_libraries(app_chart_tools_bench PRIVATE qx_app_chart benchmark::benchmark Threads::Threads)
endif()
