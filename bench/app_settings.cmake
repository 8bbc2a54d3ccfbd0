# The settings window a frame with advanced settings on, with and without a search,
# against as many bare ImGui rows; and the filter and grouping pass alone.
if(TARGET qx_app)
  add_executable(app_settings_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_settings_bench.cpp)
  target_link_libraries(app_settings_bench PRIVATE qx_app benchmark::benchmark Threads::Threads)
  set_target_properties(app_settings_bench PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endif()
