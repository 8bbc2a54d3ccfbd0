# Macro regimes: the regime engine run over the sample lake, the hidden Markov fits of
# 300 rows and a vintage book of a million rows against their aims.
if(TARGET qx_macro_regime)
  add_executable(macro_regime_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_regime_bench.cpp)
  target_link_libraries(macro_regime_bench PRIVATE qx_macro_regime qx_macro_lake benchmark::benchmark)
endif()
