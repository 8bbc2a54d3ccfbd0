# The App's per-frame fundamentals step in a steady frame.
if(TARGET qx_app_fundamentals)
  add_executable(app_fundamentals_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_fundamentals_bench.cpp)
  target_link_libraries(app_fundamentals_bench PRIVATE qx_app_fundamentals benchmark::benchmark Threads::Threads)
endif()
