/*
 * Plays recorded days back into a FeedRouter as one stream, merged across instruments by receive
 * time. replay_new checks the options and makes the control shared with the application, prepare
 * reads one recorded header per instrument, and run passes both to a Run that loops until the stop
 * flag is set or an error ends it. A Cursor per instrument buffers rows day by day; the loop picks
 * the earliest head, waits until it is due, then delivers and flushes a batch. The application's
 * calls only write atomics in ReplayControl and signal its wake, so the cursors belong to the
 * running thread alone.
 */
#include "feed/replay/replay.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/time.hpp"
#include "feed/detail/fields.hpp"
#include "feed/router.hpp"
#include "platform/thread.hpp"
#include "store/header.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

// Upper bound of one idle wait while paused or out of events; it also bounds how long a stop flag
// set without a wake signal goes unnoticed.
constexpr int64_t kPausedWaitNs = 20'000'000;
constexpr int64_t kPacingWaitNs = 5'000'000;
// With more than this left the pacing loop sleeps, ending 1 ms early; below it, it spins. With 3
// ms left it waits 2 ms and spins through the last one.
constexpr int64_t kSpinBelowNs = 2'000'000;
constexpr int64_t kNsPerDay = core::kNsPerDay;
constexpr uint8_t kFlagReplayed = 4;

FeedError store_error(const store::StoreError& e) {
  return FeedError::store(store::store_error_text(e));
}

// The shortest digits that read back as the value, always in plain decimal
// notation (a tiny or huge factor is written out, never with an exponent).
std::string speed_text(double v) {
  char buf[400];  // the largest double written out in full has 309 digits
  // Tiny values need more room than huge ones: 5e-324 takes 326 characters, which still fits, so
  // r.ec is not looked at.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Lower-case venue names of the recordings' folders.
std::string_view venue_folder_name(core::VenueCode v) {
  switch (static_cast<uint8_t>(v)) {
    case 1:
      return "synth";
    case 2:
      return "binanceus";
    case 3:
      return "coinbase";
    case 4:
      return "replay";
    case 5:
      return "paper";
    case 10:
      return "kraken";
    case 11:
      return "hyperliquid";
    case 22:
      return "binance";
    case 30:
      return "schwab";
    case 32:
      return "databento";
    case 33:
      return "imported";
    default:
      return "unknown";
  }
}

// One instrument's read position in its recorded days.
struct Cursor {
  std::vector<store::RecordedDay> days;
  size_t day_index = 0;
  store::DayReaderPtr day;  // the open day
  // Rows from next_row up to day_rows are still unread in the open day; rows before next_row are
  // in the buffer or already delivered.
  uint64_t next_row = 0;
  uint64_t day_rows = 0;
  std::vector<MarketEvent> buffer;
  size_t pos = 0;
  core::Instrument instrument;
  uint32_t index = 0;
  uint32_t slot = 0;
  uint8_t venue = 0;
  bool exhausted = false;

  bool has_event() const { return pos < buffer.size(); }
  // Valid only while has_event() is true; the reference dies with the next fill or close.
  const MarketEvent& head() const { return buffer[pos]; }

  void close() {
    day.reset();
    buffer.clear();
    pos = 0;
    next_row = day_rows = 0;
    exhausted = false;
  }

  // idx must be below days.size(). Reading restarts at row 0, so a caller that wants another row
  // sets next_row afterwards.
  std::expected<void, store::StoreError> open(size_t idx) {
    day.reset();
    day_index = idx;
    auto d = store::store_open_day(days[idx].path);
    if (!d) return std::unexpected(d.error());
    day = std::move(*d);
    next_row = 0;
    day_rows = day->event_rows;
    return {};
  }

  // Refills the buffer once every buffered event went out; past the last day
  // the cursor is exhausted.
  std::expected<void, store::StoreError> fill(size_t capacity) {
    buffer.clear();
    pos = 0;
    while (!exhausted) {
      if (!day || next_row >= day_rows) {
        // Without an open day, day_index itself is still to be opened; with one, that day is used
        // up and the following one is due.
        const size_t next = day ? day_index + 1 : day_index;
        if (next >= days.size() || (!day && days.empty())) {
          day.reset();
          exhausted = true;
          break;
        }
        if (auto r = open(next); !r) return r;
      }
      // The last range of a day is cut short: with 100,000 rows, a capacity of 65,536 and next_row
      // at 65,536, it covers the remaining 34,464.
      const uint64_t end = std::min(day_rows, next_row + capacity);
      auto cur = store::day_read_event_range(*day, next_row, end);
      while (auto e = cur->next()) buffer.push_back(*e);
      // A day still being written may end short: take what was read.
      next_row = end;
      // An empty range moves on to the next range or day, so after a successful fill an empty
      // buffer means the cursor is exhausted. choose and deliver rely on this.
      if (!buffer.empty()) break;
    }
    return {};
  }
};

// Searches from s + 1, with the maximum left alone because adding 1 would overflow. A result past
// the end becomes the last row (500 of 500 rows gives 499), so the caller gets a valid row unless
// the day is empty.
uint64_t receive_rows_first_after(const store::DayReader& day, int64_t s) {
  if (!day.ev[1].present()) return 0;
  const uint64_t row = store::day_find_event_row_at(day, s == std::numeric_limits<int64_t>::max() ? s : s + 1);
  if (row >= day.event_rows) return day.event_rows == 0 ? 0 : day.event_rows - 1;
  return row;
}

}  // namespace

// Picks the latest day not after the start time, looks there for a book snapshot, then walks back
// through earlier days until one has a snapshot. Needs the days in ascending order.
std::expected<ReplayStart, store::StoreError> replay_start_row(const std::vector<store::RecordedDay>& days,
                                                               const core::SessionSpec& spec, int64_t target) {
  const int64_t open = core::session_bounds_for_day(spec, core::session_day_index(spec, target)).start;
  const int64_t s = std::min(target, open);
  // Division rounded down, also for times before 1970: s = -1 gives day -1, where plain integer
  // division would give 0 and pick a day too late.
  const int64_t start_day = s >= 0 ? s / kNsPerDay : -((-s + kNsPerDay - 1) / kNsPerDay);
  std::optional<size_t> found;
  for (size_t k = days.size(); k-- > 0;) {
    const auto [valid, day] = store::day_number_to_days(days[k].day);
    if (valid && day <= start_day) {
      found = k;
      break;
    }
  }
  if (!found) return ReplayStart{};
  const auto open_day = [&](size_t k) { return store::store_open_day(days[k].path); };
  auto at = open_day(*found);
  if (!at) return std::unexpected(at.error());
  const uint64_t ref = receive_rows_first_after(**at, s);
  if (auto row = store::day_find_snapshot_start(**at, ref)) return ReplayStart{*found, *row};
  for (size_t k = *found; k-- > 0;) {
    auto d = open_day(k);
    if (!d) return std::unexpected(d.error());
    // An empty day must be skipped before the next step, where event_rows - 1 would wrap around to
    // a huge row number.
    if ((*d)->event_rows == 0) continue;
    if (auto row = store::day_find_snapshot_start(**d, (*d)->event_rows - 1)) return ReplayStart{k, *row};
  }
  return ReplayStart{*found, (*at)->ev[1].present() ? store::day_find_event_row_at(**at, s) : 0};
}

namespace {

// One execution of the feed on the calling thread. It holds references to the feed's options,
// prepared list, control and hooks, so these must outlive go().
class Run {
 public:
  Run(ReplayFeed& feed, const ReplayOptions& opt, std::vector<PreparedInstrument>& prepared, ReplayControl& ctl,
      const ReplayClockHooks& hooks, FeedRouter& r, const StopFlag& stop)
      : opt_(opt), prepared_(prepared), ctl_(ctl), hooks_(hooks), r_(r), stop_(stop) {
    (void)feed;
  }

  std::expected<void, FeedError> go() {
    const size_t n = std::max<size_t>(prepared_.size(), 1);
    size_t cap = 64 * n > 33'554'432 ? 0 : 33'554'432 / (64 * n);
    // The buffer per instrument shrinks as instruments are added: 1 to 8 instruments get 65,536
    // events each, 16 get 32,768, and from 128 on the lower bound of 4,096 applies.
    capacity_ = std::clamp<size_t>(cap, 4096, 65'536);
    for (size_t k = 0; k < prepared_.size(); ++k) {
      const ReplayInstrumentRef& ref = opt_.instruments[k];
      // Lists the recorded days without the range that prepare applies, because the snapshot to
      // start from may lie in a day before from_ns.
      auto days = store::store_list_days(opt_.root, static_cast<uint8_t>(ref.venue), ref.symbol);
      if (!days) {
        feed_out_post_status(r_, 10, 2);
        return std::unexpected(store_error(days.error()));
      }
      Cursor c;
      c.days = std::move(*days);
      c.instrument = prepared_[k].instrument;
      c.index = static_cast<uint32_t>(k);
      c.slot = ref.id;
      c.venue = static_cast<uint8_t>(ref.venue);
      c.buffer.reserve(capacity_);
      cursors_.push_back(std::move(c));
    }
    int64_t target = opt_.from_ns;
    const int64_t end = opt_.to_ns;
    // Read before positioning, so a seek that arrives while the days are being opened shows up as
    // a changed generation in the loop.
    uint64_t generation = ctl_.seek_generation.load(std::memory_order_acquire);
    if (auto p = position(target); !p) return p;
    if (stopping()) return finish();
    uint64_t batches = 0;
    bool anchored = false;
    double anchor_speed = ctl_.speed.load(std::memory_order_relaxed);
    int64_t wall_anchor = 0, replay_anchor = 0;
    for (;;) {
      if (stopping()) return finish();
      const uint64_t g = ctl_.seek_generation.load(std::memory_order_acquire);
      if (g != generation) {
        // The acquire load of the generation makes the target stored before its increment visible
        // here. A target past the end of the range is cut to the end.
        target = std::min(ctl_.seek_target_ns.load(std::memory_order_relaxed), end);
        feed_out_wake_and_publish(r_);
        generation = g;
        anchored = false;
        if (auto p = position(target); !p) return p;
        continue;
      }
      const double speed = ctl_.speed.load(std::memory_order_relaxed);
      // A new speed counts from the present moment; keeping the old anchor would apply it to time
      // already played and make the replay jump or stall.
      if (speed != anchor_speed) anchored = false;
      anchor_speed = speed;
      if (ctl_.paused.load(std::memory_order_relaxed)) {
        feed_out_wake_and_publish(r_);
        // Dropping the anchor keeps the time spent paused from being caught up in a burst after
        // resuming.
        anchored = false;
        wait(kPausedWaitNs);
        continue;
      }
      Cursor* c = choose();
      if (!c) {
        // Running out of events does not end the run: it idles here so that a later seek can start
        // it again, and position clears the flag.
        ctl_.finished.store(true, std::memory_order_relaxed);
        feed_out_wake_and_publish(r_);
        wait(kPausedWaitNs);
        continue;
      }
      const int64_t t = c->head().ts_recv;
      // Events before the target, read from the snapshot on to rebuild the book, go out without
      // pacing, as does everything at speed 0.
      if (speed != 0 && t >= target) {
        if (!anchored) {
          wall_anchor = now();
          replay_anchor = std::max(last_delivered_, target);
        }
        const double delta = static_cast<double>(t) - static_cast<double>(replay_anchor);
        // At speed 2 an event 3 s after the replay anchor is due 1.5 s after the wall anchor. The
        // limits below keep the conversion back to int64_t in range, since converting a larger
        // double is undefined.
        const double due_d = static_cast<double>(wall_anchor) + delta / speed;
        const int64_t due = due_d >= 9.2e18    ? std::numeric_limits<int64_t>::max()
                            : due_d <= -9.2e18 ? std::numeric_limits<int64_t>::min()
                                               : static_cast<int64_t>(due_d);
        int64_t tnow = now();
        if (tnow < due) {
          // Readers are woken before the wait; otherwise events already in their rings could sit
          // there until the next delivery.
          feed_out_wake_and_publish(r_);
          bool interrupted = false;
          for (;;) {
            if (ctl_.paused.load(std::memory_order_relaxed) ||
                ctl_.seek_generation.load(std::memory_order_acquire) != generation ||
                ctl_.speed.load(std::memory_order_relaxed) != speed) {
              interrupted = true;
              break;
            }
            if (stopping()) return finish();
            const int64_t remaining = due - tnow;
            if (remaining < 1) break;
            if (remaining > kSpinBelowNs)
              wait(std::min(remaining - 1'000'000, kPacingWaitNs));
            else
              platform::spin_hint();
            tnow = now();
          }
          // The event is still the head of its cursor, so nothing is lost: the next pass handles
          // the pause, seek or speed change and then chooses again.
          if (interrupted) continue;
        }
        anchored = true;
      }
      if (auto d = deliver(*c); !d) return d;
      feed_out_flush(r_);
      // Stored after the flush, so the reported position does not run ahead of what was handed to
      // the rings.
      ctl_.position_ns.store(last_delivered_, std::memory_order_release);
      // Paced replay wakes the readers after each batch; at full speed one wake per 64 batches
      // saves signals, and a full ring wakes its reader from within the flush.
      if (speed != 0 || ++batches >= 64) {
        feed_out_wake_and_publish(r_);
        batches = 0;
      }
    }
  }

 private:
  bool stopping() const { return stop_.load(std::memory_order_relaxed) != 0; }
  int64_t now() const { return hooks_.now_ns ? hooks_.now_ns(hooks_.ctx) : core::anchored_now_ns(); }
  void wait(int64_t ns) {
    if (hooks_.wait)
      hooks_.wait(hooks_.ctx, ctl_.wake, ns);
    else
      ctl_.wake.signal_wait(0, std::chrono::nanoseconds(ns));
  }

  // The cursor whose next event comes first: earliest receive time, then the
  // instrument listed first. Events at or after the end of the range wait.
  Cursor* choose() {
    Cursor* best = nullptr;
    for (Cursor& c : cursors_) {
      if (!c.has_event() || c.head().ts_recv >= opt_.to_ns) continue;
      // The strict comparison leaves a tie with the earlier cursor, and cursors_ has the order of
      // the options.
      if (!best || c.head().ts_recv < best->head().ts_recv) best = &c;
    }
    return best;
  }

  // Delivers events without a flush while the recording kept them in one batch
  // and the next one shares the receive time.
  std::expected<void, FeedError> deliver(Cursor* c) {
    for (;;) {
      // Works on a copy, because the refill below clears the buffer that holds the original.
      MarketEvent e = c->head();
      const bool recorded_end = (e.flags() & core::kFlagEndOfBatch) != 0;
      e.set_slot(c->slot);
      e.add_flags(kFlagReplayed);
      if (e.kind() == MarketEventKind::Gap) ++r_.words[kWordGapEvents];
      detail::push_routed(r_, e);
      last_delivered_ = e.ts_recv;
      ++c->pos;
      // Refilled at once, so that the check for a following event also sees across buffer and day
      // borders.
      if (!c->has_event()) {
        if (auto f = c->fill(capacity_); !f) {
          feed_out_flush(r_);
          feed_out_post_status(r_, 10, 4);
          return std::unexpected(store_error(f.error()));
        }
      }
      if (recorded_end) return {};
      // Stays with the same instrument while its next event shares the time, then turns to the
      // others. With two unflagged rows of A and one of B at time 100, the batch is A, A, B.
      Cursor* next = (c->has_event() && c->head().ts_recv < opt_.to_ns) ? c : nullptr;
      if (!next || next->head().ts_recv != last_delivered_) next = choose();
      if (!next || next->head().ts_recv != last_delivered_) return {};
      c = next;
    }
  }
  std::expected<void, FeedError> deliver(Cursor& c) { return deliver(&c); }

  // Moves all cursors to the target, for the first start as well as for each seek. Buffers and
  // open days are dropped first, so nothing from the old position is delivered afterwards.
  std::expected<void, FeedError> position(int64_t target) {
    ctl_.finished.store(false, std::memory_order_relaxed);
    for (Cursor& c : cursors_) {
      c.close();
      if (c.days.empty()) {
        // An instrument without recorded days takes no part in the merge but does not stop the
        // others.
        c.exhausted = true;
        continue;
      }
      if (auto p = position_cursor(c, target); !p) {
        feed_out_post_status(r_, 10, 3);
        return std::unexpected(store_error(p.error()));
      }
      if (auto f = c.fill(capacity_); !f) {
        feed_out_post_status(r_, 10, 3);
        return std::unexpected(store_error(f.error()));
      }
    }
    // The earliest loaded event, which can lie well before the target because of the snapshot
    // start; the target itself when nothing was loaded.
    int64_t first = target;
    bool any = false;
    for (const Cursor& c : cursors_)
      if (c.has_event() && (!any || c.head().ts_recv < first)) {
        first = c.head().ts_recv;
        any = true;
      }
    for (const Cursor& c : cursors_) detail::post_slot_status(r_, c.slot, 11, first, kFlagReplayed, c.venue);
    // Makes the next pacing anchor fall back to the target. After a backward seek the old, later
    // time would win the std::max in go and make the events look overdue.
    last_delivered_ = std::numeric_limits<int64_t>::min();
    r_.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Live);
    feed_out_wake_and_publish(r_);
    return {};
  }

  // Opens the day to start from and sets the row (replay_start_row).
  std::expected<void, store::StoreError> position_cursor(Cursor& c, int64_t target) {
    auto start = replay_start_row(c.days, c.instrument.session, target);
    if (!start) return std::unexpected(start.error());
    if (auto r = c.open(start->day); !r) return r;
    // Has to follow open, which sets next_row to 0.
    c.next_row = start->row;
    return {};
  }

  std::expected<void, FeedError> finish() {
    // Before the first delivery last_delivered_ is still the int64_t minimum, so 0 is posted
    // instead.
    detail::post_stopped_at(r_, last_delivered_ < 0 ? 0 : last_delivered_);
    cursors_.clear();
    return {};
  }

  const ReplayOptions& opt_;
  std::vector<PreparedInstrument>& prepared_;
  ReplayControl& ctl_;
  const ReplayClockHooks& hooks_;
  FeedRouter& r_;
  const StopFlag& stop_;
  std::vector<Cursor> cursors_;
  size_t capacity_ = 4096;
  int64_t last_delivered_ = std::numeric_limits<int64_t>::min();
};

void notify(ReplayControl& c) {
  c.wake.notify();
}

}  // namespace

void replay_pause(ReplayControl& c) {
  c.paused.store(true, std::memory_order_relaxed);
  notify(c);
}
void replay_resume(ReplayControl& c) {
  c.paused.store(false, std::memory_order_relaxed);
  notify(c);
}
void replay_set_speed(ReplayControl& c, bool has_value, double value) {
  // Replaces NaN, infinity, 0 and negative values by 0. NaN must not get through: it differs from
  // itself, so the loop would see a speed change on each pass.
  c.speed.store(has_value && std::isfinite(value) && value > 0 ? value : 0.0, std::memory_order_relaxed);
  notify(c);
}
void replay_seek(ReplayControl& c, int64_t time_ns) {
  // The target goes first and the generation second, because the run reads the target once it sees
  // a new generation. Of several quick seeks, only the latest target may be played.
  c.seek_target_ns.store(time_ns, std::memory_order_relaxed);
  c.seek_generation.fetch_add(1, std::memory_order_acq_rel);
  notify(c);
}
// The fields are loaded one by one, so a status taken during a change can mix old and new values.
ReplayStatus replay_status(const ReplayControl& c) {
  ReplayStatus s;
  const double speed = c.speed.load(std::memory_order_relaxed);
  if (speed != 0) s.speed = speed;
  s.position_ns = c.position_ns.load(std::memory_order_relaxed);
  s.from_ns = c.from_ns;
  s.to_ns = c.to_ns;
  s.paused = c.paused.load(std::memory_order_relaxed);
  s.finished = c.finished.load(std::memory_order_relaxed);
  return s;
}

std::expected<std::unique_ptr<ReplayFeed>, FeedError> replay_new(ReplayOptions options) {
  if (options.instruments.empty()) return std::unexpected(FeedError::config("replay: no instruments"));
  if (options.from_ns >= options.to_ns) return std::unexpected(FeedError::config("replay: from must be before to"));
  if (options.speed && !(std::isfinite(*options.speed) && *options.speed > 0))
    return std::unexpected(FeedError::config("replay: bad speed factor " + speed_text(*options.speed)));
  // std::make_unique cannot reach the private constructor; this friend function can.
  std::unique_ptr<ReplayFeed> f(new ReplayFeed());
  f->control_ = std::make_shared<ReplayControl>();
  f->control_->speed.store(options.speed.value_or(0.0));
  f->control_->seek_target_ns.store(options.from_ns);
  f->control_->position_ns.store(options.from_ns);
  // Plain fields that replay_status reads without synchronisation, so they are set before the
  // control is shared and must stay fixed afterwards.
  f->control_->from_ns = options.from_ns;
  f->control_->to_ns = options.to_ns;
  f->options_ = std::move(options);
  return f;
}

std::expected<std::vector<PreparedInstrument>, FeedError> ReplayFeed::prepare() {
  std::vector<PreparedInstrument> out;
  for (const ReplayInstrumentRef& ref : options_.instruments) {
    auto days = store::store_days_in_range(options_.root, static_cast<uint8_t>(ref.venue), ref.symbol, options_.from_ns,
                                           options_.to_ns);
    if (!days) return std::unexpected(store_error(days.error()));
    if (days->empty())
      return std::unexpected(FeedError::config("replay: no recording of " + std::string(venue_folder_name(ref.venue)) +
                                               "/" + ref.symbol + " in the requested range"));
    // Only the first day in the range supplies the instrument and book mode; the headers of later
    // days are not compared with it.
    std::ifstream f(days->front().path / "header.json", std::ios::binary);
    if (!f) return std::unexpected(store_error(store::StoreError::io(errno ? errno : EIO)));
    std::stringstream ss;
    ss << f.rdbuf();
    if (f.bad()) return std::unexpected(store_error(store::StoreError::io(EIO)));
    auto header = store::store_parse_header_json(ss.str());
    if (!header) return std::unexpected(store_error(header.error()));
    PreparedInstrument p;
    p.instrument = header->instrument;
    // The slot asked for in the options replaces the id stored in the recording.
    p.instrument.id = ref.id;
    p.book_mode = static_cast<BookMode>(static_cast<uint8_t>(header->book));
    out.push_back(p);
  }
  prepared_ = out;
  return out;
}

std::expected<void, FeedError> ReplayFeed::run(FeedRouter& router, const StopFlag& stop_requested) {
  router.venue = static_cast<uint8_t>(core::VenueCode::Replay);
  router.status_flags = kFlagReplayed;
  if (prepared_.empty()) {
    if (auto p = prepare(); !p) {
      feed_out_post_status(router, 10, 1);
      return std::unexpected(p.error());
    }
  }
  router.words[kWordBookMode] = prepared_.empty() ? 0 : static_cast<uint64_t>(prepared_.front().book_mode);
  // Run pairs prepared_[k] with options_.instruments[k] by index, so the two lists must have the
  // same length.
  if (prepared_.size() != options_.instruments.size()) {
    feed_out_post_status(router, 10, 2);
    return std::unexpected(FeedError::config("replay: run before prepare"));
  }
  std::shared_ptr<ReplayControl> ctl = control_;
  Run run(*this, options_, prepared_, *ctl, hooks_, router, stop_requested);
  return run.go();
}

}  // namespace qx::feed
