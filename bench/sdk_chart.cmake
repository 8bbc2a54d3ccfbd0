# The chart panel: a steady frame and a new-bar frame over a mirror of 131,072 bars
# with 2,000 on screen, against Dear ImGui's ImDrawList drawing the same candles, and
# the bar mirror's in-place insert against memcpy of the same bytes.
if(TARGET qx_sdk)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QX_BENCH_IMGUI_CHART IMPORTED_TARGET imgui)
  if(NOT QX_BENCH_IMGUI_CHART_FOUND)
    message(FATAL_ERROR "the chart benchmark needs Dear ImGui: install the Debian package libimgui-dev")
  endif()
  add_executable(sdk_chart_bench ${CMAKE_CURRENT_SOURCE_DIR}/sdk_chart_bench.cpp)
  target_link_libraries(sdk_chart_bench PRIVATE qx_sdk PkgConfig::QX_BENCH_IMGUI_CHART benchmark::benchmark
                                                Threads::Threads)
endif()
