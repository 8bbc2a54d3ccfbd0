# The chart's modes beside candles: the resting-orders heat map (history read
# from the engine's heat stream, replay, walls, the GPU layer inputs, the heat
# under bar charts, the overlays and the deep-wall extras), the footprint and
# profile (TPO) modes, the volume-profile columns over candles and the
# liquidation map source.
target_sources(qx_sdk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/heat_history.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/heat_replay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/heat_walls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/heat_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/heat_feed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/heat_overlays.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/heat_deep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tpo_profile_columns.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/profile_feeds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/liq_source.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tpo_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/footprint_mode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/heat_views.cpp)

qx_add_test(sdk sdk_chartmodes_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/heat_history_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/heat_walls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/heat_layer_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/heat_feed_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/heat_deep_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/tpo_profile_columns_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/liq_source_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/tpo_mode_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/footprint_mode_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/heat_python_test.cpp
  LIBS qx_sdk)

qx_add_fuzzer(sdk_heat_stream_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels/chart/fuzz/heat_stream_fuzz.cpp LIBS qx_sdk)

# Pictures of the modes through the panel renderer (a headless GL context): a
# PNG per shot and a contact sheet for a person to look at.
if(TARGET qx_render)
  qx_add_test(sdk sdk_chartmodes_shot_tests SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/panels/chart/tests/chartmodes_shots_test.cpp
    ${PROJECT_SOURCE_DIR}/src/render/tests/gl_test_main.cpp
    LIBS qx_sdk qx_render)
endif()
