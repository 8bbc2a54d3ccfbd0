# The options chain window's body at 60 strikes each side (121 rows), sorted by volume,
# with the payoff card open, in a headless Dear ImGui frame, against Dear ImGui drawing a
# plain 121 × 29 table of fixed cells in the same run; and the closed window's upkeep.
if(TARGET qx_app_options)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(QX_BENCH_IMGUI_OPTIONS IMPORTED_TARGET imgui)
  if(NOT QX_BENCH_IMGUI_OPTIONS_FOUND)
    message(FATAL_ERROR "the options chain benchmarks need Dear ImGui: install the Debian package libimgui-dev")
  endif()
  add_executable(app_options_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_options_bench.cpp
                                   ${PROJECT_SOURCE_DIR}/src/app/options/ui/chain_body.cpp)
  target_include_directories(app_options_bench PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(app_options_bench PRIVATE qx_app_options qx_macro_ui qx_gui PkgConfig::QX_BENCH_IMGUI_OPTIONS Threads::Threads)
endif()
