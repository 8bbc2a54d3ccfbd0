#pragma once
// Read access to an instrument's order book, whatever kind it is: a price-level
// book, a market-by-order book, or order management's own vector book.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qx::book {
struct LevelBook;
struct MboBook;
}  // namespace qx::book

namespace qx::oms {

// Book sides: 0 bid, 1 ask (any non-zero side byte reads as the ask).
inline constexpr uint8_t kBid = 0;
inline constexpr uint8_t kAsk = 1;

struct Quote {
  int64_t price = 0;
  int64_t size = 0;
  friend bool operator==(const Quote&, const Quote&) = default;
};

// A non-owning callable (price, size) -> go on; nothing is allocated.
class LevelVisitor {
 public:
  template <class F>
  LevelVisitor(F& f)  // NOLINT: implicit on purpose
      : ctx_(&f), fn_([](void* c, int64_t p, int64_t s) { return static_cast<bool>((*static_cast<F*>(c))(p, s)); }) {}
  bool operator()(int64_t price, int64_t size) const { return fn_(ctx_, price, size); }

 private:
  void* ctx_;
  bool (*fn_)(void*, int64_t, int64_t);
};

// The eight read operations of a book.
class BookView {
 public:
  virtual ~BookView() = default;
  virtual std::optional<Quote> best_bid() const = 0;
  virtual std::optional<Quote> best_ask() const = 0;
  virtual int64_t level_size(uint8_t side, int64_t price) const = 0;
  virtual uint32_t level_orders(uint8_t side, int64_t price) const = 0;
  // Levels from the best outwards, at most max_levels (UINT64_MAX: no limit).
  virtual void visit_levels(uint8_t side, uint64_t max_levels, LevelVisitor visit) const = 0;
  // 0 not yet synchronised, 1 synchronised price levels, 2 order-level book.
  virtual uint8_t snapshot_state() const = 0;
  virtual uint8_t crossed() const = 0;
  std::optional<Quote> best(uint8_t side) const { return side == kBid ? best_bid() : best_ask(); }
};

// A price-level book of the engine.
class LevelBookView final : public BookView {
 public:
  explicit LevelBookView(const book::LevelBook& b) : b_(&b) {}
  std::optional<Quote> best_bid() const override;
  std::optional<Quote> best_ask() const override;
  int64_t level_size(uint8_t side, int64_t price) const override;
  uint32_t level_orders(uint8_t side, int64_t price) const override;
  void visit_levels(uint8_t side, uint64_t max_levels, LevelVisitor visit) const override;
  uint8_t snapshot_state() const override;
  uint8_t crossed() const override;

 private:
  const book::LevelBook* b_;
};

// A market-by-order book: its level view answers, and it is always order-level.
class MboBookView final : public BookView {
 public:
  explicit MboBookView(const book::MboBook& b);
  std::optional<Quote> best_bid() const override { return levels_.best_bid(); }
  std::optional<Quote> best_ask() const override { return levels_.best_ask(); }
  int64_t level_size(uint8_t side, int64_t price) const override { return levels_.level_size(side, price); }
  uint32_t level_orders(uint8_t side, int64_t price) const override { return levels_.level_orders(side, price); }
  void visit_levels(uint8_t side, uint64_t max_levels, LevelVisitor visit) const override {
    levels_.visit_levels(side, max_levels, visit);
  }
  uint8_t snapshot_state() const override { return 2; }
  uint8_t crossed() const override { return levels_.crossed(); }

 private:
  LevelBookView levels_;
};

// A small price-level book of two sorted vectors: bids descending, asks
// ascending, prices unique within a side.
struct VecBook final : BookView {
  std::vector<Quote> bids;
  std::vector<Quote> asks;

  std::optional<Quote> best_bid() const override;
  std::optional<Quote> best_ask() const override;
  int64_t level_size(uint8_t side, int64_t price) const override;
  uint32_t level_orders(uint8_t, int64_t) const override { return 0; }
  void visit_levels(uint8_t side, uint64_t max_levels, LevelVisitor visit) const override;
  uint8_t snapshot_state() const override { return 1; }
  uint8_t crossed() const override;

  // Sets (size > 0) or removes (size <= 0) a level, keeping the sort order.
  void set_level(uint8_t side, int64_t price, int64_t size);
};

}  // namespace qx::oms
