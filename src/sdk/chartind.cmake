# The candle chart's overlays and extra layers: the indicator host with its
# feeding and the chart's own overlay builders, the lower panes, the compare
# overlay and the drawings layer. Each is a state record and functions over
# explicit inputs, called from the chart panel's scene build.
target_sources(qx_sdk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/ind_host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/ind_feed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/ind_overlays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/lower_panes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/compare_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/drawings_layer.cpp)

qx_add_test(sdk sdk_chartind_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/ind_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/lower_panes_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/compare_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/drawings_layer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/candle_frame_test.cpp
  LIBS qx_sdk)
