# Lowering checked scripts to WebAssembly: the manifest, module lowering and entries.
target_sources(qx_script PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/lower/calls.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/catchup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/defs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/kernels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/module.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/statements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lower/values.cpp)

# The host (src/wasm) is configured after this folder; its target is linked by name.
if(NOT QX_MODULES OR "wasm" IN_LIST QX_MODULES)
  qx_add_test(script script_lower_tests
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/lower/tests/manifest_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/lower/tests/module_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/lower/tests/corpus_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/lower/tests/golden_writer_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/lower/tests/abi_rules_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/lower/tests/flow_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/lower/tests/harness.cpp
    LIBS qx_script qx_script_abi_golden qx_wasm)
  qx_add_fuzzer(script_lower_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/lower/fuzz/script_lower_fuzz.cpp
    LIBS qx_script qx_wasm)
endif()
