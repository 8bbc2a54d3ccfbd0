# Feature frame benchmark: one live trade through a frame with four bar series,
# three rolling windows, ten zones and two absorption detectors.
if(TARGET qx_features)
  add_executable(features_frame_bench ${CMAKE_CURRENT_SOURCE_DIR}/features_frame_bench.cpp)
  target_link_libraries(features_frame_bench PRIVATE qx_features benchmark::benchmark Threads::Threads)
endif()
