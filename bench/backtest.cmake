# Strategy tester: a batch run of a recorded day (strategies that never trade,
# an EMA cross, a bracket every bar) against the same day applied to the run's
# engine without a strategy, feed thread or ring (a bound); the report of
# 100,000 trades; journal appends.
if(TARGET qx_backtest AND TARGET qx_script)
  add_executable(backtest_bench ${CMAKE_CURRENT_SOURCE_DIR}/backtest_bench.cpp)
  target_link_libraries(backtest_bench PRIVATE qx_backtest qx_script benchmark::benchmark Threads::Threads)
endif()
