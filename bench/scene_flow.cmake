# Order-flow view benchmarks: the retained DOM ladder, footprint and heat chart
# scenes against Dear ImGui's ImDrawList building the same content immediate-mode.
if(TARGET qx_scene)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QX_BENCH_IMGUI IMPORTED_TARGET imgui)
  if(QX_BENCH_IMGUI_FOUND)
    add_executable(scene_flow_bench ${CMAKE_CURRENT_SOURCE_DIR}/scene_flow_bench.cpp)
    target_link_libraries(scene_flow_bench PRIVATE qx_scene PkgConfig::QX_BENCH_IMGUI benchmark::benchmark Threads::Threads)
  else()
    message(WARNING "scene_flow_bench needs libimgui-dev")
  endif()
endif()
