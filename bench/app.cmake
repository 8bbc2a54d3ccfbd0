# Application start: the frame's timing skeleton and the repaint bell's wake-up.
if(TARGET qx_app_frame)
  add_executable(app_frame_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_frame_bench.cpp)
  target_link_libraries(app_frame_bench PRIVATE qx_app_frame benchmark::benchmark Threads::Threads)
endif()
# The panels' render pass over 64 shown panels: an idle frame and a fresh one.
if(TARGET qx_app)
  add_executable(app_panels_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_panels_bench.cpp)
  target_link_libraries(app_panels_bench PRIVATE qx_app benchmark::benchmark Threads::Threads)
  set_target_properties(app_panels_bench PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endif()
# The App's frame without the render pass and its exit hook over a faked toolkit, and
# the program's idle window under a virtual X server.
if(TARGET qx_app)
  add_executable(app_window_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_window_bench.cpp)
  target_link_libraries(app_window_bench PRIVATE qx_app benchmark::benchmark Threads::Threads)
  target_compile_definitions(app_window_bench PRIVATE QX_LAUNCHER="$<TARGET_FILE:qx-launcher>")
  add_dependencies(app_window_bench qx-launcher)
endif()
# The App's resident memory over a practice session of twelve simulated hours on the held
# virtual clock, its panels drawn on Mesa's software OpenGL: the peak and when it is reached.
if(TARGET qx_app)
  add_executable(app_memory_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_memory_bench.cpp)
  target_link_libraries(app_memory_bench PRIVATE qx_app benchmark::benchmark Threads::Threads)
endif()
