# Share codec benchmarks: our compressor against zlib's at level 3 and our decompressor
# against zlib's uncompress, on generated JSON of 1 KB to 4 MiB.
if(TARGET qx_sync)
  find_package(ZLIB REQUIRED)
  add_executable(sync_share_bench ${CMAKE_CURRENT_SOURCE_DIR}/sync_share_bench.cpp)
  target_link_libraries(sync_share_bench PRIVATE qx_sync ZLIB::ZLIB benchmark::benchmark)
endif()

# A sync run with nothing to do against reading and hashing the same files, and the
# merge of two large drawing sets.
if(TARGET qx_sync)
  add_executable(sync_run_bench ${CMAKE_CURRENT_SOURCE_DIR}/sync_run_bench.cpp)
  target_link_libraries(sync_run_bench PRIVATE qx_sync benchmark::benchmark)
endif()
