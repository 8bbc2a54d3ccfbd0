# Queue benchmarks: our rings against Boost.Lockfree (header-only, libboost-dev) and
# moodycamel::ConcurrentQueue (header-only, libconcurrentqueue-dev)
# on the same 64-byte record.
if(TARGET qx_spsc)
  foreach(_qx_b spsc_ring spsc_mpsc)
    add_executable(${_qx_b}_bench ${CMAKE_CURRENT_SOURCE_DIR}/${_qx_b}_bench.cpp)
    target_link_libraries(${_qx_b}_bench PRIVATE qx_spsc benchmark::benchmark Threads::Threads)
  endforeach()
endif()
