# The script-module ABI (header only, in qx_script_abi) and its golden module.

if(QX_TESTS)
  # The assembled golden module, for the tests of the compiler and of the host.
  add_library(qx_script_abi_golden ${QX_LIBRARY_KIND} ${CMAKE_CURRENT_LIST_DIR}/tests/abi/golden.cpp)
  target_include_directories(qx_script_abi_golden PUBLIC ${CMAKE_CURRENT_LIST_DIR}/tests/abi)
endif()

qx_add_test(script script_abi_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/abi/golden_test.cpp
  LIBS qx_script_abi qx_script_abi_golden qx_wasm_engine)
