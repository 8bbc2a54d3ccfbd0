/*
 * Drives all market-data work from one loop that does a single job per pass, picked by priority,
 * and hands the results over as immutable shared snapshots. Spawning prepares the shared state and
 * starts the thread, which loads a token and then loops until the stop flag is set or nobody has
 * asked for the board lately. The loop's own state belongs to that thread and needs no lock. The
 * board and the request queue each sit behind a mutex that an exception poisons, while the flags
 * and the demand heartbeat are atomics. Reading the board refreshes the heartbeat, so readers keep
 * the loop running.
 */
#include "macro/quotes/worker.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <set>
#include <system_error>

#include "feed_schwab/error.hpp"
#include "feed_schwab/token.hpp"
#include "macro/quotes/chain_lake.hpp"
#include "macro/quotes/md.hpp"
#include "macro/quotes/session.hpp"
#include "platform/thread.hpp"

namespace qx::macro {

namespace {

using feed_schwab::MdError;

// Holds a PoisonMutex; marks it poisoned when the section is left by an exception.
class PoisonGuard {
 public:
  explicit PoisonGuard(PoisonMutex& m) : m_(m), lock_(m.mutex), unwinding_(std::uncaught_exceptions()) {}
  ~PoisonGuard() {
    // Compared with the count at entry, not with zero, so a guard built while another exception is
    // already unwinding does not poison by mistake. This body runs before lock_ is destroyed, so
    // the flag is written with the mutex still held.
    if (std::uncaught_exceptions() > unwinding_) m_.poisoned = true;
  }
  // Read it while the guard lives. Nothing here clears the flag, so a poisoned section stays
  // closed to those who check it.
  bool poisoned() const { return m_.poisoned; }
  PoisonGuard(const PoisonGuard&) = delete;
  PoisonGuard& operator=(const PoisonGuard&) = delete;

 private:
  PoisonMutex& m_;
  std::lock_guard<std::mutex> lock_;
  int unwinding_;
};

// Keeps references to the settings, shared state and stop flag, so quote_worker_main must hold all
// three for longer than the Worker lives.
class Worker {
 public:
  Worker(QuoteWorkerSettings& settings, QuoteWorkerShared& shared, const std::atomic<bool>& stop)
      : s_(settings), sh_(shared), stop_(stop), clock_(settings.clock) {}

  void run() {
    const int64_t start = clock_.now_ms();
    // The idle timeout counts from here; left at zero, the first pass would look like decades
    // without demand and pause at once.
    sh_.last_demand_ms.store(start);
    if (!start_client()) return;
    quote_symbols_ = universe_symbols_unique(s_.universe.groups);
    core_symbols_ = chain_core_symbols(s_.universe.groups);
    core_set_.insert(core_symbols_.begin(), core_symbols_.end());
    if (s_.fetch_daily_history) history_.assign(quote_symbols_.begin(), quote_symbols_.end());
    history_total_ = history_.size();
    // Core chains hold back for 20 s after the start; chains asked for through the queue do not
    // wait for this.
    for (const std::string& c : core_symbols_) next_chain_[c] = start + 20'000;
    // At least one, since a bucket that can never reach a level of 1 would refuse every request.
    // With 100 per minute it starts full at 100 and regains one request every 600 ms.
    const double cap = std::max<uint32_t>(s_.requests_per_minute, 1);
    fail_.bucket = {cap, cap / 60'000.0, cap, start};
    quotes_due_ = start;
    interval_ = s_.quote_interval_ms;
    loop();
  }

 private:
  // Without a token the reason goes straight to the board and the thread ends; no later publish
  // would carry it.
  bool start_client() {
    auto token = feed_schwab::schwab_token_load(feed_schwab::schwab_data_dir(s_.data_folder));
    if (!token) {
      {
        PoisonGuard g(sh_.board_lock);
        if (!g.poisoned()) {
          sh_.board.signed_in = false;
          sh_.board.signed_out_ms = clock_.now_ms();
          sh_.board.status = feed_schwab::schwab_http_error_text(token.error());
        }
      }
      return false;
    }
    auto now_ms = clock_.now_ms;
    // The token's clock counts whole seconds and is held at zero for times before 1970: 1,999 ms
    // gives 1. It captures its own copy of the function, so it does not depend on this Worker.
    token->clock = [now_ms] {
      const int64_t ms = now_ms();
      return ms < 0 ? 0 : ms / 1000;
    };
    client_ = std::make_unique<feed_schwab::SchwabRestClient>(std::move(*token), s_.api_base);
    return true;
  }

  void sleep(int64_t ms) { clock_.sleep_ms(static_cast<uint64_t>(ms)); }

  // A failure, and when the broker's refusal signed the worker out: after every quote
  // the worker holds, so none of them counts as a sign of the connection.
  void note_failure(const MdError& error, int64_t now) {
    // Only the change from signed in to signed out moves the time; further failures while signed
    // out leave it alone. The clock is read afresh because earlier batches of the same poll may
    // have been fetched after `now`.
    const bool was_signed_in = fail_.signed_in;
    md_note_failure(fail_, error, now);
    if (was_signed_in && !fail_.signed_in) signed_out_ms_ = clock_.now_ms();
  }

  // Each job ends in `continue`, so the stop flag, the demand check and the request queue are
  // looked at again between jobs. The order is the priority: quotes, requested chains, core
  // chains, then daily history.
  void loop() {
    for (;;) {
      if (stop_.load()) return;
      const int64_t now = clock_.now_ms();
      // An empty idle_timeout_ms turns pausing off. The board is written before `paused` is set,
      // so with a usable lock whoever sees the flag also finds the text.
      if (s_.idle_timeout_ms && now - sh_.last_demand_ms.load() > static_cast<int64_t>(*s_.idle_timeout_ms)) {
        {
          PoisonGuard g(sh_.board_lock);
          if (!g.poisoned()) {
            sh_.board.signed_in = false;
            sh_.board.signed_out_ms = clock_.now_ms();
            sh_.board.status = std::string(kQuotePausedText);
          }
        }
        sh_.paused.store(true);
        return;
      }
      drain_requests();
      prune_request_times(now);
      last_cycle_ = now;
      // Waits out a back-off in slices of 20 to 1,000 ms, so a 30 s delay still lets the loop
      // notice a stop about once a second.
      if (fail_.next_attempt_ms > now) {
        sleep(std::min<int64_t>(std::max<int64_t>(fail_.next_attempt_ms - now, 20), 1000));
        continue;
      }
      if (now >= quotes_due_) {
        quote_poll(now);
        continue;
      }
      if (!pending_.empty()) {
        chain_fetch(pending_.front(), now);
        continue;
      }
      if (const std::string* core = due_core_chain(now)) {
        chain_fetch(*core, now);
        continue;
      }
      if (!history_.empty()) {
        daily_closes(now);
        continue;
      }
      idle_sleep(now);
    }
  }

  void idle_sleep(int64_t now) { sleep(std::min<int64_t>(std::max<int64_t>(quotes_due_ - now, 50), 1000)); }

  // Swapping the queue out keeps the lock short. Each symbol is then checked against pending_,
  // which already holds the earlier ones of the same batch, so repeats collapse and the first
  // position counts.
  void drain_requests() {
    std::deque<std::string> taken;
    {
      PoisonGuard g(sh_.request_lock);
      if (g.poisoned()) return;
      taken.swap(sh_.requests);
    }
    for (std::string& t : taken)
      if (std::find(pending_.begin(), pending_.end(), t) == pending_.end()) pending_.push_back(std::move(t));
  }

  // Times are appended as requests pass the gate, so trimming the front is enough to leave the
  // last minute's sends, whose number the board shows.
  void prune_request_times(int64_t now) {
    while (!request_times_.empty() && request_times_.front() < now - 60'000) request_times_.pop_front();
  }

  // Gives the first core symbol whose time has come, as a pointer into core_symbols_, which stays
  // unchanged once the loop runs. When us_equity_session is not 0, a chain already held is left as
  // it is and only a core symbol without a snapshot is fetched.
  const std::string* due_core_chain(int64_t now) {
    const bool regular = us_equity_session(now) == 0;
    for (const std::string& c : core_symbols_) {
      auto it = next_chain_.find(c);
      if (it == next_chain_.end() || it->second > now) continue;
      if (regular || snapshots_.empty() || !snapshots_.count(c)) return &c;
    }
    return nullptr;
  }

  // The request gate: the one bucket every request draws from.
  bool gate(int64_t now, bool reserve) {
    // Refusing here leaves the refill time untouched, so the wait is still credited on a later
    // call.
    if (now < fail_.not_before_ms) return false;
    RequestBucket& b = fail_.bucket;
    // Refill is elapsed time times rate, capped at the capacity: at 100 per minute, 3,000 ms adds
    // 5. A clock that steps back adds nothing, and since last_refill_ms never moves back, no
    // stretch of time is credited twice.
    b.level = std::min(b.level + static_cast<double>(std::max<int64_t>(now - b.last_refill_ms, 0)) * b.refill_per_ms,
                       b.capacity);
    b.last_refill_ms = std::max(b.last_refill_ms, now);
    if (b.level < 1) return false;
    // Daily history passes only while more than a third of the budget is left, keeping the rest
    // for quotes and chains: at 100 per minute a level of 33 is refused and 34 passes.
    if (reserve && !(b.level > static_cast<double>(s_.requests_per_minute) / 3.0)) return false;
    b.level -= 1;
    request_times_.push_back(now);
    if (clock_.on_send) clock_.on_send(now);
    return true;
  }

  void quote_poll(int64_t now) {
    if (!gate(now, false)) {
      sleep(250);
      return;
    }
    interval_ = s_.quote_interval_ms;
    // When both session functions return 2 the polls spread out twelvefold, from 5 s to 60 s with
    // the default interval.
    if (us_equity_session(now) == 2 && us_futures_session(now) == 2) interval_ = 12 * s_.quote_interval_ms;
    // Asks in batches of 100, so 250 symbols make requests of 100, 100 and 50. The gate above paid
    // for the first batch and each further one pays for itself; when the budget runs out, the
    // remaining symbols wait for a later poll.
    for (size_t first = 0; first < quote_symbols_.size(); first += 100) {
      if (first > 0 && !gate(now, false)) break;
      const size_t n = std::min<size_t>(100, quote_symbols_.size() - first);
      const std::span<const std::string> batch(quote_symbols_.data() + first, n);
      auto reply = client_->md_get(quote_worker_quotes_path(batch));
      std::expected<feed_schwab::QuoteReply, MdError> parsed =
          reply ? feed_schwab::schwab_parse_quotes(reply->body) : std::unexpected(reply.error());
      if (!parsed) {
        book_.failed_polls += 1;
        book_.last_quote_error = feed_schwab::utf8_prefix(feed_schwab::schwab_http_error_text(parsed.error()), 200);
        note_failure(parsed.error(), now);
        // Stays due at once: the loop tests next_attempt_ms before the due time, so the back-off
        // alone decides the pause. Batches filed before the failure remain in the book and are
        // published.
        quotes_due_ = now;
        publish();
        sleep(100);
        return;
      }
      const int64_t fetched = clock_.now_ms();
      quote_book_file_reply(book_, batch, parsed->rows, fetched);
      for (const std::string& m : parsed->missing)
        if (std::find(book_.invalid_symbols.begin(), book_.invalid_symbols.end(), m) == book_.invalid_symbols.end())
          book_.invalid_symbols.push_back(m);
      book_.successful_polls += 1;
      book_.last_poll_ms = fetched;
      book_.last_poll_duration_ms = reply->elapsed_ms;
      book_.last_quote_error.reset();
      // A parsed quote reply also restores signed_in and clears the last error, whereas a chain
      // reply resets just the failure count.
      fail_.consecutive_failures = 0;
      fail_.signed_in = true;
      fail_.last_error.reset();
    }
    // Counted from the start of the pass, so a slow poll does not stretch the interval.
    quotes_due_ = now + static_cast<int64_t>(interval_);
    publish();
    sleep(100);
  }

  // The symbol is taken by value because the caller passes pending_.front(), which the erase below
  // destroys. If the gate refuses, the entry stays queued for the next pass.
  void chain_fetch(std::string symbol, int64_t now) {
    if (!gate(now, false)) {
      sleep(250);
      return;
    }
    pending_.erase(std::remove(pending_.begin(), pending_.end(), symbol), pending_.end());
    auto reply = client_->md_get(option_chain_request_path(symbol, clock_.now_ms()));
    // A placeholder, as std::expected needs some content; both branches replace it.
    std::expected<OptionChain, MdError> chain = std::unexpected(MdError{});
    if (reply) {
      auto c = option_chain_from_reply(reply->body, reply->elapsed_ms, symbol, clock_.now_ms());
      chain =
          c ? std::expected<OptionChain, MdError>(std::move(*c)) : std::unexpected(feed_schwab::md_parse(c.error()));
    } else {
      chain = std::unexpected(std::move(reply.error()));
    }
    if (!chain) {
      chain_errors_[symbol] = feed_schwab::schwab_http_error_text(chain.error());
      // A failed chain may be tried again after a minute instead of the full refresh time. The
      // last good snapshot stays and is published beside the error.
      next_chain_[symbol] = now + 60'000;
      note_failure(chain.error(), now);
    } else {
      fail_.consecutive_failures = 0;
      auto analysis = option_chain_analyse(*chain);
      if (!analysis) {
        chain_errors_[symbol] = std::string(kNoUnderlyingText);
      } else {
        // Cleared before recording, so a lake failure can leave its own text. The snapshot is kept
        // even then, with no outcome.
        chain_errors_.erase(symbol);
        std::optional<ChainLakeOutcome> outcome;
        if (core_set_.count(symbol) && s_.lake_root && s_.record_chain) {
          auto rec = s_.record_chain(*chain, *analysis);
          if (rec) {
            lake_rows_ += static_cast<uint64_t>(std::max<int64_t>(rec->rows_written, 0));
            outcome = *rec;
          } else {
            chain_errors_[symbol] = "lake write failed: " + rec.error();
          }
        }
        // The recorder reads the chain and the analysis by reference, so both may be moved only
        // after it has returned.
        snapshots_[symbol] =
            std::make_shared<const ChainSnapshot>(ChainSnapshot{std::move(*chain), std::move(*analysis), outcome});
      }
      // Also set for requested symbols outside the core list, but due_core_chain never looks at
      // those, so they are fetched on request only.
      next_chain_[symbol] = now + static_cast<int64_t>(s_.chain_refresh_ms);
    }
    publish();
    sleep(100);
  }

  void daily_closes(int64_t now) {
    if (!gate(now, true)) {
      idle_sleep(now);
      return;
    }
    const std::string h = history_.front();
    // Removed before the request, so each symbol gets one attempt and the progress on the board
    // counts attempts, failed ones included.
    history_.pop_front();
    // Asks for the last 60 days: 5,184,000,000 ms divided by 86,400,000 ms a day.
    auto hist = schwab_daily_history(*client_, h, now - 5'184'000'000, now, clock_.now_ms);
    if (!hist) {
      note_failure(hist.error(), now);
    } else if (auto it = book_.entries.find(h); it != book_.entries.end()) {
      const auto& c = hist->candles;
      // Keeps the last kMaxDailyCloses candles, and only for a symbol that already has an entry in
      // the quote book.
      const size_t from = c.size() > kMaxDailyCloses ? c.size() - kMaxDailyCloses : 0;
      it->second.daily_closes.clear();
      for (size_t i = from; i < c.size(); ++i) it->second.daily_closes.push_back(c[i].close);
    }
    publish();
    sleep(100);
  }

  // Both copies are made before the lock is taken, so readers wait only for pointer and number
  // assignments. A reader holding the previous books keeps them intact.
  void publish() {
    auto quotes = std::make_shared<const QuoteBook>(book_);
    auto chains = std::make_shared<const ChainBook>(ChainBook{snapshots_, chain_errors_});
    PoisonGuard g(sh_.board_lock);
    if (g.poisoned()) return;
    QuoteBoard& b = sh_.board;
    b.quotes = std::move(quotes);
    b.chains = std::move(chains);
    b.status = fail_.last_error;
    b.requests_last_minute = request_times_.size();
    b.history_done = history_total_ - history_.size();
    b.history_total = history_total_;
    b.quote_interval_ms = interval_;
    b.last_cycle_ms = last_cycle_;
    b.lake_rows_written = lake_rows_;
    b.signed_in = fail_.signed_in;
    b.signed_out_ms = signed_out_ms_;
  }

  QuoteWorkerSettings& s_;
  QuoteWorkerShared& sh_;
  const std::atomic<bool>& stop_;
  QuoteWorkerClock clock_;
  std::unique_ptr<feed_schwab::SchwabRestClient> client_;
  std::vector<std::string> quote_symbols_, core_symbols_;
  std::set<std::string> core_set_;
  std::deque<std::string> history_;
  uint64_t history_total_ = 0;
  QuoteBook book_;
  std::map<std::string, std::shared_ptr<const ChainSnapshot>> snapshots_;
  std::map<std::string, std::string> chain_errors_;
  std::map<std::string, int64_t> next_chain_;
  std::deque<std::string> pending_;
  std::deque<int64_t> request_times_;
  MdFailureState fail_;
  // The lowest possible time, so until a first sign-out any quote stamp counts as later.
  int64_t signed_out_ms_ = INT64_MIN;
  int64_t quotes_due_ = 0;
  uint64_t interval_ = 0;
  int64_t last_cycle_ = 0;
  uint64_t lake_rows_ = 0;
};

// std::thread throws when the system refuses a thread; that becomes an error text here. The name
// is set inside the new thread because the call acts on the current one.
std::expected<std::thread, std::string> start_named_thread(std::function<void()> body) {
  try {
    return std::thread([body = std::move(body)] {
      platform::set_current_thread_name("qx-macro-quotes");
      body();
    });
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace

QuoteWorkerClock quote_worker_system_clock() {
  QuoteWorkerClock c;
  c.now_ms = [] { return feed_schwab::clock_unix_ms(); };
  c.sleep_ms = [](uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return c;
}

QuoteBoard board_new() {
  QuoteBoard b;
  // Empty books instead of null pointers, so the board can be read before the first publish; the
  // universe stays null until the spawn sets it.
  b.quotes = std::make_shared<const QuoteBook>();
  b.chains = std::make_shared<const ChainBook>();
  return b;
}

bool quote_board_connected(const QuoteBoard& board) {
  if (board.signed_in) return true;
  if (!board.quotes) return false;
  // Strictly later: a quote stamped in the same millisecond as the sign-out does not count.
  for (const auto& [symbol, e] : board.quotes->entries)
    if (e.updated_ms > board.signed_out_ms) return true;
  return false;
}

void quote_worker_main(QuoteWorkerSettings settings, std::shared_ptr<QuoteWorkerShared> shared,
                       std::shared_ptr<std::atomic<bool>> stop) {
  // An exception leaving a thread's function would end the whole program. Catching it also ensures
  // that `finished` is set on every way out.
  try {
    Worker w(settings, *shared, *stop);
    w.run();
  } catch (...) {
    // The thread ends; a lock it held is marked poisoned by its guard.
  }
  shared->finished.store(true);
}

QuoteWorker quote_worker_spawn(QuoteWorkerSettings settings) {
  QuoteWorker w;
  w.shared = std::make_shared<QuoteWorkerShared>();
  w.shared->board = board_new();
  w.shared->clock_ms = settings.clock.now_ms;
  {
    PoisonGuard g(w.shared->board_lock);
    w.shared->board.universe = std::make_shared<const SymbolUniverse>(settings.universe);
    w.shared->board.quote_interval_ms = settings.quote_interval_ms;
  }
  w.stop = std::make_shared<std::atomic<bool>>(false);
  // With a lake root and no writer handed in, chains go to that lake's option source.
  if (settings.lake_root && !settings.record_chain)
    settings.record_chain = chain_recorder_new(*settings.lake_root, settings.api_base,
                                               option_series_lake_append(MacroLake{*settings.lake_root, 0}));
  // Taken out before the lambda below moves the settings away.
  auto start = settings.start_thread ? settings.start_thread : start_named_thread;
  auto thread = start([settings = std::move(settings), shared = w.shared, stop = w.stop]() mutable {
    quote_worker_main(std::move(settings), shared, stop);
  });
  if (thread) {
    w.join = std::move(*thread);
  } else {
    // Without a thread nothing would ever finish the worker and its view would wait on
    // "starting" for good.
    {
      PoisonGuard g(w.shared->board_lock);
      w.shared->board.status = "quote worker thread not started: " + thread.error();
    }
    w.shared->finished.store(true);
  }
  return w;
}

// May be called twice: the second call finds no thread to join. It can block for as long as the
// job or sleep in progress, since the flag is read between passes. A moved-from worker has a null
// stop and a join that holds an empty thread, hence both checks.
void quote_worker_stop_join(QuoteWorker& w) {
  if (w.stop) w.stop->store(true);
  if (!w.join) return;
  std::thread t = std::move(*w.join);
  w.join.reset();
  if (t.joinable()) t.join();
}

QuoteWorker& QuoteWorker::operator=(QuoteWorker&& o) {
  if (this != &o) {
    // The running thread must be joined first, because assigning over a joinable std::thread ends
    // the program.
    quote_worker_stop_join(*this);
    shared = std::move(o.shared);
    stop = std::move(o.stop);
    join = std::move(o.join);
  }
  return *this;
}

QuoteWorker::~QuoteWorker() {
  quote_worker_stop_join(*this);
}

void quote_worker_push_request(QuoteWorkerShared& shared, std::string symbol) {
  // A request is dropped silently when the lock is poisoned; duplicates are accepted here and
  // merged by the worker.
  PoisonGuard g(shared.request_lock);
  if (g.poisoned()) return;
  shared.requests.push_back(std::move(symbol));
}

QuoteBoard quote_board_snapshot(QuoteWorkerShared& shared) {
  // Uses the worker's own clock when there is one, because the idle check subtracts this time from
  // that clock's reading.
  shared.last_demand_ms.store(shared.clock_ms ? shared.clock_ms() : feed_schwab::clock_unix_ms());
  PoisonGuard g(shared.board_lock);
  if (g.poisoned()) return board_new();
  return shared.board;
}

}  // namespace qx::macro
