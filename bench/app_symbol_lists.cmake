# The venues' exchangeInfo answer (12 MB) read into symbol rows, against simdjson
# On-Demand filling the same rows (Debian libsimdjson-dev).
if(TARGET qx_app_symbols)
  find_package(simdjson QUIET)
  add_executable(app_symbol_lists_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_symbol_lists_bench.cpp)
  target_link_libraries(app_symbol_lists_bench PRIVATE qx_app_symbols benchmark::benchmark Threads::Threads)
  if(simdjson_FOUND)
    target_link_libraries(app_symbol_lists_bench PRIVATE simdjson::simdjson)
    target_compile_definitions(app_symbol_lists_bench PRIVATE QX_HAVE_SIMDJSON=1)
  endif()
endif()
