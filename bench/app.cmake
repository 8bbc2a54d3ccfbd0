# Application start: the frame's timing skeleton and the repaint bell's wake-up.
if(TARGET qx_app_start)
  add_executable(app_frame_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_frame_bench.cpp)
  target_link_libraries(app_frame_bench PRIVATE qx_app_start benchmark::benchmark Threads::Threads)
endif()
