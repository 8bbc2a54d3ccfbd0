// Recorder thread, day-open worker and seal worker.
#include "store/recorder.hpp"

#include <algorithm>
#include <chrono>
#include <deque>

#include "core/idle_wait.hpp"
#include "core/time.hpp"
#include "platform/thread.hpp"
#include "store/detail/core_glue.hpp"
#include "store/hist.hpp"

namespace qx::store {

namespace {

// Moves market events from rings into day files, one writer per instrument slot, on a single
// recorder thread. Opening and sealing days run on two worker threads, so slow file work does not
// hold up the rings. An event goes through route to its slot's writer; if no day is open, a
// request is sent and events wait in the slot until the reply arrives. Replies return over
// channels to the recorder thread, which alone changes slots and counters, and counters reach
// other threads through a sequence-numbered copy. Stopping drains the rings first, then finishes
// outstanding opens and seals.
constexpr uint64_t kPendingLimit = 1'048'576;
// After a failed open, a slot drops its events for this long before it asks again, so a broken
// folder does not cause one request per event.
constexpr int64_t kRetryNs = 1'000'000'000;

// Rounds towards minus infinity, where C++ division rounds towards zero. A time just before the
// epoch must fall in day -1: floor_div(-1, 10) has quotient 0, remainder -1 and differing signs,
// so it gives -1.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// An odd sequence number marks a write in progress. The compare-exchange takes the number from
// even to odd, which also keeps out a second publisher, and the last store makes it even again, 2
// above the old value, so recorder_read_stats can tell that the words changed.
void publish(RecorderStatus& st, const RecorderStats& s) {
  uint64_t v;
  for (;;) {
    v = st.seq.load(std::memory_order_acquire);
    if (v & 1) {
      platform::spin_hint();
      continue;
    }
    if (st.seq.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) break;
  }
  const uint64_t* c = reinterpret_cast<const uint64_t*>(&s);
  for (size_t i = 0; i < st.words.size(); ++i) st.words[i].store(i < 12 ? c[i] : 0, std::memory_order_relaxed);
  st.seq.store(v + 2, std::memory_order_release);
}

// Runs a seal, turning an escaped exception (a panic) into "seal panicked".
SealReply guarded_seal(DayWriterPtr w) {
  try {
    auto r = seal_day(std::move(w));
    if (r) return SealSealed{*r};
    return SealFailed{r.error()};
  } catch (...) {
    return SealFailed{StoreError::corrupt("seal panicked")};
  }
}

// Owns the slots, the channel ends and both worker threads. Its state is touched only by the
// thread running recorder_thread_run, which is why slots and counters carry no lock; only the
// status object is shared with other threads.
class Recorder {
 public:
  Recorder(RecorderSetup setup, std::shared_ptr<RecorderStatus> status, detail::Sender<DayOpenRequest> open_tx,
           detail::Receiver<DayOpenReply> open_rx, detail::Sender<SealRequest> seal_tx,
           detail::Receiver<SealReply> seal_rx, std::thread open_thread, std::thread seal_thread)
      : setup_(std::move(setup)),
        status_(std::move(status)),
        open_tx_(std::move(open_tx)),
        open_rx_(std::move(open_rx)),
        seal_tx_(std::move(seal_tx)),
        seal_rx_(std::move(seal_rx)),
        open_thread_(std::move(open_thread)),
        seal_thread_(std::move(seal_thread)) {}

  // Releasing the senders ends the workers' receive loops; joining before that would wait forever.
  // After a normal shutdown both threads are already joined and this does nothing more, but it
  // matters when the run ends by an exception or the recorder thread never starts.
  ~Recorder() {
    open_tx_.release();
    seal_tx_.release();
    if (open_thread_.joinable()) open_thread_.join();
    if (seal_thread_.joinable()) seal_thread_.join();
  }

  RecorderStats recorder_thread_run();

 private:
  // Done means the event was written or counted as dropped. Buffer means an open request was just
  // sent and the caller must keep the event in pending.
  enum class Route { Done, Buffer };
  // A slot is idle, waiting for an open (open_pending, events queue in pending) or writing (writer
  // set). The vector is indexed by instrument id, so gaps between ids remain as unoccupied slots.
  struct Slot {
    bool occupied = false;
    DayWriterPtr writer;
    std::deque<core::MarketEvent> pending;
    std::optional<int64_t> retry_at;
    core::Instrument instrument{};
    BookMode book = BookMode::None;
    Path root;  // where its days lie
    int64_t day = INT64_MIN;
    int64_t next_day_ns = INT64_MIN;  // receive times from here on belong to a later day
    // The highest watermark of the writers this slot has given up at a day change; the next writer
    // starts no lower than this.
    int64_t carried_watermark = 0;
    bool open_pending = false;
    // Limits the scan for unsealed past days to one per slot and run.
    bool scan_sent = false;
    // Set after the first failure to give pages back, so the attempt is not repeated and the error
    // is not reported at each flush.
    bool let_go_failed = false;
  };

  void route(const core::MarketEvent& e);
  Route recorder_append_event(uint64_t idx, const core::MarketEvent& e);
  void recorder_on_day_opened(DayOpenReply reply);
  void on_seal_reply(const SealReply& r);
  void recorder_send_seal(SealRequest req);
  void recorder_record_error(const char* label, const StoreError& e);
  void flush_pass();
  void publish_if_changed(bool force);
  RecorderStats shutdown();

  RecorderSetup setup_;
  std::shared_ptr<RecorderStatus> status_;
  detail::Sender<DayOpenRequest> open_tx_;
  detail::Receiver<DayOpenReply> open_rx_;
  detail::Sender<SealRequest> seal_tx_;
  detail::Receiver<SealReply> seal_rx_;
  std::thread open_thread_, seal_thread_;
  std::vector<Slot> slots_;
  RecorderStats c_{};
  RecorderStats published_{};
};

void Recorder::recorder_record_error(const char* label, const StoreError& e) {
  ++c_.errors;
  std::string text = std::string(label) + ": " + store_error_text(e);
  std::lock_guard lk(status_->error_mu);
  status_->last_error = std::move(text);
}

// seals_in_flight rises once per accepted request, whether a writer or a scan, and falls on the
// SealDone that the worker sends after each request.
void Recorder::recorder_send_seal(SealRequest req) {
  if (seal_tx_.send(req)) {
    ++c_.seals_in_flight;
    return;
  }
  // Dropping a writer request closes the writer, which still writes its staged rows.
  recorder_record_error("seal", StoreError::corrupt("seal worker not running"));
}

Recorder::Route Recorder::recorder_append_event(uint64_t idx, const core::MarketEvent& e) {
  Slot& s = slots_[idx];
  if (!s.occupied) return Route::Done;
  // Nearly every event belongs to the open day: no division for those.
  const int64_t d = s.writer && e.ts_recv < s.next_day_ns ? s.day : floor_div(e.ts_recv, kNsPerDay);
  if (s.day < d && s.writer) {
    // Saved before the writer is given away, because the next day's writer is created elsewhere
    // and knows nothing of this one.
    s.carried_watermark = std::max(s.carried_watermark, s.writer->watermark);
    // With keep_trades set, a finished day is only closed; otherwise the writer itself goes to the
    // seal worker, so this thread does not wait for the seal.
    if (setup_.keep_trades != 0)
      day_writer_close(std::move(s.writer));
    else
      recorder_send_seal(SealWriter{std::move(s.writer)});
    s.writer.reset();
  }
  if (s.writer) {
    if (auto r = day_writer_append(*s.writer, e); !r) {
      ++c_.dropped_events;
      recorder_record_error("append", r.error());
      return Route::Done;
    }
    ++c_.events_written;
    const uint8_t k = e.kind_byte();
    if (k == 1) ++c_.trades_written;
    // Kind 10 with id 0 stands for events lost before they got here, with their number in aux. The
    // marker is still written as an event and counted apart from this recorder's own drops.
    if (k == 10 && e.id == 0) {
      ++c_.drop_markers;
      c_.upstream_dropped_events += uint64_t(e.aux);
    }
    return Route::Done;
  }
  const int64_t now = core::monotonic_ns();
  // During the pause after a failed open, events are dropped and counted but raise no new error,
  // so the last error text still names the cause.
  if (s.retry_at && now < *s.retry_at) {
    ++c_.dropped_events;
    return Route::Done;
  }
  DayOpenRequest req{store_day_folder(s.root, detail::instrument_venue(s.instrument),
                                      detail::instrument_symbol(s.instrument), days_to_day_number(d)),
                     s.instrument, idx, d, s.book};
  if (!open_tx_.send(req)) {
    s.retry_at = now + kRetryNs;
    ++c_.dropped_events;
    recorder_record_error("open day", StoreError::corrupt("day-open worker not running"));
    return Route::Done;
  }
  s.open_pending = true;
  // The first open of a slot also asks for its older unsealed days. The scan takes only days
  // before d, so it does not touch the folder being opened now.
  if (!s.scan_sent && setup_.keep_trades == 0) {
    s.scan_sent = true;
    recorder_send_seal(SealScanPastDays{s.root, s.instrument, d, s.book});
  }
  return Route::Buffer;
}

void Recorder::route(const core::MarketEvent& e) {
  const uint64_t idx = e.slot();
  if (idx >= slots_.size() || !slots_[idx].occupied) {
    ++c_.unknown_slot_events;
    return;
  }
  Slot& s = slots_[idx];
  // While an open is pending, even an event that could be handled at once must queue, or it would
  // overtake those already waiting. Once the queue is full, the newest events are dropped and
  // counted.
  if (s.open_pending) {
    if (s.pending.size() >= kPendingLimit)
      ++c_.dropped_events;
    else
      s.pending.push_back(e);
    return;
  }
  if (recorder_append_event(idx, e) == Route::Buffer) slots_[idx].pending.push_back(e);
}

void Recorder::recorder_on_day_opened(DayOpenReply reply) {
  if (reply.slot >= slots_.size() || !slots_[reply.slot].occupied) return;  // a writer in it closes here
  Slot& s = slots_[reply.slot];
  // Cleared before the queue is replayed, because recorder_append_event may set it again for a
  // following day.
  s.open_pending = false;
  if (!reply.result) {
    s.retry_at = core::monotonic_ns() + kRetryNs;
    c_.dropped_events += s.pending.size();
    s.pending.clear();
    recorder_record_error("open day", reply.result.error());
    return;
  }
  s.writer.reset();  // closing writes its staged rows
  DayWriterPtr w = std::move(*reply.result);
  w->watermark = std::max(w->watermark, s.carried_watermark);
  s.writer = std::move(w);
  s.day = reply.day;
  // Saturates for days so large that the start of the next day would overflow int64; the short
  // path in recorder_append_event then serves nearly all receive times.
  s.next_day_ns = reply.day >= INT64_MAX / kNsPerDay - 1 ? INT64_MAX : (reply.day + 1) * kNsPerDay;
  s.retry_at.reset();
  ++c_.days_opened;
  // Replays waiting events in arrival order. If one belongs to a later day, it triggers another
  // open and goes back to the front, and the rest wait behind it for that reply.
  while (!slots_[reply.slot].pending.empty()) {
    core::MarketEvent e = slots_[reply.slot].pending.front();
    slots_[reply.slot].pending.pop_front();
    if (recorder_append_event(reply.slot, e) == Route::Buffer) {
      slots_[reply.slot].pending.push_front(e);
      break;
    }
  }
}

// SealSealed and SealFailed report single days, and one scan may send many or none. Only SealDone,
// the remaining case, ends a request and lowers the in-flight count; the check keeps the unsigned
// counter from wrapping.
void Recorder::on_seal_reply(const SealReply& r) {
  if (std::holds_alternative<SealSealed>(r)) {
    ++c_.days_sealed;
  } else if (auto* f = std::get_if<SealFailed>(&r)) {
    recorder_record_error("seal", f->error);
  } else if (c_.seals_in_flight > 0) {
    --c_.seals_in_flight;
  }
}

void Recorder::flush_pass() {
  std::vector<StoreError> errors;
  for (auto& s : slots_) {
    if (!s.writer) continue;
    if (auto r = day_writer_commit(*s.writer); !r) {
      // Pages are given back only after the commit succeeded, so a failed commit leaves the day as
      // it is until the next flush.
      errors.push_back(r.error());
    } else if (setup_.keep_trades != 0 && !s.let_go_failed) {
      // A file system that cannot give pages back is said once; the day then keeps all.
      if (auto g = day_writer_let_go(*s.writer, setup_.keep_trades); !g) {
        s.let_go_failed = true;
        errors.push_back(g.error());
      }
    }
  }
  for (auto& e : errors) recorder_record_error("flush", e);
  ++c_.flushes;
}

void Recorder::publish_if_changed(bool force) {
  // Skips the shared write when no counter moved, so an idle recorder does not disturb readers.
  if (!force && c_ == published_) return;
  publish(*status_, c_);
  published_ = c_;
}

RecorderStats Recorder::recorder_thread_run() {
  for (auto& ri : setup_.instruments) {
    uint64_t id = detail::instrument_id(ri.instrument);
    // Ids may arrive in any order, so the vector grows to the largest one. If an id is listed
    // twice, the later entry replaces the earlier.
    if (slots_.size() <= id) slots_.resize(id + 1);
    Slot& s = slots_[id];
    s = Slot{};
    s.occupied = true;
    s.instrument = ri.instrument;
    s.book = ri.book;
    s.root = ri.root.empty() ? setup_.root : ri.root;
  }
  const int64_t interval = int64_t(setup_.flush_interval_ms == 0 ? 1 : setup_.flush_interval_ms) * 1'000'000;
  int64_t last_flush = core::monotonic_ns();
  for (;;) {
    // Read before the rings are drained. If it were read after, an event pushed just before the
    // stop could arrive between the drain and the check and be left behind.
    const bool stop = status_->stop.load(std::memory_order_acquire) != 0;
    while (auto r = open_rx_.try_recv()) recorder_on_day_opened(std::move(*r));
    while (auto r = seal_rx_.try_recv()) on_seal_reply(*r);
    size_t drained = 0;
    for (auto& ring : setup_.rings) drained += ring.drain_batch([&](core::MarketEvent& e) { route(e); });
    const int64_t now = core::monotonic_ns();
    if (now - last_flush >= interval) {
      flush_pass();
      last_flush = now;
    }
    publish_if_changed(false);
    if (drained == 0) {
      // Leaves only after a pass that found the rings empty, so a stop request still lets queued
      // events through.
      if (stop) break;
      uint64_t idle =
          (setup_.idle_wait_ns ? *setup_.idle_wait_ns : core::process_idle_wait_ns()).load(std::memory_order_relaxed);
      // Waits at least one millisecond, so an idle setting of 0 does not turn the loop into a
      // spin. A notify on the wake signal, such as the one sent with a day-open reply, can end the
      // wait early.
      if (idle < 1'000'000) idle = 1'000'000;
      if (setup_.wake)
        setup_.wake->signal_wait(0, std::chrono::nanoseconds(int64_t(std::min<uint64_t>(idle, INT64_MAX))));
    }
  }
  return shutdown();
}

RecorderStats Recorder::shutdown() {
  // Opens still under way are awaited so that their queued events get written. Handling one reply
  // can start the next day's open, so the slots are checked again each time round; recv yields
  // nothing once the worker has gone.
  for (;;) {
    bool waiting =
        std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.occupied && s.open_pending; });
    if (!waiting) break;
    auto r = open_rx_.recv();
    if (!r) break;
    recorder_on_day_opened(std::move(*r));
  }
  open_tx_.release();
  const int64_t now = setup_.now_ns ? setup_.now_ns() : core::anchored_now_ns();
  // Decides what happens to open writers: with today as day 20, a writer on day 19 is complete and
  // is sealed, while one on day 20 is synced and closed unsealed, to be continued or sealed later.
  const int64_t today = floor_div(now, kNsPerDay);
  std::vector<StoreError> sync_errors;
  std::vector<DayWriterPtr> to_seal;
  std::vector<size_t> to_scan;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    if (!s.occupied) continue;
    // Whatever is still queued has no writer to go to, because the open worker ended early, so it
    // is counted as dropped.
    c_.dropped_events += s.pending.size();
    s.pending.clear();
    if (DayWriterPtr w = std::move(s.writer)) {
      if (setup_.keep_trades != 0) {
        // A scratch day is emptied at the next start and read by nobody before: its rows are
        // written, not flushed to the disk, and it gets no mark, as at a day change.
        day_writer_close(std::move(w));
      } else if (s.day < today) {
        to_seal.push_back(std::move(w));
      } else {
        if (auto r = day_writer_sync(*w); r)
          ++c_.days_synced;
        else
          sync_errors.push_back(r.error());
        day_writer_close(std::move(w));
      }
    }
    // Slots that never asked for a day to be opened have had no scan yet; they get one here, so
    // their old days are sealed even in a run without events.
    if (!s.scan_sent && setup_.keep_trades == 0) {
      s.scan_sent = true;
      to_scan.push_back(i);
    }
  }
  for (auto& e : sync_errors) recorder_record_error("sync", e);
  // Writers are queued before the scans. The single worker takes requests in turn, so a scan finds
  // these days already dealt with and passes over those marked sealed.
  for (auto& w : to_seal) recorder_send_seal(SealWriter{std::move(w)});
  for (size_t i : to_scan)
    recorder_send_seal(SealScanPastDays{slots_[i].root, slots_[i].instrument, today, slots_[i].book});
  // The worker finishes the queued requests, then sees the closed channel and ends. That closes
  // its reply side, which ends the loop below; without the release, both threads would wait for
  // each other.
  seal_tx_.release();
  while (auto r = seal_rx_.recv()) on_seal_reply(*r);
  if (open_thread_.joinable()) open_thread_.join();
  if (seal_thread_.joinable()) seal_thread_.join();
  // Requests that never got their SealDone, for example after a worker ended early, must not
  // remain in the final counters.
  c_.seals_in_flight = 0;
  publish_if_changed(true);
  return c_;
}

}  // namespace

// Copies the words between two reads of the sequence number and accepts them only if it was even
// and did not change; otherwise it starts again. Readers take no lock, but they may spin while a
// publish is under way.
RecorderStats recorder_read_stats(const RecorderStatus& st) {
  for (;;) {
    uint64_t v = st.seq.load(std::memory_order_acquire);
    if (v & 1) {
      platform::spin_hint();
      continue;
    }
    RecorderStats s;
    uint64_t* c = reinterpret_cast<uint64_t*>(&s);
    for (size_t i = 0; i < 12; ++i) c[i] = st.words[i].load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (st.seq.load(std::memory_order_relaxed) == v) return s;
  }
}

std::optional<std::string> recorder_last_error(RecorderStatus& st) {
  std::lock_guard lk(st.error_mu);
  return st.last_error;
}

void day_open_worker_run(detail::Receiver<DayOpenRequest> requests, detail::Sender<DayOpenReply> replies,
                         std::shared_ptr<spsc::WakeSignal> wake) {
  while (auto req = requests.recv()) {
    // The reply starts out as an error and carries the slot and day of the request, so the
    // recorder can match it to its slot however the open ends.
    DayOpenReply reply{std::unexpected(StoreError::corrupt("day open panicked")), req->slot, req->day};
    try {
      reply.result = day_writer_create(req->folder, req->instrument, req->book);
    } catch (...) {
      reply.result = std::unexpected(StoreError::corrupt("day open panicked"));
    }
    if (!replies.send(reply)) return;  // the recorder is gone: the writer closes here
    // The recorder may be in its idle wait; waking it gets the queued events written without
    // waiting for the timeout.
    if (wake) wake->notify();
  }
}

// Each request, whatever its outcome, ends with exactly one SealDone, after any per-day results.
// One failed day in a scan is reported and the scan moves on to the next.
void seal_worker_run(detail::Receiver<SealRequest> requests, detail::Sender<SealReply> replies) {
  auto reply = [&](SealReply r) { (void)replies.send(r); };
  while (auto req = requests.recv()) {
    if (auto* w = std::get_if<SealWriter>(&*req)) {
      reply(guarded_seal(std::move(w->writer)));
    } else {
      auto& scan = std::get<SealScanPastDays>(*req);
      const uint8_t venue = detail::instrument_venue(scan.instrument);
      const std::string_view symbol = detail::instrument_symbol(scan.instrument);
      auto days = store_list_days(scan.root, venue, symbol);
      if (!days) {
        reply(SealFailed{days.error()});
      } else {
        for (auto& d : *days) {
          auto [ok, dd] = day_number_to_days(d.day);
          // Folders whose day number does not convert are skipped, as is the limit day itself and
          // anything later, since the recorder may be writing there.
          if (!ok || dd >= scan.seal_before) continue;
          auto text = store_read_file(d.path / "header.json");
          if (!text) {
            reply(SealFailed{text.error()});
            continue;
          }
          auto hdr = store_parse_header_json(*text);
          if (!hdr) {
            reply(SealFailed{hdr.error()});
            continue;
          }
          // The header, not the folder name, decides: a day that is already sealed or belongs to
          // another instrument is passed over without a reply.
          if (detail::instrument_venue(hdr->instrument) != venue || hdr->sealed ||
              detail::instrument_symbol(hdr->instrument) != symbol)
            continue;
          // Preset to an error because an exception from day_writer_create leaves w unassigned;
          // the empty handler then falls through to the failure reply.
          std::expected<DayWriterPtr, StoreError> w = std::unexpected(StoreError::corrupt("seal panicked"));
          try {
            w = day_writer_create(d.path, hdr->instrument, scan.book);
          } catch (...) {
          }
          if (!w) {
            reply(SealFailed{w.error()});
            continue;
          }
          reply(guarded_seal(std::move(*w)));
        }
      }
    }
    reply(SealDone{});
  }
}

RecorderHandle& RecorderHandle::operator=(RecorderHandle&& o) noexcept {
  if (this != &o) {
    // A recorder this handle already runs is stopped first, since assigning over a joinable
    // std::thread terminates the program.
    if (thread_.joinable()) recorder_stop(*this);
    status_ = std::move(o.status_);
    wake_ = std::move(o.wake_);
    result_ = std::move(o.result_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

// Dropping a handle stops its recorder and waits for it, so destruction can take as long as the
// remaining seals. A moved-from handle has no joinable thread and does nothing.
RecorderHandle::~RecorderHandle() {
  if (thread_.joinable()) recorder_stop(*this);
}

// Starts the two workers first, because the Recorder takes over their threads along with the
// channel ends. If a later step fails, the threads already running are ended before the error is
// returned.
std::expected<RecorderHandle, std::string> recorder_start(RecorderSetup setup) {
  RecorderHandle h;
  h.status_ = std::make_shared<RecorderStatus>();
  if (!setup.wake) setup.wake = spsc::WakeSignal::create();
  h.wake_ = setup.wake;
  h.result_ = std::make_shared<std::optional<RecorderStats>>();
  auto [open_tx, open_rx] = detail::make_channel<DayOpenRequest>();
  auto [reply_tx, reply_rx] = detail::make_channel<DayOpenReply>();
  auto [seal_tx, seal_rx] = detail::make_channel<SealRequest>();
  auto [sreply_tx, sreply_rx] = detail::make_channel<SealReply>();
  std::thread open_thread, seal_thread;
  try {
    open_thread = std::thread([rx = std::move(open_rx), tx = std::move(reply_tx), wake = setup.wake]() mutable {
      platform::set_current_thread_name("qx-rec-open");
      day_open_worker_run(std::move(rx), std::move(tx), std::move(wake));
    });
  } catch (...) {
    return std::unexpected(std::string("failed to spawn the qx-rec-open thread"));
  }
  try {
    seal_thread = std::thread([rx = std::move(seal_rx), tx = std::move(sreply_tx)]() mutable {
      platform::set_current_thread_name("qx-rec-seal");
      seal_worker_run(std::move(rx), std::move(tx));
    });
  } catch (...) {
    // The open worker is blocked in recv; closing its request channel lets it finish, so the join
    // returns.
    open_tx.release();
    open_thread.join();
    return std::unexpected(std::string("failed to spawn the qx-rec-seal thread"));
  }
  try {
    // If starting the thread throws, the Recorder is destroyed on leaving this block, and its
    // destructor ends both workers. On success the thread's copy of the pointer keeps it alive
    // until the run is over.
    auto rec = std::make_shared<Recorder>(std::move(setup), h.status_, std::move(open_tx), std::move(reply_rx),
                                          std::move(seal_tx), std::move(sreply_rx), std::move(open_thread),
                                          std::move(seal_thread));
    h.thread_ = std::thread([rec, result = h.result_]() {
      platform::set_current_thread_name("qx-rec");
      try {
        *result = rec->recorder_thread_run();
      } catch (...) {
        // A failure of the thread leaves the last published counters as the result.
      }
    });
  } catch (...) {
    return std::unexpected(std::string("failed to spawn the qx-rec thread"));
  }
  return h;
}

// Sets the flag before the notify, so a recorder woken from its idle wait sees the stop. A handle
// that was never started or was moved from gives zero counters.
RecorderStats recorder_stop(RecorderHandle& h) {
  if (!h.status_) return {};
  h.status_->stop.store(1, std::memory_order_release);
  if (h.wake_) h.wake_->notify();
  if (h.thread_.joinable()) {
    h.thread_.join();
    if (h.result_ && h.result_->has_value()) return **h.result_;
  }
  // Reached when the run ended by an exception or the handle was already stopped; the last
  // published counters are returned instead.
  return recorder_read_stats(*h.status_);
}

}  // namespace qx::store
