# The Macro tab's Risk page drawn headless through the window layer with the toolkit's
# tessellation, from a model card and a numeric report built once on the long sample lake.
if(TARGET qx_macro_ui_draw)
  add_executable(macro_risk_page_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_risk_page_bench.cpp)
  target_link_libraries(macro_risk_page_bench PRIVATE qx_macro_ui_draw qx_macro_ui qx_macro_lake benchmark::benchmark)
endif()
