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

qx_add_fuzzer(sdk_indicator_fuzz SOURCES indicators/fuzz/indicator_fuzz.cpp LIBS qx_sdk)
