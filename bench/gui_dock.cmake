# Our dock widget's pass over a row of tabs, beside Dear ImGui's own tab bar.
if(TARGET qx_gui)
  add_executable(gui_dock_bench ${CMAKE_CURRENT_SOURCE_DIR}/gui_dock_bench.cpp)
  target_link_libraries(gui_dock_bench PRIVATE qx_gui benchmark::benchmark Threads::Threads)
endif()
