#pragma once
// The calculators every standard indicator is made of (exponential and Wilder
// averages seeded with a plain mean, a window of the last n values and the sums
// over it, the true range) and the shell that keeps an indicator's initial,
// closed and running states so that the forming bar is always recomputed from
// the last closed bar.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sdk/indicators/indicator.hpp"

namespace qx::sdk::ind {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The bar fields an indicator reads, as doubles without scaling.
struct BarIn {
  uint64_t number = 0;
  int64_t start = 0;  // ns since 1970 UTC
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

// A period of 0 raised to `low`.
inline uint64_t at_least(uint64_t n, uint64_t low) {
  return n < low ? low : n;
}
// n + 1 without wrapping past the largest value.
inline uint64_t plus_one(uint64_t n) {
  return n == std::numeric_limits<uint64_t>::max() ? n : n + 1;
}

// Names the exact contents of a window: every push takes a name no other push
// in the process has had, and a copy takes the name with the contents. Threads
// draw names in blocks from one counter; 0 names nothing.
inline std::atomic<uint64_t> g_window_names{uint64_t(1) << 20};
inline uint64_t fresh_window_name() {
  constexpr uint64_t kBlock = uint64_t(1) << 20;
  thread_local uint64_t next = 0, end = 0;
  if (next == end) {
    next = g_window_names.fetch_add(kBlock, std::memory_order_relaxed);
    end = next + kBlock;
  }
  return next++;
}

// The last n values in arrival order. Storage for n + 1 values is taken once
// at construction, so copying one window into another of the same length (the
// closed state into the running one, every bar) never allocates. A push writes
// the one slot no held value is in, so two copies of one window that differ by
// a push differ in that slot and the ring's place only: assigning such a copy
// moves just those, and assigning an equal copy moves nothing (the closed state
// into the running one is almost always one of the two).
class RollingWindow {
 public:
  RollingWindow() = default;
  explicit RollingWindow(uint64_t n) : n_(n), buf_(plus_one(n)) {}
  RollingWindow(const RollingWindow&) = default;
  RollingWindow(RollingWindow&& o) noexcept
      : n_(o.n_),
        buf_(std::move(o.buf_)),
        start_(o.start_),
        len_(o.len_),
        name_(o.name_),
        before_(o.before_),
        last_(o.last_) {
    o.forget();
  }
  RollingWindow& operator=(RollingWindow&& o) noexcept {
    n_ = o.n_;
    buf_ = std::move(o.buf_);
    take_place(o);
    o.forget();
    return *this;
  }
  RollingWindow& operator=(const RollingWindow& o) {
    if (this == &o) return *this;
    bool same_ring = name_ != 0 && o.name_ != 0 && n_ == o.n_ && buf_.size() == o.buf_.size();
    if (same_ring && name_ == o.name_) return *this;
    if (same_ring && name_ == o.before_) {
      buf_[o.last_] = o.buf_[o.last_];                // o is this after one more push
    } else if (!(same_ring && before_ == o.name_)) {  // else this is o after one more push
      n_ = o.n_;
      buf_ = o.buf_;
    }
    take_place(o);
    return *this;
  }

  uint64_t period() const { return n_; }
  size_t capacity() const { return buf_.size(); }
  size_t size() const { return len_; }
  bool full() const { return len_ >= n_; }
  bool empty() const { return len_ == 0; }

  // Appends x, dropping the oldest value when n are held.
  void push(double x) {
    size_t cap = buf_.size();
    size_t at = start_ + len_;
    if (at >= cap) at -= cap;
    buf_[at] = x;
    if (len_ >= n_) {
      if (++start_ == cap) start_ = 0;
    } else {
      ++len_;
    }
    before_ = name_;
    name_ = fresh_window_name();
    last_ = at;
  }
  // The i-th held value, 0 the oldest.
  double operator[](size_t i) const {
    size_t at = start_ + i;
    if (at >= buf_.size()) at -= buf_.size();
    return buf_[at];
  }
  double oldest() const { return (*this)[0]; }
  double newest() const { return (*this)[len_ - 1]; }

  // Calls f(value) for every held value, oldest first.
  template <class F>
  void each(F&& f) const {
    size_t cap = buf_.size();
    size_t first = cap - start_ < len_ ? cap - start_ : len_;
    const double* p = buf_.data() + start_;
    for (size_t i = 0; i < first; ++i) f(p[i]);
    for (size_t i = 0, rest = len_ - first; i < rest; ++i) f(buf_[i]);
  }
  // Sum of the held values, added oldest first.
  double sum() const {
    double s = 0;
    each([&](double v) { s += v; });
    return s;
  }
  double max() const {
    double m = -std::numeric_limits<double>::infinity();
    each([&](double v) { m = v > m ? v : m; });
    return m;
  }
  double min() const {
    double m = std::numeric_limits<double>::infinity();
    each([&](double v) { m = v < m ? v : m; });
    return m;
  }

 private:
  uint64_t n_ = 1;
  std::vector<double> buf_ = std::vector<double>(2);
  size_t start_ = 0;
  size_t len_ = 0;
  uint64_t name_ = fresh_window_name();  // the contents' name
  uint64_t before_ = 0;                  // their name before the last push
  size_t last_ = 0;                      // the slot the last push wrote

  void forget() {
    name_ = 0;
    before_ = 0;
  }
  // The ring's place and names of o (its values are in place already).
  void take_place(const RollingWindow& o) {
    start_ = o.start_;
    len_ = o.len_;
    name_ = o.name_;
    before_ = o.before_;
    last_ = o.last_;
  }
};

// The seeding both running averages share: the first n inputs are summed and
// their mean is the first value.
struct MeanSeed {
  uint64_t n = 1;
  uint64_t count = 0;
  double sum = 0;
  double value = kNaN;  // NaN until the n-th input

  // Counts x; true while x belongs to the seed (value then is NaN or the fresh mean).
  bool seeding(double x) {
    if (++count > n) return false;
    sum += x;
    if (count == n) value = sum / double(n);
    return true;
  }
};

// Exponential average whose first value is the plain mean of its first n inputs.
struct SeededEma : MeanSeed {
  double alpha = 1;

  SeededEma() = default;
  explicit SeededEma(uint64_t period) : MeanSeed{at_least(period, 1)}, alpha(2.0 / (double(n) + 1.0)) {}
  double step(double x) {
    if (!seeding(x)) value = (x - value) * alpha + value;
    return value;
  }
};

// Wilder's running average, seeded with the plain mean of its first n inputs.
struct WilderAverage : MeanSeed {
  WilderAverage() = default;
  explicit WilderAverage(uint64_t period) : MeanSeed{at_least(period, 1)} {}
  double step(double x) {
    if (!seeding(x)) value = (x + double(n - 1) * value) / double(n);
    return value;
  }
};

// Pushes x and answers the plain mean once n values are held; NaN is not pushed.
inline double window_mean(RollingWindow& w, double x) {
  if (std::isnan(x)) return kNaN;
  w.push(x);
  return w.full() ? w.sum() / double(w.period()) : kNaN;
}

// Pushes x and answers the linearly weighted mean (1 for the oldest, n for the newest).
inline double window_wma(RollingWindow& w, double x) {
  if (std::isnan(x)) return kNaN;
  w.push(x);
  if (!w.full()) return kNaN;
  double num = 0, k = 0;
  w.each([&](double v) { num += (k += 1.0) * v; });
  uint64_t n = w.period();
  return num / double(n * (n + 1) / 2);
}

// Population standard deviation of the held values (two passes); NaN when empty.
inline double window_stddev(const RollingWindow& w) {
  if (w.empty()) return kNaN;
  double m = double(w.size());
  double mean = w.sum() / m;
  double q = 0;
  w.each([&](double v) { q += (v - mean) * (v - mean); });
  return std::sqrt(q / m);
}

inline double true_range(double high, double low, const std::optional<double>& prev_close) {
  double r = high - low;
  if (!prev_close) return r;
  double a = std::fabs(high - *prev_close), b = std::fabs(low - *prev_close);
  if (a > r) r = a;
  if (b > r) r = b;
  return r;
}

// Percent change over a look-back of n bars: a window of n + 1 values that
// takes anything, NaN included; NaN until full and when the oldest is 0.
struct WindowRoc {
  RollingWindow w;
  WindowRoc() = default;
  explicit WindowRoc(uint64_t n) : w(plus_one(n)) {}
  double step(double x) {
    w.push(x);
    if (!w.full()) return kNaN;
    double old = w.oldest();
    if (old == 0) return kNaN;
    return (x - old) * 100.0 / old;
  }
};

// Where the shell writes: series id k gets output k at key `number`. A value
// that is not finite writes nothing; a point an earlier update of the same bar
// wrote stays in place.
void write_outputs(core::SeriesList& out, size_t count, uint64_t number, const double* values);
BarIn bar_in(const bars::Bar& bar);

// The shell of every standard indicator over its state S, which provides
// `void step(const BarIn&, double* values)` writing up to three values.
template <class S>
class StateSnapshots final : public Indicator {
 public:
  StateSnapshots(std::string label, size_t outputs, S initial)
      : label_(std::move(label)),
        outputs_(outputs < 3 ? outputs : 3),
        initial_(std::move(initial)),
        closed_(initial_),
        running_(initial_) {}

  std::string_view label() const override { return label_; }
  void update(const bars::Bar& bar, core::SeriesList& out) override { feed(bar_in(bar), &out); }
  void reset() override {
    closed_ = initial_;
    running_ = initial_;
    last_.reset();
  }

  // One bar: a higher number closes the running bar, the same number recomputes
  // it from the closed state, a lower number starts over.
  void feed(const BarIn& in, core::SeriesList* out) {
    uint64_t b = in.number;
    // The points already written stay: a feeder that starts over from an earlier bar
    // empties its series first.
    if (last_ && b < *last_) {
      closed_ = initial_;
    } else if (last_ && b > *last_) {
      // The running state is the closed one after one bar: copying it back
      // moves only what that bar changed (a slot of each window it pushed).
      closed_ = running_;
    }
    last_ = b;
    running_ = closed_;
    double v[3] = {kNaN, kNaN, kNaN};
    running_.step(in, v);
    if (out) write_outputs(*out, outputs_, b, v);
  }

  const S& initial_state() const { return initial_; }
  const S& running_state() const { return running_; }

 private:
  std::string label_;
  size_t outputs_;
  S initial_, closed_, running_;
  std::optional<uint64_t> last_;
};

// Wraps an initial state, its label and its outputs count into an indicator.
template <class S>
std::unique_ptr<Indicator> snapshots_new(std::string label, size_t outputs, S initial) {
  return std::make_unique<StateSnapshots<S>>(std::move(label), outputs, std::move(initial));
}

}  // namespace qx::sdk::ind
