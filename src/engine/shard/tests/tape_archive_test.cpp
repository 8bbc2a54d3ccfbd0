// Rows a session tape let go come back from the recorded day exactly as an unbounded
// tape would hold them; a day profile and a new bar series built after the tape let
// rows go equal the ones built from every trade; a gap in the recording is found.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>

#include "bars/session_calendar.hpp"
#include "engine/agg/tape_rows.hpp"
#include "engine/cmd/flow_reads.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/tape_archive.hpp"
#include "engine/shard/tests/fixture.hpp"
#include "engine/views/tpo.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"
#include "store/writer.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;
constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kMidnight = 1'700'006'400'000'000'000;  // 2023-11-15 00:00 UTC

struct TempRoot {
  std::filesystem::path path;
  TempRoot() {
    path = std::filesystem::temp_directory_path() /
           ("qx_tape_archive_" + std::to_string(::getpid()) + "_" + std::to_string(counter()++));
    std::filesystem::create_directories(path);
  }
  ~TempRoot() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  static int& counter() {
    static int n = 0;
    return n;
  }
};

core::Instrument recorded_instrument() {
  core::Instrument i = test::instrument(1);
  i.venue = core::VenueCode::Synth;
  i.symbol = *core::symbol_from_text("BTCUSDT");
  return i;
}

// Writes events into the instrument's day folders by the UTC day of their receive
// time, as the recorder does.
class DayFiles {
 public:
  explicit DayFiles(std::filesystem::path root, uint64_t keep_trades = 0)
      : root_(std::move(root)), keep_(keep_trades) {}
  void write(const core::MarketEvent& e) {
    int64_t d = e.ts_recv / kDayNs;
    if (e.ts_recv % kDayNs < 0) --d;
    auto& w = writers_[d];
    if (!w) {
      auto made = store::day_writer_create(
          store::store_day_folder(root_, uint8_t(core::VenueCode::Synth), "BTCUSDT", store::days_to_day_number(d)),
          recorded_instrument(), store::BookMode::L2);
      ASSERT_TRUE(made.has_value());
      w = std::move(*made);
    }
    ASSERT_TRUE(store::day_writer_append(*w, e).has_value());
  }
  void flush() {
    for (auto& [d, w] : writers_) {
      ASSERT_TRUE(store::day_writer_commit(*w).has_value());
      ASSERT_TRUE(store::day_writer_let_go(*w, keep_).has_value());
    }
  }

 private:
  std::filesystem::path root_;
  uint64_t keep_;
  std::map<int64_t, store::DayWriterPtr> writers_;
};

struct Case {
  const char* name;
  int64_t t0;                 // the first event's time
  size_t earlier_trades;      // trades of an earlier run of the same day, recorded before
  bool gap;                   // the recording lost one trade the tape holds
  uint16_t session_open = 0;  // minutes after UTC midnight the instrument's sessions open
  uint64_t keep_trades = 0;   // a scratch recording that keeps only about this many newest trades
};

// A shard whose instrument 1 reads its tapes' rows let go back from `root`, fed a
// market day long enough to let rows go; `expected` gets every row as the tape wrote it.
struct Run {
  TempRoot root;
  ShardState s = test::make_shard(1, 1);
  std::vector<flow::TapeRow> expected;
  std::vector<core::MarketEvent> day;

  explicit Run(const Case& c) {
    InstrumentState& inst = s.instruments[0];
    inst.instrument = recorded_instrument();
    inst.instrument.session.open = inst.instrument.session.close = c.session_open;
    inst.tape_archive = std::make_unique<StoreTapeArchive>(root.path, uint8_t(core::VenueCode::Synth), "BTCUSDT");
    inst.flow.tape.archive = inst.flow.tape_prev.archive = inst.tape_archive.get();
    DayFiles files(root.path, c.keep_trades);
    for (size_t k = 0; k < c.earlier_trades; ++k)
      files.write(test::event(1, K::Trade, 1, c.t0 - 600'000'000'000 + int64_t(k) * 1'000'000, 99'000, 3, 900 + k));
    day = test::market_day(1, 62, 900'000, 50, c.t0);
    size_t trades = 0;
    for (const core::MarketEvent& e : day) {
      const uint32_t before = inst.flow.tape.row_count;
      shard_apply_event(s, e, 0);
      if (inst.flow.tape.row_count > before) {
        expected.push_back(flow::tape_row(inst.flow.tape, before));
        // The gap: a trade the tape holds early on that the recording lost.
        if (c.gap && ++trades == 5'000) continue;
      }
      files.write(e);
    }
    files.flush();
  }
};

bool same_trade(const flow::TapeRow& a, const flow::TapeRow& b) {
  return a.time == b.time && a.ts_exch == b.ts_exch && a.ts_recv == b.ts_recv && a.price == b.price && a.qty == b.qty &&
         a.trade_id == b.trade_id && a.venue == b.venue && a.side == b.side && (a.flags & 0x80) == (b.flags & 0x80);
}

const Case kCases[] = {
    {"one day", 1'700'000'000'000'000'000, 0, false},
    {"after an earlier run of the day", 1'700'000'000'000'000'000, 3'000, false},
    {"a session across midnight", kMidnight - 300'000'000'000, 0, false, 22 * 60},
};
const Case kGap{"gap", 1'700'000'000'000'000'000, 0, true};
const Case kGivenUp{"given up", 1'700'000'000'000'000'000, 0, false, 0, 262'144};
const Case kGivenUpKept{"given up, then kept", 1'700'000'000'000'000'000, 0, false, 0, 200'000};

// A run costs 900,000 events applied and recorded: each case is run once for all the
// tests, which leave its state as they found it.
struct Run& run_of(const Case& c) {
  static std::map<const Case*, std::unique_ptr<struct Run>> runs;
  auto& r = runs[&c];
  if (!r) r = std::make_unique<struct Run>(c);
  return *r;
}

TEST(TapeArchive, RowsLetGoReadBackAsAnUnboundedTapeHoldsThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    struct Run& run = run_of(c);
    const flow::TradeTape& tape = run.s.instruments[0].flow.tape;
    ASSERT_EQ(tape.row_count, run.expected.size());
    ASSERT_GE(tape.first_row, 2 * flow::kRowsPerChunk);  // rows were let go
    // The memory a tape keeps: between three and four chunks of rows, 16 KiB of marks a chunk let go.
    EXPECT_LE(tape.row_count - tape.first_row, flow::kTapeHeldChunks * flow::kRowsPerChunk);
    EXPECT_GE(tape.row_count - tape.first_row, (flow::kTapeHeldChunks - 1) * flow::kRowsPerChunk);
    EXPECT_LE(tape.row_chunks.size(), flow::kTapeHeldChunks);
    EXPECT_EQ(tape.let_go_marks.size(), tape.first_row / 4);
    std::vector<flow::TapeRow> got;
    ASSERT_TRUE(flow::tape_read_rows(tape, 0, tape.row_count, got));
    ASSERT_EQ(got.size(), run.expected.size());
    size_t differ = 0, inferred = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      differ += !same_trade(got[i], run.expected[i]);
      if (i < tape.first_row) inferred += (run.expected[i].flags & 0x40) != 0;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_GT(inferred, 0u);  // sides the engine inferred come back as it inferred them
    // A range in the middle, across the first held row.
    got.clear();
    ASSERT_TRUE(flow::tape_read_rows(tape, tape.first_row - 100, tape.first_row + 100, got));
    ASSERT_EQ(got.size(), 200u);
    for (size_t i = 0; i < 200; ++i) EXPECT_TRUE(same_trade(got[i], run.expected[tape.first_row - 100 + i]));
    // Against the store's own rows: the recorded trades that follow the earlier run.
    uint64_t at = c.earlier_trades;
    for (int64_t d = c.t0 / kDayNs; at < tape.first_row + c.earlier_trades; ++d) {
      auto day = store::store_open_day(store::store_day_folder(run.root.path, uint8_t(core::VenueCode::Synth),
                                                               "BTCUSDT", store::days_to_day_number(d)));
      ASSERT_TRUE(day.has_value());
      const store::TradeColumns cols = store::day_trade_columns(**day);
      const uint64_t skip = d == c.t0 / kDayNs ? c.earlier_trades : 0;
      for (uint64_t r = skip; r < (*day)->trade_rows && at < tape.first_row + c.earlier_trades; ++r, ++at) {
        const store::TradeRow t = store::day_trade_at(cols, r);
        const flow::TapeRow& g = run.expected[at - c.earlier_trades];
        ASSERT_TRUE(t.ts_recv == g.ts_recv && t.trade_id == g.trade_id && t.price == g.price && t.qty == g.qty &&
                    t.time == g.time)
            << "store row " << r;
      }
    }
  }
}

TEST(TapeArchive, AGapInTheRecordingLeavesTheHeldRowsOnly) {
  struct Run& run = run_of(kGap);
  const flow::TradeTape& tape = run.s.instruments[0].flow.tape;
  ASSERT_GT(tape.first_row, 0u);
  std::vector<flow::TapeRow> got;
  EXPECT_FALSE(flow::tape_read_rows(tape, 0, tape.row_count, got));
  ASSERT_EQ(got.size(), tape.row_count - tape.first_row);
  EXPECT_TRUE(same_trade(got.front(), run.expected[tape.first_row]));
  // Without an archive the tape's own rows are all there is, too.
  flow::TradeTape& t = run.s.instruments[0].flow.tape;
  t.archive = nullptr;
  got.clear();
  EXPECT_FALSE(flow::tape_read_rows(t, 0, t.row_count, got));
  EXPECT_EQ(got.size(), t.row_count - t.first_row);
  t.archive = run.s.instruments[0].tape_archive.get();
}

// A scratch recording that gave the disk of the session's first rows back: the rows
// it no longer holds are never read as trades (they read as zeros); readers see the
// rows the tape holds.
TEST(TapeArchive, RowsTheRecordingGaveUpLeaveTheHeldRowsOnly) {
  struct Run& run = run_of(kGivenUp);
  const flow::TradeTape& tape = run.s.instruments[0].flow.tape;
  ASSERT_GE(tape.first_row, 2 * flow::kRowsPerChunk);
  auto files = store::DayTradeFiles::open(store::store_day_folder(
      run.root.path, uint8_t(core::VenueCode::Synth), "BTCUSDT", store::days_to_day_number(kGivenUp.t0 / kDayNs)));
  ASSERT_TRUE(files.has_value());
  ASSERT_GT(files->first_held(), 0u);
  ASSERT_LT(files->first_held(), tape.first_row);  // some rows let go are still on the disk
  for (const auto& [from, to] :
       {std::pair<uint32_t, uint32_t>{0, tape.row_count}, {uint32_t(files->first_held()) - 1, tape.first_row}}) {
    std::vector<flow::TapeRow> got;
    EXPECT_FALSE(flow::tape_read_rows(tape, from, to, got));
    ASSERT_EQ(got.size(), to - std::max(from, tape.first_row));
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_trade(got[i], run.expected[tape.first_row + i]));
  }
}

// The engine's housekeeping drops the marks of the rows let go that the recording gave
// up: a scratch recording that gave back the session's first trades can no longer find
// any row let go, so the tape keeps no marks for them however long the session runs,
// and its readers still see the rows it holds.
TEST(TapeArchive, MarksOfRowsTheRecordingGaveUpAreDropped) {
  struct Run& run = run_of(kGivenUpKept);
  const flow::TradeTape& tape = run.s.instruments[0].flow.tape;
  ASSERT_GE(tape.first_row, 2 * flow::kRowsPerChunk);
  auto files = store::DayTradeFiles::open(store::store_day_folder(
      run.root.path, uint8_t(core::VenueCode::Synth), "BTCUSDT", store::days_to_day_number(kGivenUpKept.t0 / kDayNs)));
  ASSERT_TRUE(files.has_value());
  ASSERT_GT(files->first_held(), 0u);
  ASSERT_EQ(tape.let_go_marks.size(), tape.first_row / 4);
  shard_housekeeping(run.s, run.s.second_tick_ns + 1'000'000'000);
  EXPECT_EQ(tape.marks_first_row, tape.first_row);
  EXPECT_TRUE(tape.let_go_marks.empty());
  for (const auto& [from, to] :
       {std::pair<uint32_t, uint32_t>{0, tape.row_count}, {uint32_t(files->first_held()), tape.row_count}}) {
    std::vector<flow::TapeRow> got;
    EXPECT_FALSE(flow::tape_read_rows(tape, from, to, got));
    ASSERT_EQ(got.size(), tape.row_count - tape.first_row);
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(same_trade(got[i], run.expected[tape.first_row + i]));
  }
}

// A recording that holds every row let go: the housekeeping keeps every mark.
TEST(TapeArchive, MarksOfRowsTheRecordingHoldsStay) {
  struct Run& run = run_of(kCases[0]);
  const flow::TradeTape& tape = run.s.instruments[0].flow.tape;
  ASSERT_GE(tape.first_row, 2 * flow::kRowsPerChunk);
  shard_housekeeping(run.s, run.s.second_tick_ns + 1'000'000'000);
  EXPECT_EQ(tape.marks_first_row, 0u);
  EXPECT_EQ(tape.let_go_marks.size(), tape.first_row / 4);
}

// A row read of the engine's interface across the first held row: a run that lets
// rows go answers as one that held them, and one whose recording has a gap passes
// over the rows it cannot read.
TEST(TapeArchive, RowReadsAcrossTheFirstHeldRowAnswerTheRowsLetGo) {
  for (const bool gap : {false, true}) {
    SCOPED_TRACE(gap ? "gap" : "whole");
    struct Run& run = run_of(gap ? kGap : kCases[0]);
    const InstrumentState& inst = run.s.instruments[0];
    const uint32_t held = inst.flow.tape.first_row;
    ASSERT_GT(held, 0u);
    auto read = std::make_unique<TapeRowsCommand>();
    read->session = inst.flow.level.session;
    read->instrument_id = 1;
    read->first_row = held - 2'000;
    read->count = 4'000;
    read->room = 4'000;
    read->reply = reply_new<ApiResult<TapeRowsAnswer>>();
    auto reply = read->reply;
    read->execute(run.s);
    while (!pending_work_step(run.s)) {
    }
    pending_work_finish(run.s);
    std::lock_guard g(reply->lock);
    ASSERT_TRUE(reply->answer.has_value() && reply->answer->has_value());
    const TapeRowsAnswer& a = **reply->answer;
    EXPECT_EQ(a.next_row, held + 2'000);
    const uint32_t from = gap ? held : held - 2'000;
    ASSERT_EQ(a.rows.size(), held + 2'000 - from);
    for (size_t k = 0; k < a.rows.size(); ++k) ASSERT_TRUE(same_trade(a.rows[k], run.expected[from + k])) << k;
  }
}

// A profile over a time span from the tapes (the part of a range profile before its
// first whole bar) offers the rows let go in the span as the rows held.
TEST(TapeArchive, ATimeSpanOfTheTapesOffersTheRowsLetGo) {
  struct Run& run = run_of(kCases[0]);
  const flow::InstrumentFlow& f = run.s.instruments[0].flow;
  const uint32_t held = f.tape.first_row;
  ASSERT_GT(held, 1'000u);
  const int64_t from = run.expected[1'000].time, to = run.expected[held + 1'000].time;
  std::vector<TapeVisitTrade> got, want;
  tape_visit_range({}, nullptr, f.tape, from, to, [&](const TapeVisitTrade& v) {
    got.push_back(v);
    return true;
  });
  for (const flow::TapeRow& r : run.expected)
    if (!(r.flags & 0x80) && r.qty > 0 && r.time >= from && r.time <= to) {
      TapeVisitTrade v;
      v.time = r.time, v.price = r.price, v.size = r.qty, v.side = r.side;
      want.push_back(v);
    }
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k)
    ASSERT_TRUE(got[k].time == want[k].time && got[k].price == want[k].price && got[k].size == want[k].size &&
                got[k].side == want[k].side)
        << k;
}

book::StateDigest tpo_digest(const TpoAggregate& a) {
  book::StateDigest d;
  a.digest(d);
  return d;
}

TEST(TapeArchive, ADayProfileBuiltAfterTheTapeLetRowsGoEqualsTheOneOfEveryTrade) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    struct Run& run = run_of(c);
    InstrumentState& inst = run.s.instruments[0];
    ASSERT_GT(inst.flow.tape.first_row, 0u);
    TpoNeed need;
    need.period_minutes = 1;  // a letter a minute: the day's first minutes are rows let go
    // The profile of every trade, as a view open all day would have built it.
    TpoAggregate live(inst.instrument.session, need);
    for (const flow::TapeRow& r : run.expected)
      if (!(r.flags & 0x80) && r.qty > 0) live.on_session_trade(r.time, r.price, r.qty, r.side);
    // A profile opened now, built from the tapes.
    TpoAggregate opened(inst.instrument.session, need);
    tpo_fill_new(opened, inst);
    if (inst.session_known) live.enter_session(inst.session_day, inst.session_start_ns, inst.session_end_ns);
    const book::StateDigest a = tpo_digest(live), b = tpo_digest(opened);
    EXPECT_EQ(a.h, b.h);
    EXPECT_EQ(a.lanes, b.lanes);
    // The same build from the held rows alone differs: the test sees the rows let go.
    inst.flow.tape.archive = nullptr;
    TpoAggregate held(inst.instrument.session, need);
    tpo_fill_new(held, inst);
    EXPECT_NE(tpo_digest(held).h, a.h);
    inst.flow.tape.archive = inst.tape_archive.get();
  }
}

// The practice engine's scratch recording takes the trades the shard applies and
// nothing of the book: what the tapes read back, at a small share of the events.
TEST(TapeArchive, AScratchRecordingTakesTheTradesOnly) {
  ShardState s = test::make_shard(1, 1);
  auto ring = std::make_shared<spsc::SpscRing<core::MarketEvent>>(1 << 16);
  s.recorder.ring = ring;
  s.recorder.state = 0;
  s.recorder.trades_only = true;
  const auto day = test::market_day(1, 7, 40'000, 50);
  for (const core::MarketEvent& e : day) shard_apply_event(s, e, 0);
  const flow::TradeTape& tape = s.instruments[0].flow.tape;
  ASSERT_GT(tape.row_count, 10'000u);
  ASSERT_EQ(s.recorder.write, tape.row_count);
  for (uint64_t k = 0; k < s.recorder.write; ++k) {
    const core::MarketEvent& e = ring->slots[k & (ring->capacity - 1)];
    ASSERT_EQ(e.kind(), K::Trade) << k;
    ASSERT_EQ(e.id, flow::tape_row(tape, uint32_t(k)).trade_id) << k;
  }
}

int64_t g_now = 0;
int64_t stepping_clock() {
  return g_now += 400'000;
}

TEST(TapeArchive, ANewBarSeriesAfterTheTapeLetRowsGoHoldsTheWholeDay) {
  struct Run& run = run_of(kCases[0]);
  InstrumentState& inst = run.s.instruments[0];
  ASSERT_GT(inst.flow.tape.first_row, 0u);
  const BarSpec spec{0, 60, 0};  // one-minute bars
  const auto k = instrument_add_series(inst, spec, 1);
  ASSERT_TRUE(k);
  for (int passes = 0; passes < 10'000; ++passes) {
    shard_catch_up_series(run.s, stepping_clock);
    if (!run.s.series_catch_up_pending) break;
  }
  ASSERT_FALSE(run.s.series_catch_up_pending);
  bars::SessionSpecCalendar cal(inst.instrument.session);
  bars::BarSeries direct = *bars::series_new_from_bar_spec(spec, cal, 64, 1024);
  for (const flow::TapeRow& r : run.expected)
    if (!(r.flags & 0x80) && r.qty > 0) bars::bar_series_apply_trade(direct, r.time, r.price, r.qty, r.side);
  const bars::BarSeries& built = inst.bar_series[*k].series;
  ASSERT_EQ(built.bars.size(), direct.bars.size());
  EXPECT_EQ(std::memcmp(built.bars.data(), direct.bars.data(), built.bars.size() * sizeof(bars::Bar)), 0);
}

}  // namespace
}  // namespace qx::engine
