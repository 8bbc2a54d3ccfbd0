# The market panels: the DOM ladder (order entry, order drag, combined book
# across feeds), the tape and the watchlist, and their factories.
target_sources(qx_sdk PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/dom_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/dom_input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/dom_overlay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/dom_hover.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/dom_combined.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/dom_captions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/tape/tape_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/watchlist/watchlist_panel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/factories.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/cards/event_card.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/cards/fund_cards.cpp
)

qx_add_test(sdk sdk_trading_panels_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/tests/dom_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/tests/dom_marks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/tests/combined_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/dom/tests/captions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/tests/tape_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/tests/watchlist_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/tests/factories_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels/cards/tests/cards_test.cpp
  LIBS qx_sdk)

qx_add_fuzzer(sdk_panels_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/panels/fuzz/sdk_panels_fuzz.cpp LIBS qx_sdk)
