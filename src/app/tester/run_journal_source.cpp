#include "app/tester/run_journal_source.hpp"

#include <cstddef>
#include <string>

#include "backtest/journal.hpp"
#include "backtest/journal_writer.hpp"

namespace qx::app {

// Both records are the same 64 bytes; the overlay's names differ (`unused` is the store's
// sequence number, `value` its second value, `amount` its quantity).
static_assert(sizeof(backtest::JournalRecord) == sizeof(scene::JournalRecord));
static_assert(offsetof(backtest::JournalRecord, text_id) == offsetof(scene::JournalRecord, text_id));
static_assert(offsetof(backtest::JournalRecord, kind) == offsetof(scene::JournalRecord, kind));
static_assert(offsetof(backtest::JournalRecord, flags) == offsetof(scene::JournalRecord, flags));
static_assert(uint8_t(backtest::JournalKind::Fill) == scene::journal_kind::kFill &&
              uint8_t(backtest::JournalKind::PositionOpened) == scene::journal_kind::kTradeOpened &&
              uint8_t(backtest::JournalKind::TradeClosed) == scene::journal_kind::kTradeClosed &&
              uint8_t(backtest::JournalKind::Milestone) == scene::journal_kind::kNote);

scene::JournalRecord run_journal_record(const backtest::JournalRecord& r) {
  scene::JournalRecord out;
  out.time = r.time_ns;
  out.unused = static_cast<int64_t>(r.seq);
  out.id = r.order_id;
  out.price = r.price;
  out.value = r.aux;
  out.amount = r.qty;
  out.text_id = r.text_id;
  out.instrument = r.instrument;
  out.kind = r.kind;
  out.side = r.side;
  out.role = r.role;
  out.flags = r.flags;
  return out;
}

RunJournalSource::RunJournalSource(std::shared_ptr<const backtest::JournalStore> store) : store_(std::move(store)) {}

uint64_t RunJournalSource::journal_generation() const {
  return store_->generation.load(std::memory_order_acquire);
}

uint64_t RunJournalSource::journal_len() const {
  return store_->record_count.load(std::memory_order_acquire);
}

std::optional<scene::JournalRecord> RunJournalSource::journal_record(uint64_t index) const {
  const auto r = backtest::journal_read_record(*store_, index);
  if (!r) return std::nullopt;
  return run_journal_record(*r);
}

std::optional<std::string_view> RunJournalSource::journal_text(uint32_t id) const {
  thread_local std::string copy;
  auto t = backtest::journal_read_text(*store_, id);
  if (!t) return std::nullopt;
  copy = std::move(*t);
  return std::string_view(copy);
}

std::pair<uint64_t, uint64_t> RunJournalSource::journal_range(int64_t t0, int64_t t1) const {
  // The run writes its records in data-time order; the first record at or after a time by
  // halving. A record that cannot be read (a rewind under way) counts as later.
  const auto first_at = [&](int64_t t) {
    uint64_t lo = 0, hi = journal_len();
    while (lo < hi) {
      const uint64_t mid = lo + (hi - lo) / 2;
      const auto r = backtest::journal_read_record(*store_, mid);
      if (r && r->time_ns < t)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  };
  if (t1 <= t0) return {first_at(t0), first_at(t0)};
  return {first_at(t0), first_at(t1)};
}

}  // namespace qx::app
