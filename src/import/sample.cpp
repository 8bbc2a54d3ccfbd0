/*
 * Builds a whole made-up CSV file in memory from a fixed-seed random walk, one step for each
 * requested row. The draws feed each kind's loop, and a short-lived line object joins the
 * formatted fields and ends the row when it is destroyed. Prices stay whole cents and times whole
 * milliseconds until they are printed, so no floating-point rounding can creep in. The order and
 * number of draws shape the output: one more draw shifts the values after it, and the sample tests
 * pin several lines exactly.
 */
#include "import/sample.hpp"

#include <cstdio>
#include <map>

#include "core/time.hpp"

namespace qx::import {

namespace {

constexpr int64_t kT0Ms = 1'767'623'400'000;  // 2026-01-05 14:30:00.000 UTC

struct Lcg {
  uint64_t state = 12648430;
  uint32_t draw() {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of a generator modulo 2^64 repeat quickly, and the callers take small
    // remainders such as % 2, so the upper 31 bits are returned.
    return static_cast<uint32_t>(state >> 33);
  }
};

// One line of a sample file: fields joined by ',' and ended by LF.
class Line {
 public:
  explicit Line(std::string& out) : out_(out) {}
  // Ending the row here means a temporary writes its line end at the semicolon and a named object
  // at the end of its scope.
  ~Line() { out_ += '\n'; }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // YYYY-MM-DD HH:MM:SS.mmm in UTC.
  Line& time(int64_t ms) {
    const core::CivilDateTime dt = core::datetime_from_unix_ns(ms * 1'000'000);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%03u", static_cast<int>(dt.year),
                  static_cast<unsigned>(dt.month), static_cast<unsigned>(dt.day), static_cast<unsigned>(dt.hour),
                  static_cast<unsigned>(dt.minute), static_cast<unsigned>(dt.second),
                  static_cast<unsigned>(dt.nanosecond / 1'000'000));
    return field(buf);
  }
  // Whole cents as units and two decimals.
  Line& cents(int64_t c) {
    char buf[32];
    // Needs c >= 0, since / and % both carry the sign. The padding keeps the zero in 10005,
    // printed as 100.05.
    std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(c / 100), static_cast<long long>(c % 100));
    return field(buf);
  }
  Line& num(int64_t v) { return field(std::to_string(v)); }
  Line& field(std::string_view text) {
    if (!first_) out_ += ',';
    first_ = false;
    out_ += text;
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void depth_row(std::string& out, int64_t t, const char* side, int64_t price, int64_t size) {
  Line(out).time(t).field(side).cents(price).num(size);
}

}  // namespace

std::string sample_csv_text(SampleKind kind, uint32_t rows) {
  Lcg rng;
  std::string out;
  out.reserve(static_cast<size_t>(rows) * 48 + 128);
  switch (kind) {
    case 0:
    case 1: {
      out += kind == 0 ? "time,price,size,side\n" : "time,price,size\n";
      int64_t t = kT0Ms, m = 10000;
      for (uint32_t i = 0; i < rows; ++i) {
        t += rng.draw() % 900 + 50;
        // The cast comes before the subtraction: in uint32_t, 0 - 1 would be 4294967295 instead of
        // a step down.
        m += static_cast<int64_t>(rng.draw() % 3) - 1;
        const bool buy = rng.draw() % 2 == 0;
        const int64_t size = rng.draw() % 40 + 1;
        // Named, not temporary, so that the side can still be added before the row ends.
        Line line(out);
        line.time(t).cents(buy ? m + 1 : m).num(size);
        if (kind == 0) line.field(buy ? "buy" : "sell");
      }
      break;
    }
    case 2: {
      out += "time,bid_price,bid_size,ask_price,ask_size\n";
      int64_t t = kT0Ms, b = 10000;
      for (uint32_t i = 0; i < rows; ++i) {
        t += rng.draw() % 400 + 40;
        b += static_cast<int64_t>(rng.draw() % 3) - 1;
        const int64_t bs = rng.draw() % 90 + 10;
        const int64_t as = rng.draw() % 90 + 10;
        Line(out).time(t).cents(b).num(bs).cents(b + 2).num(as);
      }
      break;
    }
    case 5: {
      out += "ts_event,price,size,side,bid_px_00,bid_sz_00,ask_px_00,ask_sz_00\n";
      int64_t t = kT0Ms, m = 10000;
      for (uint32_t i = 0; i < rows; ++i) {
        t += rng.draw() % 700 + 50;
        m += static_cast<int64_t>(rng.draw() % 3) - 1;
        const bool buy = rng.draw() % 2 == 0;
        const int64_t size = rng.draw() % 30 + 1;
        const int64_t bs = rng.draw() % 90 + 10;
        const int64_t as = rng.draw() % 90 + 10;
        // A buy prints at the row's ask and a sell at its bid, so the trade agrees with the quote
        // beside it.
        Line(out).time(t).cents(buy ? m + 2 : m).num(size).field(buy ? "B" : "A").cents(m).num(bs).cents(m + 2).num(as);
      }
      break;
    }
    case 4: {
      out += "time,open,high,low,close,volume\n";
      int64_t open = 10000;
      for (uint32_t k = 0; k < rows; ++k) {
        int64_t p = open, hi = open, lo = open;
        // Six steps of -3 to +3 cents make one bar. As hi and lo start at the open, low <= open
        // and close <= high hold.
        for (int s = 0; s < 6; ++s) {
          p += static_cast<int64_t>(rng.draw() % 7) - 3;
          hi = std::max(hi, p);
          lo = std::min(lo, p);
        }
        const int64_t volume = rng.draw() % 4000 + 500;
        Line(out).time(kT0Ms + int64_t{k} * 60'000).cents(open).cents(hi).cents(lo).cents(p).num(volume);
        open = p;
      }
      break;
    }
    case 3: {
      out += "time,side,price,size\n";
      std::map<int64_t, int64_t> bids, asks;
      for (int k = 0; k < 10; ++k) {
        const int64_t bs = rng.draw() % 200 + 50;
        bids[9999 - k] = bs;
        depth_row(out, kT0Ms, "bid", 9999 - k, bs);
        const int64_t as = rng.draw() % 200 + 50;
        asks[10001 + k] = as;
        depth_row(out, kT0Ms, "ask", 10001 + k, as);
      }
      int64_t t = kT0Ms, m = 10000;
      for (uint32_t i = 0; i < rows; ++i) {
        t += rng.draw() % 300 + 30;
        m += static_cast<int64_t>(rng.draw() % 3) - 1;
        // Bids at or above the new middle and asks at or below it go first, each with a size-0
        // row, so the levels added next cannot cross the book.
        for (auto it = bids.lower_bound(m); it != bids.end();) {
          depth_row(out, t, "bid", it->first, 0);
          it = bids.erase(it);
        }
        for (auto it = asks.begin(); it != asks.end() && it->first <= m;) {
          depth_row(out, t, "ask", it->first, 0);
          it = asks.erase(it);
        }
        if (!bids.contains(m - 1)) {
          const int64_t s = rng.draw() % 300 + 20;
          bids[m - 1] = s;
          depth_row(out, t, "bid", m - 1, s);
        }
        if (!asks.contains(m + 1)) {
          const int64_t s = rng.draw() % 300 + 20;
          asks[m + 1] = s;
          depth_row(out, t, "ask", m + 1, s);
        }
        const int64_t d = rng.draw() % 10;
        const bool bid = rng.draw() % 2 == 0;
        auto& book = bid ? bids : asks;
        const int64_t price = bid ? m - 1 - d : m + 1 + d;
        if (rng.draw() % 6 == 0) {
          // The level may not exist; erase then does nothing, but the size-0 row is still written.
          // With d = 0 the best level goes, and the next step puts one back beside the middle.
          book.erase(price);
          depth_row(out, t, bid ? "bid" : "ask", price, 0);
        } else {
          const int64_t s = rng.draw() % 300 + 20;
          book[price] = s;
          depth_row(out, t, bid ? "bid" : "ask", price, s);
        }
      }
      break;
    }
    default:
      break;
  }
  return out;
}

}  // namespace qx::import
