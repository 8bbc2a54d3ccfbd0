# The modules the application's libraries, its tests and the launcher stand on (read by the
# top-level CMakeLists.txt, so that -DQX_MODULES="app" builds them too). The window side
# includes the toolkit's Dear ImGui headers, so gui is among them.
set(QX_NEEDS
  platform core spsc net keychain store bars book flow features
  venue_api feed venue_binance venue_keytest venue_hyperliquid oauth feed_schwab alert
  wasm_engine oms exec engine scene shell render script wasm strat
  backtest import parquet export
  macro/core macro/lake macro/factors macro/exposure macro/risk macro/quotes macro/events macro/physical macro/graph
  macro/regime macro/signals macro/backtest macro/ui
  news fund sync sdk fund_ui gui analytics)
