# Live trading sessions: one account against the simulated broker, its journals and kill switch.
target_sources(qx_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/session.cpp)
target_link_libraries(qx_engine PUBLIC qx_exec)

qx_add_test(engine engine_live_session_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/session_test.cpp LIBS qx_engine)
if(QX_TESTS)
  target_compile_definitions(engine_live_session_tests PRIVATE QX_ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
qx_add_test(engine engine_live_journal_safety_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/journal_safety_test.cpp LIBS qx_engine)
if(QX_TESTS)
  target_compile_definitions(engine_live_journal_safety_tests PRIVATE QX_ENGINE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endif()
