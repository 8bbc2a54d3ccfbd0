# Macro market data and chokepoints: option pricing against QuantLib (the peer), and our
# own paths against their time budgets.
if(TARGET qx_macro_quotes)
  find_path(QX_QUANTLIB_INCLUDE ql/quantlib.hpp)
  find_library(QX_QUANTLIB_LIB QuantLib)
  if(QX_QUANTLIB_INCLUDE AND QX_QUANTLIB_LIB)
    add_executable(macro_options_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_options_bench.cpp)
    target_include_directories(macro_options_bench PRIVATE ${QX_QUANTLIB_INCLUDE})
    target_link_libraries(macro_options_bench PRIVATE qx_macro_quotes ${QX_QUANTLIB_LIB} benchmark::benchmark)
  endif()
endif()
if(TARGET qx_macro_quotes AND TARGET qx_macro_graph AND TARGET qx_macro_physical)
  add_executable(macro_self_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_self_bench.cpp)
  target_link_libraries(macro_self_bench PRIVATE qx_macro_quotes qx_macro_graph qx_macro_physical qx_macro_lake
                        benchmark::benchmark)
endif()
