# Candle chart panes and the strategy-tester overlay.
target_sources(qx_scene PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/candle_chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/price_pane.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_layers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/candle_parts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tpo_layout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/overlays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/delta_panes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/style_pass.cpp
  ${CMAKE_CURRENT_LIST_DIR}/profiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tester.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tester_journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tester_labels.cpp)

qx_add_test(scene scene_candle_tests
  SOURCES candle/tests/candle_chart_test.cpp candle/tests/candle_panes_test.cpp candle/tests/delta_panes_test.cpp
    candle/tests/style_pass_test.cpp candle/tests/style_moves_test.cpp candle/tests/profiles_test.cpp
    candle/tests/tester_test.cpp candle/tests/tpo_layout_test.cpp candle/tests/overlays_test.cpp candle/tests/scene_dump.cpp
  LIBS qx_scene)
