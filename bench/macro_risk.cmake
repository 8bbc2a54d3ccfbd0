# Macro exposure and risk: our own fits and panel building against their time budgets.
if(TARGET qx_macro_risk)
  add_executable(macro_risk_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_risk_bench.cpp)
  target_link_libraries(macro_risk_bench PRIVATE qx_macro_risk benchmark::benchmark)
endif()
