# The panel interface, the panel host and its background control worker, the
# panel error texts and key chords, and the chart's drawing state.
target_sources(qx_sdk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/host/panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/errors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/ctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/need.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/subscribe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/host.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/draw_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/reads.cpp)
target_link_libraries(qx_sdk PUBLIC qx_platform)

qx_add_test(sdk sdk_host_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/host/tests/errors_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/tests/ctl_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/tests/host_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/tests/draw_state_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host/tests/reads_test.cpp
  LIBS qx_sdk)
