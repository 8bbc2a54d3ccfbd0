#pragma once
// The values of one bar that a script reads (context bytes 16 to 943), in
// sections so that only what a script needs is computed. Closed bars keep their
// sections as stored words; the forming bar is computed live.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "features/frame.hpp"

namespace qx::features {

inline constexpr size_t kCtxSlots = 116;
inline constexpr size_t kCtxFirstByte = 16;

// Section bits.
inline constexpr uint8_t kSecBasics = 1, kSecBar = 2, kSecFootprint = 4, kSecSession = 8, kSecPrev = 16, kSecBook = 32,
                         kSecState = 64, kSecInstrument = 128;

// One bar's values; slot i is context byte 16 + 8i.
struct CtxFrame {
  double slot[kCtxSlots];
};
static_assert(sizeof(CtxFrame) == 928);

// Slot index of a context byte offset.
constexpr size_t ctx_slot(size_t ctx_byte) {
  return (ctx_byte - kCtxFirstByte) / 8;
}

// Words stored per section bit (bits 0 to 5), and where each section starts.
inline constexpr uint32_t kSectionWords[6] = {1, 17, 11, 15, 10, 13};
inline constexpr size_t kSectionFirstByte[6] = {40, 128, 272, 368, 488, 576};

// Every slot na, the symbol bytes zero.
void ctx_clear(CtxFrame& out);
// Computes the sections of `mask` for bar `bar` of series `series`; `closed` asks for fresh session levels.
void ctx_compute_sections(FeatureFrame& f, uint16_t series, int64_t bar, uint8_t mask, bool closed, CtxFrame& out);
// The runtime's entry per script call: stored words for closed bars, the rest live.
void ctx_write_frame(FeatureFrame& f, uint16_t series, int64_t bar, uint8_t wanted, CtxFrame& out);
// Stores the sections of a closed bar (called by the frame at each bar close).
void ctx_store_closed_bar(FeatureFrame& f, uint16_t series, uint64_t bar);

// A footprint column lent out by a series' column cache. While any loan is
// held the cache keeps its column; a request for another bar state meanwhile
// (a re-entrant read) gets a column of its own instead.
class FootprintColumnLoan {
 public:
  FootprintColumnLoan() = default;
  explicit FootprintColumnLoan(FootprintColumnCache& shared);
  explicit FootprintColumnLoan(std::unique_ptr<FootprintColumnCache> own);
  FootprintColumnLoan(FootprintColumnLoan&& o) noexcept;
  FootprintColumnLoan& operator=(FootprintColumnLoan&&) = delete;
  FootprintColumnLoan(const FootprintColumnLoan&) = delete;
  FootprintColumnLoan& operator=(const FootprintColumnLoan&) = delete;
  ~FootprintColumnLoan();

  // False when the bar does not exist.
  bool present() const { return cache_ != nullptr && !cache_->column.columns.empty(); }
  // The column, its rows low to high and its runs (buy runs bottom-up, then sell runs).
  const bars::FootprintOutput& output() const { return cache_->column; }

 private:
  FootprintColumnCache* cache_ = nullptr;
  std::unique_ptr<FootprintColumnCache> own_;
};

// The footprint column of a bar with the series' settings and row height,
// rebuilt only when the bar index, its trade count or its volume changed.
FootprintColumnLoan footprint_summary_cached(FrameSeries& s, uint64_t bar);
// The footprint summary of a bar that is not tracked trade by trade: from the
// cached column when rows span several prices or the bar has overflow cells,
// else marked straight over the bar's dense cells.
FootprintSummary footprint_summary_for_bar(FeatureFrame& f, FrameSeries& s, uint64_t bar);

}  // namespace qx::features
