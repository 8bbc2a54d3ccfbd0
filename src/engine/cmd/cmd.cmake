# Shard commands: every operation the engine handle asks of a shard, with its
# reply and its answer when the shard stopped first.
target_sources(qx_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/command.cpp
  ${CMAKE_CURRENT_LIST_DIR}/history_forward.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view_spec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/subscription.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stream_readers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/flow_reads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/core_calls.cpp)

# One binary for the commands' tests: each file's cases take a fraction of a second.
qx_add_test(engine engine_cmd_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/history_forward_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/view_spec_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/subscription_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/stream_readers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/series_read_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/flow_reads_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/orders_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/core_calls_test.cpp
  LIBS qx_engine)
