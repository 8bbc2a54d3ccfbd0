#include "backtest/session.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <unordered_map>

#include "backtest/journal_writer.hpp"
#include "backtest/tester_engine.hpp"
#include "backtest/text.hpp"
#include "bars/series.hpp"
#include "core/hash.hpp"
#include "core/stream.hpp"
#include "engine/cmd/core_calls.hpp"
#include "engine/cmd/orders.hpp"
#include "feed/replay/replay.hpp"
#include "feed/router.hpp"
#include "oms/digest.hpp"
#include "oms/state.hpp"
#include "platform/thread.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"
#include "strat/core.hpp"
#include "strat/local_backend.hpp"
#include "strat/recorded_days.hpp"

namespace qx::backtest {

namespace {

constexpr size_t kBatch = 4096;
constexpr int64_t kProgressNs = 100'000'000;
constexpr int64_t kTimedEvery = 16;

int64_t mono_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The strategy core's backend in a run: reads and cancels go to the run's
// engine at once, orders wait the latency in the engine's pending list.
class TesterBackend final : public strat::StrategyBackend {
 public:
  explicit TesterBackend(TesterEngine& e) : engine_(e), local_(e.engine, nullptr) {}

  std::expected<strat::OrderSideView, core::ApiError> order_state(uint32_t instrument) override {
    return local_.order_state(instrument);
  }
  std::expected<uint16_t, core::ApiError> register_owner(std::string_view name, uint8_t flag) override {
    return local_.register_owner(name, flag);
  }
  void cancel_all(uint16_t owner, uint32_t scope, uint32_t instrument, bool include_protection) override {
    engine_.engine.shard.data_clock_ns = tester_now(engine_);
    (void)engine::local_cancel_owner_orders(engine_.engine, owner, scope == 1, instrument, include_protection);
  }
  strat::SubmitAnswer submit(const oms::OmsMessage& message, uint64_t client_order_id, int64_t time) override {
    tester_submit_order(engine_, message, client_order_id, time);
    return strat::SubmitAnswer::Accepted;
  }
  std::optional<int64_t> now() override { return now_; }
  std::shared_ptr<const strat::TradeLogCatalogue> trade_log() override { return log_; }
  void advance_time(int64_t t) {
    if (!now_ || t > *now_) now_ = t;
  }
  // The recorded trades the run's strategies warm up from.
  strat::TradeLogCatalogue& log() { return *log_; }

 private:
  TesterEngine& engine_;
  strat::LocalBackend local_;
  std::optional<int64_t> now_;
  std::shared_ptr<strat::TradeLogCatalogue> log_ = std::make_shared<strat::TradeLogCatalogue>();
};

struct FeedSlot {
  std::atomic<bool> done{false};
  std::optional<feed::FeedError> error;  // written before `done`
};

}  // namespace

// What a session owns besides its plain facts.
struct SessionState final : RecordPump, engine::StreamRecordSink {
  TesterEngine engine;
  strat::StrategyCore core;
  std::unique_ptr<TesterBackend> backend;
  engine::EngineStream stream;
  core::StreamReadResult lost;
  RunTracker tracker;
  std::unordered_map<uint32_t, oms::MoneyScale> scales;  // filled before the first record, then only read
  const oms::MoneyScale* scale_cached = nullptr;
  uint32_t scale_instrument = 0;
  RecordObserver* observer = nullptr;
  std::optional<JournalWriter> writer;
  bool warmup_end_written = false;
  bool run_end_written = false;
  std::vector<core::StreamRecord> captured;  // a stepped run's records of its current step
  int64_t strategy_ns = 0;
  int64_t steps = 0;
  int64_t opened_at = 0;

  std::shared_ptr<feed::ReplayControl> control;
  std::shared_ptr<feed::StopFlag> feed_stop = std::make_shared<feed::StopFlag>(0);
  std::shared_ptr<FeedSlot> feed_slot = std::make_shared<FeedSlot>();
  std::thread feed_thread;
  spsc::SpscConsumer<core::MarketEvent> ring;
  std::vector<core::MarketEvent> batch;
  // The engine's records as its flushes hand them over (the stream's ring is
  // not written meanwhile). A flush goes straight into the stream's part while
  // no batch waits there; otherwise (a batch is being handled, or orders
  // flushed again before it was) its records wait in `inbox`, `inbox_first`
  // being the ring position of the first and `inbox_read` how many the part
  // took since. Records the strategy's orders add while a batch is handled are
  // so taken after it, as a reader of the ring takes them.
  std::vector<core::StreamRecord> inbox;
  uint64_t inbox_first = 0;
  size_t inbox_read = 0;
  bool direct = false;
  bool reference_path = false;  // see session_use_reference_path

  void take(std::span<const core::StreamRecord> records, uint64_t first_position) override {
    core::StreamPart& part = stream.stream.parts[0];
    if (inbox_read == inbox.size() && !part.ready) {
      inbox.clear();
      inbox_read = 0;
      const size_t n = core::stream_take_records(stream.stream, 0, records, first_position);
      if (n == records.size()) return;
      records = records.subspan(n);
      first_position += n;
    }
    if (inbox_read == inbox.size()) {
      inbox.clear();
      inbox_read = 0;
      inbox_first = first_position;
    }
    inbox.insert(inbox.end(), records.begin(), records.end());
  }

  // The next complete batch of the stream's only part, or false when none is left.
  bool next_batch() {
    core::StreamPart& part = stream.stream.parts[0];
    if (!direct) {
      core::stream_read_next(stream.stream, 0, lost);
      return part.ready;
    }
    if (part.ready) return true;
    while (inbox_read < inbox.size()) {
      inbox_read +=
          core::stream_take_records(stream.stream, 0, std::span(inbox).subspan(inbox_read), inbox_first + inbox_read);
      if (part.ready) return true;
    }
    return false;
  }

  // The strategy's side of one record: a book record that nothing on its
  // instrument reads takes the short way, every other one the whole.
  void strategy_record(const core::StreamRecord& rec) {
    if (rec.kind >= 2 && rec.kind <= 4 &&
        strat::strat_core_skip_book_record(core, *backend, rec.instrument, rec.kind, rec.time,
                                           rec.word1 != 0 ? rec.word1 : rec.time, rec.flags))
      return;
    features::StreamRecord frame;
    strat::strat_core_process_update(core, *backend, strat::core_record_from_stream(rec, frame));
  }

  // Record k of a batch's records; the records after it are the rest of its batch.
  void on_record(const std::vector<core::StreamRecord>& records, size_t k) {
    const core::StreamRecord& rec = records[k];
    backend->advance_time(rec.time);
    // The strategy's time is sampled, one record in kTimedEvery: two clock reads
    // cost about as much as a record that closes no bar.
    if (steps % kTimedEvery == 0) {
      const int64_t t0 = mono_ns();
      strategy_record(rec);
      strategy_ns += (mono_ns() - t0) * kTimedEvery;
    } else {
      strategy_record(rec);
    }
    steps++;
    tracker_on_record(tracker, rec, scale_of(rec.instrument));
    // A stepped run journals its step's records at the step's end, in the
    // order its journal reads best: orders, then positions, then trades.
    if (writer && writer->stepped)
      captured.push_back(rec);
    else if (writer)
      journal_write_record(*writer, rec, tracker, engine.in_warmup,
                           std::span<const core::StreamRecord>(records).subspan(k + 1));
    if (observer) observer->on_record(rec);
  }

  const oms::MoneyScale& scale_of(uint32_t instrument) {
    static const oms::MoneyScale kUnit{};
    if (!scale_cached || instrument != scale_instrument) {
      auto it = scales.find(instrument);
      scale_instrument = instrument;
      scale_cached = it == scales.end() ? &kUnit : &it->second;
    }
    return *scale_cached;
  }

  void pump() override {
    if (writer && !writer->stepped && !warmup_end_written && !engine.in_warmup && engine.last_event_ns != INT64_MIN) {
      warmup_end_written = true;
      journal_mark(*writer, "warm-up end", engine.last_event_ns, 0, tester_now(engine));
    }
    // The strategy's orders write new records behind this batch, never into it:
    // a batch's records are handled from the part's list, by index, as they stand.
    while (next_batch()) {
      core::StreamPart& part = stream.stream.parts[0];
      for (size_t k = 0; k < part.records.size(); k++) on_record(part.records, k);
      // Handled: the part takes the next flush itself.
      part.records.clear();
      part.ready = false;
    }
    if (writer && !writer->stepped) journal_write_equity(*writer, tracker, tester_now(engine));
  }

  // Stops the feed thread, reading what it still writes so it never waits on a full ring.
  void stop_feed() {
    feed_stop->store(1, std::memory_order_release);
    if (control) feed::replay_resume(*control);
    if (!feed_thread.joinable()) return;
    while (!feed_slot->done.load(std::memory_order_acquire)) {
      if (ring.valid() && ring.drain_batch([](core::MarketEvent&) {}) == 0) platform::yield_now();
      if (control) feed::replay_resume(*control);
    }
    feed_thread.join();
  }

  ~SessionState() override { stop_feed(); }
};

BacktestSession::BacktestSession() = default;
BacktestSession::~BacktestSession() = default;

TesterEngine& session_engine(BacktestSession& s) {
  return s.state->engine;
}
void session_set_observer(BacktestSession& s, RecordObserver* observer) {
  s.state->observer = observer;
}
void session_use_reference_path(BacktestSession& s) {
  SessionState& st = *s.state;
  st.direct = false;
  st.reference_path = true;
  st.engine.engine.shard.record_sink = nullptr;
}
void session_set_journal(BacktestSession& s, RunJournal* journal, bool stepped) {
  SessionState& st = *s.state;
  if (!journal) {
    st.writer.reset();
    return;
  }
  st.writer = JournalWriter{};
  st.writer->journal = journal;
  st.writer->stepped = stepped;
  // A run that warms up first starts in its warm-up, and its first record says so.
  const int64_t from = backtest_warmup_start(s.config.start_ns, s.config.warmup_sessions);
  journal_mark(*st.writer, "run start", from, from < s.config.start_ns ? kJournalInWarmup : 0, tester_now(st.engine));
}

int64_t backtest_warmup_start(int64_t start_ns, uint16_t sessions) {
  // A whole-day UTC session: midnight of the day `sessions` days before.
  return warmup_start_time(core::SessionSpec{core::ZoneKind::Utc, 0, 0, 1440, 0}, start_ns, sessions);
}

std::expected<std::unique_ptr<BacktestSession>, BacktestError> backtest_run_batch(const BacktestConfig& config,
                                                                                  std::string_view feed_thread_name) {
  if (config.instruments.empty()) return std::unexpected(BacktestError::config("no instruments"));
  if (config.start_ns >= config.end_ns) return std::unexpected(BacktestError::config("start must be before end"));
  if (config.journal)
    return std::unexpected(BacktestError::config("journal mode (U9.9) is not implemented in this pass"));

  auto session = std::make_unique<BacktestSession>();
  BacktestSession& s = *session;
  s.config = config;
  s.state = std::make_unique<SessionState>();
  SessionState& st = *s.state;
  const int64_t warm = backtest_warmup_start(config.start_ns, config.warmup_sessions);
  const std::filesystem::path root(config.data_folder);

  const BacktestInstrument& first = config.instruments.front();
  auto first_days = store::store_days_in_range(root, uint8_t(first.venue), first.symbol, warm, config.end_ns);
  if (!first_days) return std::unexpected(BacktestError::from_store(first_days.error()));
  if (first_days->empty())
    return std::unexpected(BacktestError::message("Nothing recorded yet for " + first.symbol +
                                                  ". The app records while it is open; you can also test on the "
                                                  "sample days"));

  feed::ReplayOptions options;
  options.root = config.data_folder;
  options.from_ns = warm;
  options.to_ns = config.end_ns;
  for (size_t i = 0; i < config.instruments.size(); i++)
    options.instruments.push_back(feed::ReplayInstrumentRef{config.instruments[i].symbol, core::InstrumentId(i + 1),
                                                            config.instruments[i].venue});
  auto replay = feed::replay_new(options);
  if (!replay) return std::unexpected(feed_error_to_backtest(replay.error()));
  auto prepared = (*replay)->prepare();
  if (!prepared) return std::unexpected(feed_error_to_backtest(prepared.error()));

  auto built = engine::local_engine_build(config.engine, *prepared);
  if (!built) return std::unexpected(BacktestError::from_engine(built.error()));
  st.engine.engine = std::move(*built);
  engine::ShardState& shard = st.engine.engine.shard;
  shard.data_clock_ns = warm;
  // Published to the account as well, where the loss lockout reads them.
  engine::core_set_safety_limits(
      shard, engine::SafetyLimits{config.risk.max_position, config.risk.max_order_qty, config.risk.max_daily_loss,
                                  config.risk.lockout_minutes, config.risk.qty_exp});
  for (const BacktestFee& fee : config.fees) {
    if (fee.instrument >= config.instruments.size()) continue;
    if (const auto slot = oms::oms_instrument_slot(shard.oms, uint32_t(fee.instrument + 1))) {
      shard.oms.instruments[*slot].taker_fee_bp = fee.taker_bp;
      shard.oms.instruments[*slot].maker_fee_bp = fee.maker_bp;
    }
  }
  for (const feed::PreparedInstrument& p : *prepared) {
    s.instruments.push_back(p.instrument);
    if (const auto slot = oms::oms_instrument_slot(shard.oms, p.instrument.id))
      st.scales[p.instrument.id] = shard.oms.instruments[*slot].money_scale;
  }

  engine::StreamRequest request;
  for (const core::Instrument& i : s.instruments) request.instruments.push_back(i.id);
  request.order_mode = 2;  // every owner's order records
  request.option_flags = engine::kStreamTrades;
  request.depth = 2;
  auto stream = engine::local_open_stream(st.engine.engine, request);
  if (!stream)
    return std::unexpected(BacktestError::config("subscribe_stream: " + core::api_error_debug(stream.error())));
  st.stream = std::move(*stream);
  // The run reads its engine's records straight from the engine's flushes when
  // nothing waits in the ring for its reader (the stream has one part, on the
  // shard's one ring, and the run is the ring's only reader).
  if (st.stream.stream.parts.size() == 1 && shard.stream_pos == st.stream.stream.parts[0].reader.position()) {
    st.direct = true;
    shard.record_sink = &st;
  }
  st.backend = std::make_unique<TesterBackend>(st.engine);
  st.engine.order_latency_ns = int64_t(std::min<uint64_t>(config.latency_ns, uint64_t(INT64_MAX)));
  st.engine.warmup_end_ns = config.start_ns;
  st.engine.pump = &st;

  std::vector<uint32_t> slots;
  for (size_t i = 0; i < config.instruments.size(); i++) slots.push_back(uint32_t(i + 1));
  auto [router, consumer, wake] = feed::feed_router_single_route(slots);
  st.ring = std::move(consumer);
  st.control = (*replay)->replay_control();
  {
    std::unique_ptr<feed::ReplayFeed> feed = std::move(*replay);
    auto shared_router = std::make_shared<feed::FeedRouter>(std::move(router));
    std::string name(feed_thread_name);
    try {
      st.feed_thread = std::thread([name, feed = std::shared_ptr<feed::ReplayFeed>(std::move(feed)), shared_router,
                                    stop = st.feed_stop, slot = st.feed_slot]() mutable {
        platform::set_current_thread_name(name);
        auto r = feed->run(*shared_router, *stop);
        if (!r) slot->error = r.error();
        // The ring's writer goes with the router: what it wrote stays readable.
        shared_router.reset();
        feed.reset();
        slot->done.store(true, std::memory_order_release);
      });
    } catch (const std::system_error& e) {
      return std::unexpected(BacktestError::io(e.code().value()));
    }
  }

  for (const BacktestInstrument& i : config.instruments)
    s.instrument_labels.push_back(std::string(venue_name(uint8_t(i.venue))) + ":" + i.symbol);
  s.sample = root.filename() == "sample" || (root.filename().empty() && root.parent_path().filename() == "sample");
  std::string fp;
  for (const BacktestInstrument& inst : config.instruments) {
    auto days = store::store_days_in_range(root, uint8_t(inst.venue), inst.symbol, warm, config.end_ns);
    if (!days) continue;
    for (const store::RecordedDay& d : *days) {
      auto day = store::store_open_day(d.path);
      if (!day) continue;  // left out of the run, the list and the fingerprint
      const auto put = [&](uint64_t v) {
        for (int k = 0; k < 8; k++) fp += char((v >> (8 * k)) & 0xFF);
      };
      put(uint64_t((*day)->header.created_ns));
      put(d.day);
      fp += char((*day)->header.sealed ? 1 : 0);
      put((*day)->event_rows);
      char text[16];
      std::snprintf(text, sizeof text, "%04u-%02u-%02u", d.day / 10000, d.day / 100 % 100, d.day % 100);
      s.days.push_back(DataDay{text, (*day)->header.sealed, (*day)->event_rows});
      s.total_events += (*day)->event_rows;
      s.total_trades += (*day)->trade_rows;
    }
  }
  s.fingerprint = core::hash64_seeded(fp, 0);
  s.range_text = backtest_range_label(config.start_ns, config.end_ns).value_or("");
  st.tracker = run_tracker_new(config.capital, config.start_ns);
  st.opened_at = mono_ns();
  return session;
}

namespace {

// Puts the instrument's recorded trades that come before the first event the run's
// feed reads (from `from`) into the run's trade log: whole earlier days, and of the
// day the feed starts in, the trades before its first row.
void load_days_before_feed(BacktestSession& s, const core::Instrument& inst, int64_t from) {
  const BacktestInstrument& ref = s.config.instruments.front();
  auto days = store::store_list_days(s.config.data_folder, uint8_t(ref.venue), ref.symbol);
  if (!days || days->empty()) return;
  auto start = feed::replay_start_row(*days, inst.session, from);
  if (!start) return;
  strat::trade_log_add_recorded_days(s.state->backend->log(), s.config.data_folder, uint8_t(ref.venue), ref.symbol,
                                     inst.id, strat::kRecordedWarmUpDays,
                                     strat::RecordedCut{(*days)[start->day].day, start->row});
}

}  // namespace

std::expected<uint32_t, BacktestError> backtest_start_strategy(BacktestSession& s, strat::StrategyInstance instance,
                                                               const bars::BarType& bars) {
  SessionState& st = *s.state;
  const core::Instrument& inst = s.instruments.front();
  strat::OrderInstrument oi;
  oi.id = inst.id;
  oi.tick_size = double(inst.tick_units) / std::pow(10.0, inst.price_exp);
  oi.lot_units = uint32_t(inst.lot_units);
  oi.tick_units = uint64_t(inst.tick_units);
  oi.point_value = inst.point_value;
  oi.price_exp = inst.price_exp;
  oi.qty_exp = inst.qty_exp;
  features::FrameInstrument fi;
  fi.instrument_id = inst.id;
  fi.lot_units = inst.lot_units;
  fi.point_value = inst.point_value;
  fi.tick_units = uint64_t(inst.tick_units);
  fi.price_exp = inst.price_exp;
  fi.qty_exp = inst.qty_exp;
  fi.session = inst.session;
  const std::string_view sym = inst.symbol.view();
  fi.symbol_len = uint8_t(std::min<size_t>(sym.size(), sizeof fi.symbol));
  std::memcpy(fi.symbol, sym.data(), fi.symbol_len);
  instance.header.instrument_id = inst.id;
  instance.header.instrument = inst;
  if (instance.header.params) {
    // A strategy trades on its instrument and is armed when added, unless the
    // run only shows its signals.
    instance.header.state[0] = 1;
    instance.header.state[2] = s.config.arm_strategies ? 1 : 0;
  }
  const int64_t now = backtest_warmup_start(s.config.start_ns, s.config.warmup_sessions);
  // The first strategy on the instrument warms up from the trades recorded before
  // the run's feed begins (the feed itself replays the rest).
  const auto known = st.core.instruments.find(inst.id);
  if (known == st.core.instruments.end() || !known->second.warm) load_days_before_feed(s, inst, now);
  // A strategy added before the run's first record sees every record the run
  // has; its frame need only keep what its scripts read.
  st.core.instances_fixed = !st.reference_path && !s.started && st.engine.events_applied == 0;
  auto id = strat::strat_core_add_instance(st.core, *st.backend, std::move(instance), oi, fi, bars, now);
  // A warm instrument is never replayed again: its days need not stay open.
  st.backend->log().instruments.erase(inst.id);
  if (!id) return std::unexpected(BacktestError::strategy_core(strat::strategy_core_error_text(id.error())));
  return *id;
}

std::expected<RunResult, BacktestError> backtest_pump_events(BacktestSession& s, void* ctx, ProgressFn progress) {
  SessionState& st = *s.state;
  s.started = true;
  st.batch.resize(kBatch);
  int64_t last_progress = mono_ns();
  const int64_t span = s.config.end_ns - s.config.start_ns;
  auto report_progress = [&]() -> bool {
    const int64_t now = mono_ns();
    if (now - last_progress < kProgressNs) return true;
    last_progress = now;
    const int64_t t = tester_now(st.engine);
    const double done = double(std::max<int64_t>(0, t - s.config.start_ns)) / double(span < 2 ? 1 : span);
    return !progress || progress(ctx, RunProgress{st.engine.events_applied, t, float(std::min(done, 1.0))});
  };
  while (!s.stop->load(std::memory_order_acquire)) {
    size_t n = 0;
    st.ring.drain_batch([&](core::MarketEvent& e) { st.batch[n++] = e; });
    if (n == 0) {
      // Nothing to read: the feed may have ended, delivered everything, or failed.
      const bool feed_done = st.feed_slot->done.load(std::memory_order_acquire);
      const bool finished = st.control && feed::replay_status(*st.control).finished;
      if (feed_done || finished) {
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!st.ring.is_empty()) continue;
        if (feed_done && st.feed_slot->error) return std::unexpected(BacktestError::from_feed(*st.feed_slot->error));
        if (feed_done || finished) return backtest_finish(s);
      }
      if (!report_progress()) return std::unexpected(BacktestError::cancelled());
      platform::yield_now();
      continue;
    }
    if (auto r = local_apply_batch(st.engine, st.batch.data(), n); !r) return std::unexpected(r.error());
    if (!report_progress()) return std::unexpected(BacktestError::cancelled());
  }
  return std::unexpected(BacktestError::cancelled());
}

BatchState event_batch_peek(BacktestSession& s, EventBatch& b, size_t& count) {
  SessionState& st = *s.state;
  if (b.events.empty()) b.events.resize(8192);
  const auto scan = [&]() -> bool {
    // A batch found by an earlier look and not applied yet is the answer
    // again: looking ahead never merges two batches into one step.
    if (b.scanned > b.consumed && (b.events[b.scanned - 1].flags() & core::kFlagEndOfBatch)) {
      count = b.scanned - b.consumed;
      return true;
    }
    for (; b.scanned < b.filled; b.scanned++) {
      if (b.events[b.scanned].flags() & core::kFlagEndOfBatch) {
        count = ++b.scanned - b.consumed;
        return true;
      }
    }
    return false;
  };
  const auto read_ring = [&]() -> size_t {
    // The ring hands out up to kDrainBatchMax events at once: keep room for them.
    if (b.events.size() - b.filled < spsc::kDrainBatchMax) {
      if (b.consumed > 0) {
        std::move(b.events.begin() + std::ptrdiff_t(b.consumed), b.events.begin() + std::ptrdiff_t(b.filled),
                  b.events.begin());
        b.filled -= b.consumed;
        b.scanned -= b.consumed;
        b.consumed = 0;
      }
      if (b.events.size() - b.filled < spsc::kDrainBatchMax) b.events.resize(b.events.size() * 2);
    }
    const size_t n = st.ring.drain_batch([&, at = b.filled](core::MarketEvent& e) mutable { b.events[at++] = e; });
    b.filled += n;
    return n;
  };
  if (scan()) return BatchState::Ready;
  for (;;) {
    if (read_ring() > 0) {
      if (scan()) return BatchState::Ready;
      continue;
    }
    const bool done =
        st.feed_slot->done.load(std::memory_order_acquire) || (st.control && feed::replay_status(*st.control).finished);
    if (!done) return BatchState::Pending;
    std::atomic_thread_fence(std::memory_order_acquire);
    if (read_ring() > 0) {
      if (scan()) return BatchState::Ready;
      continue;
    }
    if (b.filled > b.consumed) {
      count = b.filled - b.consumed;
      b.scanned = b.filled;
      return BatchState::Ready;
    }
    return BatchState::Ended;
  }
}

std::expected<void, BacktestError> session_apply_batch(BacktestSession& s, EventBatch& b, size_t count) {
  s.started = true;
  auto r = local_apply_batch(s.state->engine, b.events.data() + b.consumed, count);
  b.consumed += count;
  if (b.consumed == b.filled) b.consumed = b.filled = b.scanned = 0;
  return r;
}

void session_set_event_hook(BacktestSession& s, std::shared_ptr<strat::EventHook> hook) {
  strat::set_event_hook(s.state->core, std::move(hook));
}

const strat::InstanceView* session_strategy_view(BacktestSession& s) {
  const auto& instances = s.state->core.instances;
  return instances.empty() ? nullptr : &instances.begin()->second.view;
}

std::optional<BacktestError> session_feed_error(BacktestSession& s) {
  const FeedSlot& slot = *s.state->feed_slot;
  if (!slot.done.load(std::memory_order_acquire) || !slot.error) return std::nullopt;
  return BacktestError::from_feed(*slot.error);
}

void session_journal_warmup_end(BacktestSession& s, const core::MarketEvent& first) {
  SessionState& st = *s.state;
  if (!st.writer || st.warmup_end_written || first.ts_recv < st.engine.warmup_end_ns) return;
  st.warmup_end_written = true;
  journal_mark(*st.writer, "warm-up end", first.ts_exch != 0 ? first.ts_exch : first.ts_recv, 0, tester_now(st.engine));
}

int64_t session_journal_records(BacktestSession& s, bool warm) {
  SessionState& st = *s.state;
  if (!st.writer) return tester_now(st.engine);
  journal_write_step(*st.writer, st.captured, st.tracker, tester_now(st.engine), warm);
  st.captured.clear();
  return st.writer->clock;
}

void session_journal_step(BacktestSession& s, bool candle) {
  SessionState& st = *s.state;
  if (st.writer) journal_write_step_equity(*st.writer, st.tracker, candle);
}

void session_close_journal(BacktestSession& s) {
  SessionState& st = *s.state;
  if (st.run_end_written) return;
  st.run_end_written = true;
  st.pump();
  if (!st.writer) return;
  if (st.writer->stepped) {
    // What the last pass drained belongs to no step: it closes the run.
    (void)session_journal_records(s, st.engine.in_warmup);
    journal_write_step_equity(*st.writer, st.tracker, false);
    journal_mark(*st.writer, "run end", st.writer->clock, 0, tester_now(st.engine));
    return;
  }
  journal_write_equity(*st.writer, st.tracker, tester_now(st.engine));
  journal_mark(*st.writer, "run end", std::max(st.engine.last_event_ns, s.config.start_ns), 0, tester_now(st.engine));
}

RunResult backtest_finish(BacktestSession& s) {
  SessionState& st = *s.state;
  session_close_journal(s);
  st.pump();
  st.stop_feed();
  // Only orders still waiting at the end were never sent; those of the warm-up
  // were never meant to be.
  const uint64_t unsent = st.engine.pending.size();
  st.engine.pending.clear();

  const oms::OmsState& o = st.engine.engine.shard.oms;
  const int64_t open_at_end = o.unrealised_total;
  equity_track_point(st.tracker, std::max(st.engine.last_event_ns, s.config.start_ns), o.trading_day,
                     oms::oms_account_day_profit(o));

  RunFacts facts;
  for (uint32_t slot = 1; slot < st.engine.engine.shard.slot_table.size(); slot++)
    if (auto d = engine::core_instrument_digest_by_slot(st.engine.engine.shard, slot))
      facts.instrument_digests.push_back(*d);
  oms::RunningDigest digest;
  oms::oms_state_digest(o, digest);
  facts.oms_digest = digest.finish();

  RunTables tables = tracker_take_tables(st.tracker, s.config.start_ns);
  facts.banner = run_banner(tables.refusals, unsent);
  facts.instruments = s.instrument_labels;
  facts.days = s.days;
  facts.range_text = s.range_text;
  facts.fingerprint = s.fingerprint;
  facts.events = s.total_events;
  facts.trades = s.total_trades;
  facts.sample = s.sample;
  facts.wall_ms = (mono_ns() - st.opened_at) / 1'000'000;
  facts.events_per_s = int64_t(st.engine.events_applied * 1000 / uint64_t(std::max<int64_t>(1, facts.wall_ms)));
  facts.strategy_ms = st.strategy_ns / 1'000'000;
  facts.steps = st.steps;
  return backtest_report_build(std::move(tables), s.config, facts, open_at_end);
}

}  // namespace qx::backtest
