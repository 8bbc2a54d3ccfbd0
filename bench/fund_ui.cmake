# The fundamentals panels: the funding and leverage page from 6,000 events (build and
# paint), the What's coming redraw with 400 rows, a paint in the same second, and the
# page painter against Dear ImGui's ImDrawList building the same rectangles and texts.
if(TARGET qx_fund_ui)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QX_BENCH_IMGUI_FUND IMPORTED_TARGET imgui)
  if(NOT QX_BENCH_IMGUI_FUND_FOUND)
    message(FATAL_ERROR "the fundamentals panel benchmarks need Dear ImGui: install the Debian package libimgui-dev")
  endif()
  add_executable(fund_ui_bench ${CMAKE_CURRENT_SOURCE_DIR}/fund_ui_bench.cpp)
  target_link_libraries(fund_ui_bench PRIVATE qx_fund_ui PkgConfig::QX_BENCH_IMGUI_FUND benchmark::benchmark
                                              Threads::Threads)
endif()
