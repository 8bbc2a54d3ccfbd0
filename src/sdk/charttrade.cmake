# The chart's trading and input side: the trade overlay (orders and protection
# dragged on the price pane, its menus, texts and scene items), the acceptance
# feed, the chart commands and the pointer gestures of the bar views.
target_sources(qx_sdk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/trade_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/trade_orders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/trade_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/trade_scene.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/accept_feed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/cmd_chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/gesture_chart.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/gesture_input.cpp)

qx_add_test(sdk sdk_charttrade_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/trade_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/trade_scene_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/trade_reference_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/trade_venue_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/accept_feed_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/cmd_chart_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/gesture_chart_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/gesture_input_test.cpp
  LIBS qx_sdk qx_oms)
