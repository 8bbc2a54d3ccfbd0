# The engine runtime: configuration and its checks, shard construction.
target_sources(qx_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/config.cpp ${CMAKE_CURRENT_LIST_DIR}/shard_build.cpp
  ${CMAKE_CURRENT_LIST_DIR}/prepare.cpp)
target_link_libraries(qx_engine PUBLIC qx_feed)

qx_add_test(engine engine_runtime_config_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/config_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_shard_build_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/shard_build_test.cpp LIBS qx_engine)
qx_add_test(engine engine_runtime_prepare_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/prepare_test.cpp LIBS qx_engine)
