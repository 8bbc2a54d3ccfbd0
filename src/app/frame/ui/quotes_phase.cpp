// The market-data upkeep of each frame: the last price of every instrument of the
// connection, from the connection's own quotes view alone (a strategy test's ladder
// prices the run's instruments, which share their numbers with the connection's), and
// the automatic row size of DOM ladders, applied once per ladder and instrument for
// each data connection.
#include <set>

#include "app/app.hpp"
#include "app/start/clock.hpp"
#include "app/trading/paper_fills.hpp"
#include "app/trading/quotes.hpp"
#include "app/trading/trade_desk.hpp"
#include "app/trading/trade_desk_impl.hpp"
#include "engine/api/engine_api.hpp"
#include "sdk/host/host.hpp"

namespace qx::app {

void note_manual_rows(App&, shell::DockPanel& leaf, const core::JsonValue& patch) {
  if (leaf.kind != "dom" || !patch.is_object() || !core::json_object_get(patch, "ticks_per_row")) return;
  if (!leaf.settings.is_object()) leaf.settings = core::JsonValue::object();
  core::json_object_insert(leaf.settings, "auto_rows", core::JsonValue::boolean(false));
}

void quotes_phase(App& app) {
  // A test's clock jump, so that the frame's marks show where this phase's time went.
  if (app.faults.phase_clock_step_ns > 0) clock_set_test_anchor(clock_now_ns() + app.faults.phase_clock_step_ns);
  TradeDesk& desk = *app.trade;
  if (!app.connection || !app.connection->live || !app.connection->live->api) {
    desk.fills.reset();
    return;
  }
  // A new connection allows the automatic rows again for every ladder.
  if (desk.quotes_generation != app.connection->generation) {
    desk.quotes_generation = app.connection->generation;
    desk.auto_rows_done.clear();
    desk.last_price.clear();
    // One view over every instrument of the connection: the last trade (else the
    // book's middle) of instruments no ladder shows.
    desk.impl->quotes_view.reset();
    engine::PanelDataNeed need;
    need.kind = engine::NeedKind::Watchlist;
    for (const core::Instrument& i : app.connection->live->api->list_instruments()) need.instruments.push_back(i.id);
    trades_seen_start(desk.trades_seen, need.instruments);
    if (!need.instruments.empty()) desk.impl->quotes_view = lane_view(app, std::move(need));
  }
  if (desk.impl->quotes_view)
    desk.impl->quotes_view->each<engine::WatchlistSnapshot>([&](const engine::WatchlistSnapshot& s) {
      for (const engine::WatchlistRow& r : s.rows) {
        const auto opt = [](const engine::OptionalPrice& p) -> std::optional<int64_t> {
          if (p.present == 0) return std::nullopt;
          return p.price;
        };
        const auto price = quote_price(opt(r.last_trade), opt(r.best_bid), opt(r.best_ask));
        if (price && r.instrument_id != 0) desk.last_price[r.instrument_id] = *price;
        if (r.instrument_id != 0)
          trades_seen_note(desk.trades_seen, r.instrument_id, r.last_trade.present != 0, r.volume);
      }
    });
  // The fills log follows the engine of the connection.
  if (!desk.fills || desk.fills->engine() != app.connection->live->api.get())
    desk.fills = std::make_unique<PaperFillsLog>(app.connection->live->api,
                                                 desk.fills ? desk.fills->oldest_first() : std::vector<FillRecord>{});
  // Every ladder waiting for its rows gets them in this frame: the ladders are listed
  // first, so that writing a leaf's settings never runs under the walk of the layout.
  struct Waiting {
    uint64_t panel;
    uint32_t instrument;
    int64_t rows_shown;
  };
  std::vector<Waiting> waiting;
  for (const shell::DockPanel* p : shell::layout_all_panels(app.layout)) {
    if (p->kind != "dom" || !dom_rows_are_automatic(p->settings)) continue;
    const auto instrument = shell::layout_panel_instrument(app.layout, p->id);
    if (!instrument || desk.auto_rows_done.count({p->id, *instrument})) continue;
    if (!desk.last_price.count(*instrument)) continue;
    waiting.push_back({p->id, *instrument, dom_rows_shown(p->settings)});
  }
  std::vector<core::Instrument> instruments;
  for (const Waiting& w : waiting) {
    auto slot = app.panels.find(w.panel);
    if (slot == app.panels.end() || !slot->second.host) continue;  // tried again next frame
    if (instruments.empty()) instruments = app.connection->live->api->list_instruments();
    core::Instrument inst;
    for (const core::Instrument& i : instruments)
      if (i.id == w.instrument) inst = i;
    const uint32_t ticks = automatic_ticks_per_row(inst, desk.last_price.at(w.instrument), w.rows_shown);
    core::JsonValue patch = core::JsonValue::object();
    core::json_object_insert(patch, "ticks_per_row", core::JsonValue::integer(ticks));
    // A refused patch is not tried again until the next connection.
    desk.auto_rows_done.insert({w.panel, w.instrument});
    if (!sdk::panel_host_sync(*slot->second.host, patch)) continue;
    slot->second.needs_paint = true;
    if (shell::DockPanel* leaf = shell::layout_find_panel_mut(app.layout, w.panel)) {
      if (!leaf->settings.is_object()) leaf->settings = core::JsonValue::object();
      core::json_object_insert(leaf->settings, "ticks_per_row", core::JsonValue::integer(ticks));
      core::json_object_insert(leaf->settings, "auto_rows", core::JsonValue::boolean(true));
    }
    ++app.ui_generation;
  }
}

}  // namespace qx::app
