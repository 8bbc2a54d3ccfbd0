#include "app/trading/paper_fills.hpp"

#include <algorithm>
#include <chrono>

#include "core/api.hpp"
#include "engine/api/engine_api.hpp"
#include "engine/shard/stream.hpp"
#include "platform/thread.hpp"

namespace qx::app {

using engine::record_word;
using engine::StreamRecordKind;

namespace {

int64_t magnitude(int64_t v) {
  return v == INT64_MIN ? INT64_MAX : (v < 0 ? -v : v);
}

}  // namespace

size_t paper_fills_take(PaperFillsTracker& t, std::span<const core::StreamRecord> records, std::vector<FillRecord>& log,
                        size_t kept) {
  size_t taken = 0;
  for (const core::StreamRecord& r : records) {
    const auto kind = static_cast<StreamRecordKind>(r.kind);
    PaperFillsTracker::Held& h = t.held[r.instrument];
    if (kind == StreamRecordKind::OrderFill) {
      FillRecord f;
      f.time_ns = r.time;
      f.price = record_word(r, 0);
      f.quantity = record_word(r, 1);
      f.instrument = r.instrument;
      f.side = r.side == 1 ? 1 : 2;
      f.fee = record_word(r, 5);
      f.reference = record_word(r, 2);
      if (const auto n = t.named.find(r.instrument); n != t.named.end()) f.named = n->second;
      if (log.size() >= kept && kept > 0) {
        // The oldest goes; the indices the tracker holds move with it.
        log.erase(log.begin());
        for (auto& [id, other] : t.held)
          other.last_fill = other.last_fill == SIZE_MAX || other.last_fill == 0 ? SIZE_MAX : other.last_fill - 1;
      }
      if (kept == 0) continue;
      log.push_back(f);
      ++taken;
      h.last_fill = log.size() - 1;
      continue;
    }
    if (kind != StreamRecordKind::Position && kind != StreamRecordKind::PositionAction) continue;
    const int64_t position = record_word(r, 1), realised = record_word(r, 4);
    if (h.last_fill != SIZE_MAX && h.known) {
      const bool reduced = magnitude(position) < magnitude(h.position) ||
                           (position != 0 && h.position != 0 && (position < 0) != (h.position < 0));
      if (reduced) {
        FillRecord& f = log[h.last_fill];
        f.has_pnl = true;
        const __int128 d = static_cast<__int128>(realised) - h.realised;
        f.pnl = static_cast<int64_t>(std::clamp<__int128>(d, INT64_MIN, INT64_MAX));
      }
    }
    h.last_fill = SIZE_MAX;
    h.known = true;
    h.position = position;
    h.realised = realised;
  }
  return taken;
}

PaperFillsLog::PaperFillsLog(std::shared_ptr<engine::EngineApi> engine, std::vector<FillRecord> earlier)
    : engine_(std::move(engine)), fills_(std::move(earlier)), wake_(spsc::WakeSignal::create()) {
  if (fills_.size() > kPaperFillsKept) fills_.erase(fills_.begin(), fills_.end() - kPaperFillsKept);
  if (engine_) {
    thread_ = std::thread([this] {
      run();
      note_released();  // also when no stream was opened
    });
  } else {
    released_ = true;
  }
}

PaperFillsLog::~PaperFillsLog() {
  // The reader wakes at once rather than at the end of its wait for records.
  request_stop();
  if (thread_.joinable()) thread_.join();
}

void PaperFillsLog::request_stop() {
  stop_.store(true);
  wake_->notify();
}

void PaperFillsLog::wait_released() {
  request_stop();
  std::unique_lock l(released_lock_);
  released_cv_.wait(l, [&] { return released_; });
}

void PaperFillsLog::note_released() {
  {
    std::lock_guard l(released_lock_);
    released_ = true;
  }
  released_cv_.notify_all();
}

std::vector<FillRecord> PaperFillsLog::newest_first() const {
  std::vector<FillRecord> out;
  {
    std::lock_guard l(lock_);
    out = fills_;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

std::vector<FillRecord> PaperFillsLog::oldest_first() const {
  std::lock_guard l(lock_);
  return fills_;
}

std::optional<std::string> PaperFillsLog::error() const {
  std::lock_guard l(lock_);
  return error_;
}

void PaperFillsLog::run() {
  platform::set_current_thread_name("qx-app-fills");
  const std::shared_ptr<spsc::WakeSignal>& wake = wake_;
  engine::StreamRequest request;
  PaperFillsTracker tracker;
  for (const core::Instrument& in : engine_->list_instruments()) {
    request.instruments.push_back(in.id);
    tracker.named[in.id] = in;
  }
  request.order_mode = 2;  // the orders of every owner: the practice account is one account
  auto opened = engine_->open_stream(request, wake);
  if (!opened) {
    std::lock_guard l(lock_);
    error_ = core::api_error_text(opened.error());
    return;
  }
  engine::EngineStream stream = std::move(*opened);
  reading_.store(true);
  core::StreamReadResult lost;
  std::vector<core::StreamRecord> merged;
  while (!stop_.load()) {
    // Every part's new records in one list by time, the earlier part first on a tie.
    merged.clear();
    for (size_t p = 0; p < stream.stream.parts.size() && !stop_.load(); ++p) {
      core::stream_read_next(stream.stream, p, lost);
      const core::StreamPart& part = stream.stream.parts[p];
      if (part.ready) merged.insert(merged.end(), part.records.begin(), part.records.end());
    }
    // A stop asked during a long batch ends the reader before the batch is sorted and taken.
    if (stop_.load()) break;
    if (merged.empty()) {
      wake->signal_wait(0, std::chrono::milliseconds(kPaperFillsWaitMs));
      continue;
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const core::StreamRecord& a, const core::StreamRecord& b) { return a.time < b.time; });
    std::lock_guard l(lock_);
    logged_.fetch_add(paper_fills_take(tracker, merged, fills_));
  }
  (void)engine_->close_stream(stream.key);
  reading_.store(false);
  // Told before the stream's memory is freed on the way out, which can take a while
  // when this reader held the engine's rings last.
  note_released();
}

}  // namespace qx::app
