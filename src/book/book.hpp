#pragma once
// The book an instrument keeps (a level book, or a market-by-order book with
// its level view) and the read operations every view uses on either kind.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "book/level_book.hpp"
#include "book/mbo.hpp"

namespace qx::book {

// Book mode that selects a market-by-order book.
inline constexpr uint8_t kBookModeMbo = 2;

class InstrumentBook {
 public:
  // A market-by-order book for mode 2, a level book for any other mode.
  static InstrumentBook create(uint8_t mode, const BookConfig& config);

  // Applies one market event with the instrument clock. Inline: every book
  // event of the engine comes through here, so the choice of kind costs no call.
  BookChange apply(const core::MarketEvent& ev, int64_t now_ns) {
    return mbo_ ? mbo_book_apply_event(*mbo_, ev, now_ns) : l2_book_apply_event(level_, ev, now_ns);
  }
  // Engine reset of the instrument's book.
  void reset();
  // Feeds the book into the instrument state digest.
  void digest(StateDigest& d) const;

  // --- BookReader ---
  std::optional<std::pair<int64_t, int64_t>> best_bid() const { return best_of(0); }
  std::optional<std::pair<int64_t, int64_t>> best_ask() const { return best_of(1); }
  int64_t size_at(uint8_t side, int64_t price) const { return level_book_get(view(), side, price).size; }
  uint32_t orders_at(uint8_t side, int64_t price) const { return level_book_get(view(), side, price).orders; }
  template <class F>
  void walk(uint8_t side, uint64_t n, F&& visit) const {
    level_book_walk(view(), side, n, visit);
  }
  // Level books answer whether a snapshot completed; market-by-order books answer none.
  std::optional<bool> synchronised() const {
    if (mbo_) return std::nullopt;
    return level_.snapshot_done;
  }
  bool crossed() const { return view().crossed; }
  std::optional<std::pair<int64_t, int64_t>> best_of(uint8_t side) const {
    const LevelBook& v = view();
    if (side > 1 || !v.side(side).best) return std::nullopt;
    const int64_t p = *v.side(side).best;
    return std::make_pair(p, level_book_get(v, side, p).size);
  }
  // The best price of a side without reading its level.
  std::optional<int64_t> best_price(uint8_t side) const {
    if (side > 1) return std::nullopt;
    return view().side(side).best;
  }

  bool is_mbo() const { return mbo_ != nullptr; }
  const LevelBook& view() const { return mbo_ ? mbo_->levels : level_; }
  LevelBook& level_book() { return mbo_ ? mbo_->levels : level_; }
  MboBook* mbo() { return mbo_.get(); }

 private:
  LevelBook level_;
  std::unique_ptr<MboBook> mbo_;
};

}  // namespace qx::book
