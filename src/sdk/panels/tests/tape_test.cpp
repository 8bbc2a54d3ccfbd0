// The tape panel: its settings, the panel-side filters (large trades, least
// notional), the feed legend, header drags and the price pick of a row.
#include <gtest/gtest.h>

#include "engine/views/pipeline.hpp"
#include "sdk/panels/tape/tape_panel.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"

namespace qx::sdk {
namespace {

using test::json;

// Leaves both timestamps at their defaults, which suits the tests that do not depend on time
// order.
engine::TapeListRow trade(int64_t price, int64_t size, uint32_t instrument = 1) {
  engine::TapeListRow r;
  r.price = price;
  r.size = size;
  r.instrument_id = instrument;
  r.side = 1;
  return r;
}

// One panel with all that a paint needs. The instrument has two price decimals, tick 1 and one
// size decimal, so price 200,000 reads 2000.00 and size 5 reads 0.5.
struct Tape {
  std::unique_ptr<TapePanel> panel;
  core::Instrument inst = test::instrument(1, "BTCUSDT", 2, 1, 1, core::VenueCode::Binance);
  scene::ChartStyle st = test::style();
  scene::PanelScene scene;
  engine::TapeSnapshot snap;
  explicit Tape(std::string_view config) {
    auto p = tape_from_settings_object(json(config));
    if (!p) {
      ADD_FAILURE() << p.error();
      // A constructor cannot return early with a result, and every later call would dereference a
      // null panel, so the run ends here.
      std::abort();
    }
    panel = std::move(*p);
  }
  // Calls tape_paint directly with the test's own snapshot, bypassing the merging of parts in
  // TapePanel::paint.
  void paint() { tape_paint(panel->model(), &snap, inst, st, scene); }
  // Counts the rows that passed the filters, whether or not the table has room for them.
  size_t drawn() const { return panel->model().rows.size(); }
};

// Covers the two refusals, the written form of the venue list and the filter bits it becomes in
// the data need.
TEST(TapePanel, SettingsRefusalsAndTheVenueList) {
  EXPECT_EQ(tape_from_settings_object(json("3")).error(), "tape settings must be an object");
  EXPECT_EQ(tape_from_settings_object(json("{}")).error(), "a tape needs at least one instrument");
  Tape all(R"({"instruments":[1]})");
  EXPECT_NE(core::json_to_string(all.panel->settings_to_json()).find(R"("venues":null)"), std::string::npos);
  // The named venues are written by their names, every other code (the USD-M futures
  // code too) as its number. Both read back.
  Tape some(R"({"instruments":[1],"venues":["binanceus",23,200]})");
  const std::string written = core::json_to_string(some.panel->settings_to_json());
  EXPECT_NE(written.find(R"("venues":["binanceus",23,200])"), std::string::npos) << written;
  auto again = tape_from_settings_object(some.panel->settings_to_json());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(core::json_to_string((*again)->settings_to_json()), written);
  const engine::PanelDataNeed need = some.panel->data_source();
  EXPECT_EQ(need.kind, engine::NeedKind::Tape);
  EXPECT_EQ(need.instruments, std::vector<uint32_t>{1});
  // "binanceus" is code 2, so it shares the first 64-bit word with code 23.
  EXPECT_EQ(need.tape.filter.venues[0], (uint64_t{1} << 2) | (uint64_t{1} << 23));
  // Code 200 falls in the fourth word, which covers codes 192 to 255.
  EXPECT_EQ(need.tape.filter.venues[3], uint64_t{1} << (200 - 192));
  // No row count was configured, so this is the default.
  EXPECT_EQ(need.tape.row_limit, 200u);
}

// The limit is inclusive and ignores the sign. The first trade is worth 999.995 and is hidden; the
// other two are worth exactly 1000, one of them with a negative size.
TEST(TapePanel, LeastNotionalHidesSmallerTrades) {
  Tape t(R"({"instruments":[1],"min_notional":1000})");
  t.snap.rows = {trade(199'999, 5), trade(200'000, 5), trade(200'000, -5)};  // 0.5 @ 1999.99, 0.5 @ 2000
  t.paint();
  ASSERT_EQ(t.drawn(), 2u);
  EXPECT_EQ(t.panel->model().rows[0].price, 200'000);
  EXPECT_DOUBLE_EQ(tape_notional(5, 200'000, t.inst), 1000.0);
}

TEST(TapePanel, LargeOnlyNeedsThreeTradesToJudgeSize) {
  Tape t(R"({"instruments":[1],"large_only":true})");
  t.st.size_hot_x = 2;
  // The zero size does not count, which leaves two trades to judge by.
  t.snap.rows = {trade(100, 50), trade(100, 0), trade(100, 1)};
  t.paint();
  EXPECT_EQ(t.drawn(), 0u) << "two non-zero trades: no threshold, nothing shown";
  // The mean is 14, so with factor 2 only the trade of 50 reaches the threshold.
  t.snap.rows = {trade(100, 50), trade(100, 2), trade(100, 2), trade(100, 2)};
  EXPECT_EQ(tape_large_threshold(t.snap, 2), 28u);  // ceil(2 x 56 / 4)
  t.paint();
  ASSERT_EQ(t.drawn(), 1u);
  EXPECT_EQ(t.panel->model().rows[0].qty, 50);
  EXPECT_EQ(t.panel->model().view.big_threshold, 28);
  t.st.size_hot_x = 0;
  // A factor of 0 turns the threshold off and gives the largest value, not a limit of 0 that every
  // trade would pass.
  EXPECT_EQ(tape_large_threshold(t.snap, 0), UINT64_MAX);
}

// No primary feed is set, so the panel's own BTCUSDT comes first, followed by the overlays in
// their given order. The three symbols are written differently, with no separator, a dash and a
// slash.
TEST(TapePanel, OverlayFeedsMakeALegendOfQuoteCurrencies) {
  Tape t(R"({"instruments":[1],"overlay_feeds":[{"instrument":2,"venue":"coinbase","symbol":"BTC-USD"},
      {"instrument":3,"venue":"kraken","symbol":"XBT/EUR"}]})");
  // The snapshot has no rows: the legend depends on the settings alone.
  t.paint();
  const auto& legend = t.panel->model().legend;
  ASSERT_EQ(legend.size(), 3u);
  EXPECT_EQ(legend[0].label.view(), "USDT");
  EXPECT_EQ(legend[1].label.view(), "USD");
  EXPECT_EQ(legend[2].label.view(), "EUR");
  EXPECT_EQ(legend[2].instrument, 3u);
  EXPECT_NE(legend[0].color, legend[1].color);
}

// Walks through one session in order. Each drag relies on the layout of the paint before it, and
// each must be ended before the next begins.
TEST(TapePanel, HeaderDragsResizeAndMoveColumnsAndARowClickPicksItsPrice) {
  Tape t(R"({"instruments":[1],"column_widths":{"price":10}})");
  for (int i = 0; i < 5; ++i) t.snap.rows.push_back(trade(100'000 + i, 3));
  t.paint();
  // The configured width of 10 is cut to the upper limit in the view.
  EXPECT_FLOAT_EQ(t.panel->model().view.column_widths[1], 6.0f);
  // A reference, not a copy: after each further paint it shows the new column positions.
  const scene::TapeSceneCache& C = t.panel->model().view.cache;
  ASSERT_TRUE(C.valid);
  // Column 2 (size) sits at display position 2.
  const float hy = C.row * 1.5f, edge = C.col_x[2] + C.col_w[2] - 2;
  // This event is reused for the whole resize. Its press point stays fixed while x moves, as in a
  // real drag.
  PanelEvent e;
  e.kind = PanelEventKind::Drag;
  e.x0 = edge;
  e.y0 = hy;
  // 80 px to the right doubles the starting width of 1.
  e.x = edge + 80;
  EXPECT_EQ(t.panel->handle_event(e, nullptr).tag, kResponseHandled);
  EXPECT_FLOAT_EQ(t.panel->model().settings.column_widths[2], 2.0f);
  // 160 px to the left is a quarter of the starting width. Measured from the width of 2 just set,
  // it would give 0.5, so this shows that the base stays fixed.
  e.x = edge - 160;
  t.panel->handle_event(e, nullptr);
  EXPECT_FLOAT_EQ(t.panel->model().settings.column_widths[2], 0.25f);
  // 800 px would shrink the width to about a thousandth; the lower limit holds it at 0.2.
  e.x = edge - 800;
  t.panel->handle_event(e, nullptr);
  EXPECT_FLOAT_EQ(t.panel->model().settings.column_widths[2], 0.2f);
  // Ends the resize; otherwise the next drag would go on resizing column 2.
  e.kind = PanelEventKind::Release;
  t.panel->handle_event(e, nullptr);
  // Move: the time column dropped on the venue column takes its place.
  t.paint();
  e.kind = PanelEventKind::Drag;
  // The paint above has laid out the new widths, so these positions are current. 3 px inside the
  // cell lands on its body and not on a resize edge.
  e.x0 = C.col_x[0] + 3;
  e.y0 = hy;
  e.x = C.col_x[4] + 3;
  EXPECT_EQ(t.panel->handle_event(e, nullptr).tag, kResponseHandled);
  // Column 0 takes the last place and the others each move one place left.
  EXPECT_EQ(t.panel->model().settings.column_order, (std::array<uint8_t, 5>{1, 2, 3, 4, 0}));
  // Leaving the panel ends a drag just as a release does.
  e.kind = PanelEventKind::Leave;
  t.panel->handle_event(e, nullptr);
  t.paint();
  // A press on the third row picks that trade; the header and below the rows pick nothing.
  PanelEvent p;
  p.kind = PanelEventKind::Press;
  p.x = 10;
  // Two header lines, then two and a half rows: the middle of row index 2, whose price is 100,002.
  p.y = C.row * 2 + C.row * 2.5f;
  PanelResponse r = t.panel->handle_event(p, nullptr);
  ASSERT_EQ(r.tag, kResponseTradesAtPrice);
  EXPECT_EQ(r.price, 100'002);
  EXPECT_EQ(r.instrument, 1u);
  // The column header answers drags but not presses.
  p.y = hy;
  EXPECT_EQ(t.panel->handle_event(p, nullptr).tag, kResponseNothing);
  // Seven and a half rows down is past the five trades.
  p.y = C.row * 2 + C.row * 7.5f;
  EXPECT_EQ(t.panel->handle_event(p, nullptr).tag, kResponseNothing);
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// A notional is worked out on the grid of the trade's own instrument, with the panel's instrument
// as the fallback.
TEST(TapePanel, TradesOfOtherInstrumentsArePricedWithTheirOwnGrid) {
  Tape t(R"({"instruments":[1,2],"min_notional":1000})");
  // Instrument 2 quotes in whole units with 8 size decimals; unknown ids use the panel's own.
  t.panel->set_instrument_table({t.inst, test::instrument(2, "BTC-USD", 0, 1, 8)});
  // Size 50,000,000 with eight decimals is 0.5, so the first trade is worth 1000 and the second
  // 999.5. Instrument 9 is not in the table, and its 0.5 at 2000.00 passes.
  t.snap.rows = {trade(2'000, 50'000'000, 2), trade(1'999, 50'000'000, 2), trade(200'000, 5, 9)};
  t.paint();
  ASSERT_EQ(t.drawn(), 2u);
  EXPECT_EQ(t.panel->model().rows[0].instrument, 2u);
  EXPECT_EQ(t.panel->model().rows[0].price, 2'000);
  EXPECT_EQ(t.panel->model().rows[1].instrument, 9u) << "priced with the panel's own grid: 0.5 x 2000.00";
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

// A trade with a receive time, the key by which parts are merged.
engine::TapeListRow at(int64_t recv_ns, uint32_t instrument, int64_t price) {
  engine::TapeListRow r = trade(price, 1, instrument);
  r.recv_ns = recv_ns;
  return r;
}

// The table the host hands over: its instruments, priced with their own grids.
TEST(TapePanel, TheHostsInstrumentTablePricesOtherInstruments) {
  Tape t(R"({"instruments":[1,2],"min_notional":1000})");
  const std::vector<core::Instrument> table = {t.inst, test::instrument(2, "BTC-USD", 0, 1, 8)};
  // Goes through the base class, as a host would, to reach the virtual set_instruments.
  Panel& panel = *t.panel;
  panel.set_instruments(table);
  // 0.5 at 1999 of instrument 2 is worth 999.5; under the panel's own grid it would pass.
  t.snap.rows = {trade(2'000, 50'000'000, 2), trade(1'999, 50'000'000, 2)};
  t.paint();
  ASSERT_EQ(t.drawn(), 1u);
  EXPECT_EQ(t.panel->model().rows[0].price, 2'000);
}

// A combined tape whose feeds live on different engine shards gets one part per
// shard; the panel shows them as one tape, newest first.
TEST(TapePanel, PartsOfSeveralShardsMergeNewestFirst) {
  // `a` and `b` are the rows of two shards, each newest first, since the merge compares only the
  // heads.
  struct Case {
    const char* name;
    uint32_t rows;
    std::vector<engine::TapeListRow> a, b;
    std::vector<std::pair<int64_t, uint32_t>> want;  // (receive time, instrument) in drawn order
  };
  // In the second case the part with the larger instrument id comes first, so the expected order
  // can come only from the id rule and not from the part order. In the third, the limit of 3 drops
  // the oldest trade.
  const std::vector<Case> cases = {
      {"interleaved", 200, {at(30, 1, 10), at(10, 1, 11)}, {at(20, 2, 12), at(5, 2, 13)},
       {{30, 1}, {20, 2}, {10, 1}, {5, 2}}},
      {"equal times: the smaller instrument first", 200, {at(10, 3, 10)}, {at(10, 2, 11)}, {{10, 2}, {10, 3}}},
      {"the row count holds", 3, {at(30, 1, 10), at(10, 1, 11)}, {at(20, 2, 12), at(5, 2, 13)},
       {{30, 1}, {20, 2}, {10, 1}}},
      {"one part still empty", 200, {}, {at(20, 2, 12)}, {{20, 2}}},
  };
  for (const Case& c : cases) {
    // The row count goes in through the settings, because paint uses it as the capacity of the
    // merge.
    SCOPED_TRACE(c.name);
    Tape t(std::string(R"({"instruments":[1],"overlay_feeds":[{"instrument":2,"venue":"coinbase","symbol":"BTC-USD"}],)") +
           R"("rows":)" + std::to_string(c.rows) + "}");
    engine::ViewSlot a, b;
    auto& ta = a.content.emplace<engine::TapeSnapshot>();
    auto& tb = b.content.emplace<engine::TapeSnapshot>();
    ta.rows = c.a;
    tb.rows = c.b;
    ta.header.flags = 1;
    tb.header.flags = 8;
    ta.speed.trades_per_s[0] = 2;
    tb.speed.trades_per_s[0] = 3;
    const engine::ViewSlot* parts[] = {&a, &b};
    t.panel->take_view_parts(0, parts);
    // The view passed must be the first part, or paint would ignore the parts and show that view
    // alone.
    t.panel->paint(&a, t.inst, t.st, 0, t.scene);
    std::vector<std::pair<int64_t, uint32_t>> got;
    for (const scene::TapeRow& r : t.panel->model().rows) got.emplace_back(r.ts_recv, r.instrument);
    EXPECT_EQ(got, c.want);
    // The index behind row clicks must follow the merged order, not that of a single part.
    ASSERT_EQ(t.panel->model().row_index.size(), c.want.size());
    EXPECT_EQ(t.panel->model().row_index.front().instrument, c.want.front().second);
  }
  // The merge's header and speed: status flags of every part, trades per second summed.
  engine::ViewSlot a, b;
  auto& ta = a.content.emplace<engine::TapeSnapshot>();
  auto& tb = b.content.emplace<engine::TapeSnapshot>();
  ta.header.flags = 1;
  tb.header.flags = 8;
  ta.speed.trades_per_s[0] = 2;
  tb.speed.trades_per_s[0] = 3;
  const engine::ViewSlot* parts[] = {&a, &b};
  engine::TapeSnapshot out;
  std::vector<size_t> heads;
  const engine::TapeSnapshot* m = tape_merge_parts(parts, 200, out, heads);
  ASSERT_NE(m, nullptr);
  // Flags 1 and 8 are different bits, so combining them gives 9.
  EXPECT_EQ(m->header.flags, 9);
  EXPECT_DOUBLE_EQ(m->speed.trades_per_s[0], 5.0);
  // A null slot is skipped like one without a tape, and with nothing left the result is null
  // instead of an empty tape.
  const engine::ViewSlot* none[] = {nullptr};
  EXPECT_EQ(tape_merge_parts(none, 200, out, heads), nullptr);
}

}  // namespace
}  // namespace qx::sdk
