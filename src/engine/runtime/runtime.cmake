# The engine runtime: configuration and its checks, engine and shard
# construction, commands and replies, threads, feed threads and owners.
target_sources(qx_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/config.cpp ${CMAKE_CURRENT_LIST_DIR}/shard_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prepare.cpp ${CMAKE_CURRENT_LIST_DIR}/engine.cpp ${CMAKE_CURRENT_LIST_DIR}/commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/threads.cpp ${CMAKE_CURRENT_LIST_DIR}/feed_thread.cpp ${CMAKE_CURRENT_LIST_DIR}/owners.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heat_rings.cpp ${CMAKE_CURRENT_LIST_DIR}/local.cpp)
target_link_libraries(qx_engine PUBLIC qx_feed qx_store)

qx_add_test(engine engine_runtime_config_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_shard_build_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shard_build_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_prepare_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/prepare_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_build_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_build_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_command_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/commands_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_start_stop_tsan_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/threads_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_feed_thread_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/feed_thread_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_owner_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/owners_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_heat_rings_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/heat_rings_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_local_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/local_test.cpp LIBS qx_engine)
