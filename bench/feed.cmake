# The synthetic sample days and replay as fast as possible, each against a
# bound of its own work (copying the same events through the same ring).
if(TARGET qx_feed)
  add_executable(feed_sources_bench ${CMAKE_CURRENT_SOURCE_DIR}/feed_sources_bench.cpp)
  target_link_libraries(feed_sources_bench PRIVATE qx_feed Threads::Threads)
endif()
