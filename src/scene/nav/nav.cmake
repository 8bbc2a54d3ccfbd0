# Chart navigation, drawings and overlay layers: sources compiled into qx_scene.
target_sources(qx_scene PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/interval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/price_scale.cpp
  ${CMAKE_CURRENT_LIST_DIR}/time_axis.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nav_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/badge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tick_trace_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quad_util.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tick_trace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hover_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_helpers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/liq.cpp
  ${CMAKE_CURRENT_LIST_DIR}/liq_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/liq_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/liq_profile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/events_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawing_geometry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/drawing_hit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acceptance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chart_book.cpp
  ${CMAKE_CURRENT_LIST_DIR}/block_view.cpp
  ${CMAKE_CURRENT_LIST_DIR}/staging.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strategy_overlay.cpp)
# Drawings JSON, instruments and session zones come from core. Interval parsing
# fills the chart bar type record of bars/series.hpp, a plain struct used from the
# header alone, so qx_bars need not be configured beside the scene.
target_link_libraries(qx_scene PUBLIC qx_core)

# One binary for the navigation layers' tests: each file's cases take a fraction of a
# second, so a process per file spent more time starting and linking than testing. The
# files that replace the global allocator to count a frame's allocations keep a binary
# each (one replacement per program, and the other tests keep the sanitizer's own).
qx_add_test(scene scene_nav_tests SOURCES
  nav/tests/interval_test.cpp
  nav/tests/liq_test.cpp
  nav/tests/liq_settings_test.cpp
  nav/tests/hover_text_test.cpp
  nav/tests/chart_helpers_test.cpp
  nav/tests/quad_util_test.cpp
  nav/tests/badge_test.cpp
  nav/tests/block_book_test.cpp
  nav/tests/block_settings_test.cpp
  nav/tests/axis_test.cpp
  nav/tests/drawing_test.cpp
  nav/tests/liq_layer_test.cpp
  nav/tests/liq_profile_test.cpp
  nav/tests/events_layer_test.cpp
  nav/tests/drawing_geometry_test.cpp
  nav/tests/drawing_hit_test.cpp
  nav/tests/acceptance_test.cpp
  nav/tests/strategy_overlay_test.cpp
  LIBS qx_scene)
qx_add_test(scene scene_nav_tick_trace_tests SOURCES nav/tests/tick_trace_settings_test.cpp nav/tests/tick_trace_test.cpp LIBS qx_scene)
qx_add_test(scene scene_nav_layer_tests SOURCES nav/tests/nav_layer_test.cpp LIBS qx_scene)
qx_add_test(scene scene_nav_chart_book_tests SOURCES nav/tests/chart_book_test.cpp LIBS qx_scene)
qx_add_test(scene scene_nav_block_view_tests SOURCES nav/tests/block_view_test.cpp LIBS qx_scene)
qx_add_test(scene scene_nav_staging_tests SOURCES nav/tests/staging_test.cpp LIBS qx_scene)
# Registered by hand so that the fuzz script finds the seeds beside the targets in nav/fuzz/.
if(QX_FUZZ)
  foreach(fz interval_fuzz drawings_fuzz)
    add_executable(${fz} ${CMAKE_CURRENT_LIST_DIR}/fuzz/${fz}.cpp)
    target_link_libraries(${fz} PRIVATE qx_scene Threads::Threads)
    target_link_options(${fz} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY QX_FUZZERS "${fz}:${CMAKE_CURRENT_LIST_DIR}")
  endforeach()
endif()
