# The Macro tab's Options page against its budgets: the page on a 3,000-contract chain,
# the chain table's strike window over 5,000 contracts, and the 81-point payoff.
if(TARGET qx_macro_ui)
  add_executable(macro_options_page_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_options_page_bench.cpp)
  target_link_libraries(macro_options_page_bench PRIVATE qx_macro_ui benchmark::benchmark)
endif()
