# View pipelines: the request check and the per-kind builders that turn an
# instrument's state into the snapshots views publish.
target_sources(qx_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/need.cpp
  ${CMAKE_CURRENT_LIST_DIR}/snapshot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dom.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shard_views.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/volume.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profile_sets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/read.cpp)
target_link_libraries(qx_engine PUBLIC qx_oms)
qx_add_test(engine engine_views_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/need_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/dom_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/chart_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/lists_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/pipeline_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/shard_views_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tpo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/volume_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/profile_sets_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/read_test.cpp
  LIBS qx_engine)
qx_add_test(engine engine_views_steady_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/steady_test.cpp
  LIBS qx_engine)
