# The engine's application interface and the requests it sends to several shards.
target_sources(qx_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/requests.cpp ${CMAKE_CURRENT_LIST_DIR}/engine_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stats.cpp ${CMAKE_CURRENT_LIST_DIR}/streams.cpp)

qx_add_test(engine engine_api_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/streams_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/stats_test.cpp LIBS qx_engine)
