// Level-one conversion, the depth-book merge with snapshot framing, the router path of
// a Data element, option quotes in the shared record, and OCC symbols.
#include <gtest/gtest.h>
#include <stdexcept>

#include <cmath>
#include <limits>

#include "core/json.hpp"
#include "feed/router.hpp"
#include "feed_schwab/decode.hpp"
#include "feed_schwab/occ.hpp"
#include "feed_schwab/state.hpp"

namespace qx::feed_schwab {
namespace {

using core::MarketEventKind;

StreamPlan one_plan(int64_t tick = 1, uint8_t price_exp = 2, const char* name = "AAPL") {
  StreamPlan p;
  core::Instrument inst;
  inst.id = 3;
  inst.venue = core::VenueCode::Schwab;
  inst.price_exp = price_exp;
  inst.tick_units = tick;
  p.instruments.push_back(inst);
  p.lookup_names.push_back(name);
  p.states.resize(1);
  return p;
}

core::JsonValue json(std::string_view text) {
  auto v = core::json_parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : core::JsonValue();
}

// kind:side:price:qty:aux:flags, one event a line.
std::string dump(const std::vector<core::MarketEvent>& evs) {
  std::string s;
  for (const auto& e : evs)
    s += std::to_string(e.kind_byte()) + ":" + std::to_string(e.side()) + ":" + std::to_string(e.price) + ":" +
         std::to_string(e.qty) + ":" + std::to_string(e.aux) + ":" + std::to_string(e.flags()) + "\n";
  return s;
}

// A lookup name listed twice maps to the later of its instruments, whose data it then is.
TEST(SchwabDecode, ARepeatedLookupNameMapsToItsLaterInstrument) {
  StreamPlan p = one_plan(1, 2, "AAPL");
  p.instruments.push_back(p.instruments[0]);
  p.instruments[1].id = 4;
  p.lookup_names.push_back("AAPL");
  p.lookup_names.push_back("MSFT");
  p.instruments.push_back(p.instruments[0]);
  p.instruments[2].id = 5;
  p.states.resize(3);
  StreamDecoder d(p, nullptr);
  EXPECT_EQ(d.index_of("AAPL"), 1u);
  EXPECT_EQ(d.index_of("MSFT"), 2u);
  EXPECT_FALSE(d.index_of("IBM"));
}

TEST(LevelOne, TradeDecisionsAndTopOfBook) {
  StreamPlan p = one_plan();
  std::vector<core::MarketEvent> out;
  QuoteFields q;
  // The first total volume only sets the baseline; bid and ask levels appear.
  q.bid = 10.00, q.ask = 10.02, q.bid_size = 3, q.ask_size = 4, q.last = 10.01, q.total_volume = 1000;
  level_one_to_events(p, 0, q, 5, 99, out);
  EXPECT_EQ(dump(out), "2:0:1000:3:1:0\n2:1:1002:4:1:0\n");
  EXPECT_EQ(out[0].ts_exch, 5'000'000);
  EXPECT_EQ(out[0].slot(), 3u);
  EXPECT_EQ(out[0].venue(), 30);

  // Volume grew by 7 at the ask: a buy of 7; unchanged levels send nothing.
  out.clear();
  q = {};
  q.last = 10.02, q.total_volume = 1007, q.trade_time = 77;
  level_one_to_events(p, 0, q, 5, 99, out);
  EXPECT_EQ(dump(out), "1:1:1002:7:0:64\n");
  EXPECT_EQ(out[0].id, 1u);
  EXPECT_EQ(out[0].ts_exch, 77'000'000);

  // A lower total (new session) only resets the baseline; the bid moves one tick.
  out.clear();
  q = {};
  q.total_volume = 5, q.bid = 10.01;
  level_one_to_events(p, 0, q, 5, 99, out);
  EXPECT_EQ(dump(out), "2:0:1000:0:0:0\n2:0:1001:3:1:0\n");

  // Last-size path: needs a newer trade time; an equal one is no trade.
  out.clear();
  q = {};
  q.last = 10.01, q.last_size = 2, q.trade_time = 80;
  level_one_to_events(p, 0, q, 5, 99, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].side(), 2);  // at the bid
  EXPECT_EQ(out[0].qty, 2);
  out.clear();
  level_one_to_events(p, 0, q, 5, 99, out);
  EXPECT_TRUE(out.empty());

  // Last price 0: no trade, but the baseline moves.
  StreamPlan z = one_plan();
  out.clear();
  QuoteFields a;
  a.total_volume = 1, a.last = 0;
  level_one_to_events(z, 0, a, 1, 1, out);
  a.total_volume = 50;
  level_one_to_events(z, 0, a, 1, 1, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(z.states[0].volume_baseline, 50.0);

  // Off the tick grid: rounded to the nearest tick and flagged.
  StreamPlan g = one_plan(5);
  out.clear();
  QuoteFields c;
  c.total_volume = 1;
  level_one_to_events(g, 0, c, 1, 1, out);
  c.total_volume = 3, c.last = 1.02;
  level_one_to_events(g, 0, c, 1, 1, out);
  c.total_volume = 4, c.last = 1.05;
  level_one_to_events(g, 0, c, 1, 1, out);
  EXPECT_EQ(dump(out), "1:0:20:2:0:80\n1:1:21:1:0:64\n");
}

TEST(LevelOne, TickRuleAndSnapshotSilencesLevels) {
  StreamPlan p = one_plan();
  std::vector<core::MarketEvent> out;
  QuoteFields q;
  q.total_volume = 1;
  level_one_to_events(p, 0, q, 1, 1, out);
  const double prices[] = {5, 6, 6, 4};
  const uint8_t sides[] = {0, 1, 1, 2};
  for (int k = 0; k < 4; ++k) {
    out.clear();
    QuoteFields t;
    t.last = prices[k], t.total_volume = 2.0 + k;
    level_one_to_events(p, 0, t, 1, 1, out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].side(), sides[k]) << k;
    EXPECT_EQ(out[0].id, static_cast<uint64_t>(k + 1));
  }
  p.states[0].snapshot_seen = true;
  out.clear();
  QuoteFields b;
  b.bid = 1, b.bid_size = 1, b.last = 7, b.total_volume = 9;
  level_one_to_events(p, 0, b, 1, 1, out);
  EXPECT_EQ(dump(out), "1:1:700:4:0:64\n");
}

TEST(Saturation, ConversionsTable) {
  EXPECT_EQ(saturate_i64(std::nan("")), 0);
  EXPECT_EQ(saturate_i64(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(saturate_i64(-1e300), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(saturate_i64(-2.0), -2);
  core::Instrument i;
  i.price_exp = 2, i.tick_units = 5;
  EXPECT_EQ(price_key(i, 1.02), 20);  // 102 units / 5 = 20.4
  EXPECT_EQ(price_key(i, 1.03), 21);  // 20.6
  i.tick_units = 4;
  EXPECT_EQ(price_key(i, 1.02), 26);  // 25.5 rounds away from zero
  EXPECT_EQ(price_key(i, -1.02), -26);
  i.tick_units = 0;
  EXPECT_EQ(price_key(i, 1.5), 150);
  // Rounding matches the C library's at the values where a hand-written round goes wrong.
  i.price_exp = 0, i.tick_units = 1;
  const double inf = std::numeric_limits<double>::infinity();
  for (double x : {0.49999999999999994, 0.5, -0.5, 1.5, 2.5, -2.5, -0.49999999999999994, 4503599627370495.5,
                   4503599627370497.0, -4503599627370495.5, 1e300, -1e300, inf, -inf, std::nan(""), -0.0})
    EXPECT_EQ(price_key(i, x), saturate_i64(std::round(x))) << x;
}

TEST(DepthBook, SnapshotFramingMergeAndRemovals) {
  StreamPlan p = one_plan();
  StreamDecoder d(p, nullptr);
  std::vector<core::MarketEvent> out;
  // Empty lists: nothing, even as the first message.
  d.decode_item(StreamService::NasdaqBook, 0, json(R"({"key":"AAPL","1":5,"2":[],"3":[]})"), 1, 2, out);
  EXPECT_TRUE(out.empty());
  // Three bids (two at one key, summed) and two asks: clear, begin, 4 levels, end, status.
  d.decode_item(StreamService::NasdaqBook, 0,
                json(R"({"key":"AAPL","1":5,"2":[{"0":10.0,"1":100,"2":3},{"0":9.99,"1":50},{"0":9.994,"1":5},
                         {"0":-1,"1":9},{"0":0,"1":9}],"3":[{"0":10.02,"1":7},{"0":10.01,"1":8}]})"),
                1, 2, out);
  EXPECT_EQ(dump(out),
            "3:2:0:0:0:0\n4:2:0:0:4:0\n2:0:999:55:1:2\n2:0:1000:100:1:2\n2:1:1001:8:1:2\n2:1:1002:7:1:2\n"
            "5:2:0:0:4:0\n11:0:0:0:0:0\n");
  EXPECT_EQ(out[0].ts_exch, 5'000'000);
  EXPECT_EQ(out.back().id, 4u);
  EXPECT_EQ(out.back().ts_exch, 0);
  // NYSE adds 200 at 10.00: one change to 300; then NYSE lists other prices only.
  out.clear();
  d.decode_item(StreamService::NyseBook, 0, json(R"({"key":"AAPL","2":[{"0":10.0,"1":200}],"3":[]})"), 7, 2, out);
  EXPECT_EQ(dump(out), "2:0:1000:300:1:0\n");
  EXPECT_EQ(out[0].ts_exch, 7'000'000);
  out.clear();
  d.decode_item(StreamService::NyseBook, 0, json(R"({"key":"AAPL","2":[{"0":9.5,"1":1}],"3":[]})"), 7, 2, out);
  EXPECT_EQ(dump(out), "2:0:950:1:1:0\n2:0:1000:100:1:0\n");
  // NASDAQ with bids only empties its asks: removals before changes.
  out.clear();
  d.decode_item(StreamService::NasdaqBook, 0, json(R"({"key":"AAPL","2":[{"0":10.0,"1":100}]})"), 7, 2, out);
  EXPECT_EQ(dump(out), "2:0:999:0:0:0\n2:1:1001:0:0:0\n2:1:1002:0:0:0\n");
  // Dropping the book clears it once.
  out.clear();
  clear_symbol_book(p, 0, 123, out);
  EXPECT_EQ(dump(out), "3:2:0:0:0:0\n11:0:0:0:0:0\n");
  out.clear();
  clear_symbol_book(p, 0, 123, out);
  EXPECT_TRUE(out.empty());
}

TEST(ContentReaders, FieldsAndLevels) {
  const auto item = json(R"({"1":3,"2":3.0,"3":3.5,"4":"3","5":1e19,"7":[{"0":1,"1":2,"2":3.5},{"0":1},5,
                             {"0":2,"1":1,"2":4.0}]})");
  EXPECT_EQ(content_field_int(item, 1), 3);
  EXPECT_EQ(content_field_int(item, 2), 3);
  EXPECT_FALSE(content_field_int(item, 3));
  EXPECT_FALSE(content_field_int(item, 4));
  EXPECT_FALSE(content_field_int(item, 5));
  EXPECT_EQ(content_field_float(item, 3), 3.5);
  EXPECT_FALSE(content_field_float(item, 9));
  std::vector<BookLevelIn> lv;
  book_side_levels(item, 7, lv);
  ASSERT_EQ(lv.size(), 2u);
  EXPECT_EQ(lv[0].count, 0);  // 3.5 is no count
  EXPECT_EQ(lv[1].count, 4);
}

TEST(DataElement, RouterStateAndOptionQuotes) {
  StreamPlan p = one_plan(1, 2, "AAPL");
  SchwabState state;
  StreamDecoder d(p, &state);
  d.now_ms = [] { return int64_t{1000}; };
  auto [router, consumer, wake] = feed::feed_router_single_route({3});
  const auto content = json(R"([{"key":"AAPL","1":10,"2":10.5,"4":1,"5":1,"3":10.5,"8":100,"delayed":false},
      {"key":"AAPL","3":10.5,"8":103},{"nokey":1},{"key":"MSFT","1":1}])");
  d.handle_data("LEVELONE_EQUITIES", content, 400, 5, router);
  std::vector<core::MarketEvent> got;
  while (auto e = consumer.pop()) got.push_back(*e);
  EXPECT_EQ(dump(got), "2:0:1000:1:1:0\n2:1:1050:1:1:1\n1:1:1050:3:0:65\n");  // a flush per item
  auto s = state.snapshot();
  EXPECT_EQ(s.data_messages, 1u);
  EXPECT_EQ(s.trades, 1u);
  EXPECT_EQ(s.delayed, 0);
  EXPECT_EQ(s.latency_ms, 600.0);

  d.handle_data("CHART_EQUITY", json(R"([{"key":"AAPL","7":60000,"2":1,"3":2,"4":0.5,"5":1.5},
                                        {"key":"AAPL","7":1,"2":1,"3":2,"4":0.5}])"),
                0, 5, router);
  s = state.snapshot();
  ASSERT_EQ(s.chart_bars.count("AAPL"), 1u);
  EXPECT_EQ(s.chart_bars["AAPL"].time, 60000);
  EXPECT_EQ(s.chart_bars["AAPL"].volume, 0.0);

  // An option outside the plan still updates its quote; the ring keeps 300 points.
  const std::string occ = "AAPL  240119C00150000";
  d.handle_data("LEVELONE_OPTIONS", json(R"([{"key":")" + occ + R"(","2":1.5,"3":1.6,"10":0.3,"delayed":true}])"), 0, 5,
                router);
  s = state.snapshot();
  EXPECT_EQ(s.option_quotes[occ].field(2), 1.5);
  EXPECT_EQ(s.option_quotes[occ].field38, 0);
  EXPECT_EQ(s.option_history.count(occ), 0u);
  EXPECT_EQ(s.delayed, 1);
  for (int k = 0; k < 301; ++k)
    option_quote_update(state, occ, json(R"({"28":)" + std::to_string(k) + R"(,"38":1.5})"), 2, k);
  option_quote_update(state, occ, json(R"({"38":1.0})"), 2, 9);
  s = state.snapshot();
  ASSERT_EQ(s.option_history[occ].size(), 300u);
  // The last update carried no field 28 but the quote has one: it still adds a point.
  EXPECT_EQ(s.option_history[occ].front().field28, 2.0);
  EXPECT_EQ(s.option_history[occ].back().field10, 0.3);
  EXPECT_EQ(s.option_quotes[occ].field38, 1);
  option_quotes_remove(state, {occ, "absent"});
  s = state.snapshot();
  EXPECT_EQ(s.option_quotes.count(occ), 0u);
  EXPECT_EQ(s.option_history.count(occ), 1u);
  EXPECT_EQ(known_names_filter({"A", "B", "C"}, {"C", "A", "Z"}), (std::set<std::string>{"A", "C"}));
}

TEST(SharedState, AWriterFailingUnderTheLockLeavesTheEmptyStatus) {
  SchwabState state;
  EXPECT_EQ(state.snapshot().delayed, 2);
  EXPECT_EQ(state.snapshot().connection, SchwabConnection::NotConnected);
  state.update([](SchwabStatus& s) {
    s.error = "old";
    s.trades = 7;
  });
  EXPECT_THROW(state.update([](SchwabStatus& s) {
    s.trades = 8;  // half written
    throw std::runtime_error("writer failed");
  }),
               std::runtime_error);
  // Readers see the empty status from then on, and later writes are skipped.
  streamed_symbols_store(state, {"AAPL"});
  state.update([](SchwabStatus& s) { s.connection = SchwabConnection::Streaming; });
  const SchwabStatus s = schwab_status_snapshot(state);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(s.trades, 0u);
  EXPECT_TRUE(s.streamed_symbols.empty());
  EXPECT_EQ(s.connection, SchwabConnection::NotConnected);
  EXPECT_EQ(s.delayed, 2);
  // The wanted sets have their own locks and still work.
  state.set_wanted_book_symbols({"AAPL"});
  EXPECT_EQ(state.wanted_book_symbols(), (std::set<std::string>{"AAPL"}));
}

TEST(OccSymbols, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    const char* root = nullptr;
    int year = 0;
    unsigned month = 0, day = 0;
    bool put = false;
    double strike = 0;
  };
  const Case cases[] = {
      {"AAPL  240119C00150000", true, "AAPL", 2024, 1, 19, false, 150.0},
      {"AAPL240119C00150000", true, "AAPL", 2024, 1, 19, false, 150.0},
      {"aapl240119c00150000", true, "AAPL", 2024, 1, 19, false, 150.0},
      {"  SPY 240229P00000500 \n", true, "SPY", 2024, 2, 29, true, 0.5},
      {"X 240231p00001000\xE2\x80\x83", true, "X", 2024, 2, 31, true, 1.0},
      {"QQQ 240315C00400000\xC2\x85", true, "QQQ", 2024, 3, 15, false, 400.0},
      // The separator controls are no white space: they stay and spoil the strike.
      {"AAPL  240119C00150000\x1f", false},
      {"AAPL  240119C00150000\x1c", false},
      {"AAPL  240019C00150000", false},
      {"AAPL  241319C00150000", false},
      {"AAPL  240100C00150000", false},
      {"AAPL  240132C00150000", false},
      {"ABCDEFG240119C00150000", false},
      {"240119C00150000", false},
      {"AAPL  240119X00150000", false},
      {"AAPL  24011aC00150000", false},
      {"\xC3\x89"
       "AAPL 240119C00150000",
       false},
      {"   ", false},
  };
  for (const Case& c : cases) {
    auto o = parse_occ_option_symbol(c.text);
    ASSERT_EQ(o.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(o->root, c.root);
    EXPECT_EQ(o->year, c.year);
    EXPECT_EQ(o->month, c.month);
    EXPECT_EQ(o->day, c.day);
    EXPECT_EQ(o->put, c.put);
    EXPECT_EQ(o->strike, c.strike);
  }
  EXPECT_TRUE(is_occ_symbol("AAPL  240119C00150000"));
  EXPECT_FALSE(is_occ_symbol("AAPL240119C00150000"));
  EXPECT_FALSE(is_occ_symbol("AAPL  240119c00150000"));
}

}  // namespace
}  // namespace qx::feed_schwab
