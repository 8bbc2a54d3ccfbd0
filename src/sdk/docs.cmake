# Panel settings documents and section readers: the JSON forms of the chart, heat,
# DOM, tape, navigation and watchlist settings that travel inside the layout.
target_sources(qx_sdk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/docs/keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/bar_text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/chart_sections.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/heat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/watchlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/indicator_list.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/chart_doc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/dom_doc.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tape_doc.cpp
)

qx_add_test(sdk sdk_docs_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/keys_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/bar_text_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/chart_sections_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/chart_doc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/heat_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/watchlist_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/indicator_list_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/dom_doc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/tape_doc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/text_reference_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/docs/tests/random_edits_test.cpp
  LIBS qx_sdk)

qx_add_fuzzer(sdk_docs_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/docs/fuzz/sdk_docs_fuzz.cpp LIBS qx_sdk)
qx_add_fuzzer(sdk_bar_text_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/docs/fuzz/sdk_bar_text_fuzz.cpp LIBS qx_sdk)
