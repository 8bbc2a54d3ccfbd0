/*
 * Records days into a temporary store and works out, without calling the exporter, the column
 * texts an export of them should hold. write_day, directly or through write_synthetic_days, has to
 * run first: it fills days_, from which days_for picks the folders that trade_rows, bar_rows and
 * book_rows reopen. expect_columns then compares such columns with what two Parquet readers
 * returned.
 */
#include "export/tests/datasets_fixture.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <optional>
#include <thread>
#include <unordered_map>

#include "feed/router.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "store/reader.hpp"
#include "store/seal.hpp"
#include "store/writer.hpp"

namespace qx::exporter::test {

namespace fs = std::filesystem;

namespace {

constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kMin = 60'000'000'000;

int64_t floor_div(int64_t a, int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Takes the calendar from gmtime_r instead of the export's civil_from_days, so the two can
// disagree if either is wrong. tm_year counts from 1900 and tm_mon from 0, hence the additions.
uint32_t day_number_of(int64_t ns) {
  const std::time_t secs = std::time_t(floor_div(ns, kDay) * 86'400);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return uint32_t((tm.tm_year + 1900) * 10'000 + (tm.tm_mon + 1) * 100 + tm.tm_mday);
}

// Multiplies as integers, which is exact up to 10^19, the largest power of ten that fits in 64
// bits; an exponent of 0 gives 1.
double pow10(int e) {
  uint64_t v = 1;
  for (int i = 0; i < e; ++i) v *= 10;
  return double(v);
}

// Converts stored ticks and quantity units to decimal values: with tick 5 and pdiv 100, 301 ticks
// are 1505 / 100 = 15.05. The texts are compared for equality, so the order matters: multiply
// first, then divide once, as another order may round differently.
struct Scale {
  double tick, pdiv, qdiv;
  std::string price(int64_t t) const { return bits_text(double(t) * tick / pdiv); }
  std::string qty(int64_t q) const { return bits_text(double(q) / qdiv); }
};

Scale scale_of(const store::DayReader& d) {
  const auto& i = d.header.instrument;
  return Scale{double(i.tick_units), pow10(i.price_exp), pow10(i.qty_exp)};
}

// A day that does not open fails the test but yields null, and the row builders skip it and go on
// with the others.
store::DayReaderPtr open(const fs::path& p) {
  auto d = store::store_open_day(p);
  EXPECT_TRUE(d.has_value()) << p;
  return d ? std::move(*d) : nullptr;
}

}  // namespace

std::string utc_text(int64_t ns) {
  const std::time_t secs = std::time_t(floor_div(ns, 1'000'000'000));
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

StoreDays::StoreDays() {
  static int n = 0;
  // The process id and the counter keep fixtures apart, both within one test program and between
  // programs running at once.
  root_ = fs::temp_directory_path() / ("qx-export-days-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::remove_all(root_);
  fs::create_directories(root_);
}

StoreDays::~StoreDays() {
  fs::remove_all(root_);
}

// A failed ASSERT returns from this function at once, so the folder enters days_ only after all
// events were appended and the day was sealed or closed.
void StoreDays::write_day(const core::Instrument& inst, uint32_t day, const std::vector<core::MarketEvent>& events,
                          bool seal, store::BookMode book) {
  const fs::path dir = store::store_day_folder(root_, uint8_t(inst.venue), inst.symbol.view(), day);
  fs::create_directories(dir);
  auto w = store::day_writer_create(dir, inst, book);
  ASSERT_TRUE(w.has_value());
  for (const auto& e : events) ASSERT_TRUE(store::day_writer_append(**w, e));
  if (seal) {
    ASSERT_TRUE(store::seal_day(std::move(*w)).has_value());
  } else {
    store::day_writer_close(std::move(*w));
  }
  days_[day] = dir;
}

// Runs the synthetic feed on its own thread while this one drains the route, then writes one
// sealed day per UTC date. first_ns_ and last_ns_ keep the receive times of the first and last
// event popped.
core::Instrument StoreDays::write_synthetic_days() {
  feed::SyntheticConfig c = feed::synthetic_sample_day_config();
  // twenty minutes of the practice market around a midnight
  c.virtual_start_ns = 1'728'086'400'000'000'000 - 10 * kMin;
  c.max_steps = 6'000;
  const core::Instrument inst = c.instruments.front().instrument;
  std::vector<uint32_t> slots{inst.id};
  auto [router, reader, wake] = feed::feed_router_single_route(slots);
  feed::SyntheticFeed feed(c);
  feed::StopFlag stop{0};
  std::atomic<bool> done{false};
  std::thread gen([&, &r = router, w = wake] {
    (void)feed.run(r, stop);
    // The release store pairs with the acquire load in the loop below: whoever sees done also sees
    // what the feed pushed before it.
    done.store(true, std::memory_order_release);
    w->notify();
  });
  std::vector<core::MarketEvent> events;
  for (;;) {
    bool any = false;
    while (auto e = reader.pop()) {
      events.push_back(*e);
      any = true;
    }
    if (any) continue;
    // done has to be read before is_empty. The other way round, an event pushed between the two
    // checks would be left in the queue.
    if (done.load(std::memory_order_acquire) && reader.is_empty()) break;
    // The time limit brings the loop back to check done even when no wake-up arrives.
    wake->signal_wait(0, std::chrono::milliseconds(50));
  }
  gen.join();
  EXPECT_GT(events.size(), 10'000u);
  std::map<uint32_t, std::vector<core::MarketEvent>> by_day;
  // The virtual clock starts at 23:50 on 2024-10-04, so events received from midnight on go to
  // 20241005 and the earlier ones to 20241004.
  for (const auto& e : events) by_day[day_number_of(e.ts_recv)].push_back(e);
  for (const auto& [day, evs] : by_day) write_day(inst, day, evs, true);
  first_ns_ = events.front().ts_recv;
  last_ns_ = events.back().ts_recv;
  return inst;
}

std::vector<fs::path> StoreDays::days_for(int64_t from, int64_t to) const {
  std::vector<fs::path> out;
  // Widens the range by a minute on both sides, as export_run does. The end is exclusive, hence
  // the - 1: a range starting at 2024-10-05 midnight also opens 20241004.
  const uint32_t lo = day_number_of(from - kMin), hi = day_number_of(to + kMin - 1);
  for (const auto& [day, path] : days_)
    if (day >= lo && day <= hi) out.push_back(path);
  return out;
}

Columns StoreDays::trade_rows(int64_t from, int64_t to) const {
  Columns c;
  // Naming a column creates it empty, so a range without trades still has the full set of columns,
  // which expect_columns counts.
  for (const char* n :
       {"ts_recv", "ts_exch", "time", "price", "price_ticks", "qty", "qty_units", "side", "trade_id", "flags"})
    c[n];
  for (const fs::path& p : days_for(from, to)) {
    auto day = open(p);
    if (!day) continue;
    const Scale s = scale_of(*day);
    const auto tr = store::day_trade_columns(*day);
    for (size_t i = 0; i < tr.ts_recv.size(); ++i) {
      // The range is half open and tested on the receive time: a trade at from is in, one at to is
      // out.
      if (tr.ts_recv[i] < from || tr.ts_recv[i] >= to) continue;
      c["ts_recv"].push_back(std::to_string(tr.ts_recv[i]));
      c["ts_exch"].push_back(std::to_string(tr.ts_exch[i]));
      c["time"].push_back(std::to_string(tr.time[i]));
      c["price"].push_back(s.price(tr.price[i]));
      c["price_ticks"].push_back(std::to_string(tr.price[i]));
      c["qty"].push_back(s.qty(tr.qty[i]));
      c["qty_units"].push_back(std::to_string(tr.qty[i]));
      c["side"].push_back(hex_text(tr.aggr[i] == 1 ? "buy" : tr.aggr[i] == 2 ? "sell" : "unknown"));
      c["trade_id"].push_back(std::to_string(tr.trade_id[i]));
      c["flags"].push_back(std::to_string(tr.flags[i]));
    }
  }
  return c;
}

Columns StoreDays::bar_rows(int64_t from, int64_t to) const {
  Columns c;
  const char* names[] = {"ts_open", "open", "high", "low", "close", "volume", "delta", "trades"};
  for (const char* n : names) c[n];
  for (const fs::path& p : days_for(from, to)) {
    auto day = open(p);
    if (!day) continue;
    const Scale s = scale_of(*day);
    auto push = [&](int64_t t, int64_t o, int64_t h, int64_t l, int64_t cl, int64_t v, int64_t d, int64_t n) {
      c["ts_open"].push_back(std::to_string(t));
      c["open"].push_back(s.price(o));
      c["high"].push_back(s.price(h));
      c["low"].push_back(s.price(l));
      c["close"].push_back(s.price(cl));
      c["volume"].push_back(s.qty(v));
      c["delta"].push_back(s.qty(d));
      c["trades"].push_back(std::to_string(n));
    };
    if (auto sealed = store::day_bars_1m(*day)) {
      // A stored bar counts whole as soon as its minute touches the range: with from at 10:00:30,
      // the 10:00 bar is kept, including trades before from. Bars built from trades further down
      // hold just the trades inside the range.
      for (const auto& b : *sealed)
        if (b.minute + kMin > from && b.minute < to)
          push(b.minute, b.open, b.high, b.low, b.close, b.volume, b.delta, b.trades);
      continue;
    }
    // Runs of prints of one minute, in stored order.
    const auto tr = store::day_trade_columns(*day);
    struct Bar {
      int64_t t, o, h, l, c, v, d, n;
    };
    std::optional<Bar> bar;
    for (size_t i = 0; i < tr.ts_recv.size(); ++i) {
      if (tr.ts_recv[i] < from || tr.ts_recv[i] >= to) continue;
      // The minute comes from the trade's time column, although the range test above uses the
      // receive time.
      const int64_t minute = floor_div(tr.time[i], kMin) * kMin, px = tr.price[i], q = tr.qty[i];
      const int64_t signed_q = tr.aggr[i] == 1 ? q : tr.aggr[i] == 2 ? -q : 0;
      // Only the current run is extended. Trades in minutes 10:00, 10:01, 10:00 give three bars,
      // because a minute that returns opens a new one.
      if (bar && bar->t == minute) {
        bar->h = std::max(bar->h, px), bar->l = std::min(bar->l, px), bar->c = px;
        bar->v += q, bar->d += signed_q, ++bar->n;
        continue;
      }
      if (bar) push(bar->t, bar->o, bar->h, bar->l, bar->c, bar->v, bar->d, bar->n);
      bar = Bar{minute, px, px, px, px, q, signed_q, 1};
    }
    // The last run has no following trade to push it out. bar is local to the day, so no bar spans
    // two days.
    if (bar) push(bar->t, bar->o, bar->h, bar->l, bar->c, bar->v, bar->d, bar->n);
  }
  return c;
}

namespace {

// The book as the rules describe it, with plain maps.
struct RefBook {
  // Sorted in descending order, so begin() is the best price here as it is for the asks.
  std::map<int64_t, int64_t, std::greater<>> bids;
  std::map<int64_t, int64_t> asks;
  struct Order {
    int64_t price;
    uint8_t side;
    int64_t size;
  };
  std::map<uint64_t, Order> orders;
  bool stale = false, in_snapshot = false, touched = false;

  // Adds a signed amount to one price level and drops the level when less than 1 is left: 5 held
  // and -5 added erases it. A side other than 0 or 1 changes nothing.
  void add_level(uint8_t side, int64_t px, int64_t delta) {
    auto change = [&](auto& m) {
      const int64_t q = (m.count(px) ? m[px] : 0) + delta;
      if (q < 1)
        m.erase(px);
      else
        m[px] = q;
    };
    if (side == 0) change(bids);
    if (side == 1) change(asks);
  }
  void add_order(const core::MarketEvent& e) {
    orders[e.id] = Order{e.price, e.side(), e.qty};
    add_level(e.side(), e.price, e.qty);
  }
  void apply(const core::MarketEvent& e) {
    switch (e.kind_byte()) {
      case 2: {
        // This kind carries the level's new total, not a change, so it replaces what was there.
        auto set = [&](auto& m) {
          if (e.qty <= 0)
            m.erase(e.price);
          else
            m[e.price] = e.qty;
        };
        if (e.side() == 0) set(bids);
        if (e.side() == 1) set(asks);
        break;
      }
      case 3:
        if (e.side() == 0) bids.clear();
        if (e.side() == 1) asks.clear();
        if (e.side() == 2) bids.clear(), asks.clear();
        // The orders of a cleared side must go with its levels; otherwise a later change to one of
        // them would subtract from a level that no longer contains it.
        for (auto it = orders.begin(); it != orders.end();)
          it = (e.side() == 2 || it->second.side == e.side()) ? orders.erase(it) : std::next(it);
        break;
      case 4:
        in_snapshot = true;
        break;
      case 5:
        // The end of a snapshot is the one event that lifts stale.
        in_snapshot = stale = false;
        break;
      case 6:
        add_order(e);
        break;
      case 7:
        // Takes the old size off its old level before add_order overwrites the record; an unknown
        // id is simply added.
        if (orders.count(e.id)) add_level(orders[e.id].side, orders[e.id].price, -orders[e.id].size);
        add_order(e);
        break;
      case 8:
      case 9:
        if (orders.count(e.id)) {
          Order& o = orders[e.id];
          // A quantity of zero or less removes the whole order, and a larger one is capped at what
          // is left: from an order of 5, a quantity of 8 takes 5 and erases it, while 2 leaves 3.
          const int64_t r = e.qty <= 0 ? o.size : std::min(e.qty, o.size);
          add_level(o.side, o.price, -r);
          if (r >= o.size)
            orders.erase(e.id);
          else
            o.size -= r;
        }
        break;
      case 11:
        if (e.id == 11) bids.clear(), asks.clear(), orders.clear();
        // These ids mark the book stale until the next snapshot ends; id 11 has also emptied it.
        if (e.id == 1 || e.id == 2 || e.id == 3 || e.id == 9 || e.id == 10 || e.id == 11) stale = true;
        break;
    }
  }
};

}  // namespace

// Replays each day into a fresh RefBook and adds a row after the batches that qualify. The
// sampling state also starts anew with each day, so the first qualifying batch of a day gives a
// row whatever the spacing.
Columns StoreDays::book_rows(int64_t from, int64_t to, uint64_t depth, int64_t every) const {
  Columns c;
  c["ts_recv"];
  const std::string nan = bits_text(std::nan(""));
  for (const fs::path& p : days_for(from, to)) {
    auto day = open(p);
    if (!day) continue;
    const Scale s = scale_of(*day);
    std::vector<core::MarketEvent> ev;
    for (uint64_t r = 0; r < day->event_rows; ++r) ev.push_back(store::day_event_at(*day, r));
    // replay from the last snapshot at or before the range's first row, taking in a
    // clear just before it
    size_t first = 0;
    while (first < ev.size() && ev[first].ts_recv < from) ++first;
    if (first == ev.size()) continue;
    size_t start = 0;
    // Searches backwards from the range's first row, that row included, down to row 0; without a
    // snapshot the replay starts at the day's first event.
    for (size_t i = first + 1; i-- > 0;) {
      if (ev[i].kind_byte() == 4) {
        start = (i > 0 && ev[i - 1].kind_byte() == 3) ? i - 1 : i;
        break;
      }
    }
    if (start > first) start = 0;
    RefBook book;
    bool have_sample = false;
    int64_t next = 0;
    for (size_t i = start; i < ev.size(); ++i) {
      const auto& e = ev[i];
      if (e.ts_recv >= to) break;
      book.apply(e);
      if (e.kind_byte() >= 2 && e.kind_byte() <= 9) book.touched = true;
      // A batch ends at an event with flag bit 0 set, at the day's last event, or where the next
      // event has another receive time.
      const bool end = (e.flags() & 1) || i + 1 == ev.size() || ev[i + 1].ts_recv != e.ts_recv;
      // Events before from have already been applied above: they build up the book but give no
      // row.
      if (e.ts_recv < from || !end || !book.touched || book.stale || book.in_snapshot) continue;
      if (book.bids.empty() && book.asks.empty()) continue;
      if (have_sample && e.ts_recv < next) continue;
      if (every > 0) {
        have_sample = true;
        // The next row is due at the next multiple of every, not a full interval after this one:
        // with every = 1000, a row at 2500 sets next to 3000, so 2999 is skipped and 3000
        // qualifies. With every at 0, have_sample stays false and no batch is held back.
        next = (floor_div(e.ts_recv, every) + 1) * every;
      }
      c["ts_recv"].push_back(std::to_string(e.ts_recv));
      auto bid = book.bids.begin();
      auto ask = book.asks.begin();
      for (uint64_t k = 1; k <= depth; ++k) {
        const std::string n = std::to_string(k);
        const bool hb = bid != book.bids.end(), ha = ask != book.asks.end();
        // Sides with fewer than depth levels are filled with NaN, so the level columns stay as
        // long as ts_recv.
        c["bid_px_" + n].push_back(hb ? s.price(bid->first) : nan);
        c["bid_qty_" + n].push_back(hb ? s.qty(bid->second) : nan);
        c["ask_px_" + n].push_back(ha ? s.price(ask->first) : nan);
        c["ask_qty_" + n].push_back(ha ? s.qty(ask->second) : nan);
        if (hb) ++bid;
        if (ha) ++ask;
      }
    }
  }
  return c;
}

void expect_columns(const ReaderDump& d, const Columns& want) {
  // The loop below looks up just the wanted names; comparing the counts also catches a column too
  // many.
  EXPECT_EQ(d.hp_cols.size(), want.size());
  for (const auto& [name, values] : want) {
    auto hp = d.hp_cols.find(name);
    auto dk = d.dk_cols.find(name);
    ASSERT_NE(hp, d.hp_cols.end()) << name;
    ASSERT_NE(dk, d.dk_cols.end()) << name;
    EXPECT_TRUE(hp->second == values) << "hyparquet, column " << name << ": " << hp->second.size() << " values, "
                                      << values.size() << " wanted";
    const std::string type = d.dk_types.at(name);
    if (type != "TIMESTAMP WITH TIME ZONE") {
      EXPECT_TRUE(dk->second == values) << "DuckDB, column " << name << " (" << type << ")";
      continue;
    }
    // Has to stop the function on a mismatch, since the loop indexes both lists by the same i.
    ASSERT_EQ(dk->second.size(), values.size()) << name;
    size_t bad = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      const int64_t got = std::stoll(dk->second[i]), x = std::stoll(values[i]);
      // DuckDB's value must be whole microseconds and less than one microsecond from the wanted
      // nanoseconds, so rounding either way passes: for 1999 both 1000 and 2000 are accepted.
      bad += !(got % 1000 == 0 && got > x - 1000 && got < x + 1000);
    }
    EXPECT_EQ(bad, 0u) << "DuckDB, column " << name;
  }
}

}  // namespace qx::exporter::test
