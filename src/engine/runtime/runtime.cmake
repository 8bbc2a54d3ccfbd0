# The engine runtime: configuration and its checks, engine and shard
# construction, commands and replies, threads, feed threads and owners.
target_sources(qx_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/config.cpp ${CMAKE_CURRENT_LIST_DIR}/shard_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prepare.cpp ${CMAKE_CURRENT_LIST_DIR}/engine.cpp ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads.cpp ${CMAKE_CURRENT_LIST_DIR}/feed_thread.cpp ${CMAKE_CURRENT_LIST_DIR}/owners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heat_rings.cpp ${CMAKE_CURRENT_LIST_DIR}/local.cpp)
target_link_libraries(qx_engine PUBLIC qx_feed qx_store)

# One binary for the runtime's short tests; the start/stop cycles and the local engine
# run under the thread sanitizer too (scripts/tsan) and keep a binary each.
qx_add_test(engine engine_runtime_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shard_build_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/prepare_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/engine_build_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/feed_thread_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/owners_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/heat_rings_test.cpp
  LIBS qx_engine)
qx_add_test(engine engine_runtime_start_stop_tsan_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/threads_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_local_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/local_test.cpp LIBS qx_engine)
