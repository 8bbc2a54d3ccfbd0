# Per-instrument aggregates the shard keeps current event by event and the
# view builders read: speed meter, tape lists, bar-series slots, profile
# upkeep, ladder row merges and the shard's timing probes.
target_sources(qx_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tape_rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/series.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_upkeep.cpp)
target_link_libraries(qx_engine PUBLIC qx_book qx_bars qx_flow)
qx_add_test(engine engine_agg_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/probe_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/speed_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tape_rows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/rows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/series_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/upkeep_test.cpp
  LIBS qx_engine)
