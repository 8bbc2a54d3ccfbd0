# Whole-engine checks: the practice feed through a started engine into views
# and the recorder, compared with a plain model of the same events.
qx_add_test(engine engine_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/e2e_test.cpp LIBS qx_engine)
