# Book benchmarks: level book against absl::btree_map and std::map books,
# market-by-order book against absl::flat_hash_map with per-level lists
# (libabsl-dev), with resident memory per level and per resting order.
if(TARGET qx_book)
  find_package(absl CONFIG REQUIRED)
  add_executable(book_level_bench ${CMAKE_CURRENT_SOURCE_DIR}/book_level_bench.cpp)
  target_link_libraries(book_level_bench PRIVATE qx_book absl::btree absl::flat_hash_map benchmark::benchmark
                                                 Threads::Threads)
endif()
