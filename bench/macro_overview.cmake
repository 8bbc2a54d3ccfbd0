# The Overview and Quotes pages painted headless against their budgets.
if(TARGET qx_macro_ui)
  add_executable(macro_overview_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_overview_bench.cpp)
  target_link_libraries(macro_overview_bench PRIVATE qx_macro_ui qx_macro_lake benchmark::benchmark)
  target_compile_definitions(macro_overview_bench PRIVATE QX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
endif()
