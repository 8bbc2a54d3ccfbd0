# The DOM panel's frame (40 rows x 20 columns, idle and with a changed book)
# against Dear ImGui's ImDrawList drawing the same cells, and the combined book of
# five feeds x 2,000 rows against a plain map-based merge of ours.
if(TARGET qx_sdk)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QX_BENCH_IMGUI_PANELS IMPORTED_TARGET imgui)
  if(NOT QX_BENCH_IMGUI_PANELS_FOUND)
    message(FATAL_ERROR "the trading panel benchmarks need Dear ImGui: install the Debian package libimgui-dev")
  endif()
  add_executable(trading_panels_bench ${CMAKE_CURRENT_SOURCE_DIR}/trading_panels_bench.cpp)
  target_link_libraries(trading_panels_bench PRIVATE qx_sdk PkgConfig::QX_BENCH_IMGUI_PANELS benchmark::benchmark
                                                     Threads::Threads)
endif()
