# Macro signals and backtest: our own paths against their time budgets.
if(TARGET qx_macro_backtest)
  add_executable(macro_signals_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_signals_bench.cpp)
  target_link_libraries(macro_signals_bench PRIVATE qx_macro_backtest qx_macro_lake benchmark::benchmark)
endif()
