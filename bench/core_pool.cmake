# Buffer pool benchmark: take/return through the pool against malloc/free.
if(TARGET qx_core)
  add_executable(core_pool_bench ${CMAKE_CURRENT_SOURCE_DIR}/core_pool_bench.cpp)
  target_link_libraries(core_pool_bench PRIVATE qx_core benchmark::benchmark Threads::Threads)
endif()
