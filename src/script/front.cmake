# Front end of the script compiler: lexer, parser, syntax tree, diagnostics and checker.
target_sources(qx_script PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/diag/diag.cpp
  ${CMAKE_CURRENT_LIST_DIR}/lex/lex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parse/parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ast/print.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/tables/tables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/checker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/blocks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/fold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/header.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/inputs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/statements.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/keeps.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/calls/binding.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/lookups.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/typing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/typing_drawings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/typing_expressions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/typing_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/typing_orders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sema/typing_series.cpp
  ${CMAKE_CURRENT_LIST_DIR}/front.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compile/compile.cpp)
# The kernel table belongs to the runtime part, whose fragment compiles it;
# until that fragment is present the front end compiles it itself.
if(NOT EXISTS ${CMAKE_CURRENT_LIST_DIR}/runtime.cmake)
  target_sources(qx_script PRIVATE ${CMAKE_CURRENT_LIST_DIR}/kernels/kernel_table.cpp)
endif()

qx_add_test(script script_front_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/diag_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/lex_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/parse_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/corpus_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/property_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/tables_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/checker_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/binding_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/front/typing_test.cpp
  LIBS qx_script)
qx_add_test(script script_compile_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/front/compile_test.cpp
  LIBS qx_script qx_script_abi_golden)
qx_add_fuzzer(script_front_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/script_front_fuzz.cpp LIBS qx_script)
