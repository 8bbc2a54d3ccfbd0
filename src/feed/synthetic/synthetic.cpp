#include "feed/synthetic/synthetic.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <thread>

#include "core/time.hpp"
#include "feed/detail/fields.hpp"
#include "feed/router.hpp"
#include "feed/synthetic/detail/draws.hpp"
#include "feed/synthetic/paths.hpp"
#include "platform/thread.hpp"

namespace qx::feed {
namespace {

using core::MarketEvent;
using core::MarketEventKind;

constexpr uint32_t kStepBudget = 20;
// What a step's move of the touch takes of its budget at most: as much as a move of 2
// ticks takes on a book of levels (4 levels a tick) and one of 1 tick on a book of
// orders (two levels emptied of up to 4 orders each and two new orders). A touch that
// follows a fast path moves further, and the events of a longer move leave the step its
// trades and churn all the same; a move this short takes no more than before. Counted in
// full, a move of 4 ticks (16 levels and its print) would leave no room for a trade, and
// BTC's practice touch moves about 17 ticks a step: its takers would hardly ever trade.
constexpr uint32_t kMoveBudgetLevels = 8;
constexpr uint32_t kMoveBudgetOrders = 10;
constexpr size_t kTableSize = 1024;
constexpr int64_t kSizeCap = (int64_t{1} << 61) - 1;
// The practice instruments' paths move by the same share of the price whatever
// the price: about 0.05 % a minute, as liquid crypto markets do (a fixed sigma of
// 0.6 ticks per 10,000 ticks of price made them twenty times as wild). The path's
// pull toward its start is too weak to matter within a minute, so over the n steps
// of a minute its moves have the standard deviation sigma * sqrt(n).
constexpr double kPracticeMinuteMove = 0.0005;
constexpr double kPracticeStepsEach = 400.0;  // steps a second of each practice instrument
// A practice trade is worth about $4,000 whatever the coin (a fixed 0.01 coin made BTC's
// trades worth $650 and XRP's a cent), so a book of four trades a level holds about
// $160,000 in its ten best levels a side.
constexpr double kPracticeTradeDollars = 4'000.0;
// The basis of one coin's instruments around their shared path: a standard deviation
// of 0.01 % of the price, so venues part by about a hundredth of a percent.
constexpr double kPracticeBasis = 0.0001;
// The grid of a practice instrument: hundredths, finer until the price is at least
// this many ticks. The path then steps by a tick or more, so the book's touch moves
// as the price does and the spread stays one tick most of the time (at a coarser
// grid the touch stands still while trades eat its levels, and the spread opens to
// six ticks); one tick is then at most 0.0004 % of the price.
constexpr uint64_t kPracticeMinTicks = 300'000;
constexpr int kPracticeMaxPriceExp = 8;
// Levels a side of a practice book: 1,000, a book as deep as a liquid market's, that
// covers a tenth or more of the price range a chart or heat map shows (at 50 levels the
// book covered under a dollar of BTC and showed as a line).
constexpr uint16_t kPracticeDepth = 1'000;
// Takers' trades a step of the practice market: 0.35, 140 a second for each instrument,
// besides the print that carries each move of the touch (BTC's touch moves at most of
// its steps: some 540 prints a second in all). A session tape holds its newest 262,144
// trades (about eight minutes of BTC) and reads older ones back from the practice
// engine's recording.
constexpr double kPracticeTradesPerStep = 0.35;
// The sample days: BTCUSD at 64,000.00 on a grid of hundredths, 5 steps a second and a
// path whose step moves about 2 ticks, pulled toward 64,000.00 by 0.00001 a step: a
// quiet market that moves a few dollars an hour.
constexpr uint64_t kSampleDayStart = 6'400'000;
constexpr double kSampleDaySigma = 2.0;

double practice_sigma(uint64_t ticks) {
  return kPracticeMinuteMove * static_cast<double>(ticks) / std::sqrt(60.0 * kPracticeStepsEach);
}
// The most a practice touch moves a step, in standard deviations of the path's step. A
// touch held to a couple of ticks a step trails a path whose step moves many ticks
// (BTC's about 21): it falls behind at every large move and catches up over the steps
// after, so a second's return remembers the last second's (+0.16) and the price can
// never move faster than the limit allows ($8 a second for BTC). At eight standard
// deviations a move is cut only where an instrument sharing its path with others waits
// many steps for its own, and the touch catches up at its next step.
constexpr double kPracticeMoveLimitSd = 8;
int64_t practice_move_limit(double sigma) {
  return std::max<int64_t>(2, static_cast<int64_t>(std::ceil(kPracticeMoveLimitSd * sigma)));
}

using detail::synthetic_normal;
using detail::synthetic_saturate;
using detail::synthetic_table_index;
using detail::synthetic_uniform;

int64_t sat_mul(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_mul_overflow(a, b, &out))
    return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return out;
}

struct OrderLevel {
  uint64_t order_ids[4] = {};
  int64_t sizes[4] = {};
  uint8_t count = 0;
};

struct Book {
  std::vector<int64_t> level_sizes;
  std::vector<OrderLevel> level_orders;
  std::vector<int64_t> trade_sizes, big_sizes;
  int64_t lot = 1;
  core::Rng rng;
  int64_t best_bid = 0;
  int64_t depth = 1;
  int64_t mask = 0;
  uint64_t next_trade_id = 1;
  uint64_t aggressor_group = 1;
  uint64_t next_order_id = 1;
  uint64_t seq = 0;
  int64_t bid_levels = 0, ask_levels = 0;
  bool carry = false;  // each move of the touch prints (carry_move)
  uint32_t slot = 0;
  uint8_t venue = 0;

  int64_t& size_at(int64_t p) { return level_sizes[static_cast<size_t>(p & mask)]; }
  OrderLevel& orders_at(int64_t p) { return level_orders[static_cast<size_t>(p & mask)]; }
  int64_t& count_of(uint8_t side) { return side == core::kSideBid ? bid_levels : ask_levels; }
  int64_t big() { return big_sizes[synthetic_table_index(rng)]; }
};

class Market {
 public:
  Market(const SyntheticConfig& cfg) : cfg_(cfg), paths_(cfg) {
    trades_per_step_ = cfg.trades_per_step > 0 ? cfg.trades_per_step : 0.0;  // not a number counts as 0 too
    steps_per_second_ = cfg.steps_per_second > 0 ? cfg.steps_per_second : 1.0;
    order_level_ = cfg.order_level_book;
    const int64_t depth = cfg.depth == 0 ? 1 : cfg.depth;
    // Room for the longest move of the touch (4 levels a tick, each of up to 4 orders
    // and a new one on a book of orders) besides the trades and churn of a step.
    int64_t longest = 0;
    for (size_t k = 0; k < cfg.instruments.size(); ++k) longest = std::max(longest, paths_.move_limit(k));
    events_.reserve(64 + static_cast<size_t>(4 * longest * (order_level_ ? 5 : 1)));
    // The ring holds both sides while a move shifts them.
    const int64_t span = std::max(2 * depth + 15, 2 * depth + 2 * longest + 1);
    const int hb = 63 - __builtin_clzll(static_cast<uint64_t>(span));
    const int64_t ring = int64_t{1} << (hb + 1);
    books_.resize(cfg.instruments.size());
    for (size_t k = 0; k < cfg.instruments.size(); ++k) {
      const SyntheticInstrumentSpec& spec = cfg.instruments[k];
      Book& b = books_[k];
      b.rng = paths_.instrument_stream(k);
      b.lot = spec.instrument.lot_units < 2 ? 1 : spec.instrument.lot_units;
      // A trade size below 2 counts as 1, for the resting sizes of four trades too.
      const int64_t trade_size = spec.trade_size < 2 ? 1 : spec.trade_size;
      b.trade_sizes = synthetic_size_table(b.rng, trade_size, b.lot);
      b.big_sizes = synthetic_size_table(b.rng, sat_mul(trade_size, 4), b.lot);
      b.depth = depth;
      b.mask = ring - 1;
      if (order_level_)
        b.level_orders.assign(static_cast<size_t>(ring), OrderLevel{});
      else
        b.level_sizes.assign(static_cast<size_t>(ring), 0);
      b.best_bid = paths_.best_bid(k);
      // A touch held to two ticks a step stays where the takers' own trades print; one
      // that follows a faster path leaves them behind unless its moves print.
      b.carry = !order_level_ && paths_.move_limit(k) > 2;
      b.slot = spec.instrument.id;
      b.venue = static_cast<uint8_t>(spec.instrument.venue);
    }
  }

  uint64_t steps() const { return steps_; }
  double steps_per_second() const { return steps_per_second_; }

  void snapshot(int64_t t, FeedRouter& r) {
    for (Book& b : books_) {
      post_instrument_status(r, b, 1, t);
      b.bid_levels = b.ask_levels = b.depth;
      int64_t count = 0;
      for (int64_t p = b.best_bid - b.depth + 1; p <= b.best_bid + b.depth; ++p) {
        if (!order_level_) {
          b.size_at(p) = b.big();
          ++count;
          continue;
        }
        OrderLevel& lv = b.orders_at(p);
        const uint64_t m = core::rng_next_u64(b.rng) % 3 + 1;
        lv.count = static_cast<uint8_t>(m);
        for (uint64_t o = 0; o < m; ++o) {
          int64_t s = b.big() / static_cast<int64_t>(m) / b.lot * b.lot;
          if (s < b.lot) s = b.lot;
          lv.order_ids[o] = b.next_order_id++;
          lv.sizes[o] = s;
          ++count;
        }
      }
      now_ = t;
      events_.clear();
      emit_raw(b, MarketEventKind::ClearBook, 0, 0, 0, 0, core::kSideBoth, core::kFlagSynthetic);
      const uint8_t snap = core::kFlagSynthetic | core::kFlagSnapshot;
      emit_raw(b, MarketEventKind::SnapshotBegin, 0, 0, 0, count, 0, snap);
      for (int64_t p = b.best_bid; p > b.best_bid - b.depth; --p) snapshot_level(b, p, core::kSideBid, snap);
      for (int64_t p = b.best_bid + 1; p <= b.best_bid + b.depth; ++p) snapshot_level(b, p, core::kSideAsk, snap);
      emit_raw(b, MarketEventKind::SnapshotEnd, 0, 0, 0, count, 0, snap);
      feed_out_push_batch(r, b.slot, events_.data(), events_.size());
      events_.clear();
      feed_out_flush(r);
      post_instrument_status(r, b, 4, t);
    }
  }

  size_t step(int64_t t, FeedRouter& r) {
    now_ = t;
    budget_ = kStepBudget;
    ++steps_;
    const size_t k = paths_.choose();
    Book& b = books_[k];
    ++b.seq;
    paths_.move(k, b.rng);
    move_touch(b, paths_.best_bid(k));
    budget_ = std::max(budget_, kStepBudget - (order_level_ ? kMoveBudgetOrders : kMoveBudgetLevels));
    trades(b);
    churn(b);
    const size_t n = events_.size();
    feed_out_push_batch(r, b.slot, events_.data(), n);
    events_.clear();
    feed_out_flush(r);
    return n;
  }

 private:
  void emit_raw(Book& b, MarketEventKind kind, int64_t price, int64_t qty, uint64_t id, int64_t aux, uint8_t side,
                uint8_t flags) {
    MarketEvent e;
    e.ts_exch = now_;
    e.ts_recv = now_;
    e.seq = b.seq;
    e.price = price;
    e.qty = qty;
    e.id = id;
    e.aux = aux;
    e.meta = core::market_event_meta(b.slot, kind, side, flags, b.venue);
    events_.push_back(e);
    if (budget_ > 0) --budget_;
  }
  void emit(Book& b, MarketEventKind kind, int64_t price, int64_t qty, uint64_t id, int64_t aux, uint8_t side) {
    emit_raw(b, kind, price, qty, id, aux, side, core::kFlagSynthetic);
  }

  void snapshot_level(Book& b, int64_t p, uint8_t side, uint8_t flags) {
    if (!order_level_) {
      emit_raw(b, MarketEventKind::BookLevel, p, b.size_at(p), 0, 0, side, flags);
      return;
    }
    const OrderLevel& lv = b.orders_at(p);
    for (uint8_t o = 0; o < lv.count; ++o)
      emit_raw(b, MarketEventKind::OrderAdd, p, lv.sizes[o], lv.order_ids[o], 0, side, flags);
  }

  void post_instrument_status(FeedRouter& r, const Book& b, uint64_t code, int64_t t) {
    detail::post_slot_status(r, b.slot, code, t, core::kFlagSynthetic, b.venue);
  }

  void add_order(Book& b, OrderLevel& lv, int64_t p, uint8_t side, int64_t size) {
    lv.order_ids[lv.count] = b.next_order_id++;
    lv.sizes[lv.count] = size;
    ++lv.count;
    emit(b, MarketEventKind::OrderAdd, p, size, lv.order_ids[lv.count - 1], 0, side);
  }

  void remove_order(OrderLevel& lv, uint8_t j) {
    for (uint8_t k = j; k + 1 < lv.count; ++k) {
      lv.order_ids[k] = lv.order_ids[k + 1];
      lv.sizes[k] = lv.sizes[k + 1];
    }
    --lv.count;
  }

  void set_level(Book& b, uint8_t side, int64_t p, int64_t size) {
    if (!order_level_) {
      int64_t& old = b.size_at(p);
      b.count_of(side) += int64_t{size > 0} - int64_t{old > 0};
      const int64_t prev = old;
      old = size;
      if (size != prev) emit(b, MarketEventKind::BookLevel, p, size, 0, 0, side);
      return;
    }
    OrderLevel& lv = b.orders_at(p);
    b.count_of(side) += int64_t{size > 0} - int64_t{lv.count > 0};
    for (uint8_t o = 0; o < lv.count; ++o) emit(b, MarketEventKind::OrderDelete, p, 0, lv.order_ids[o], 0, side);
    lv.count = 0;
    if (size > 0) add_order(b, lv, p, side, size);
  }

  // Shifts the book so its best bid is `to`, within a step's move of where it was: the
  // levels between the two touches change sides, and both far ends move with the touch,
  // so each side still spans depth levels from it.
  void move_touch(Book& b, int64_t to) {
    const int64_t move = to - b.best_bid;
    const int64_t bb = b.best_bid, d = b.depth;
    if (move != 0 && b.carry) carry_move(b, to);
    if (move < 0) {
      const int64_t k = -move;
      for (int64_t p = bb; p > bb - k; --p) set_level(b, core::kSideBid, p, 0);
      for (int64_t p = bb - k + 1; p <= bb; ++p) set_level(b, core::kSideAsk, p, b.big());
      for (int64_t p = bb + d - k + 1; p <= bb + d; ++p) set_level(b, core::kSideAsk, p, 0);
      for (int64_t p = bb - d; p > bb - d - k; --p) set_level(b, core::kSideBid, p, b.big());
    } else if (move > 0) {
      const int64_t k = move;
      for (int64_t p = bb + 1; p <= bb + k; ++p) set_level(b, core::kSideAsk, p, 0);
      for (int64_t p = bb + 1; p <= bb + k; ++p) set_level(b, core::kSideBid, p, b.big());
      for (int64_t p = bb - d + 1; p <= bb - d + k; ++p) set_level(b, core::kSideBid, p, 0);
      for (int64_t p = bb + d + 1; p <= bb + d + k; ++p) set_level(b, core::kSideAsk, p, b.big());
    }
    b.best_bid = to;
  }

  // A move of the touch is carried by a trade, as a market's touch moves when takers empty
  // it: up, a buyer takes the ask nearest the new best bid; down, a seller the bid nearest
  // the new best ask. The makers pull the levels before it first, so the trade takes the
  // best level of its side, and it prints once, a tenth of a trade's size (at least a lot,
  // at most what the level holds): a print for every level a move crosses made BTC, whose
  // touch moves about 20 ticks a step, print some 25 times its volume. The last trade then
  // stands at the touch; without these prints it lay where the touch was a few steps
  // before, tens of ticks off on BTC, and a ladder centred on it showed one side.
  void carry_move(Book& b, int64_t to) {
    const bool up = to > b.best_bid;
    const uint8_t side = up ? core::kSideAsk : core::kSideBid;
    // The levels that change sides, from the one nearest the new touch back to the old.
    const int64_t nearest = up ? to : to + 1, first = up ? b.best_bid + 1 : b.best_bid, dir = up ? -1 : 1;
    int64_t p = nearest;
    while (b.size_at(p) <= 0 && p != first) p += dir;
    const int64_t L = b.size_at(p);
    if (L <= 0) return;
    for (int64_t q = first; q != p; q -= dir) set_level(b, side, q, 0);
    const int64_t slice = b.trade_sizes[synthetic_table_index(b.rng)] / 10 / b.lot * b.lot;
    const int64_t take = std::min(std::max(slice, b.lot), L);
    ++b.aggressor_group;
    emit(b, MarketEventKind::Trade, p, take, b.next_trade_id++, static_cast<int64_t>(b.aggressor_group),
         up ? core::kAggressorBuy : core::kAggressorSell);
  }

  int64_t level_size(Book& b, int64_t p) {
    if (!order_level_) return b.size_at(p);
    const OrderLevel& lv = b.orders_at(p);
    int64_t s = 0;
    for (uint8_t o = 0; o < lv.count; ++o) s += lv.sizes[o];
    return s;
  }

  void trades(Book& b) {
    const double fl = std::floor(trades_per_step_);
    uint64_t n = fl >= 4294967295.0 ? 4294967295u : static_cast<uint64_t>(fl);
    const double frac = trades_per_step_ - fl;
    if (frac > 0 && synthetic_uniform(b.rng) < frac) ++n;
    for (uint64_t t = 0; t < n && budget_ > 3; ++t) one_trade(b);
  }

  void one_trade(Book& b) {
    const bool buyer = core::rng_next_u64(b.rng) >= (uint64_t{1} << 63);
    const uint8_t trade_side = buyer ? core::kAggressorBuy : core::kAggressorSell;
    const uint8_t book_side = buyer ? core::kSideAsk : core::kSideBid;
    bool sweep = false;
    uint64_t levels = 1;
    if (cfg_.sweep_probability > 0 && synthetic_uniform(b.rng) < cfg_.sweep_probability) {
      sweep = true;
      levels = core::rng_next_u64(b.rng) % 5 + 2;
    }
    int64_t remaining = b.trade_sizes[synthetic_table_index(b.rng)];
    ++b.aggressor_group;
    const int64_t c = b.count_of(book_side);
    uint64_t consumed = 0;
    for (int64_t step = 0; step < b.depth && budget_ >= 4; ++step) {
      const int64_t p = buyer ? b.best_bid + 1 + step : b.best_bid - step;
      const int64_t L = level_size(b, p);
      if (L <= 0) continue;
      int64_t take = sweep ? L : std::min(L, remaining);
      ++consumed;
      if (static_cast<int64_t>(consumed) >= c) take = std::min(take, L - b.lot);
      if (take < 1) return;
      const int64_t traded = order_level_ ? fill_orders(b, p, book_side, trade_side, take)
                                          : fill_level(b, p, book_side, trade_side, take, L);
      remaining -= traded;
      // A level that still holds size (partly taken, or refilled at once) is its side's
      // best: the trade goes no further, it never prints beyond a level with size.
      if (consumed >= levels || level_size(b, p) > 0) return;
    }
  }

  int64_t fill_level(Book& b, int64_t p, uint8_t book_side, uint8_t trade_side, int64_t take, int64_t L) {
    emit(b, MarketEventKind::Trade, p, take, b.next_trade_id++, static_cast<int64_t>(b.aggressor_group), trade_side);
    L -= take;
    if (L == 0 && cfg_.refill_probability > 0 && synthetic_uniform(b.rng) < cfg_.refill_probability) L = b.big();
    b.size_at(p) = L;
    if (L == 0) b.count_of(book_side) -= 1;
    emit(b, MarketEventKind::BookLevel, p, L, 0, 0, book_side);
    return take;
  }

  int64_t fill_orders(Book& b, int64_t p, uint8_t book_side, uint8_t trade_side, int64_t take) {
    OrderLevel& lv = b.orders_at(p);
    int64_t filled = 0;
    while (take > 0 && lv.count > 0 && budget_ > 1) {
      const int64_t fill = std::min(lv.sizes[0], take);
      const uint64_t trade_id = b.next_trade_id++;
      emit(b, MarketEventKind::Trade, p, fill, trade_id, static_cast<int64_t>(b.aggressor_group), trade_side);
      emit(b, MarketEventKind::OrderFill, p, fill, lv.order_ids[0], static_cast<int64_t>(trade_id), book_side);
      if (fill >= lv.sizes[0])
        remove_order(lv, 0);
      else
        lv.sizes[0] -= fill;
      take -= fill;
      filled += fill;
    }
    if (lv.count == 0) {
      b.count_of(book_side) -= 1;
      if (cfg_.refill_probability > 0 && synthetic_uniform(b.rng) < cfg_.refill_probability && budget_ > 0) {
        add_order(b, lv, p, book_side, b.big());
        b.count_of(book_side) += 1;
      }
    }
    return filled;
  }

  void churn(Book& b) {
    if (budget_ != kStepBudget) {
      if (budget_ < 6) return;
      if (core::rng_next_u64(b.rng) < (uint64_t{1} << 63)) return;
    }
    const uint64_t ops = core::rng_next_u64(b.rng) % 3 + 1;
    for (uint64_t k = 0; k < ops && budget_ > 1; ++k) {
      const uint64_t a = core::rng_next_u64(b.rng);
      const uint64_t o = (static_cast<uint64_t>(std::min<int64_t>(b.depth, 10)) * (a >> 32)) >> 32;
      const bool bid = a >= (uint64_t{1} << 63);
      const uint8_t side = bid ? core::kSideBid : core::kSideAsk;
      const int64_t p = bid ? b.best_bid - static_cast<int64_t>(o) : b.best_bid + static_cast<int64_t>(o) + 1;
      const uint64_t bdraw = core::rng_next_u64(b.rng);
      const uint64_t r = bdraw % 100;
      const bool weak = b.count_of(side) < 2;
      if (order_level_)
        churn_orders(b, side, p, bdraw, r, weak);
      else
        churn_level(b, side, p, r, weak);
    }
  }

  void churn_level(Book& b, uint8_t side, int64_t p, uint64_t r, bool weak) {
    const int64_t L = b.size_at(p);
    const bool cancel = weak ? (r < 15 && L < 1) : r < 15;
    int64_t size;
    if (cancel) {
      size = L == 0 ? b.big() : 0;
    } else {
      size = b.big();
      if (size == L) size = L + b.lot;
    }
    set_level(b, side, p, size);
  }

  void churn_orders(Book& b, uint8_t side, int64_t p, uint64_t bdraw, uint64_t r, bool weak) {
    OrderLevel& lv = b.orders_at(p);
    const uint8_t n = lv.count;
    bool add;
    if (n == 1)
      add = r < 50 || weak;
    else if (r < 50)
      add = n < 4;
    else
      add = n == 0;
    if (add) {
      if (n == 0) b.count_of(side) += 1;
      add_half_order(b, lv, p, side);
      return;
    }
    const uint8_t j = static_cast<uint8_t>((bdraw >> 32) % n);
    if (r < 85 && !weak) {
      cancel_order(b, lv, p, side, j);
      return;
    }
    int64_t h = lv.sizes[j] / 2 / b.lot * b.lot;
    if (h < b.lot) h = b.lot;
    if (h < lv.sizes[j]) {
      lv.sizes[j] = h;
      emit(b, MarketEventKind::OrderModify, p, h, lv.order_ids[j], 0, side);
    } else if (lv.count == 4) {
      cancel_order(b, lv, p, side, j);
    } else {
      add_half_order(b, lv, p, side);
    }
  }

  void add_half_order(Book& b, OrderLevel& lv, int64_t p, uint8_t side) {
    int64_t s = b.big() / 2 / b.lot * b.lot;
    if (s < b.lot) s = b.lot;
    add_order(b, lv, p, side, s);
  }

  void cancel_order(Book& b, OrderLevel& lv, int64_t p, uint8_t side, uint8_t j) {
    emit(b, MarketEventKind::OrderDelete, p, 0, lv.order_ids[j], 0, side);
    remove_order(lv, j);
    if (lv.count == 0) b.count_of(side) -= 1;
  }

  const SyntheticConfig& cfg_;
  SyntheticPaths paths_;
  std::vector<Book> books_;
  std::vector<MarketEvent> events_;
  double trades_per_step_ = 0;
  double steps_per_second_ = 1;
  uint64_t steps_ = 0;
  int64_t now_ = 0;
  uint32_t budget_ = kStepBudget;
  bool order_level_ = false;
};

// Step times in 32.32 fixed-point nanoseconds after a start time.
class Schedule {
 public:
  Schedule(const SyntheticConfig& cfg, double rate, int64_t start) : cfg_(cfg), rate_(rate), first_(start) {
    restart(start);
  }
  void restart(int64_t start) {
    start_ = start;
    acc_ = 0;
    prev_ = start;
  }
  int64_t advance() {
    acc_ += interval();
    prev_ = start_ + static_cast<int64_t>(acc_ >> 32);
    return prev_;
  }

 private:
  unsigned __int128 interval() const {
    double rate = rate_;
    if (cfg_.burst && cfg_.burst->factor > 0 && cfg_.burst->period_s > 0) {
      const int64_t period = static_cast<int64_t>(cfg_.burst->period_s) * core::kNsPerSecond;
      int64_t phase = (prev_ - first_) % period;
      if (phase < 0) phase += period;
      if (phase < static_cast<int64_t>(cfg_.burst->duration_ms) * 1'000'000) rate *= cfg_.burst->factor;
    }
    double dt = 1e9 / rate * 4294967296.0;
    if (!(dt >= 1.0)) dt = 1.0;
    if (dt > 4611686018427387904.0) dt = 4611686018427387904.0;
    return static_cast<unsigned __int128>(static_cast<uint64_t>(dt));
  }

  const SyntheticConfig& cfg_;
  double rate_;
  int64_t first_;
  int64_t start_ = 0;
  int64_t prev_ = 0;
  unsigned __int128 acc_ = 0;
};

int64_t default_now(void*) {
  return core::anchored_now_ns();
}
void default_sleep(void*, int64_t ns) {
  std::this_thread::sleep_for(std::chrono::nanoseconds(ns));
}

// The live clock sleeps until this long before a step is due and spins the rest; a
// sleep usually overshoots by about as much, so the spin is short and rare. (Spinning
// whenever less than 2 ms are left held a core at 100 % with two instruments, whose
// steps are 1.25 ms apart.)
constexpr int64_t kLastSpinNs = 30'000;
constexpr int64_t kSleepSliceNs = 20'000'000;

void count_step(FeedRouter& r, size_t events, int64_t t) {
  feed_count_message(r, 64 * events, t);
}

using detail::post_stopped_at;

// Whether step time `t` lies past the stretches a held run may go.
bool past_stretches(const SyntheticStartGate& g, int64_t start, int64_t t) {
  const int64_t len = g.stretch_ns.load(std::memory_order_acquire);
  return len > 0 && __int128(t) - start > __int128(len) * g.stretches.load(std::memory_order_acquire);
}

std::expected<void, FeedError> run_market(const SyntheticConfig& cfg, const SyntheticClockHooks& hooks, FeedRouter& r,
                                          const StopFlag& stop) {
  r.venue = static_cast<uint8_t>(core::VenueCode::Synth);
  r.status_flags = core::kFlagSynthetic;
  r.words[kWordBookMode] = cfg.order_level_book ? 2 : 1;
  if (cfg.instruments.empty()) {
    feed_out_post_status(r, 10, 1);
    return std::unexpected(FeedError::config(std::string(kSyntheticNoInstrumentsText)));
  }
  Market m(cfg);
  const uint64_t limit = cfg.max_steps.value_or(std::numeric_limits<uint64_t>::max());
  auto stopping = [&] { return stop.load(std::memory_order_relaxed) != 0; };
  if (cfg.virtual_clock) {
    const int64_t start = cfg.virtual_start_ns;
    Schedule sched(cfg, m.steps_per_second(), start);
    r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Loading);
    m.snapshot(start, r);
    r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Live);
    feed_out_wake_and_publish(r);
    if (cfg.start_gate)
      while (!cfg.start_gate->open.load(std::memory_order_acquire) && !stopping()) default_sleep(nullptr, 1'000'000);
    int64_t last = start;
    while (m.steps() < limit) {
      if (m.steps() % 64 == 0) {
        feed_out_wake_and_publish(r);
        if (stopping()) break;
      }
      const int64_t t = sched.advance();
      if (cfg.start_gate && past_stretches(*cfg.start_gate, start, t)) {
        feed_out_wake_and_publish(r);
        SyntheticStartGate& gate = *cfg.start_gate;
        while (past_stretches(gate, start, t) && !stopping()) {
          gate.held.store(gate.stretches.load(std::memory_order_acquire), std::memory_order_release);
          default_sleep(nullptr, 1'000'000);
        }
        if (stopping()) break;
      }
      last = t;
      count_step(r, m.step(last, r), last);
    }
    post_stopped_at(r, last);
    return {};
  }
  auto now = [&] { return hooks.now_ns ? hooks.now_ns(hooks.ctx) : default_now(nullptr); };
  auto sleep = [&](int64_t ns) { hooks.sleep_ns ? hooks.sleep_ns(hooks.ctx, ns) : default_sleep(nullptr, ns); };
  const int64_t start = now();
  Schedule sched(cfg, m.steps_per_second(), start);
  r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Loading);
  m.snapshot(start, r);
  r.words[kWordFeedState] = static_cast<uint64_t>(FeedState::Live);
  feed_out_wake_and_publish(r);
  while (!stopping() && m.steps() < limit) {
    const int64_t target = sched.advance();
    int64_t t = now();
    // Sleep through all but the last few microseconds, in slices that watch
    // the stop flag; a step that starts a little late still carries its own
    // time and the schedule does not drift.
    while (t < target && !stopping()) {
      const int64_t left = target - t;
      if (left > kLastSpinNs)
        sleep(std::min(left - kLastSpinNs, kSleepSliceNs));
      else
        platform::spin_hint();
      t = now();
    }
    // A stop seen while waiting still lets this step run, at the time it was seen; the
    // loop ends after it.
    if (t - target >= 1'000'000'001) sched.restart(t);
    count_step(r, m.step(t, r), t);
    feed_out_wake_and_publish(r);
  }
  feed_out_post_status(r, 8, 0);
  return {};
}

}  // namespace

std::expected<std::vector<PreparedInstrument>, FeedError> SyntheticFeed::prepare() {
  if (config_.instruments.empty()) return std::unexpected(FeedError::config(std::string(kSyntheticNoInstrumentsText)));
  std::vector<PreparedInstrument> out;
  for (const auto& s : config_.instruments)
    out.push_back(PreparedInstrument{s.instrument, config_.order_level_book ? BookMode::Orders : BookMode::Levels});
  return out;
}

std::expected<void, FeedError> SyntheticFeed::run(FeedRouter& router, const StopFlag& stop_requested) {
  return run_market(config_, hooks_, router, stop_requested);
}

void synthetic_rng_jump(core::Rng& rng) {
  static constexpr uint64_t kJump[] = {0x180ec6d33cfd0aba, 0xd5a61266f0c9392c, 0xa9582618e03fc9aa, 0x39abdc4529b1661c};
  uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (uint64_t word : kJump) {
    for (int b = 0; b < 64; ++b) {
      if (word & (uint64_t{1} << b)) {
        s0 ^= rng.s[0];
        s1 ^= rng.s[1];
        s2 ^= rng.s[2];
        s3 ^= rng.s[3];
      }
      core::rng_next_u64(rng);
    }
  }
  rng.s[0] = s0;
  rng.s[1] = s1;
  rng.s[2] = s2;
  rng.s[3] = s3;
}

std::vector<int64_t> synthetic_size_table(core::Rng& rng, int64_t mean, int64_t lot) {
  if (lot < 1) lot = 1;
  const double m = mean < 2 ? 1.0 : static_cast<double>(mean);
  std::vector<int64_t> out(kTableSize);
  for (int64_t& v : out) {
    const double z = synthetic_normal(rng);
    int64_t units =
        synthetic_saturate(std::round(m / 1.3771277643359572 * std::exp(0.8 * z) / static_cast<double>(lot)));
    if (units < 2) units = 1;
    v = std::min(sat_mul(units, lot), kSizeCap);
  }
  return out;
}

namespace {

SyntheticInstrumentSpec practice_instrument(std::string_view symbol, uint32_t id, uint64_t start_price, double sigma,
                                            int8_t price_exp = 2) {
  SyntheticInstrumentSpec s;
  s.start_price = start_price;
  s.sigma = sigma;
  s.weight = 1.0;
  s.trade_size = 1'000'000;
  core::Instrument& i = s.instrument;
  i.id = id;
  i.venue = core::VenueCode::Synth;
  i.symbol = core::symbol_from_text(symbol.substr(0, core::Symbol::kMaxLen)).value_or(core::Symbol{});
  i.price_exp = price_exp;
  i.tick_units = 1;
  i.qty_exp = 8;
  i.lot_units = 1;
  i.point_value = 1'000'000;
  i.asset_class = core::AssetClass::CryptoSpot;
  i.session = core::SessionSpec{core::ZoneKind::Utc, 0, 0, 0, 127};
  return s;
}

}  // namespace

namespace {

std::string upper_case(std::string_view symbol) {
  std::string up(symbol);
  for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return up;
}

// Kraken names bitcoin XBT and dogecoin XDG, and its older pair names put an X before
// the coin ("XXBTZUSD", "XETHZUSD"): without this its bitcoin would start at 100.
std::string_view without_legacy_x(std::string_view u) {
  for (std::string_view legacy : {"XXBT", "XETH", "XXRP", "XXDG"})
    if (u.starts_with(legacy)) u.remove_prefix(1);
  return u;
}

}  // namespace

std::string synthetic_practice_coin(std::string_view symbol) {
  const std::string up = upper_case(symbol);
  std::string_view u = without_legacy_x(up);
  if (const size_t cut = u.find_first_of("-/_:."); cut != std::string_view::npos && cut > 0) {
    u = u.substr(0, cut);
  } else {
    // Longest first, so "BUSD" is not read as a coin ending in B before "USD".
    for (std::string_view quote : {"FDUSD", "BUSD", "USDT", "USDC", "ZUSD", "PERP", "USD"})
      if (u.size() > quote.size() && u.ends_with(quote)) {
        u.remove_suffix(quote.size());
        break;
      }
  }
  if (u == "XBT") return "BTC";
  if (u == "XDG") return "DOGE";
  return std::string(u);
}

void synthetic_practice_share_paths(SyntheticConfig& config) {
  std::vector<std::string> coins;
  for (const auto& spec : config.instruments) coins.push_back(synthetic_practice_coin(spec.instrument.symbol.view()));
  std::vector<std::string> shared;  // the coins with two instruments or more, numbered from 1
  for (size_t k = 0; k < coins.size(); ++k) {
    const auto many = std::count(coins.begin(), coins.end(), coins[k]) > 1;
    auto at = std::find(shared.begin(), shared.end(), coins[k]);
    if (many && at == shared.end()) at = shared.insert(shared.end(), coins[k]);
    SyntheticInstrumentSpec& spec = config.instruments[k];
    spec.path = many ? static_cast<uint32_t>(at - shared.begin() + 1) : 0;
    spec.basis_sigma = many ? kPracticeBasis : 0.0;
  }
  config.coin_paths = true;
}

uint64_t synthetic_practice_start_price(std::string_view symbol) {
  if (symbol.size() < 3) return 10000;
  const std::string up = upper_case(symbol);
  const std::string_view u = without_legacy_x(up);
  if (u.starts_with("BTC") || u.starts_with("XBT")) return 6500000;
  if (u.starts_with("ETH")) return 250000;
  if (u.starts_with("SOL")) return 15000;
  if (u.starts_with("BNB")) return 60000;
  if (u.starts_with("XRP") || u.starts_with("DOGE") || u.starts_with("XDG") || u.starts_with("ADA")) return 100;
  return 10000;
}

SyntheticConfig synthetic_practice_config(std::span<const std::string_view> symbols) {
  SyntheticConfig c;
  c.seed = 20260927;
  c.steps_per_second = 400.0 * static_cast<double>(symbols.size());
  c.trades_per_step = kPracticeTradesPerStep;
  c.sweep_probability = 0.02;
  c.refill_probability = 0.01;
  c.virtual_start_ns = 1767571200000000000;
  c.depth = kPracticeDepth;
  for (size_t k = 0; k < symbols.size(); ++k)
    c.instruments.push_back(synthetic_practice_instrument(symbols[k], static_cast<uint32_t>(k + 1),
                                                          synthetic_practice_start_price(symbols[k])));
  synthetic_practice_share_paths(c);
  return c;
}

SyntheticInstrumentSpec synthetic_practice_instrument(std::string_view symbol, uint32_t id, uint64_t start_hundredths) {
  uint64_t ticks = std::max<uint64_t>(start_hundredths, 1);
  int8_t exp = 2;
  while (ticks < kPracticeMinTicks && exp < kPracticeMaxPriceExp) {
    ticks *= 10;
    ++exp;
  }
  SyntheticInstrumentSpec s = practice_instrument(symbol, id, ticks, practice_sigma(ticks), exp);
  s.move_limit = practice_move_limit(s.sigma);
  const double dollars = static_cast<double>(std::max<uint64_t>(start_hundredths, 1)) / 100.0;
  s.trade_size = static_cast<int64_t>(std::llround(std::min(kPracticeTradeDollars / dollars * 1e8, 1e15)));
  return s;
}

SyntheticConfig synthetic_sample_day_config() {
  SyntheticConfig c;
  c.seed = 20260926;
  c.steps_per_second = 5;
  c.trades_per_step = 0.3;
  c.sweep_probability = 0.02;
  c.refill_probability = 0.01;
  c.virtual_start_ns = 1728000000000000000;
  c.max_steps = 1'490'400;
  c.depth = 50;
  c.virtual_clock = true;
  c.instruments.push_back(practice_instrument("BTCUSD", 1, kSampleDayStart, kSampleDaySigma));
  // As on the practice instruments, the touch may follow the path's larger steps, and
  // its moves print: held to two ticks a step it trails a path of 2-tick steps, and the
  // last trade stood more than two ticks off the touch in a fifth of the seconds, the
  // DOM beside the tester's chart showing one side at one look in twenty-two.
  c.instruments.back().move_limit = practice_move_limit(kSampleDaySigma);
  return c;
}

}  // namespace qx::feed
