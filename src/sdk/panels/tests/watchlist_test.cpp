// The watchlist panel: change texts, columns dropped in order as the panel
// narrows, the closed notice, stale rows, the selection click, the selected row
// and header drags.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/views/pipeline.hpp"
#include "sdk/host/fund_snapshot.hpp"
#include "sdk/panels/tests/panel_fixture.hpp"
#include "sdk/panels/watchlist/watchlist_panel.hpp"

namespace qx::sdk {
namespace {

using test::json;

// A text run holds no characters itself, just an offset and a length into the byte buffer that all
// texts of the scene share. A slot past the end throws through at() instead of reading stray
// memory.
std::string text_of(const scene::PanelScene& s, uint32_t slot) {
  const scene::TextRun& t = s.texts.at(slot);
  return std::string(reinterpret_cast<const char*>(s.text_bytes.data()) + t.text_off, t.text_len);
}

// All prices follow from last, in ticks: bid one below, ask one above, high and low 50 away. With
// the fixture's instruments a last of 10'100 prints as 101.00 and its bid as 100.99. The requested
// and the actual id are equal, so merging parts finds the row under the id the list names.
engine::WatchlistRow row(uint32_t id, int64_t last, int64_t change, bool live = true) {
  engine::WatchlistRow r;
  r.instrument_id = id;
  r.requested_id = id;
  r.last_trade = {1, last};
  r.best_bid = {1, last - 1};
  r.best_ask = {1, last + 1};
  r.session_high = {1, last + 50};
  r.session_low = {1, last - 50};
  r.change = change;
  r.volume = 12'345;
  r.delta = -120;
  r.live = live ? 1 : 0;
  return r;
}

// One scene is kept across paints, because the panel rewrites just what changed since the last
// one. A test that needs a first paint into a blank scene must bring its own.
struct Watch {
  std::unique_ptr<WatchlistPanel> panel;
  core::Instrument inst = test::instrument(1, "BTCUSDT", 2, 1);
  scene::ChartStyle st = test::style();
  scene::PanelScene scene;
  engine::WatchlistSnapshot snap;
  explicit Watch(std::string_view config = R"({"instruments":[1,2]})") {
    auto p = watchlist_from_settings_object(json(config));
    if (!p) {
      ADD_FAILURE() << p.error();
      std::abort();
    }
    panel = std::move(*p);
    // The table knows ids 1 and 2; tests use other ids, such as 9 or 77, for rows without an
    // entry.
    panel->set_instrument_table({inst, test::instrument(2, "ETHUSDT", 2, 1)});
    snap.rows = {row(1, 10'100, 100), row(2, 250'000, -5)};
  }
  // Goes straight to the model's paint with one snapshot, past the merging of view parts that
  // WatchlistPanel::paint does.
  void paint() { watchlist_paint(panel->model(), &snap, inst, st, scene); }
  const WatchLayout& L() const { return panel->model().layout; }
  // Cell slots run row by row in display order, nine to a row, so the column id must first be
  // turned into its current position. Reading by id alone would break as soon as a column has been
  // moved.
  std::string cell(uint32_t r, uint8_t column) const {
    for (uint32_t pos = 0; pos < 9; ++pos)
      if (L().order[pos] == column) return text_of(scene, L().cell_texts + r * 9 + pos);
    return "?";
  }
};

TEST(WatchlistPanel, ChangeIsWrittenInPercentRoundedHalfAwayFromZero) {
  struct Case {
    bool has_last;
    int64_t last, change;
    const char* text;
  };
  // The base is last minus change, so 10'100 with +100 is 100 on 10'000. The half cases are 99'995
  // with -5 and 20'001 with +1: both are exactly 0.5 basis points and become 1. A last equal to
  // its change leaves a base of 0 and no text, and a negative base counts by its size: 10 on -100
  // gives +10.00%.
  const Case cases[] = {{true, 10'100, 100, "+1.00%"},
                        {true, 99'995, -5, "-0.01%"},
                        {true, 10'000, 0, "0.00%"},
                        {true, 500, 500, ""},
                        {false, 0, 5, ""},
                        {true, 9'950, -50, "-0.50%"},
                        {true, 20'001, 1, "+0.01%"},
                        {true, 200'001, 1, "0.00%"},
                        {true, -90, 10, "+10.00%"}};
  for (const Case& c : cases) EXPECT_EQ(watchlist_change_text(c.has_last, c.last, c.change), c.text) << c.last;
}

TEST(WatchlistPanel, DrawsRowsWithPricesChangeAndSizes) {
  Watch w;
  w.panel->resize(900, 300);
  w.paint();
  EXPECT_EQ(w.cell(0, kWatchSymbol), "BTCUSDT");
  EXPECT_EQ(w.cell(0, kWatchLast), "101.00");
  EXPECT_EQ(w.cell(0, kWatchChange), "+1.00%");
  EXPECT_EQ(w.cell(0, kWatchBuyers), "100.99");
  EXPECT_EQ(w.cell(1, kWatchChange), "0.00%");  // -5 on 2500.05 is -0.2 bp: rounds to 0, unsigned
  EXPECT_EQ(w.cell(1, kWatchHigh), "2500.50");
  // A quiet frame writes nothing.
  w.scene.quad_dirty.ranges.clear();
  w.scene.text_dirty.ranges.clear();
  w.paint();
  EXPECT_TRUE(w.scene.quad_dirty.ranges.empty());
  EXPECT_TRUE(w.scene.text_dirty.ranges.empty());
  // A stale row keeps its values at 60 % of their alpha.
  w.snap.rows[0].live = 0;
  w.paint();
  // Offset 1 is the Last column of the first row under the default order.
  const scene::TextRun& last = w.scene.texts[w.L().cell_texts + 1];
  // Spells out the rounding of the panel's fade: an alpha of 255 becomes 153.
  EXPECT_EQ(last.color >> 24, std::min<uint32_t>(255, static_cast<uint32_t>((w.st.text >> 24) * 0.6 + 0.5)));
  EXPECT_EQ(w.cell(0, kWatchLast), "101.00");
}

TEST(WatchlistPanel, NarrowingDropsColumnsInTheirOrder) {
  Watch w;
  std::vector<uint8_t> dropped;
  std::array<bool, 9> was{};
  was.fill(true);
  // The sweep goes down in small steps because columns that vanish in the same step are recorded
  // in display order, not in drop order.
  for (float width = 900; width >= 100; width -= 5) {
    w.panel->resize(width, 300);
    w.paint();
    for (uint32_t pos = 0; pos < 9; ++pos) {
      const uint8_t c = w.L().order[pos];
      if (was[c] && !w.L().shown[pos]) dropped.push_back(c);
      // Kept per column id, so a column is recorded at the moment it goes from shown to hidden and
      // not again at each narrower width.
      was[c] = w.L().shown[pos];
    }
  }
  EXPECT_EQ(dropped, (std::vector<uint8_t>{kWatchLow, kWatchHigh, kWatchSellers, kWatchBuyers, kWatchVolume, kWatchNet,
                                           kWatchChange}));
  // These two have drop priority 0: at widths too small for them they shrink instead of going
  // away.
  EXPECT_TRUE(was[kWatchSymbol] && was[kWatchLast]);
}

TEST(WatchlistPanel, ClosedMarketAndWaitingTexts) {
  Watch w;
  w.snap.header.flags = 1u << 3;
  w.paint();
  EXPECT_EQ(text_of(w.scene, w.L().notice_text), "closed");
  scene::PanelScene empty;
  // No snapshot is a different layout from an empty one: the panel rebuilds and draws the waiting
  // text alone, whose slot the layout does not record. That is why the loop below looks through
  // all texts.
  watchlist_paint(w.panel->model(), nullptr, w.inst, w.st, empty);
  bool waiting = false;
  for (uint32_t i = 0; i < empty.texts.size(); ++i) waiting |= text_of(empty, i) == "Waiting for data...";
  EXPECT_TRUE(waiting);
}

TEST(WatchlistPanel, RowFeedsCarryTheirBadgeAndUnknownRowsTheirId) {
  // The feeds are listed in the opposite order to the instruments, which shows that a badge is
  // matched by instrument id and not by position.
  Watch w(R"({"instruments":[1,2,9],"row_feeds":[{"instrument":2,"venue":"schwab","symbol":"ETHUSDT"},
      {"instrument":1,"venue":"kraken","symbol":"BTCUSDT"}]})");
  w.snap.rows.push_back(row(9, 100, 0));
  w.paint();
  EXPECT_EQ(w.cell(0, kWatchSymbol), "BTCUSDT KRK");
  EXPECT_EQ(w.cell(1, kWatchSymbol), "ETHUSDT ?");
  EXPECT_EQ(w.cell(2, kWatchSymbol), "#9");
}

// The panel's own instrument draws its symbol even when the table lacks it, so the
// Symbol column is measured for that symbol, not for the four characters of an unknown row.
// The Symbol column is measured from the table: a row without a table entry counts 4
// characters, also the panel's own row (the host's instrument comes from the same table,
// so only a panel handed another table meets it) and the column keeps its least, 6.
TEST(WatchlistPanel, ARowWithoutATableEntryIsMeasuredAsFourCharacters) {
  Watch listed(R"({"instruments":[1],"size":[300,200]})");
  Watch missing(R"({"instruments":[1],"size":[300,200]})");
  missing.panel->set_instrument_table({test::instrument(2, "ETHUSDT", 2, 1)});
  for (Watch* w : {&listed, &missing}) {
    // The panel's own instrument has nine characters while the listed table still says BTCUSDT,
    // seven, under the same id. The two lengths tell which source was measured.
    w->inst = test::instrument(1, "BTCUSDT12", 2, 1);
    w->snap.rows = {row(1, 10'100, 100)};
    w->paint();
  }
  // With a table entry present, the panel's own instrument is what gets counted: 9, not 7.
  EXPECT_EQ(listed.L().symbol_chars, 9u);
  EXPECT_EQ(listed.cell(0, kWatchSymbol), "BTCUSDT12");
  // Without an entry the row counts 4, raised to the least of 6. The cell still tries to draw the
  // nine characters of the panel's own symbol, which do not fit, so the ellipsis takes the place
  // of the whole text.
  EXPECT_EQ(missing.L().symbol_chars, 6u);
  EXPECT_EQ(missing.cell(0, kWatchSymbol), "…");
}

TEST(WatchlistPanel, AClickSelectsTheRowsInstrument) {
  Watch w;
  w.paint();
  PanelEvent e;
  e.kind = PanelEventKind::Press;
  e.x = 20;
  // The header is one row high, so row i has its middle at (i + 1.5) row heights. 2.5 is the
  // second row, 0.5 the header and 3.5 the space below the two rows.
  e.y = w.L().row_h * 2.5f;
  PanelResponse r = w.panel->handle_event(e, nullptr);
  ASSERT_EQ(r.tag, kResponseCommand);
  EXPECT_EQ(r.command, "instrument.select 2");
  EXPECT_EQ(w.panel->instrument_at(e.x, e.y), 2u);
  e.y = w.L().row_h / 2;
  EXPECT_EQ(w.panel->handle_event(e, nullptr).tag, kResponseNothing);
  e.y = w.L().row_h * 3.5f;
  EXPECT_EQ(w.panel->handle_event(e, nullptr).tag, kResponseNothing);
  e.y = w.L().row_h * 1.5f;
  // The point is now on a valid row, so it must be the button that makes the panel ignore the
  // press.
  e.button = 1;
  EXPECT_EQ(w.panel->handle_event(e, nullptr).tag, kResponseNothing);
}

TEST(WatchlistPanel, EveryShardsInstrumentsShowInTheListedOrder) {
  // Instruments 1 and 3 live on one engine shard, 2 on another: the view has
  // one part per shard and each part holds only its own rows.
  Watch w(R"({"instruments":[1,2,3]})");
  w.panel->set_instrument_table({w.inst, test::instrument(2, "ETHUSDT", 2, 1), test::instrument(3, "SOLUSDT", 2, 1)});
  w.panel->resize(900, 300);
  engine::ViewSlot a, b, empty;
  a.content = engine::WatchlistSnapshot{{row(1, 10'100, 100), row(3, 15'000, 0)}, {}};
  b.content = engine::WatchlistSnapshot{{row(2, 250'000, -5)}, {}};
  // Set on the second part and not on the first, so the notice can appear only if the flags of the
  // parts are combined.
  std::get<engine::WatchlistSnapshot>(b.content).header.flags = 1u << 3;
  const engine::ViewSlot* parts[] = {&a, &empty, &b};
  // The parts have to be handed over before each paint that needs them, and the view painted must
  // be the first of them; paint drops the list when it is done. The empty slot in the middle must
  // not cost a row.
  w.panel->take_view_parts(0, parts);
  w.panel->paint(&a, w.inst, w.st, 0, w.scene);
  EXPECT_EQ(w.cell(0, kWatchSymbol), "BTCUSDT");
  EXPECT_EQ(w.cell(1, kWatchSymbol), "ETHUSDT");
  EXPECT_EQ(w.cell(1, kWatchLast), "2500.00");
  EXPECT_EQ(w.cell(2, kWatchSymbol), "SOLUSDT");
  EXPECT_EQ(text_of(w.scene, w.L().notice_text), "closed") << "a part's market flags count for the list";
  // A click on the second shard's row selects its instrument.
  PanelEvent e;
  e.kind = PanelEventKind::Press;
  e.x = 20;
  e.y = w.L().row_h * 2.5f;
  EXPECT_EQ(w.panel->handle_event(e, nullptr).command, "instrument.select 2");
  // One part holding a snapshot is used as it is.
  engine::WatchlistSnapshot merged;
  const engine::ViewSlot* one[] = {&empty, &b};
  // Comparing addresses proves that nothing was copied: merged stays untouched when a single part
  // holds a snapshot.
  EXPECT_EQ(watchlist_merge_parts(w.panel->model(), one, merged), &std::get<engine::WatchlistSnapshot>(b.content));
  const engine::ViewSlot* none[] = {&empty};
  EXPECT_EQ(watchlist_merge_parts(w.panel->model(), none, merged), nullptr);
}

TEST(WatchlistPanel, HeaderDragMovesAColumnAndSettingsRoundTrip) {
  Watch w;
  w.paint();
  PanelEvent e;
  e.kind = PanelEventKind::Drag;
  // Three pixels inside the first column, at half the header's height, is on the title and clear
  // of the edge that resizes. The pointer ends inside the third column, so Symbol lands after Last
  // and Change, and the order changes during the drag without waiting for a release.
  e.x0 = w.L().x[0] + 3;
  e.y0 = w.L().row_h / 2;
  e.x = w.L().x[2] + 3;
  EXPECT_EQ(w.panel->handle_event(e, nullptr).tag, kResponseHandled);
  EXPECT_EQ(w.panel->model().settings.column_order, (std::array<uint8_t, 9>{1, 2, 0, 3, 4, 5, 6, 7, 8}));
  const std::string text = core::json_to_string(w.panel->settings_to_json());
  auto again = watchlist_from_settings_object(w.panel->settings_to_json());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(core::json_to_string((*again)->settings_to_json()), text);
  // The order is written as names, not numbers, and a list without feeds still writes its empty
  // array.
  EXPECT_EQ(text.find(R"({"instruments":[1,2],"row_feeds":[],"column_order":["last","change","symbol")"), 0u) << text;
}

}  // namespace
}  // namespace qx::sdk

namespace qx::sdk {
namespace {

TEST(WatchlistPanel, AsksForFundamentalsOfItsInstrumentsAndShowsARowsCard) {
  // Id 77 has no table entry: it adds nothing to the query here, and a list of nothing else gives
  // no query below.
  Watch w(R"({"instruments":[1,2,77]})");
  constexpr int64_t kHour = 3'600'000'000'000;
  // This time is not on a full hour, so both ends of the range really have to be rounded, the
  // start down and the end up, each by less than an hour.
  const int64_t now = 1'783'000'000'000'000'000 + 1'234;
  const auto q = watchlist_fund_query(w.panel->model(), now);
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->time_from % kHour, 0);
  EXPECT_LE(q->time_from, now - 30 * 24 * kHour);
  EXPECT_GT(q->time_from, now - 30 * 24 * kHour - kHour);
  EXPECT_EQ(q->time_to % kHour, 0);
  EXPECT_GE(q->time_to, now + 7 * 24 * kHour);
  EXPECT_LT(q->time_to, now + 7 * 24 * kHour + kHour);
  for (size_t i = 0; i < q->subjects.size(); ++i)
    for (size_t j = i + 1; j < q->subjects.size(); ++j) EXPECT_FALSE(q->subjects[i] == q->subjects[j]);
  Watch none(R"({"instruments":[77]})");
  EXPECT_FALSE(watchlist_fund_query(none.panel->model(), now).has_value());

  w.paint();
  // An answer without events still counts as an answer: the card appears and says that there is
  // nothing yet.
  w.panel->set_fund_data({}, {}, now);
  const auto card = w.panel->detail_at(20, w.L().row_h * 1.5f);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->title, "BTCUSDT");
  EXPECT_EQ(card->lines.back(), "Nothing yet: No filings, results or headlines for this symbol in the last 30 days");
  EXPECT_FALSE(w.panel->detail_at(20, w.L().row_h * 0.5f).has_value());
}

// The hub's answer reaches the rows' cards the way the render pass hands it over.
TEST(WatchlistPanel, TheHubsAnswerFillsTheRowsCard) {
  Watch w;
  w.paint();
  const std::vector<core::FundKey> keys = core::instrument_fund_keys(w.inst);
  ASSERT_FALSE(keys.empty());
  const int64_t now = 1'783'000'000'000'000'000;
  core::FundEvent e;
  e.time_ns = now - 60'000'000'000;
  e.id = 5;
  e.kind = 10;  // a headline
  // The event takes its subject from the first key of the instrument, which is how the card knows
  // that the headline belongs to this row.
  e.subject_key = keys[0].a;
  e.subject_key2 = keys[0].b;
  e.subject_kind = static_cast<uint8_t>(keys[0].kind);
  core::FundQueryResult r;
  r.now = now;
  core::fund_result_push(r, e, "Exchange lists a new pair", "", "");
  FundSnapshot snap;
  snap.result = &r;
  // Called through the base class, as a host that knows just Panel would do it.
  Panel& panel = *w.panel;
  panel.apply_fund_snapshot(snap, w.inst, w.st, now + 5, w.scene);
  const auto card = w.panel->detail_at(20, w.L().row_h * 1.5f);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->lines.back(), "News: Exchange lists a new pair");
}

// The selected row is the one last pressed with the left button; it goes when
// its instrument leaves the list, and its card is the row's hover card.
TEST(WatchlistPanel, TheRowLastPressedStaysSelectedWhileListed) {
  Watch w(R"({"instruments":[1,2,9]})");
  w.panel->resize(900, 300);
  w.panel->set_fund_data({}, {}, 1'783'000'000'000'000'000);
  w.paint();
  // Row 0 is the first data row, so -1 lands on the header and 5 lands below the three rows.
  const auto press = [&](float row, int button = 0) {
    PanelEvent e;
    e.kind = PanelEventKind::Press;
    e.x = 20;
    e.y = w.L().row_h * (row + 1.5f);
    e.button = button;
    (void)w.panel->handle_event(e, nullptr);
  };
  const auto rows = [&](std::vector<engine::WatchlistRow> r) {
    w.snap.rows = std::move(r);
    w.paint();
  };
  // The steps share one panel and build on each other: each expected selection is the result of
  // all presses and row changes before it, so their order matters.
  const struct {
    const char* what;
    std::function<void()> step;
    std::optional<uint32_t> selected;
    std::optional<std::string> card;
  } steps[] = {
      {"nothing pressed yet", [] {}, std::nullopt, std::nullopt},
      {"a press on the second row", [&] { press(1); }, 2, "ETHUSDT"},
      {"a press on the first row", [&] { press(0); }, 1, "BTCUSDT"},
      {"a press on the header", [&] { press(-1); }, 1, "BTCUSDT"},
      {"a press below the rows", [&] { press(5); }, 1, "BTCUSDT"},
      {"a right-button press", [&] { press(1, 1); }, 1, "BTCUSDT"},
      {"another row leaves the list", [&] { rows({row(1, 10'100, 100)}); }, 1, "BTCUSDT"},
      {"the selected row leaves the list",
       [&] {
         // Instrument 1 goes and 2 moves up into its place. The selection follows the instrument
         // and not the position, so it must clear rather than pass to the row now on top.
         rows({row(2, 250'000, -5), row(9, 100, 0)});
       },
       std::nullopt, std::nullopt},
      {"a row without its instrument in the table", [&] { press(1); }, 9, std::nullopt},
  };
  for (const auto& k : steps) {
    k.step();
    EXPECT_EQ(w.panel->model().selected, k.selected) << k.what;
    const std::optional<EventCard> card = watchlist_selected_card(w.panel->model());
    ASSERT_EQ(card.has_value(), k.card.has_value()) << k.what;
    if (!card) continue;
    EXPECT_EQ(card->title, *k.card) << k.what;
    const std::vector<uint32_t>& ids = w.panel->model().row_ids;
    // The selected instrument's place among the painted row ids gives the height to hover at, so
    // both ways to the card are asked about the same row.
    const float at = static_cast<float>(std::find(ids.begin(), ids.end(), *k.selected) - ids.begin());
    const auto hover = watchlist_company_card_at(w.panel->model(), 20, w.L().row_h * (at + 1.5f));
    ASSERT_TRUE(hover) << k.what;
    EXPECT_EQ(card->title, hover->title) << k.what;
    EXPECT_EQ(card->subtitle, hover->subtitle) << k.what;
    EXPECT_EQ(card->rows, hover->rows) << k.what;
  }
}

}  // namespace
}  // namespace qx::sdk

#include "scene/flow/scene_dump.hpp"

namespace qx::sdk {
namespace {

TEST(WatchlistPanel, GoldenScenesFromWideToNarrow) {
  for (const float width : {900.0f, 500.0f, 250.0f, 150.0f}) {
    Watch w;
    // A second row for instrument 2, not live and with a last of 0. Its bid and low come out
    // negative, at -1 and -50 ticks, and its change cell is empty because last equals change.
    w.snap.rows.push_back(row(2, 0, 0, false));
    // This bit puts the gold markers on Volume and Net, so the golden files also cover widths at
    // which those columns are gone.
    w.snap.header.flags = 1u << 1;
    w.panel->resize(width, 120);
    w.paint();
    EXPECT_FALSE(scene::scene_has_nan(w.scene));
    test::expect_golden("watchlist_" + std::to_string(static_cast<int>(width)) + ".txt", scene::scene_dump(w.scene));
  }
}

}  // namespace
}  // namespace qx::sdk
