# The history loader "qx-load" and its reads of the market-data store: session
# replay stitched through coverage files, detail bars rebuilt from trades,
# overview bars from the one-minute files.
target_sources(qx_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/replay.cpp ${CMAKE_CURRENT_LIST_DIR}/reads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/loader.cpp ${CMAKE_CURRENT_LIST_DIR}/view_loads.cpp)

qx_add_test(engine engine_history_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/history_test.cpp
  ${PROJECT_SOURCE_DIR}/src/store/tests/test_util.cpp LIBS qx_engine)
qx_add_test(engine engine_history_loader_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/loader_test.cpp
  ${PROJECT_SOURCE_DIR}/src/store/tests/test_util.cpp LIBS qx_engine)
if(TARGET engine_history_tests)
  target_compile_definitions(engine_history_tests PRIVATE QX_HISTORY_TESTS_DIR="${CMAKE_CURRENT_LIST_DIR}/tests")
endif()
