# Candle chart scene: a full build of 2,000 bars against the cheap update of a
# steady frame, and the tester overlay's journal ingestion.
if(TARGET qx_scene)
  add_executable(scene_candle_bench ${CMAKE_CURRENT_SOURCE_DIR}/scene_candle_bench.cpp)
  target_link_libraries(scene_candle_bench PRIVATE qx_scene benchmark::benchmark Threads::Threads)
endif()
