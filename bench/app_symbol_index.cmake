# Symbol search over 100,000 entries typed a keystroke at a time, against one
# string_view::find of the query key over every key; and building the index.
if(TARGET qx_app_symbols)
  add_executable(app_symbol_index_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_symbol_index_bench.cpp)
  target_link_libraries(app_symbol_index_bench PRIVATE qx_app_symbols benchmark::benchmark Threads::Threads)
endif()
