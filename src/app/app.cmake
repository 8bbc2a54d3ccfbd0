# qx_app: the window side of the application (the App, its frame update, its
# panels and the application entry), over qx_app_start and the toolkit qx_gui.
file(GLOB QX_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
add_library(qx_app STATIC ${QX_APP_SOURCES})
target_link_libraries(qx_app PUBLIC
  qx_app_testerwin
  qx_app_tester
  qx_app_strategies
  qx_app_start
  qx_app_symbol_index
  qx_app_candle_history
  qx_app_windows
  qx_app_cloud
  qx_app_dock
  qx_app_chrome
  qx_app_ticket
  qx_app_trading
  qx_app_chart_tools
  qx_gui qx_shell qx_sdk qx_render Threads::Threads)
if(QX_TESTS)
  # Test builds read their hooks (scripted input, pictures, clock, faults) from the environment.
  target_compile_definitions(qx_app PRIVATE QX_TEST_HOOKS=1)
endif()

# The App without a window (a toolkit fake, ImGui without a renderer).
qx_add_test(app app_headless_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/app_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/feature_windows_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/ticket_window_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/cloud_sync_frame_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/replay_session_test.cpp
  LIBS qx_app)

# The panel side: configurations, hosted panels, input, UI actions, commands and panel messages.
qx_add_test(app app_panel_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/panels_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/commands_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/engine_polls_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/style_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/slots_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/dock_frame_test.cpp LIBS qx_app)
# The panels' render pass with the real renderer (EGL surfaceless).
qx_add_test(app app_render_pass_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/render_pass_test.cpp
  ${PROJECT_SOURCE_DIR}/src/render/tests/gl_test_main.cpp LIBS qx_app)
# "check." command texts from links and scripts.
qx_add_fuzzer(check_command_fuzz SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/check_command_fuzz.cpp LIBS qx_app)
# Commands, keys, the command palette and the settings phase.
qx_add_test(app app_command_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/palette_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tests/app_commands_test.cpp LIBS qx_app)

# The chart's own controls in a headless App: toolbar, shared drawings, Interval window, popover.
qx_add_test(app app_chart_controls_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/chart_controls_test.cpp LIBS qx_app)
# The tester and strategy windows without a window.
qx_add_test(app app_tester_windows_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/tester_windows_test.cpp LIBS qx_app)
