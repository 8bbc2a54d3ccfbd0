# Import benchmarks: rows per second of a whole import (read, parse, events, store)
# against our own read + parse of the same file, and our parse against Python's
# csv + Decimal on the same file.
if(TARGET qx_import)
  add_executable(import_bench ${CMAKE_CURRENT_SOURCE_DIR}/import_bench.cpp)
  target_link_libraries(import_bench PRIVATE qx_import benchmark::benchmark Threads::Threads)
endif()
