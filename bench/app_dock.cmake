# The docking areas' per-frame and per-edit costs: fingerprints, the layout
# conversion and an idle dock sync.
if(TARGET qx_app_dock)
  add_executable(app_dock_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_dock_bench.cpp)
  target_link_libraries(app_dock_bench PRIVATE qx_app_dock benchmark::benchmark Threads::Threads)
endif()
