# The main window's chrome per frame (strip, status bar, 12 panel headers, a
# folder of 200 saved layouts) and applying the appearance.
if(TARGET qx_app_chrome)
  add_executable(app_chrome_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_chrome_bench.cpp)
  target_link_libraries(app_chrome_bench PRIVATE qx_app_chrome benchmark::benchmark Threads::Threads)
endif()
