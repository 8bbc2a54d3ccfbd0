# Order-flow chart views (DOM ladder and the others): sources compiled into qx_scene.
target_sources(qx_scene PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/draw_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dom_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dom_ladder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dom_cells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dom_overlays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/footprint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/footprint_cells.cpp
  ${CMAKE_CURRENT_LIST_DIR}/footprint_marks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heat_body.cpp
  ${CMAKE_CURRENT_LIST_DIR}/heat_chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tick_trace_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_dump.cpp)

# One binary for the flow views' tests; the allocation count replaces the global
# allocator and keeps a binary of its own.
qx_add_test(scene scene_flow_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dom_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/footprint_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/heat_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tests/tpo_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/tape_test.cpp
  LIBS qx_scene)
qx_add_test(scene scene_flow_alloc_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/alloc_test.cpp LIBS qx_scene)
# Registered by hand so that the fuzz script finds the seeds beside the target in flow/fuzz/.
if(QX_FUZZ)
  add_executable(flow_views_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/flow_views_fuzz.cpp)
  target_link_libraries(flow_views_fuzz PRIVATE qx_scene Threads::Threads)
  target_link_options(flow_views_fuzz PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QX_FUZZERS "flow_views_fuzz:${CMAKE_CURRENT_LIST_DIR}")
endif()
