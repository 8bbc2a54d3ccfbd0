# Chart navigation, drawings and overlay layers: sources compiled into qx_scene.
target_sources(qx_scene PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/interval.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp)
# Interval bars use the chart bar type record.
target_link_libraries(qx_scene PUBLIC qx_bars)

qx_add_test(scene scene_nav_interval_tests SOURCES nav/tests/interval_test.cpp LIBS qx_scene)
# Registered by hand so that the fuzz script finds the seeds beside the target in nav/fuzz/.
if(QX_FUZZ)
  add_executable(interval_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/interval_fuzz.cpp)
  target_link_libraries(interval_fuzz PRIVATE qx_scene Threads::Threads)
  target_link_options(interval_fuzz PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QX_FUZZERS "interval_fuzz:${CMAKE_CURRENT_LIST_DIR}")
endif()
