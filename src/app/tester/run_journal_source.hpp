#pragma once
// The run chart's marks read a visual run's journal: the run's journal store seen through
// the candle chart's tester overlay reader. The store's records and the overlay's share one
// 64-byte layout and one set of kinds, so a record crosses field for field.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "scene/candle/tester.hpp"

namespace qx::backtest {
struct JournalStore;
struct JournalRecord;
}  // namespace qx::backtest

namespace qx::app {

class RunJournalSource final : public scene::TesterJournal {
 public:
  explicit RunJournalSource(std::shared_ptr<const backtest::JournalStore> store);
  uint64_t journal_generation() const override;
  uint64_t journal_len() const override;
  std::optional<scene::JournalRecord> journal_record(uint64_t index) const override;
  // A copy of the text in a buffer of the calling thread, kept until that thread's next
  // call: a rewind of the run may write over the store's own bytes.
  std::optional<std::string_view> journal_text(uint32_t id) const override;
  std::pair<uint64_t, uint64_t> journal_range(int64_t t0, int64_t t1) const override;

 private:
  std::shared_ptr<const backtest::JournalStore> store_;
};

// A store record as the overlay reads it.
scene::JournalRecord run_journal_record(const backtest::JournalRecord& r);

}  // namespace qx::app
