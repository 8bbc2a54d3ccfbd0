# Macro lake benchmarks: reading a 10 M-row macro_v2 file (PLAIN, and snappy with
# dictionaries) against DuckDB summing every column on one thread (under Node from
# tools/parquet-readers); the point-in-time selection of 10 M rows, the folder stamp
# of 10,000 names and an 8-row append beside 1,000 data files against their aims;
# a 5 M-row ZSTD file of six columns written by DuckDB, read whole against its sum.
if(TARGET qx_macro_lake)
  add_executable(macro_lake_bench ${CMAKE_CURRENT_SOURCE_DIR}/macro_lake_bench.cpp)
  target_link_libraries(macro_lake_bench PRIVATE qx_macro_lake qx_parquet benchmark::benchmark Threads::Threads)
  target_compile_definitions(macro_lake_bench PRIVATE QX_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
endif()
