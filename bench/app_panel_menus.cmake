# A chart's chips and its indicators window per frame, without a renderer.
if(TARGET qx_app_panel_menus)
  add_executable(app_panel_menus_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_panel_menus_bench.cpp)
  target_link_libraries(app_panel_menus_bench PRIVATE qx_app_panel_menus benchmark::benchmark Threads::Threads)
endif()
