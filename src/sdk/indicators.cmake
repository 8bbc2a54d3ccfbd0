# The standard indicators: interface, catalogue, factory, registry and one
# source file per family.
target_sources(qx_sdk PRIVATE
  indicators/catalogue.cpp
  indicators/factory.cpp
  indicators/averages.cpp
  indicators/bands.cpp
  indicators/momentum.cpp
  indicators/trend.cpp
  indicators/volume.cpp
  indicators/oscillators.cpp
  indicators/volatility.cpp
  indicators/levels.cpp
  indicators/stops.cpp)

qx_add_test(sdk sdk_indicator_tests
  SOURCES indicators/tests/indicator_test.cpp indicators/tests/reference_test.cpp
  LIBS qx_sdk)
# The reference comparison keys every value by (bar, output, ...) in std::maps over
# thousands of bars: optimised even in debug trees (at -O0 under the sanitizers the maps
# took most of the binary's time), without the precompiled header built at -O0.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/indicators/tests/reference_test.cpp
  PROPERTIES COMPILE_OPTIONS -O1 SKIP_PRECOMPILE_HEADERS ON)

qx_add_fuzzer(sdk_indicator_fuzz SOURCES indicators/fuzz/indicator_fuzz.cpp LIBS qx_sdk)
