# The engine's application interface and the requests it sends to several shards.
target_sources(qx_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/requests.cpp ${CMAKE_CURRENT_LIST_DIR}/engine_api.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stats.cpp ${CMAKE_CURRENT_LIST_DIR}/streams.cpp
  ${CMAKE_CURRENT_LIST_DIR}/orders.cpp)

qx_add_test(engine engine_api_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/engine_api_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/streams_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/stats_test.cpp LIBS qx_engine)
qx_add_test(engine engine_api_orders_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/orders_test.cpp LIBS qx_engine)

# Recorded-history reads through the handle, on a started engine with a recordings folder.
target_sources(qx_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/history_ops.cpp)
qx_add_test(engine engine_api_history_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/history_ops_test.cpp
  ${PROJECT_SOURCE_DIR}/src/store/tests/test_util.cpp LIBS qx_engine)
