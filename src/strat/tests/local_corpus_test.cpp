// Scripts of the compiler's corpus run over a recorded day through the
// strategy tester's local engine: the day is written by the store's day
// writer, read back, and replayed into the engine's shard; the shard's stream
// records drive a strategy core whose strategies are armed, so their orders go
// into the engine's order management and come back as order records, fills
// and positions. Every script runs twice, each time from a fresh engine: the
// outputs and the order results are equal bit for bit.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <sstream>

#include "engine/cmd/orders.hpp"
#include "engine/shard/shard.hpp"
#include "engine/shard/stream.hpp"
#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"
#include "store/writer.hpp"
#include "strat/local_backend.hpp"
#include "strat/tests/corpus_scripts.hpp"

namespace qx::strat {
namespace {

constexpr uint32_t kId = 5;
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kDay = 20'000;
const int64_t kT0 = kDay * 86'400 * kSec + 9 * 3'600 * kSec;
constexpr size_t kEvents = 4'000;
constexpr size_t kHistoryTrades = 600;  // the trade log's rows; the rest of the day is replayed live
const bars::BarType kBars{1, 25, 0};    // bars of 25 trades

core::Instrument instrument() {
  core::Instrument i;
  i.id = kId;
  i.venue = core::VenueCode::Synth;
  i.symbol = *core::symbol_from_text("TESTUSD");
  i.price_exp = 2;
  i.tick_units = 25;  // a step is 0.25
  i.qty_exp = 2;      // sizes in hundredths
  i.lot_units = 1;
  i.point_value = 1'000'000;
  return i;
}

core::MarketEvent event(core::MarketEventKind k, uint8_t side, int64_t t, int64_t price, int64_t qty, uint64_t id,
                        uint8_t flags) {
  core::MarketEvent e;
  e.ts_exch = e.ts_recv = t;
  e.price = price;
  e.qty = qty;
  e.id = id;
  e.meta = core::market_event_meta(kId, k, side, flags | core::kFlagEndOfBatch, 0);
  return e;
}

// A day from a fixed generator: a ten-level book each side around a drifting
// mid, level changes, and trades at the best price of the side they take.
std::vector<core::MarketEvent> generate_day() {
  using K = core::MarketEventKind;
  uint64_t x = 0x2545F4914F6CDD1Dull;
  auto rnd = [&] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return x >> 33;
  };
  std::vector<core::MarketEvent> out;
  int64_t t = kT0, mid = 40'000;
  uint64_t trade_id = 1;
  out.push_back(event(K::SnapshotBegin, 0, t, 0, 0, 0, core::kFlagSnapshot));
  for (int k = 0; k < 10; k++) {
    out.push_back(event(K::BookLevel, 0, t, mid - 1 - k, 100 * (5 + k), 0, core::kFlagSnapshot));
    out.push_back(event(K::BookLevel, 1, t, mid + 1 + k, 100 * (5 + k), 0, core::kFlagSnapshot));
  }
  out.push_back(event(K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot));
  while (out.size() < kEvents) {
    t += 1 + int64_t(rnd() % 200'000'000);
    const uint64_t r = rnd() % 100;
    if (r < 8) {
      // The mid moves a step: the level it reaches goes, one appears behind it.
      const int up = rnd() & 1;
      out.push_back(event(K::BookLevel, up ? 1 : 0, t, up ? mid + 1 : mid - 1, 0, 0, 0));
      mid += up ? 1 : -1;
      out.push_back(event(K::BookLevel, up ? 0 : 1, t, up ? mid - 1 : mid + 1, 100 * int64_t(1 + rnd() % 30), 0, 0));
    } else if (r < 55) {
      const uint8_t side = rnd() & 1;
      const int64_t k = int64_t(rnd() % 10);
      const int64_t qty = k == 0 || rnd() % 5 ? 100 * int64_t(1 + rnd() % 50) : 0;
      out.push_back(event(K::BookLevel, side, t, side == 0 ? mid - 1 - k : mid + 1 + k, qty, 0, 0));
    } else {
      const uint8_t side = uint8_t(1 + (rnd() & 1));
      out.push_back(
          event(K::Trade, side, t, side == 1 ? mid + 1 : mid - 1, 100 * int64_t(1 + rnd() % 9), trade_id++, 0));
    }
  }
  return out;
}

// The day as recorded: written to a store folder by the day writer, read back
// with the day reader; its trade columns are the trade log's.
struct RecordedDay {
  std::vector<core::MarketEvent> events;  // as read back, in order
  std::shared_ptr<const TradeLogCatalogue> log;
  size_t live_from = 0;  // first event replayed with the strategy on
};

RecordedDay record_day(const std::filesystem::path& root) {
  RecordedDay d;
  const core::Instrument inst = instrument();
  const std::vector<core::MarketEvent> generated = generate_day();
  const store::Path folder =
      store::store_day_folder(root, uint8_t(inst.venue), inst.symbol.view(), store::days_to_day_number(kDay));
  std::filesystem::create_directories(folder);
  auto w = store::day_writer_create(folder, inst, store::BookMode::L2);
  EXPECT_TRUE(w.has_value()) << (w ? "" : store::store_error_text(w.error()));
  if (!w) return d;
  for (const core::MarketEvent& e : generated) EXPECT_TRUE(store::day_writer_append(**w, e).has_value());
  store::day_writer_close(std::move(*w));

  auto opened = store::store_open_day(folder);
  EXPECT_TRUE(opened.has_value()) << (opened ? "" : store::store_error_text(opened.error()));
  if (!opened) return d;
  std::shared_ptr<store::DayReader> day(std::move(*opened));
  auto cursor = store::day_read_event_range(*day, 0, day->event_rows);
  while (auto e = store::day_event_cursor_next(*cursor)) {
    e->set_slot(kId);  // the tester's feed addresses the run's instrument
    d.events.push_back(*e);
  }
  EXPECT_EQ(d.events.size(), generated.size());
  size_t trades = 0;
  for (size_t i = 0; i < d.events.size(); i++) {
    if (d.events[i].kind() != core::MarketEventKind::Trade) continue;
    if (trades++ == kHistoryTrades) d.live_from = i;
  }
  EXPECT_EQ(day->trade_rows, trades);

  const store::TradeColumns tc = store::day_trade_columns(*day);
  auto columns = std::make_shared<TradeColumns>();
  columns->time = tc.time, columns->ts_exch = tc.ts_exch, columns->ts_recv = tc.ts_recv;
  columns->price = tc.price, columns->qty = tc.qty, columns->trade_id = tc.trade_id;
  columns->aggressor = tc.aggr, columns->venue = tc.venue, columns->flags = tc.flags;
  columns->keep = day;
  auto log = std::make_shared<DayLog>();
  log->segments = {MappedSegment{columns, 0, kHistoryTrades, 0}};
  log->mapped_rows = kHistoryTrades;
  auto map = std::make_shared<DayMap>();
  map->days[kDay] = log;
  auto catalogue = std::make_shared<TradeLogCatalogue>();
  catalogue->instruments[kId] = map;
  d.log = catalogue;
  return d;
}

// A fill of the run as the stream reported it.
struct FillSeen {
  int64_t time = 0, price = 0, qty = 0, fee = 0;
  uint64_t order_id = 0, client_order_id = 0;
  uint8_t side = 0;
};

struct RunResult {
  std::string outputs;  // plots, marks, logs, alerts, text
  std::string orders;   // fills, order records, final positions and results
  std::string fault;
  std::vector<FillSeen> fills;
  int64_t position = 0, realised = 0;  // the local engine's snapshot: the position and all realised money
  StrategyBook book;                   // the instance's own
  InstanceRunState state = InstanceRunState::Running;
  uint64_t refused = 0;
  std::vector<uint64_t> engine_entries;  // the engine's working orders of the instance without a parent
  size_t entry_mismatches = 0;           // batches after which the instance's working entries differed
  size_t entry_batches = 0;              // batches after which the instance had working entries
};

// The engine's working orders of an owner that are no protective legs, ascending.
std::vector<uint64_t> owner_entries(const engine::LocalEngine& e, uint16_t owner) {
  std::vector<oms::OrderRow> rows;
  oms::oms_list_open_orders(e.shard.oms, kId, rows);
  std::vector<uint64_t> ids;
  for (const oms::OrderRow& row : rows)
    if (!row.parent_id && uint16_t(row.owner >> 48) == owner) ids.push_back(row.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::optional<StrategyParams> strategy_params(const wasm::ScriptModule& m) {
  auto p = strat_params_from_manifest(m.manifest_json, m.manifest.input_defaults);
  if (!p) return std::nullopt;
  // Guards that let every order the script asks for through to the engine.
  p->max_orders_per_minute = 1'000'000;
  p->max_position = 0;
  p->max_loss_today = 0;
  return *p;
}

RunResult run_once(const RecordedDay& day, const std::shared_ptr<const wasm::ScriptModule>& module, bool history) {
  RunResult out;
  engine::EngineSettings settings = engine::engine_settings_tester();
  settings.order_capacity = 1 << 10;
  settings.level_capacity = 1 << 10;
  settings.flow_ring_len = 16;
  settings.stream_ring_capacity = 1 << 14;
  settings.max_stream_readers = 1;
  auto engine = engine::local_engine_build(settings, {{instrument(), feed::BookMode::Levels}});
  if (!engine) return out.fault = engine::engine_error_text(engine.error()), out;
  engine::StreamRequest request;
  request.instruments = {kId};
  request.order_mode = 2;  // every owner's order records
  request.option_flags = engine::kStreamTrades;
  request.depth = 2;
  auto stream = engine::local_open_stream(*engine, request);
  if (!stream) return out.fault = core::api_error_text(stream.error()), out;
  // Limits the script's orders stay well inside; their position records reach the core.
  engine::shard_apply_safety_limits(engine->shard, engine::SafetyLimits{1'000'000, 100'000, 0, 0}, kT0);

  LocalBackend backend(*engine, history ? day.log : nullptr);
  StrategyCore core;
  core::StreamReadResult lost;
  std::ostringstream records;
  auto observe = [&](const core::StreamRecord& r) {
    if (r.kind < 9 || r.kind > 17) return;
    records << int(r.kind) << ' ' << r.time << ' ' << int(r.side) << ' ' << r.sub_key << ' ' << int(r.aux2);
    for (int w = 0; w < 8; w++) records << ' ' << engine::record_word(r, w);
    records << '\n';
    if (r.kind == 11)
      out.fills.push_back(FillSeen{r.time, engine::record_word(r, 0), engine::record_word(r, 1),
                                   engine::record_word(r, 5), uint64_t(engine::record_word(r, 2)),
                                   uint64_t(engine::record_word(r, 3)), r.side});
  };
  size_t i = 0;
  for (; i < day.live_from; i++) {
    engine::shard_apply_event(engine->shard, day.events[i], 0);
    local_stream_pump(core, backend, stream->stream, lost, observe);
  }

  const std::optional<StrategyParams> params = strategy_params(*module);
  const core::Instrument inst = instrument();
  auto created = strat_create_instance(StrategyInstanceRequest{"local", {}, module, params, {}, kId, inst});
  if (!created) return out.fault = "create failed", out;
  created->header.state[0] = params ? 1 : 0;  // a strategy trades and is armed when added
  created->header.state[2] = params ? 1 : 0;
  OrderInstrument oi;
  oi.id = kId;
  oi.tick_size = double(inst.tick_units) / 100.0;
  oi.lot_units = uint32_t(inst.lot_units);
  oi.tick_units = uint64_t(inst.tick_units);
  oi.point_value = inst.point_value;
  oi.price_exp = inst.price_exp;
  oi.qty_exp = inst.qty_exp;
  features::FrameInstrument fi;
  fi.instrument_id = kId;
  fi.lot_units = inst.lot_units;
  fi.point_value = inst.point_value;
  fi.tick_units = uint64_t(inst.tick_units);
  fi.price_exp = inst.price_exp;
  fi.qty_exp = inst.qty_exp;
  auto id = strat_core_add_instance(core, backend, std::move(*created), oi, fi, kBars, day.events[i].ts_exch);
  if (!id) return out.fault = "add failed", out;

  const CoreInstance& ci = core.instances.at(*id);
  for (; i < day.events.size(); i++) {
    engine::shard_apply_event(engine->shard, day.events[i], 0);
    local_stream_pump(core, backend, stream->stream, lost, observe);
    if (!ci.orders.has_owner) continue;
    // Between batches the instance's books follow the engine's orders.
    std::vector<uint64_t> own;
    for (const auto& [order, entry] : ci.orders.book.working_entry_orders) own.push_back(order);
    out.entry_mismatches += own != owner_entries(*engine, ci.orders.owner_slot);
    out.entry_batches += !own.empty();
  }
  EXPECT_EQ(lost.lost, 0u) << "the stream ring lapped the reader";

  if (ci.fault) out.fault = ci.fault->message;
  out.outputs = fingerprint(ci.outputs);
  out.book = ci.orders.book;
  out.state = ci.orders.state;
  out.refused = backend.refused();
  engine::LocalPositionSnapshot snap;
  engine::local_position_snapshot(*engine, snap);
  for (const oms::OmsPositionSnapshot& p : snap.positions)
    if (p.instrument_id == kId) out.position = p.position;
  out.realised = snap.realised_total;  // a flat instrument without orders is not listed
  if (ci.orders.has_owner) out.engine_entries = owner_entries(*engine, ci.orders.owner_slot);
  std::ostringstream o;
  o << records.str() << "position " << out.position << " realised " << out.realised << " total " << snap.realised_total
    << ' ' << snap.unrealised_total << " working " << snap.working_orders.size() << '\n';
  const StrategyBook& b = out.book;
  o << "book " << b.position << ' ' << int64_t(b.cost_basis) << ' ' << b.realised << ' ' << b.results.profit << ' '
    << b.results.trades << ' ' << b.results.wins << ' ' << b.results.losses << ' ' << b.working_entry_orders.size()
    << " state " << int(out.state) << " refused " << out.refused << " sent " << ci.orders.submissions;
  out.orders = o.str();
  return out;
}

std::shared_ptr<const wasm::ScriptModule> compile(const std::string& source, std::string& why) {
  script::FrontResult r = script::front_check(source);
  if (r.errors != 0) return why = "checker", nullptr;
  auto lowered = script::lower::module_lower(r.checked, r.tree, false);
  if (!lowered) return why = "lowering", nullptr;
  auto module = wasm::load_script_module(script::lower::write_module(*lowered, r.checked, source, false));
  if (!module) return why = wasm::script_load_error_text(module.error()), nullptr;
  return *module;
}

class LocalCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("qx_local_corpus_" + std::to_string(::getpid())));
    std::filesystem::remove_all(*dir_);
    day_ = new RecordedDay(record_day(*dir_ / "store"));
  }
  static void TearDownTestSuite() {
    delete day_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::filesystem::path* dir_;
  static RecordedDay* day_;
};
std::filesystem::path* LocalCorpus::dir_ = nullptr;
RecordedDay* LocalCorpus::day_ = nullptr;

TEST_F(LocalCorpus, ScriptsRunTwiceThroughTheLocalEngineGiveTheSameOutputsAndOrders) {
  const char* root = std::getenv("QX_SOURCE_DIR");
  ASSERT_NE(root, nullptr) << "QX_SOURCE_DIR is not set (run the tests through ctest)";
  ASSERT_GT(day_->live_from, 0u);
  const std::vector<std::string> faulting = {"corpus/050_loop_limit.vantle"};
  size_t ran = 0, strategies = 0, trading = 0, fills = 0;
  // Besides the corpus: strategies whose limit orders rest, are cancelled by
  // tag and all at once, and whose entries carry protective legs.
  std::vector<std::pair<std::string, std::string>> scripts = corpus_scripts(root);
  scripts.emplace_back("Resting",
                       "strategy \"Resting\" with size = 1, allow = both\nkeep n = 0\nn += 1\nif n % 4 == 1:\n"
                       "    buy(limit_at = close - 1 ticks, tag = \"b\")\nif n % 4 == 2:\n"
                       "    sell(limit_at = close + 1 ticks, tag = \"s\")\nif n % 4 == 3:\n    cancel(\"b\")\n"
                       "if n % 4 == 0:\n    cancel_all()\nplot(n)\n");
  scripts.emplace_back("Bracket",
                       "strategy \"Bracket\" with size = 1\nkeep n = 0\nn += 1\nif n % 5 == 1:\n"
                       "    buy(stop_loss = 3 ticks, take_profit = 3 ticks)\nplot(n)\n");
  for (const auto& [name, source] : scripts) {
    std::string why;
    auto module = compile(source, why);
    if (!module) continue;  // diagnostic cases and scripts not lowered yet: the core corpus run names them
    const RunResult a = run_once(*day_, module, true);
    const RunResult b = run_once(*day_, module, true);
    if (std::find(faulting.begin(), faulting.end(), name) == faulting.end()) {
      EXPECT_EQ(a.fault, "") << name;
    }
    EXPECT_EQ(a.fault, b.fault) << name;
    EXPECT_TRUE(a.outputs == b.outputs) << name << ": the outputs of the two runs differ";
    EXPECT_EQ(a.orders, b.orders) << name << ": the order results of the two runs differ";
    // The engine's account is the instance's: one armed owner trades the instrument.
    EXPECT_EQ(a.position, a.book.position) << name;
    EXPECT_EQ(a.realised, a.book.realised) << name;
    std::vector<uint64_t> entries;
    for (const auto& [order, e] : a.book.working_entry_orders) entries.push_back(order);
    EXPECT_EQ(entries, a.engine_entries) << name << ": working entry orders";
    EXPECT_EQ(a.entry_mismatches, 0u) << name << ": batches after which the working entry orders differed";
    if (std::getenv("QX_CORPUS_VERBOSE"))
      std::cout << name << ": " << a.fills.size() << " fills, refused " << a.refused << ", position " << a.position
                << ", realised " << a.realised << ", working " << a.engine_entries.size() << ", mismatches "
                << a.entry_mismatches << " of " << a.entry_batches << " " << a.fault << "\n";
    ran++;
    strategies += strategy_params(*module).has_value();
    trading += !a.fills.empty();
    fills += a.fills.size();
  }
  std::cout << "local corpus: " << ran << " scripts ran twice alike, " << strategies << " strategies armed, " << trading
            << " of them filled " << fills << " orders\n";
  EXPECT_GT(ran, 10u);
  EXPECT_GT(strategies, 3u);
  EXPECT_GE(trading, 3u) << "too few strategies had their orders filled";
  EXPECT_GT(fills, 0u);
}

// A strategy that buys at the close of its first bar and goes flat at its
// tenth: its market orders fill at the best ask and the best bid the recorded
// book shows when those bars close (a plain map book replayed from the day),
// and the engine's realised money is the price difference in money, less fees.
TEST_F(LocalCorpus, FirstBarBuyTenthBarExitFillsAtTheRecordedBook) {
  std::string why;
  auto module = compile(
      "strategy \"Ten bars\" with size = 1\nkeep n = 0\nn += 1\nif n == 1:\n    buy()\nif n == 10:\n    exit()\n"
      "plot(n)\n",
      why);
  ASSERT_TRUE(module) << why;
  // No trade log: the first bar is the first 25 trades replayed live.
  const RunResult r = run_once(*day_, module, false);
  ASSERT_EQ(r.fault, "");

  std::map<int64_t, int64_t> bids, asks;
  int64_t ask_at_1 = 0, bid_at_10 = 0;
  size_t live_trades = 0;
  for (size_t i = 0; i < day_->events.size(); i++) {
    const core::MarketEvent& e = day_->events[i];
    if (e.kind() == core::MarketEventKind::BookLevel) {
      auto& side = e.side() == 0 ? bids : asks;
      if (e.qty <= 0)
        side.erase(e.price);
      else
        side[e.price] = e.qty;
    }
    if (e.kind() != core::MarketEventKind::Trade || i < day_->live_from) continue;
    live_trades++;
    if (live_trades == 25) ask_at_1 = asks.begin()->first;
    if (live_trades == 250) bid_at_10 = bids.rbegin()->first;
  }
  ASSERT_GT(live_trades, 250u);
  ASSERT_EQ(r.fills.size(), 2u) << r.orders;
  EXPECT_EQ(r.fills[0].side, 1);
  EXPECT_EQ(r.fills[0].price, ask_at_1);
  EXPECT_EQ(r.fills[0].qty, 100);  // size 1 in hundredths
  EXPECT_EQ(r.fills[1].side, 2);
  EXPECT_EQ(r.fills[1].price, bid_at_10);
  EXPECT_EQ(r.fills[1].qty, 100);
  EXPECT_EQ(r.position, 0);
  EXPECT_EQ(r.book.position, 0);
  // A step is 0.25 of price, the size 1.0, the point value 1 money: 250,000 micro-money a step.
  const int64_t fees = r.fills[0].fee + r.fills[1].fee;
  EXPECT_EQ(r.realised, (bid_at_10 - ask_at_1) * 250'000 - fees) << r.orders;
  EXPECT_EQ(r.book.realised, r.realised) << r.orders;
  EXPECT_EQ(r.book.results.trades, 1u);
  EXPECT_EQ(r.state, InstanceRunState::Armed);  // the limits' position records did not disarm it

  // With the trade log, its first and tenth bars are replayed history: what
  // they asked for is never sent.
  const RunResult h = run_once(*day_, module, true);
  EXPECT_EQ(h.fault, "");
  EXPECT_TRUE(h.fills.empty()) << h.orders;
  EXPECT_EQ(h.position, 0);
}

// The engine's records as the core reads them: order records by their words,
// an owner's cancel-all answer and a position record that moved nothing are
// no order events, a refusal carries its reason and a fill whether it was a maker's.
TEST(LocalBackend, StreamRecordsBecomeCoreRecords) {
  auto rec = [](uint8_t kind, std::initializer_list<int64_t> words, uint8_t code = 0) {
    core::StreamRecord r{};
    r.time = 1'000;
    r.word1 = 900;
    r.instrument = kId;
    r.kind = kind;
    r.side = 2;
    r.flags = 1;
    r.sub_key = 3;
    r.aux2 = code;
    int64_t w[11] = {};
    std::copy(words.begin(), words.end(), w);
    std::memcpy(reinterpret_cast<char*>(&r) + 16, w, sizeof(w));
    return r;
  };
  const struct {
    core::StreamRecord r;
    uint8_t kind;
    int64_t price, qty;
    uint64_t order_id, client_order_id;
    int64_t filled, fee;
    uint64_t parent;
    uint8_t reason;
    int64_t position_after;
  } cases[] = {
      {rec(1, {401, 7}), 1, 401, 7, 0, 0, 0, 0, 0, 0, 0},
      {rec(9, {400, 100, 12, int64_t(client_order_id(3, 1, 2)), 0, 0, 1, 0}), 9, 400, 100, 12, client_order_id(3, 1, 2),
       0, 0, 0, 0, 0},
      {rec(9, {0, 0, 0, int64_t(client_order_id(3, 0, 0))}), 0, 0, 0, 0, client_order_id(3, 0, 0), 0, 0, 0, 0, 0},
      {rec(10, {400, 100, 0, 5, 0, 0, 1, 0, 9, 8}, 4), 10, 400, 100, 0, 5, 0, 0, 0, 3, 0},
      {rec(11, {399, 50, 12, 5, 50, 20, 1, 11}, 1), 11, 399, 50, 12, 5, 50, 20, 11, 1, 0},
      {rec(11, {399, 50, 12, 5, 50, 20, 1, 11}, 2), 11, 399, 50, 12, 5, 50, 20, 11, 0, 0},
      {rec(16, {0, -300}), 16, 0, -300, 0, 0, 0, 0, 0, 0, 0},
      {rec(17, {0, 0, 1, 0, 1, 200, 0}), 17, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {rec(17, {0, 0, 5, 0, 0, 200, 200}), 0, 0, 0, 0, 0, 0, 0, 0, 0, 200},
  };
  for (const auto& c : cases) {
    features::StreamRecord frame;
    const CoreRecord r = core_record_from_stream(c.r, frame);
    SCOPED_TRACE(int(c.r.kind));
    EXPECT_EQ(r.stream, &frame);
    EXPECT_EQ(std::memcmp(&frame, &c.r, sizeof(frame)), 0);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.time, 1'000);
    EXPECT_EQ(r.order_time, 900);
    EXPECT_EQ(r.instrument, kId);
    EXPECT_EQ(r.side, 2);
    EXPECT_EQ(r.flags, 1);
    EXPECT_EQ(r.owner, 3);
    EXPECT_EQ(r.price, c.price);
    EXPECT_EQ(r.qty, c.qty);
    EXPECT_EQ(r.order_id, c.order_id);
    EXPECT_EQ(r.client_order_id, c.client_order_id);
    EXPECT_EQ(r.filled, c.filled);
    EXPECT_EQ(r.fee, c.fee);
    EXPECT_EQ(r.parent, c.parent);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.position_after, c.position_after);
  }
  // A position report carries its day.
  features::StreamRecord frame;
  core::StreamRecord p = rec(16, {0, 1});
  p.time = kT0;
  EXPECT_EQ(core_record_from_stream(p, frame).day, kDay);
}

}  // namespace
}  // namespace qx::strat
