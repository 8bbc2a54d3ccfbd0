# Panel host: the per-frame reconcile of a panel whose needs did not change
# (time and allocations per call), and the control worker's post-to-deliver
# round trip against a bare condition-variable hand-off in the same run.
if(TARGET qx_sdk)
  add_executable(sdk_host_bench ${CMAKE_CURRENT_SOURCE_DIR}/sdk_host_bench.cpp)
  target_link_libraries(sdk_host_bench PRIVATE qx_sdk benchmark::benchmark Threads::Threads)
endif()
