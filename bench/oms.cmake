# Order management benchmark: the paper venue's trade and level-update pass
# against a reference matcher (absl::btree_map of price to
# boost::intrusive::list of orders) with the same queue and stop rules.
if(TARGET qx_oms)
  find_package(absl CONFIG REQUIRED)
  find_package(Boost REQUIRED)
  add_executable(oms_match_bench ${CMAKE_CURRENT_SOURCE_DIR}/oms_match_bench.cpp)
  target_link_libraries(oms_match_bench PRIVATE qx_oms absl::btree Boost::headers benchmark::benchmark
                                                Threads::Threads)
endif()
