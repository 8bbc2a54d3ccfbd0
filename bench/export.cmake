# Export benchmarks: the trades dataset of a recorded day against DuckDB's COPY of the
# same columns to uncompressed Parquet on one thread (run under Node from
# tools/parquet-readers) and against a raw sequential write of as many bytes; the
# book dataset's events per second.
if(TARGET qx_export)
  add_executable(export_bench ${CMAKE_CURRENT_SOURCE_DIR}/export_bench.cpp
                              ${PROJECT_SOURCE_DIR}/src/store/tests/test_util.cpp)
  target_link_libraries(export_bench PRIVATE qx_export qx_store benchmark::benchmark Threads::Threads)
  target_compile_definitions(export_bench PRIVATE QX_EXPORT_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
endif()
