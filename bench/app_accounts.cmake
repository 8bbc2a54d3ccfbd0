# The accounts windows' steps in a frame while they are closed (accounts, broker sign-in)
# and the setup guide's content rebuilt each frame it is open: "self closed_accounts_frame"
# is the 5 µs aim over the 99th percentile of the closed steps.
if(TARGET qx_app_accounts)
  add_executable(app_accounts_bench ${CMAKE_CURRENT_SOURCE_DIR}/app_accounts_bench.cpp)
  target_link_libraries(app_accounts_bench PRIVATE qx_app_accounts Threads::Threads)
endif()
