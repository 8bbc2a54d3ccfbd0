# A named popover target's walk over a 1920 × 1080 candle chart: every point of the
# 3-point grid asked for the chart's hit target (about 230,000 hit tests).
if(TARGET qx_app_chart AND TARGET qx_sdk)
  add_executable(app_named_target_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_named_target_bench.cpp)
  target_link_libraries(app_named_target_bench PRIVATE qx_app_chart qx_sdk benchmark::benchmark Threads::Threads)
endif()
