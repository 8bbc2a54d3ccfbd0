# qx_app: the window side of the application: the App (app.cpp) and every area's
# ui/ folder (its frame phases, drawing and the code that needs the App), over the
# areas' headless libraries and the toolkit qx_gui.
file(GLOB QX_APP_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*/ui/*.cpp)
add_library(qx_app ${QX_LIBRARY_KIND} ${QX_APP_SOURCES})
target_link_libraries(qx_app PUBLIC
  qx_app_scripts
  qx_app_tester
  qx_app_strategies
  qx_app_start
  qx_app_frame
  qx_app_connection
  qx_app_symbols
  qx_app_windows
  qx_app_alerts
  qx_app_replay
  qx_app_news
  qx_app_accounts
  qx_app_options
  qx_app_usage
  qx_app_cloud
  qx_app_dock
  qx_app_chrome
  qx_app_trading
  qx_app_chart
  qx_app_panel_menus
  qx_app_settings
  qx_app_commands
  qx_app_fundamentals
  qx_fund_ui
  qx_macro_ui_draw
  qx_gui qx_shell qx_sdk qx_render Threads::Threads)
if(QX_TESTS)
  # Test builds read their hooks (scripted input, pictures, clock, faults) from the environment.
  target_compile_definitions(qx_app PRIVATE QX_TEST_HOOKS=1)
endif()

# The App's headers that nearly every file here includes, precompiled once for the
# library (QX_PCH): reading them was about half of each file's compile time.
set_property(TARGET qx_app PROPERTY QX_OWN_PCH_HEADERS <imgui.h> <app/app.hpp> <app/start/clock.hpp>
  <app/chrome/ui_style.hpp> <shell/settings.hpp> <sdk/host/host.hpp> <app/trading/trade_desk.hpp>)

set(_app ${CMAKE_CURRENT_SOURCE_DIR})
# The App without a window (a toolkit fake, ImGui without a renderer).
qx_add_test(app app_headless_tests SOURCES ${_app}/tests/app_test.cpp
  ${_app}/windows/tests/feature_windows_test.cpp
  ${_app}/frame/tests/toasts_test.cpp
  ${_app}/windows/tests/news_pane_app_test.cpp
  ${_app}/trading/tests/ticket_window_test.cpp
  ${_app}/cloud/tests/cloud_sync_frame_test.cpp
  ${_app}/usage/tests/usage_window_frame_test.cpp
  ${_app}/connection/tests/replay_session_test.cpp
  ${_app}/tests/fund_status_test.cpp
  ${_app}/accounts/tests/schwab_strip_test.cpp
  ${_app}/options/tests/chain_body_test.cpp
  LIBS qx_app)

# The panel side: configurations, hosted panels, input, UI actions, commands and panel messages.
qx_add_test(app app_panel_tests SOURCES ${_app}/panels/tests/panels_test.cpp ${_app}/panels/tests/panels_app_test.cpp ${_app}/panels/tests/new_panel_test.cpp
  ${_app}/commands/tests/commands_test.cpp ${_app}/panels/tests/engine_polls_test.cpp
  ${_app}/chrome/tests/style_test.cpp ${_app}/chrome/tests/appearance_app_test.cpp ${_app}/symbols/tests/slots_test.cpp
  ${_app}/dock/tests/dock_frame_test.cpp ${_app}/options/tests/chain_frame_app_test.cpp LIBS qx_app)
# The panels' render pass with the real renderer (EGL surfaceless).
qx_add_test(app app_render_pass_tests SOURCES ${_app}/frame/tests/render_pass_test.cpp
  ${PROJECT_SOURCE_DIR}/src/render/tests/gl_test_main.cpp LIBS qx_app)
# The App headless with its panels drawn by the real render pass: practice heat, event marks.
qx_add_test(app app_panel_data_tests SOURCES ${_app}/tests/panel_data_test.cpp
  ${PROJECT_SOURCE_DIR}/src/render/tests/gl_test_main.cpp LIBS qx_app)
# "check." command texts from links and scripts.
qx_add_fuzzer(check_command_fuzz SOURCES ${_app}/commands/fuzz/check_command_fuzz.cpp LIBS qx_app)
# Commands, keys, the command palette and the settings phase.
qx_add_test(app app_command_tests SOURCES ${_app}/commands/tests/palette_test.cpp
  ${_app}/commands/tests/app_commands_test.cpp ${_app}/commands/tests/symbol_and_settings_commands_test.cpp
  ${_app}/accounts/tests/feed_change_app_test.cpp
  ${_app}/commands/tests/command_table_test.cpp LIBS qx_app)

# The chart's own controls in a headless App: toolbar, shared drawings, Interval window, popover,
# a chart's indicators from its saved list and its window, and the headers' source and look buttons.
qx_add_test(app app_chart_controls_tests SOURCES ${_app}/chart/tests/chart_controls_test.cpp ${_app}/chart/tests/chart_menus_test.cpp ${_app}/chart/tests/chart_icons_test.cpp
  ${_app}/panel_menus/tests/indicators_app_test.cpp ${_app}/panel_menus/tests/header_buttons_app_test.cpp
  ${_app}/panel_menus/tests/popover_frame_test.cpp LIBS qx_app)
# The tester and strategy windows without a window.
qx_add_test(app app_tester_windows_tests SOURCES ${_app}/tester/tests/tester_windows_test.cpp
  ${_app}/tester/tests/tester_runs_test.cpp ${_app}/tester/tests/tester_run_dialog_test.cpp
  ${_app}/tester/tests/tester_strategy_bar_test.cpp ${_app}/tester/tests/tester_bodies_test.cpp
  ${_app}/tester/tests/automation_window_body_test.cpp ${_app}/tester/tests/tester_new_run_pick_test.cpp LIBS qx_app)
# The scripts panel pressed by label over a fake automation channel.
qx_add_test(app app_scripts_panel_tests SOURCES ${_app}/scripts/tests/scripts_panel_test.cpp LIBS qx_app)
