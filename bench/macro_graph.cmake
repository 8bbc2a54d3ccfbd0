# The Macro tab's Graph page against its budgets: the page with 8 importers drawn
# through the window layer (p50 1.5 ms, p99 4 ms), the routing of 100,000 recorded
# edges (20 ms on one thread) and a slider drag's estimate and redraw (8 ms).
if(TARGET qx_macro_ui_draw)
  add_executable(macro_graph_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_graph_bench.cpp)
  target_link_libraries(macro_graph_bench PRIVATE qx_macro_ui_draw qx_macro_ui qx_macro_graph benchmark::benchmark)
endif()
