# The symbol switch's walk of the slots in use over a layout of 200 panels (charts with
# compares, DOMs with extra feeds, watchlists, linked groups) and the idle instruments
# it hands to the connection: "self collect_used_slots" (the 100 µs aim over the median).
if(TARGET qx_app_accounts)
  add_executable(app_feeds_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_feeds_bench.cpp)
  target_link_libraries(app_feeds_bench PRIVATE qx_app_accounts Threads::Threads)
endif()
# The feeds' per-frame step on a practice App of 40 panels, window closed:
# "self feeds_frame_step" (the 20 µs aim over the p99).
if(TARGET qx_app)
  add_executable(app_feeds_frame_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_feeds_frame_bench.cpp)
  target_link_libraries(app_feeds_frame_bench PRIVATE qx_app Threads::Threads)
endif()
