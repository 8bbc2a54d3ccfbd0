# The command palette: one query per frame over its fixed entries and 5,000 symbols.
if(TARGET qx_app)
  add_executable(app_palette_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_palette_bench.cpp)
  target_link_libraries(app_palette_bench PRIVATE qx_app benchmark::benchmark Threads::Threads)
endif()
