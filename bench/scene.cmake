# Scene benchmarks against Dear ImGui's ImDrawList (libimgui-dev) building the same
# content immediate-mode: the order-flow views (DOM ladder, footprint, heat chart) and
# the candle chart (full build of 2,000 bars, cheap update of a steady frame), plus the
# tester overlay's journal ingestion.
if(TARGET qx_scene)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QX_BENCH_IMGUI IMPORTED_TARGET imgui)
  if(NOT QX_BENCH_IMGUI_FOUND)
    message(FATAL_ERROR "the scene benchmarks need Dear ImGui: install the Debian package libimgui-dev")
  endif()
  foreach(b IN ITEMS scene_flow_bench scene_candle_bench)
    add_executable(${b} ${CMAKE_CURRENT_SOURCE_DIR}/${b}.cpp)
    target_link_libraries(${b} PRIVATE qx_scene PkgConfig::QX_BENCH_IMGUI benchmark::benchmark Threads::Threads)
  endforeach()
endif()
