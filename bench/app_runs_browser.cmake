# The Saved runs window: filter and order of 10,000 rows, the scan of 10,000 run
# folders, the three exports of a run of 100,000 trades, and our CRC-32 against zlib's.
if(TARGET qx_app_runs)
  find_package(ZLIB REQUIRED)
  add_executable(app_runs_browser_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_runs_browser_bench.cpp)
  target_link_libraries(app_runs_browser_bench PRIVATE qx_app_runs ZLIB::ZLIB Threads::Threads)
endif()
