# The chart panel: its state and panel operations, the frame that builds its
# scene, the bar mirror and candle window, the texts it writes, and the wiring
# of its overlays, modes and input around them.
target_sources(qx_sdk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_mirror.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_layers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_modes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/panel_flow.cpp)

qx_add_test(sdk sdk_chart_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/compare_labels_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_mirror_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_frame_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_chart_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_chart_marks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_chart_hits_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_layers_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_wired_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_wired_footprint_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_wired_heat_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/panel_flow_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/pane_gestures_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/view_request_test.cpp
  LIBS qx_sdk)
if(TARGET sdk_chart_tests)
  target_compile_definitions(sdk_chart_tests PRIVATE QX_CHART_TEST_DATA="${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/data")
endif()

qx_add_fuzzer(sdk_chart_panel_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels/chart/fuzz/sdk_chart_panel_fuzz.cpp LIBS qx_sdk)
