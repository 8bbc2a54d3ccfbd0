# The chart's heat map: ingest of a frame's worth of heat-stream records
# against copying the same bytes, a steady heat-map frame (time and heap
# allocations), a span replayed from its keyframe against a replay from the
# front, and wall tracking per column.
if(TARGET qx_sdk)
  add_executable(sdk_chartmodes_bench ${CMAKE_CURRENT_SOURCE_DIR}/sdk_chartmodes_bench.cpp)
  target_link_libraries(sdk_chartmodes_bench PRIVATE qx_sdk benchmark::benchmark Threads::Threads)
endif()
