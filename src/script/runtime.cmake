# IR with its checker and function writer, indicator kernels and the runtime library.
target_sources(qx_script PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ir/ir.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ir/interp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/averages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/bands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/cores.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/emitters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/kernel_function.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/kernel_table.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kernels/windows.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rt/calendar.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rt/fdlibm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rt/frame.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rt/number_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rt/numeric.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rt/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emit/function_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/emit/mini_module.cpp)

qx_add_test(script script_runtime_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/calendar_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/engines.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/function_writer_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/ir_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/kernel_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/kernel_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/kernel_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/math_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/runtime/ttr_test.cpp
  LIBS qx_script qx_wasm_engine)
