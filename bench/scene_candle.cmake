# Candle chart scene: a full build of 2,000 bars and the cheap update of a steady
# frame against ImDrawList, and the tester overlay's journal ingestion.
# The immediate-mode side is Dear ImGui's ImDrawList (libimgui-dev).
if(TARGET qx_scene)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QX_BENCH_IMGUI IMPORTED_TARGET imgui)
  if(QX_BENCH_IMGUI_FOUND)
    add_executable(scene_candle_bench ${CMAKE_CURRENT_SOURCE_DIR}/scene_candle_bench.cpp)
    target_link_libraries(scene_candle_bench PRIVATE qx_scene PkgConfig::QX_BENCH_IMGUI benchmark::benchmark Threads::Threads)
  else()
    message(WARNING "scene_candle_bench needs libimgui-dev")
  endif()
endif()
