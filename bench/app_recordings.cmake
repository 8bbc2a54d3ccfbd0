# The imported recordings list over 5,000 days against opening and mapping the same
# files: "bound imported_list_5000_days".
if(TARGET qx_app_connection)
  add_executable(app_recordings_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_recordings_bench.cpp)
  target_link_libraries(app_recordings_bench PRIVATE qx_app_connection qx_store Threads::Threads)
endif()
