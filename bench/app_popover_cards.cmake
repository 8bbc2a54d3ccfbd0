# A panel settings popover's cards a frame, per section, at 440 points without a
# renderer, against as many bare ImGui widgets.
if(TARGET qx_app)
  add_executable(app_popover_cards_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_popover_cards_bench.cpp)
  target_link_libraries(app_popover_cards_bench PRIVATE qx_app benchmark::benchmark Threads::Threads)
  set_target_properties(app_popover_cards_bench PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endif()
