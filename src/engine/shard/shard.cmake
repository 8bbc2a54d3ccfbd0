# The shard data path: per-instrument state, core dispatch, stream records,
# recorder hand-off and the shard run loop.
target_sources(qx_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/instrument.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shard_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/query.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/catch_up.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tape_archive.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_merge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view_sources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shard.cpp)
target_link_libraries(qx_engine PUBLIC qx_platform qx_book qx_bars qx_flow qx_oms)

# One binary for the shard's short tests. The run loop's tests run under the thread
# sanitizer too (scripts/tsan) and the replay's count allocations with a global
# allocator of their own: each keeps a binary.
qx_add_test(engine engine_shard_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/dispatch_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/scheduling_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/catch_up_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/side_work_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/history_merge_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/aggregate_roll_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tape_archive_test.cpp
  LIBS qx_engine)
qx_add_test(engine engine_shard_loop_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shard_loop_test.cpp LIBS qx_engine)
qx_add_test(engine engine_shard_replay_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/replay_test.cpp LIBS qx_engine)
