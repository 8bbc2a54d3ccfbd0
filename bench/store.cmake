# Store benchmarks: recorder against raw sequential writes on the same folder, sealing
# against std::stable_sort of the same pairs, and the day reader against memcpy.
if(TARGET qx_store)
  foreach(_qx_b store_recorder store_seal store_reader)
    add_executable(${_qx_b}_bench ${CMAKE_CURRENT_SOURCE_DIR}/${_qx_b}_bench.cpp
                                  ${PROJECT_SOURCE_DIR}/src/store/tests/test_util.cpp)
    target_link_libraries(${_qx_b}_bench PRIVATE qx_store benchmark::benchmark Threads::Threads)
  endforeach()
endif()
