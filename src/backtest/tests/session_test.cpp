// Batch runs over recorded days written with the store's day writer: a
// strategy of three round trips checked by hand against a plain book
// replayed from the day, the latency, fees and warm-up, two runs that agree
// on everything but their timings, the host's short and long ways of taking
// the engine's records agreeing, and a day that cannot be read mid-run.
#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "backtest/journal.hpp"
#include "backtest/plain_run.hpp"
#include "backtest/session.hpp"
#include "backtest/tester_engine.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "backtest/text.hpp"
#include "bars/series.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "core/stream.hpp"
#include "store/format.hpp"
#include "store/hist.hpp"
#include "strat/script.hpp"
#include "strat/views.hpp"

namespace qx::backtest {
namespace {

using namespace qx::backtest::testing;
constexpr int64_t kDay = 20'000;
const bars::BarType kBars{1, 25, 0};  // bars of 25 trades

std::expected<RunResult, BacktestError> run(const BacktestConfig& c, const std::string& source) {
  auto s = backtest_run_batch(c, "qx-bt-feed-0");
  if (!s) return std::unexpected(s.error());
  auto module = compile(source);
  EXPECT_TRUE(module) << source;
  if (!module) return std::unexpected(BacktestError::failed("compile"));
  if (auto id = backtest_start_strategy(**s, make_instance(module), kBars); !id) return std::unexpected(id.error());
  return backtest_pump_events(**s, nullptr, nullptr);
}

const core::JsonValue& get(const core::JsonValue& v, std::string_view path) {
  const core::JsonValue* x = core::json_get_path(v, path);
  static const core::JsonValue kNull;
  EXPECT_NE(x, nullptr) << path;
  return x ? *x : kNull;
}

int64_t micro(const core::JsonValue& v) {
  const std::string& s = v.s;
  const bool neg = s[0] == '-';
  const size_t dot = s.find('.');
  const int64_t whole = std::stoll(s.substr(neg, dot - neg));
  const int64_t frac = std::stoll(s.substr(dot + 1));
  return (neg ? -1 : 1) * (whole * 1'000'000 + frac);
}

class BatchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("qx_bt_session_" + std::to_string(::getpid())));
    std::filesystem::remove_all(*dir_);
    day_ = new std::vector<core::MarketEvent>(generate_day(kDay, 0x2545F4914F6CDD1Dull, 4000));
    ASSERT_TRUE(record_day(*dir_ / "store", kDay, *day_));
  }
  static void TearDownTestSuite() {
    delete day_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::filesystem::path* dir_;
  static std::vector<core::MarketEvent>* day_;
};
std::filesystem::path* BatchRun::dir_ = nullptr;
std::vector<core::MarketEvent>* BatchRun::day_ = nullptr;

// Three round trips: long at the 2nd bar, flat at the 4th, short at the 6th,
// flat at the 8th, long at the 10th, flat at the 12th. A plain book replayed
// from the day says where each market order fills: at the best price when
// the first event at or after its arrival (bar close + latency) comes.
TEST_F(BatchRun, ThreeRoundTripsFillWhereTheBookSaysAfterTheLatency) {
  const std::string source =
      "strategy \"Three\" with size = 1, allow = both\nkeep n = 0\nn += 1\n"
      "if n == 2 or n == 10:\n    buy()\nif n == 6:\n    sell()\nif n == 4 or n == 8 or n == 12:\n    exit()\n"
      "plot(n)\n";
  BacktestConfig c = config(*dir_ / "store", kDay, 1);
  c.latency_ns = 2'000'000;
  auto r = run(c, source);
  ASSERT_TRUE(r.has_value()) << backtest_error_text(r.error());

  // The reference: bars of 25 trades close at a trade; the order of bar n
  // arrives `latency` later and fills against the book of that moment.
  struct Want {
    int64_t fill_price, position_t;
    int sign;
  };
  std::vector<Want> fills;
  std::map<int64_t, int64_t> bids, asks;
  std::vector<std::pair<int64_t, int>> pending;  // due time, +1 buy / -1 sell
  size_t trades = 0;
  int64_t position = 0;
  bool awaiting_record = false;
  for (const core::MarketEvent& e : *day_) {
    for (auto it = pending.begin(); it != pending.end();) {
      if (it->first > e.ts_recv) {
        ++it;
        continue;
      }
      const int64_t price = it->second > 0 ? asks.begin()->first : bids.rbegin()->first;
      fills.push_back({price, 0, it->second});
      position += it->second;
      awaiting_record = true;
      it = pending.erase(it);
    }
    if (awaiting_record) {
      // The position record goes out at the end of the next event's batch.
      for (Want& w : fills)
        if (w.position_t == 0) w.position_t = e.ts_recv;
      awaiting_record = false;
    }
    if (e.kind() == core::MarketEventKind::BookLevel) {
      auto& side = e.side() == 0 ? bids : asks;
      if (e.qty <= 0)
        side.erase(e.price);
      else
        side[e.price] = e.qty;
    }
    if (e.kind() != core::MarketEventKind::Trade) continue;
    if (++trades % 25 != 0) continue;
    const size_t bar = trades / 25;
    const int want = (bar == 2 || bar == 10) ? 1 : bar == 6 ? -1 : (bar == 4 || bar == 8 || bar == 12) ? 2 : 0;
    if (want == 0) continue;
    pending.emplace_back(e.ts_recv + c.latency_ns, want == 2 ? (position > 0 ? -1 : 1) : want);
  }
  ASSERT_EQ(fills.size(), 6u);

  const core::JsonValue& rep = r->report;
  const auto& tr = get(rep, "trades").arr;
  ASSERT_EQ(tr.size(), 3u) << core::json_to_string_pretty(rep);
  int64_t sum = 0;
  for (size_t k = 0; k < 3; k++) {
    const Want& in = fills[2 * k];
    const Want& out = fills[2 * k + 1];
    SCOPED_TRACE(k);
    EXPECT_EQ(get(tr[k], "side").s, in.sign > 0 ? "long" : "short");
    EXPECT_EQ(get(tr[k], "entry_price").f, double(in.fill_price));
    EXPECT_EQ(get(tr[k], "exit_price").i, out.fill_price);
    EXPECT_EQ(get(tr[k], "entry_t").i, in.position_t);
    EXPECT_EQ(get(tr[k], "exit_t").i, out.position_t);
    EXPECT_EQ(get(tr[k], "size").i, 100);
    // A raw price unit is a step of 0.25, a raw size unit 0.01, the point value
    // one unit of money: 2,500 micro-money per raw price x size; 10 bp taker fees.
    const int64_t fee_in = in.fill_price * 100 * 2'500 * 10 / 10'000;
    const int64_t fee_out = out.fill_price * 100 * 2'500 * 10 / 10'000;
    EXPECT_EQ(micro(get(tr[k], "fees")), fee_in + fee_out);
    const int64_t pnl = (out.fill_price - in.fill_price) * in.sign * 100 * 2'500 - fee_in - fee_out;
    EXPECT_EQ(micro(get(tr[k], "pnl")), pnl);
    sum += pnl;
  }
  EXPECT_EQ(micro(get(rep, "summary.net_profit")), sum);
  EXPECT_EQ(micro(get(rep, "summary.open_at_end")), 0);
  EXPECT_EQ(get(rep, "summary.taker_fills").i, 6);
  EXPECT_EQ(get(rep, "data.events").i, int64_t(day_->size()));
  EXPECT_EQ(get(rep, "data.instruments").arr.at(0).s, "synth:TESTUSD");
  EXPECT_EQ(get(rep, "settings.latency_us").i, 2000);
}

// The run's loss limit locks the account out as the engine's would: once the
// day's loss reaches it (a 50% fee makes the first fill do that), the next
// entry is refused as locked out, not only as over the loss, while the exit
// that shrinks the position still goes.
TEST_F(BatchRun, ADailyLossLimitLocksTheAccountOut) {
  const std::string source =
      "strategy \"Twice\" with size = 1\nkeep n = 0\nn += 1\n"
      "if n == 2 or n == 6:\n    buy()\nif n == 4 or n == 8:\n    exit()\nplot(n)\n";
  BacktestConfig c = config(*dir_ / "store", kDay, 1);
  c.fees = {{0, 5'000, 5'000}};
  c.risk.max_daily_loss = 1;
  c.risk.lockout_minutes = 600;
  auto r = run(c, source);
  ASSERT_TRUE(r.has_value()) << backtest_error_text(r.error());
  EXPECT_EQ(get(r->report, "summary.trades").i, 1);
  EXPECT_EQ(core::json_to_string(get(r->report, "summary.rejects")), R"({"LockedOut":1})");
}

// Two runs of one strategy agree on everything but their timings.
TEST_F(BatchRun, TwoRunsGiveEqualReportsButPerf) {
  const std::string source =
      "strategy \"Bracket\" with size = 1\nkeep n = 0\nn += 1\nif n % 5 == 1:\n"
      "    buy(stop_loss = 3 ticks, take_profit = 3 ticks)\nplot(n)\n";
  const BacktestConfig c = config(*dir_ / "store", kDay, 1);
  auto a = run(c, source);
  auto b = run(c, source);
  ASSERT_TRUE(a.has_value()) << backtest_error_text(a.error());
  ASSERT_TRUE(b.has_value());
  core::JsonValue ra = a->report, rb = b->report;
  // Every record the run's engine wrote carries data time, orders' and cancels' too.
  struct Times final : RecordObserver {
    int64_t low = INT64_MAX, high = INT64_MIN;
    size_t orders = 0;
    void on_record(const core::StreamRecord& r) override {
      // 0: written before the instrument's first event.
      for (int64_t t : {r.time, r.word1})
        if (t != 0) low = std::min(low, t), high = std::max(high, t);
      orders += r.kind >= 9 && r.kind <= 15;
    }
  } times;
  auto s = backtest_run_batch(c, "qx-bt-feed-0");
  ASSERT_TRUE(s.has_value());
  session_set_observer(**s, &times);
  ASSERT_TRUE(backtest_start_strategy(**s, make_instance(compile(source)), kBars).has_value());
  ASSERT_TRUE(backtest_pump_events(**s, nullptr, nullptr).has_value());
  EXPECT_GT(times.orders, 0u);
  EXPECT_GE(times.low, kDay * kDayNs);
  EXPECT_LT(times.high, (kDay + 1) * kDayNs);
  std::erase_if(ra.obj, [](const core::JsonMember& m) { return m.key == "perf"; });
  std::erase_if(rb.obj, [](const core::JsonMember& m) { return m.key == "perf"; });
  EXPECT_EQ(core::json_to_string(ra), core::json_to_string(rb));
  EXPECT_EQ(a->run_hash, b->run_hash);
  EXPECT_GT(get(a->report, "summary.trades").i, 2);
  // A run that ends flat: its trades add up to the net profit.
  int64_t sum = 0;
  for (const TradeRecord& t : a->tables.trades) sum += t.pnl;
  if (a->tables.equity.back().position == 0) {
    EXPECT_EQ(micro(get(a->report, "summary.net_profit")) - micro(get(a->report, "summary.open_at_end")), sum);
  }
}

// With a warm-up day the first day's orders are counted, never sent, and are
// not unsent actions: only orders still waiting at the end are.
TEST_F(BatchRun, OrdersOfTheWarmUpAreNeverSentAndOnlyWaitingOrdersAreUnsent) {
  const std::string source = "strategy \"Every\" with size = 1\nbuy()\nplot(1)\n";
  BacktestConfig c = config(*dir_ / "store", kDay + 1, 1);
  c.warmup_sessions = 1;
  // The only day lies before the start: all of it is warm-up.
  auto s = backtest_run_batch(c, "qx-bt-feed-0");
  ASSERT_TRUE(s.has_value()) << backtest_error_text(s.error());
  ASSERT_TRUE(backtest_start_strategy(**s, make_instance(compile(source)), kBars).has_value());
  auto r = backtest_pump_events(**s, nullptr, nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_GT(session_engine(**s).unsent_orders, 0u);
  EXPECT_EQ(session_engine(**s).orders_applied, 0u);
  EXPECT_EQ(get(r->report, "summary.trades").i, 0);
  EXPECT_TRUE(get(r->report, "banner").is_null());
}

// The run's first record, "run start", stands at the start of its warm-up and
// says it was written in the warm-up when there is one.
TEST_F(BatchRun, TheRunStartSaysWhetherTheRunWarmsUpFirst) {
  const struct {
    uint16_t warmup_sessions;
    int64_t time;
    uint8_t flags;
  } cases[] = {{0, (kDay + 1) * kDayNs, 0}, {1, kDay * kDayNs, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warmup_sessions);
    BacktestConfig cfg = config(*dir_ / "store", kDay + 1, 1);
    cfg.warmup_sessions = c.warmup_sessions;
    auto s = backtest_run_batch(cfg, "qx-bt-feed-0");
    ASSERT_TRUE(s.has_value()) << backtest_error_text(s.error());
    RunJournal journal;
    session_set_journal(**s, &journal);
    const auto first = journal_read_record(*journal.store, 0);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->kind, 15);
    EXPECT_EQ(journal_read_text(*journal.store, first->text_id).value(), "run start");
    EXPECT_EQ(first->time_ns, c.time);
    EXPECT_EQ(first->flags, c.flags);
    EXPECT_EQ(first->instrument, 1u);
  }
}

TEST_F(BatchRun, ConfigurationRefusals) {
  BacktestConfig c = config(*dir_ / "store", kDay, 1);
  c.instruments.clear();
  EXPECT_EQ(backtest_error_text(backtest_run_batch(c, "f").error()), "backtest configuration error: no instruments");
  c = config(*dir_ / "store", kDay, 0);
  EXPECT_EQ(backtest_error_text(backtest_run_batch(c, "f").error()),
            "backtest configuration error: start must be before end");
  c = config(*dir_ / "store", kDay, 1);
  c.journal = BacktestJournalOption{"x", 0};
  EXPECT_EQ(backtest_error_text(backtest_run_batch(c, "f").error()),
            "backtest configuration error: journal mode (U9.9) is not implemented in this pass");
  c = config(*dir_ / "nothing", kDay, 1);
  EXPECT_EQ(backtest_error_text(backtest_run_batch(c, "f").error()),
            "Nothing recorded yet for TESTUSD. The app records while it is open; you can also test on the sample "
            "days");
  // A progress answer of "stop" cancels the run.
  c = config(*dir_ / "store", kDay, 1);
  auto s = backtest_run_batch(c, "qx-bt-feed-0");
  ASSERT_TRUE(s.has_value());
  (*s)->stop->store(true);
  EXPECT_EQ(backtest_error_text(backtest_pump_events(**s, nullptr, nullptr).error()), "backtest cancelled");
}

// The plain run: a run folder that cannot be saved is said so, and the result stays.
TEST_F(BatchRun, APlainRunWhoseSaveFailsSaysSo) {
  struct FailingSaver final : RunSaver {
    int calls = 0;
    std::expected<void, std::string> save(const TesterRunRequest&, const RunResult& r, const JournalStore&) override {
      calls++;
      EXPECT_FALSE(r.report.obj.empty());
      return std::unexpected(std::string("disk full"));
    }
  } saver;
  TesterRunRequest req;
  req.recordings_root = (*dir_ / "store").string();
  req.symbol = "TESTUSD";
  req.venue = core::VenueCode::Synth;
  req.instrument = instrument();
  req.days = {{store::days_to_day_number(kDay), BookDepth::Level2}};
  req.frame = kBars;
  req.start_ns = kDay * kDayNs;
  req.end_ns = (kDay + 1) * kDayNs;
  req.warmup_sessions = 0;
  const std::string source = "strategy \"Idle\" with size = 1\nplot(1)\n";
  auto r = tester_plain_run(
      req, 500'000,
      [&](const core::Instrument&) -> std::expected<strat::StrategyInstance, std::string> {
        return make_instance(compile(source));
      },
      &saver);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(saver.calls, 1);
  EXPECT_EQ(r->save_status, "the run could not be saved: disk full");
  EXPECT_EQ(r->data_mode, "real ticks + book (level 2)");
  EXPECT_EQ(get(r->result.report, "summary.trades").i, 0);
  // A range with no recorded day fails before anything runs.
  req.days.clear();
  req.range_description = "nowhere";
  EXPECT_EQ(tester_plain_run(req, 0, nullptr, &saver).error(), "nothing recorded for synth:TESTUSD in nowhere");
}

// The journal of a run: its orders, fills, positions, trades, equity and
// milestones; the same run replayed after a rewind writes the same records.
TEST_F(BatchRun, TheJournalOfARunAndOfItsReplayAgree) {
  const std::string source =
      "strategy \"Bracket\" with size = 1\nkeep n = 0\nn += 1\nif n % 5 == 1:\n"
      "    buy(stop_loss = 3 ticks, take_profit = 3 ticks)\nplot(n)\n";
  RunJournal journal;
  auto once = [&]() -> std::expected<RunResult, BacktestError> {
    auto s = backtest_run_batch(config(*dir_ / "store", kDay, 1), "qx-bt-feed-0");
    if (!s) return std::unexpected(s.error());
    session_set_journal(**s, &journal);
    if (auto id = backtest_start_strategy(**s, make_instance(compile(source)), kBars); !id)
      return std::unexpected(id.error());
    return backtest_pump_events(**s, nullptr, nullptr);
  };
  auto r = once();
  ASSERT_TRUE(r.has_value()) << backtest_error_text(r.error());
  const uint64_t count = journal.store->record_count.load();
  std::map<int, int> kinds;
  for (uint64_t i = 0; i < count; i++) kinds[journal_read_record(*journal.store, i)->kind]++;
  EXPECT_EQ(size_t(kinds[12]), r->tables.trades.size());
  EXPECT_EQ(kinds[15], 3);  // run start, warm-up end, run end
  EXPECT_GT(kinds[2], 0);
  EXPECT_GT(kinds[9], 0);
  EXPECT_GT(kinds[11], 0);
  EXPECT_GT(kinds[13], 0);
  EXPECT_EQ(journal_read_text(*journal.store, journal_read_record(*journal.store, 0)->text_id).value(), "run start");
  journal_rewind(journal, count);
  auto again = once();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(journal.mismatches, 0u);
  EXPECT_EQ(journal.next_seq, count);
  EXPECT_EQ(journal.dropped, 0u);
}

// Every record of a run as the strategy host saw it, byte for byte.
class RecordBytes final : public RecordObserver {
 public:
  void on_record(const core::StreamRecord& r) override {
    bytes.append(reinterpret_cast<const char*>(&r), sizeof r);
    count++;
  }
  std::string bytes;
  uint64_t count = 0;
};

std::string journal_bytes(const RunJournal& journal) {
  std::string bytes;
  const uint64_t count = journal.store->record_count.load();
  for (uint64_t i = 0; i < count; i++) {
    const JournalRecord rec = *journal_read_record(*journal.store, i);
    bytes.append(reinterpret_cast<const char*>(&rec), sizeof rec);
    if (rec.text_id) bytes += journal_read_text(*journal.store, rec.text_id).value_or("?");
  }
  return bytes;
}

// A report's text without what depends on the machine's speed.
std::string report_text(const RunResult& r) {
  core::JsonValue report = r.report;
  for (core::JsonMember& m : report.obj)
    if (m.key == "perf")
      for (core::JsonMember& p : m.value.obj)
        if (p.key != "steps") p.value = core::JsonValue::null();
  return core::json_to_string(report);
}

// The run's host takes the engine's records from its flushes and feeds the
// strategy's frame only what its scripts read; the long way reads them back
// through the stream's ring and feeds the frame everything. Strategies that
// trade (brackets whose legs cancel each other, reversals, a stop order that
// an event handler sends) and ones that read the book, the session and the
// footprint must see the same records and journal, and report the same.
TEST_F(BatchRun, TheHostsShortWayAndTheLongWayGiveTheSameRun) {
  const char* sources[] = {
      "strategy \"Never\" with size = 1\nplot(close)\n",
      "strategy \"Bracket\" with size = 1\nif position.is_flat:\n    buy(stop_loss = 3 ticks, take_profit = 3 "
      "ticks)\nplot(close)\n",
      "strategy \"Cross\" with size = 1, allow = both\nfast = ema(close, 3)\nslow = ema(close, 8)\n"
      "if crosses_above(fast, slow):\n    buy(stop_loss = 6 ticks, take_profit = 9 ticks)\n"
      "elif crosses_below(fast, slow):\n    sell()\nplot(fast)\n",
      "strategy \"Reader\" with size = 1\nplot(book.bid)\nplot(book.ask_size)\nplot(session.poc)\n"
      "plot(session.vah)\nplot(footprint.poc)\nplot(footprint.naked_above)\nplot(prev.close)\n"
      "if position.is_flat and close > open:\n    buy(stop_loss = 2 ticks, take_profit = 4 ticks)\n",
      "strategy \"Prints\" with size = 1\nkeep n = 0\non trade t:\n    n += 1\n"
      "    if n % 97 == 0 and position.is_flat:\n        buy(stop_loss = 2 ticks, take_profit = 2 ticks)\n"
      "plot(n)\n",
  };
  for (const char* source : sources) {
    struct Way {
      RecordBytes records;
      RunJournal journal;
      std::string report, journal_text, plots;
      size_t trades = 0;
    } ways[2];
    for (int reference = 0; reference < 2; reference++) {
      Way& w = ways[reference];
      auto s = backtest_run_batch(config(*dir_ / "store", kDay, 1), "qx-bt-feed-0");
      ASSERT_TRUE(s.has_value());
      if (reference) session_use_reference_path(**s);
      session_set_observer(**s, &w.records);
      session_set_journal(**s, &w.journal);
      auto module = compile(source);
      ASSERT_TRUE(module) << source;
      ASSERT_TRUE(backtest_start_strategy(**s, make_instance(module), kBars).has_value());
      auto r = backtest_pump_events(**s, nullptr, nullptr);
      ASSERT_TRUE(r.has_value()) << backtest_error_text(r.error());
      w.report = report_text(*r);
      // What the script plotted, value by value (NaN bits too): what it read of the frame.
      const strat::InstanceView* view = session_strategy_view(**s);
      ASSERT_TRUE(view && view->outputs);
      for (const std::vector<strat::PlotPoint>& series : view->outputs->plots)
        for (const strat::PlotPoint& p : series) {
          w.plots.append(reinterpret_cast<const char*>(&p.key.time), sizeof p.key.time);
          w.plots.append(reinterpret_cast<const char*>(&p.value), sizeof p.value);
        }
      w.journal_text = journal_bytes(w.journal);
      w.trades = r->tables.trades.size();
    }
    EXPECT_GT(ways[0].records.count, 4000u) << source;
    EXPECT_EQ(ways[0].records.count, ways[1].records.count) << source;
    EXPECT_TRUE(ways[0].records.bytes == ways[1].records.bytes) << source;
    EXPECT_TRUE(ways[0].journal_text == ways[1].journal_text) << source;
    EXPECT_TRUE(ways[0].report == ways[1].report) << source;
    EXPECT_GT(ways[0].plots.size(), 1000u) << source;
    EXPECT_TRUE(ways[0].plots == ways[1].plots) << source;
    EXPECT_EQ(ways[0].trades, ways[1].trades) << source;
    if (std::string_view(source).find("buy(") != std::string_view::npos) EXPECT_GT(ways[0].trades, 2u) << source;
  }
}

// A position opened on one day and closed on the next: the order management
// restarts its day's figures at midnight, the run counts the trade once.
TEST(BatchRunDays, APositionHeldOverMidnightCountsOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_bt_days_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(record_day(dir, kDay, generate_day(kDay, 11, 3000)));
  ASSERT_TRUE(record_day(dir, kDay + 1, generate_day(kDay + 1, 12, 3000)));
  const std::string source =
      "strategy \"Overnight\" with size = 1\nkeep n = 0\nn += 1\nif n == 40:\n    buy()\nif n == 70:\n    exit()\n"
      "plot(n)\n";
  auto r = run(config(dir, kDay, 2), source);
  ASSERT_TRUE(r.has_value()) << backtest_error_text(r.error());
  ASSERT_EQ(r->tables.trades.size(), 1u);
  const TradeRecord& t = r->tables.trades[0];
  EXPECT_LT(t.entry_t, (kDay + 1) * kDayNs);
  EXPECT_GT(t.exit_t, (kDay + 1) * kDayNs);
  const int64_t fee_in = int64_t(t.entry_price) * 100 * 2'500 * 10 / 10'000;
  const int64_t fee_out = t.exit_price * 100 * 2'500 * 10 / 10'000;
  EXPECT_EQ(t.fees, fee_in + fee_out);
  EXPECT_EQ(t.pnl, (t.exit_price - int64_t(t.entry_price)) * 100 * 2'500 - fee_in - fee_out);
  EXPECT_EQ(micro(get(r->report, "summary.net_profit")), t.pnl);
  EXPECT_EQ(r->tables.equity.back().equity, r->tables.initial_equity + t.pnl);
  // The daily rows add up to the net profit, one row per day.
  int64_t days = 0;
  for (const DailyRow& d : r->tables.daily) days += d.pnl;
  EXPECT_EQ(days, t.pnl);
  EXPECT_EQ(r->tables.daily.size(), 2u);
  std::filesystem::remove_all(dir);
}

// The run's strategy warms up from the trades recorded before the first event its
// feed reads: the days before the run's first day replay first (each bar of 25 trades
// that closes runs it, the day's last bar closing with the day), and a day the feed itself starts in, reading on from a
// book snapshot of that day because the next day has none, stays out of the warm-up so that no trade is seen twice.
TEST(BatchRunWarmUp, TheStrategyWarmsUpFromTheDaysBeforeTheFeedBegins) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_bt_history_" + std::to_string(::getpid()));
  // Trades among a day's first `n` events, counted by hand from the generated events.
  const auto trades = [](const std::vector<core::MarketEvent>& day, size_t n = SIZE_MAX) {
    return size_t(std::count_if(day.begin(), day.begin() + std::min(n, day.size()), [](const core::MarketEvent& e) {
      return e.kind() == core::MarketEventKind::Trade && e.qty > 0;
    }));
  };
  const auto is_snapshot = [](const core::MarketEvent& e) { return (e.flags() & core::kFlagSnapshot) != 0; };
  constexpr size_t kMiddle = 600;
  const struct {
    bool snapshot_on_the_first_day;  // else the feed reads on from a snapshot of the day before
    bool second_snapshot_before;     // the day before has another snapshot at its event kMiddle
    bool whole_day_before;           // the day before replays whole (else its events before kMiddle, or none)
  } cases[] = {{true, false, true}, {false, false, false}, {false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.snapshot_on_the_first_day << c.second_snapshot_before);
    std::filesystem::remove_all(dir);
    std::map<int64_t, std::vector<core::MarketEvent>> days;
    for (int64_t d = kDay - 2; d <= kDay; d++) days[d] = generate_day(d, 40 + uint64_t(d), 1200);
    if (!c.snapshot_on_the_first_day) std::erase_if(days[kDay], is_snapshot);
    std::vector<core::MarketEvent>& before = days[kDay - 1];
    if (c.second_snapshot_before) {
      std::vector<core::MarketEvent> again(before.begin(), std::find_if_not(before.begin(), before.end(), is_snapshot));
      for (core::MarketEvent& e : again) e.ts_exch = e.ts_recv = before[kMiddle].ts_recv;
      before.insert(before.begin() + kMiddle, again.begin(), again.end());
    }
    for (const auto& [d, events] : days) ASSERT_TRUE(record_day(dir, d, events));
    auto s = backtest_run_batch(config(dir, kDay, 1), "qx-bt-feed-0");
    ASSERT_TRUE(s.has_value()) << backtest_error_text(s.error());
    auto module = compile("strategy \"History\" with size = 1\nplot(close)\n");
    ASSERT_TRUE(module);
    ASSERT_TRUE(backtest_start_strategy(**s, make_instance(module), kBars).has_value());
    const strat::InstanceView* view = session_strategy_view(**s);
    ASSERT_NE(view, nullptr);
    std::map<int64_t, size_t> closes;
    for (const strat::PlotPoint& p : view->outputs->plots.at(0)) closes[day_of_ns(p.key.time)]++;
    // Each bar of a day: those of 25 trades and the last one, cut short by the day's
    // end (or plotted by the history's end).
    const auto bars = [](size_t n) { return (n + 24) / 25; };
    std::map<int64_t, size_t> want = {{kDay - 2, bars(trades(days[kDay - 2]))}};
    if (c.whole_day_before) want[kDay - 1] = bars(trades(before));
    if (c.second_snapshot_before) want[kDay - 1] = bars(trades(before, kMiddle));
    EXPECT_EQ(closes, want);
    auto r = backtest_pump_events(**s, nullptr, nullptr);
    ASSERT_TRUE(r.has_value()) << backtest_error_text(r.error());
  }
  std::filesystem::remove_all(dir);
}

// The second of two days cannot be opened: the run ends with the feed's
// error instead of waiting for data that never comes.
TEST(BatchRunFeed, ADayThatFailsMidRunEndsWithTheFeedError) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_bt_corrupt_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(record_day(dir, kDay, generate_day(kDay, 7, 1500)));
  ASSERT_TRUE(record_day(dir, kDay + 1, generate_day(kDay + 1, 8, 1500)));
  const store::Path second = store::store_day_folder(dir, 1, "TESTUSD", store::days_to_day_number(kDay + 1));
  std::ofstream(second / "header.json", std::ios::trunc) << "not a header";
  BacktestConfig c = config(dir, kDay, 2);
  auto s = backtest_run_batch(c, "qx-bt-feed-0");
  ASSERT_TRUE(s.has_value()) << backtest_error_text(s.error());
  EXPECT_EQ((*s)->days.size(), 1u);  // the unreadable day is left out of the list
  struct Progress {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    static bool call(void* ctx, const RunProgress&) {
      return std::chrono::steady_clock::now() < static_cast<Progress*>(ctx)->deadline;
    }
  } progress;
  auto r = backtest_pump_events(**s, &progress, &Progress::call);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, BacktestErrorKind::Feed) << backtest_error_text(r.error());
  EXPECT_EQ(backtest_error_text(r.error()).rfind("backtest feed error: ", 0), 0u);
  std::filesystem::remove_all(dir);
}

// The digests of two runs' reports (their timings left out) and journals, as the tester
// wrote them before its host, engine and journal were made faster: any change in what a
// run reports or journals shows here (the journals since fills carry their bracket
// stop's price). The first is the demo strategy on 10-second bars.
TEST(BatchRunDigest, ReportsAndJournalsAreByteForByteAsRecorded) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_bt_digest_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(record_day(dir, kDay, generate_day(kDay, 0x9E3779B97F4A7C15ull, 25'000)));
  const struct {
    const char* source;
    bars::BarType bars;
    uint64_t report, journal;
  } runs[] = {
      {"strategy \"Average cross\" with size = 1\n\nfast = ema(close, 9)\nslow = ema(close, 21)\n"
       "plot(fast, \"Fast\", orange)\nplot(slow, \"Slow\", blue)\n\nif crosses_above(fast, slow)\n"
       "    buy(stop_loss = 150 points, take_profit = 300 points)\nelif crosses_below(fast, slow)\n    sell()\n",
       bars::BarType{0, 10, 0}, 0xf0e8e76983bfb74full, 0xa22ef446293ec75eull},
      {"strategy \"Bracket\" with size = 1\nif position.is_flat:\n    buy(stop_loss = 3 ticks, take_profit = 3 "
       "ticks)\nplot(close)\n",
       kBars, 0x57758da764a29067ull, 0x3245f1722b55822cull},
  };
  for (const auto& run : runs) {
    RunJournal journal;
    auto s = backtest_run_batch(config(dir, kDay, 1), "qx-bt-feed-0");
    ASSERT_TRUE(s.has_value());
    session_set_journal(**s, &journal);
    auto module = compile(run.source);
    ASSERT_TRUE(module) << run.source;
    ASSERT_TRUE(backtest_start_strategy(**s, make_instance(module), run.bars).has_value());
    auto r = backtest_pump_events(**s, nullptr, nullptr);
    ASSERT_TRUE(r.has_value()) << backtest_error_text(r.error());
    // Left out: the timings, and what follows from the day files' folder and creation time.
    core::JsonValue report = r->report;
    for (core::JsonMember& m : report.obj) {
      if (m.key == "run_hash") m.value = core::JsonValue::null();
      for (core::JsonMember& p : m.value.obj)
        if ((m.key == "perf" && p.key != "steps") || (m.key == "data" && (p.key == "root" || p.key == "fingerprint")))
          p.value = core::JsonValue::null();
    }
    const std::string text = core::json_to_string(report);
    const std::string bytes = journal_bytes(journal);
    EXPECT_GT(r->tables.trades.size(), 2u);
    EXPECT_EQ(core::hash64_seeded(text, 0), run.report) << std::hex << core::hash64_seeded(text, 0);
    EXPECT_EQ(core::hash64_seeded(bytes, 0), run.journal) << std::hex << core::hash64_seeded(bytes, 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::backtest
