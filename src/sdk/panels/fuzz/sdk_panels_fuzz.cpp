// Feeds outside bytes to the market panels as input a user could produce: the
// first byte picks DOM, tape or watchlist or the ticket's size text; the rest is
// a stream of pointer, wheel, key, drag and command events between paints of a
// fixed book. Nothing may crash or overflow, and every order the DOM answers
// with must be at a price of one of its own rows or quotes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/views/pipeline.hpp"
#include "engine/views/snapshot.hpp"
#include "scene/style.hpp"
#include "sdk/panels/dom/dom_captions.hpp"
#include "sdk/panels/dom/dom_panel.hpp"
#include "sdk/panels/tape/tape_panel.hpp"
#include "sdk/panels/watchlist/watchlist_panel.hpp"

using namespace qx;
using namespace qx::sdk;

namespace {

// Hands out the input byte by byte from memory it does not own. Past the end it yields zeros
// instead of reading on, so an event cut short is still completed; the run loops watch n to stop.
struct Reader {
  const uint8_t* p;
  size_t n;
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Two bytes form a signed 16-bit number, scaled from -range to just under range: with range 720,
  // 16384 gives 360 and -32768 gives -720.
  float coord(float range) { return static_cast<float>(static_cast<int16_t>(byte() | (byte() << 8))) * range / 32768; }
};

// Built on the first call and kept, so later paints and later inputs share one style.
const scene::ChartStyle& style() {
  static const scene::ChartStyle s = scene::chart_style_from_theme(scene::builtin_themes()[0], false);
  return s;
}

// The index is taken modulo the table's size, so an added name is reachable at once but changes
// which name an existing input picks.
constexpr std::string_view kCommands[] = {
    "trade.buy",         "trade.sell",      "trade.flatten",    "trade.reverse",     "trade.scale_out",
    "trade.cancel_all",  "trade.bracket",   "trade.qty_up",     "trade.qty_down",    "dom.center",
    "dom.lock_center",   "history.open",    "dom.reset_recent", "dom.reset_columns", "ladder.cancel",
    "ticket.buy_market", "ticket.sell_bid", "ticket.buy_limit", "ticket.sell_ask",   "grab"};

// Positions reach 1.5 times the panel's size on either side of zero, so pointers and drag starts
// can lie outside it. Command and KeyChord events take one more byte to choose their text.
PanelEvent event(Reader& r, float w, float h) {
  PanelEvent e;
  const uint8_t k = r.byte();
  e.kind = static_cast<PanelEventKind>(k % 15);
  e.button = r.byte() % 3;
  e.mods = r.byte() & 15;
  e.x = r.coord(w * 1.5f);
  e.y = r.coord(h * 1.5f);
  e.x0 = r.coord(w * 1.5f);
  e.y0 = r.coord(h * 1.5f);
  const uint8_t d = r.byte();
  // Byte 255 becomes NaN; the others are signed sevenths, so 128 gives about -18.3 and 127 about
  // 18.1.
  e.dy = d == 255 ? std::nanf("") : static_cast<float>(static_cast<int8_t>(d)) / 7.0f;
  if (e.kind == PanelEventKind::Command) e.text = std::string(kCommands[r.byte() % std::size(kCommands)]);
  if (e.kind == PanelEventKind::KeyChord) {
    static constexpr const char* keys[] = {"B", "V", "F", "R", "H", "X", "K", "Up", "Down", "Home"};
    e.text = keys[r.byte() % 10];
  }
  return e;
}

// Forty rows fall from 40'600 in steps of tpr, with asks on rows 0 to 19 and bids from row 20.
// With tpr 5 the best ask is 40'505 and the best bid 40'500, which is also the anchor.
engine::DomSnapshot book(uint32_t tpr) {
  engine::DomSnapshot v;
  v.top_price = 40'600;
  v.ticks_per_row = tpr;
  v.anchor = 40'600 - 20 * static_cast<int64_t>(tpr);
  for (uint32_t r = 0; r < 40; ++r) {
    engine::DomRow row;
    row.price = 40'600 - static_cast<int64_t>(r) * tpr;
    (r < 20 ? row.ask_size : row.bid_size) = 5 + r;
    v.rows.push_back(row);
  }
  v.best_ask = {1, v.rows[19].price};
  v.best_bid = {1, v.rows[20].price};
  v.last_trade = v.best_bid;
  v.orders.push_back({9, v.rows[12].price, 3, 12, 1, 2, 0});
  return v;
}

void run_dom(Reader& r) {
  const uint32_t tpr = 1 + r.byte() % 5;
  auto doc = core::json_parse(R"({"instrument":7,"one_click":true,"columns":["buy_orders","bid_size","price",
      "ask_size","sell_orders","recent_sold","recent_bought","volume"]})");
  auto p = dom_from_settings(*doc);
  // The settings are fixed, so a refusal is itself a failure; returning quietly would let every
  // DOM input pass untested.
  if (!p) std::abort();
  DomPanel& panel = **p;
  panel.model().settings.ticks_per_row = tpr;
  const engine::DomSnapshot v = book(tpr);
  engine::ViewSlot slot;
  slot.content = v;
  core::Instrument inst;
  inst.id = 7;
  inst.tick_units = 25;
  inst.price_exp = 2;
  scene::PanelScene scene;
  int64_t now = 1'781'000'000'000'000'000;
  WorkingOrders w;
  w.items.push_back({9, v.rows[12].price, 3, 0, 0, 0, 0, 2});
  // With more than one tick per row this order rests between rows: at tpr 3, row 30 is 40'510 and
  // the order sits at 40'511.
  w.items.push_back({10, v.rows[30].price + (tpr > 1 ? 1 : 0), 2, 1, 5, 1, static_cast<uint8_t>(r.byte() % 3), 1});
  // Each turn consumes at least one byte, so the loop ends. Panel, scene and clock carry over, so
  // an event meets the state earlier ones left.
  while (r.n > 0) {
    if (r.byte() % 4 == 0) panel.accept_orders(r.byte() % 2 ? std::optional<WorkingOrders>(w) : std::nullopt);
    panel.paint(&slot, inst, style(), now, scene);
    now += static_cast<int64_t>(r.byte()) * 100'000'000;
    const PanelResponse a = panel.handle_event(event(r, 480, 800), nullptr);
    if (a.order && (a.order->kind == IntentKind::PlaceOrder || a.order->kind == IntentKind::PlaceBracketOrder)) {
      // A stop order is judged by its trigger, other types by their price; a market order passes
      // whatever its price field holds.
      const int64_t price =
          a.order->order.type == IntentOrderType::Stop ? a.order->order.trigger : a.order->order.price;
      bool known = a.order->order.type == IntentOrderType::Market;
      for (const engine::DomRow& row : v.rows) known |= row.price == price;
      // Read after the event, so the order is compared with the ticket price as the event left it.
      // The best ask and bid need no test here, being rows 19 and 20.
      known |= panel.model().settings.ticket_price == price;
      if (!known) {
        std::fprintf(stderr, "order at %lld: not a price of the ladder, its quotes or the ticket\n",
                     static_cast<long long>(price));
        std::abort();
      }
    }
    if (a.order && a.order->kind == IntentKind::ChangeOrder) {
      // An absent price or trigger passes; a present one must equal a row's price exactly, and the
      // ticket's price does not count.
      const auto on_ladder = [&](const std::optional<int64_t>& p) {
        if (!p) return true;
        for (const engine::DomRow& row : v.rows)
          if (row.price == *p) return true;
        return false;
      };
      // Companion changes are checked along with the main one, so a single leg off the rows aborts
      // the run.
      std::vector<OrderChange> all = a.order->also_change;
      all.push_back(a.order->change);
      for (const OrderChange& c : all)
        if (!on_ladder(c.price) || !on_ladder(c.trigger)) {
          std::fprintf(stderr, "order moved off the ladder's rows\n");
          std::abort();
        }
    }
    (void)panel.hover_text(r.coord(480), r.coord(800));
    (void)panel.take_notice();
  }
}

void run_tape(Reader& r) {
  auto p = tape_from_settings_object(*core::json_parse(R"({"instruments":[1],"min_notional":5,"large_only":true})"));
  if (!p) std::abort();
  engine::ViewSlot slot;
  engine::TapeSnapshot t;
  for (int i = 0; i < 30; ++i) {
    engine::TapeListRow row;
    row.price = 1000 + i;
    // Sizes run from -2 to 8, so the tape also meets negative and zero ones: i = 0 gives -2, i = 5
    // gives 0.
    row.size = (i * 7) % 11 - 2;
    // Alternates 1 and 2 although the settings list only instrument 1.
    row.instrument_id = 1 + i % 2;
    t.rows.push_back(row);
  }
  slot.content = t;
  core::Instrument inst;
  inst.id = 1;
  scene::PanelScene scene;
  while (r.n > 0) {
    (*p)->paint(&slot, inst, style(), 0, scene);
    (void)(*p)->handle_event(event(r, 360, 800), nullptr);
  }
}

void run_watchlist(Reader& r) {
  auto p = watchlist_from_settings_object(*core::json_parse(R"({"instruments":[1,2]})"));
  if (!p) std::abort();
  engine::ViewSlot slot;
  engine::WatchlistSnapshot s;
  // Row 3 is absent from the settings, and the changes are -1, 0 and 1, covering both signs and
  // zero.
  for (uint32_t i = 1; i <= 3; ++i) {
    engine::WatchlistRow row;
    row.instrument_id = i;
    row.last_trade = {1, static_cast<int64_t>(i) * 1000 - 1};
    row.change = static_cast<int64_t>(i) - 2;
    row.live = i % 2;
    s.rows.push_back(row);
  }
  slot.content = s;
  core::Instrument inst;
  inst.id = 1;
  scene::PanelScene scene;
  // The width changes before every paint, from 0 to 1020 in steps of 4, while event positions are
  // still scaled to 900.
  while (r.n > 0) {
    (*p)->resize(static_cast<float>(r.byte()) * 4, 300);
    (*p)->paint(&slot, inst, style(), 0, scene);
    (void)(*p)->handle_event(event(r, 900, 300), nullptr);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Reader r{data + 1, size - 1};
  switch (data[0] % 4) {
    case 0:
      run_dom(r);
      break;
    case 1:
      run_tape(r);
      break;
    case 2:
      run_watchlist(r);
      break;
    default: {
      // The view covers raw bytes with no terminator and possibly embedded zeros, so the parsers
      // must keep to its length. Their results are dropped.
      const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
      for (uint8_t e = 0; e <= 19; ++e) (void)parse_order_size(text, e);
      (void)split_size_list(text);
      (void)strip_commas(text);
      break;
    }
  }
  return 0;
}
