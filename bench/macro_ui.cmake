# The Macro tab's own paths against their budgets: live rows merged into the book, the
# recorded series search over 20,000 series, the series wall of 600 tiles and each page
# painted headless on the sample lake, as shapes and through the window layer.
if(TARGET qx_macro_ui)
  add_executable(macro_ui_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_ui_bench.cpp)
  target_link_libraries(macro_ui_bench PRIVATE qx_macro_ui_draw qx_macro_ui qx_macro_lake benchmark::benchmark)
endif()
# The Calendar + News page through the window layer with tessellation.
if(TARGET qx_macro_ui)
  add_executable(macro_calendar_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_calendar_bench.cpp)
  target_link_libraries(macro_calendar_bench PRIVATE qx_macro_ui_draw qx_macro_ui benchmark::benchmark)
endif()
# The broker-versus-public comparison against DuckDB over the same lake files.
if(TARGET qx_macro_ui)
  add_executable(macro_ui_compare_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_ui_compare_bench.cpp)
  target_link_libraries(macro_ui_compare_bench PRIVATE qx_macro_ui qx_macro_lake qx_macro_quotes benchmark::benchmark)
  target_compile_definitions(macro_ui_compare_bench PRIVATE QX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
endif()
# The World page through the window layer on the sample lake's world result.
if(TARGET qx_macro_ui)
  add_executable(macro_world_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_world_bench.cpp)
  target_link_libraries(macro_world_bench PRIVATE qx_macro_ui_draw qx_macro_ui qx_macro_lake benchmark::benchmark)
endif()
