/*
 * Computes ten numbers about fundamental events for one bar and keeps the events they are drawn
 * from in a cache. A call to the hook takes the lock, lets the refresh decide whether the cached
 * window still serves the bar, then runs the pure computation over the cache. Times are in
 * nanoseconds.
 */
#include "strat/events.hpp"

#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace qx::strat {
namespace {

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSecond;
// Marks a number the event does not carry; it is also the lower limit that sat_add returns.
constexpr int64_t kAbsent = std::numeric_limits<int64_t>::min();

int64_t sat_add(int64_t a, int64_t b) {
  int64_t r;
  // Addition overflows only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<int64_t>::max() : kAbsent;
  return r;
}

int64_t i64_at(const core::FundEvent& e, size_t at) {
  return static_cast<int64_t>(core::fund_event_u64(e, at));
}
uint64_t id_of(const core::FundEvent& e) {
  return core::fund_event_u64(e, kFundIdAt);
}
int64_t known_of(const core::FundEvent& e) {
  return i64_at(e, kFundKnownAt);
}
uint16_t revision_of(const core::FundEvent& e) {
  return core::fund_event_u16(e, kFundRevisionAt);
}

double scaled(int64_t v, double w) {
  return v == kAbsent ? NAN : double(v) * w;
}

}  // namespace

EventValues event_values_compute(std::span<const core::FundEvent> events, int64_t bar_start, int64_t bar_end) {
  // The two counts start at 0, the other values at NaN, so "no such event" stays distinct from a
  // real zero.
  EventValues v = {NAN, NAN, NAN, 0, 0, NAN, NAN, NAN, NAN, NAN};
  // Newest revision of every event known by the bar's end (the first of equal revisions stays).
  std::unordered_map<uint64_t, const core::FundEvent*> known;
  std::unordered_set<uint64_t> known_during, scheduled;
  for (const core::FundEvent& e : events) {
    const int64_t k = known_of(e);
    const uint64_t id = id_of(e);
    // A revision that became known after the bar's end stays out, so a replayed bar does not see
    // results from its future. The scheduled count below ignores when the event became known.
    if (k <= bar_end) {
      auto [it, fresh] = known.try_emplace(id, &e);
      if (!fresh && revision_of(e) > revision_of(*it->second)) it->second = &e;
      if (k >= bar_start) known_during.insert(id);
    }
    const int64_t t = core::fund_event_time(e);
    if (t >= bar_start && t <= bar_end) scheduled.insert(id);
  }
  v[3] = double(known_during.size());
  v[4] = double(scheduled.size());

  const core::FundEvent* chosen = nullptr;
  for (uint64_t id : known_during) {
    const core::FundEvent* e = known.at(id);
    if (!chosen) {
      chosen = e;
      continue;
    }
    // Importance decides first, then the later known time, then the id. Ids in the set are unique,
    // so the choice does not depend on the set's iteration order.
    const auto key = [](const core::FundEvent* x) {
      return std::tuple(core::fund_event_raw(*x)[kFundImportanceAt], known_of(*x), id_of(*x));
    };
    if (key(e) > key(chosen)) chosen = e;
  }
  if (chosen) {
    // The exponent byte is signed: a stored 325 with exponent -1 becomes 32.5.
    const double w = std::pow(10.0, double(static_cast<int8_t>(core::fund_event_raw(*chosen)[kFundExponentAt])));
    const int64_t actual = i64_at(*chosen, kFundActualAt), forecast = i64_at(*chosen, kFundForecastAt);
    v[5] = double(core::fund_event_raw(*chosen)[kFundImportanceAt]);
    v[6] = scaled(actual, w);
    v[7] = scaled(forecast, w);
    v[8] = scaled(i64_at(*chosen, kFundPreviousAt), w);
    v[9] = actual == kAbsent || forecast == kAbsent ? NAN : scaled(actual, w) - scaled(forecast, w);
  }

  // Next events by importance: each id once, as known by the bar's end when it is.
  std::unordered_set<uint64_t> seen;
  // -1 means none found; real distances are never negative because events before the bar's end are
  // skipped.
  int64_t best[3] = {-1, -1, -1};
  for (const core::FundEvent& e : events) {
    const uint64_t id = id_of(e);
    if (!seen.insert(id).second) continue;
    auto it = known.find(id);
    const core::FundEvent& r = it != known.end() ? *it->second : e;
    const int64_t t = core::fund_event_time(r);
    if (t < bar_end) continue;
    // The flag is looked at only in a revision already known by the bar's end.
    if (it != known.end() && (core::fund_event_raw(r)[kFundFlagsAt] & 0x02)) continue;
    const int64_t d = t - bar_end;
    const uint8_t imp = core::fund_event_raw(r)[kFundImportanceAt];
    // Slot i takes importance i + 1 and above: an event of importance 3 competes in all three
    // slots, one of importance 1 only in the first.
    for (int i = 0; i < 3; i++)
      if (imp >= i + 1 && (best[i] < 0 || d < best[i])) best[i] = d;
  }
  // Nanoseconds to milliseconds: an event 90 seconds ahead gives 90000.
  for (int i = 0; i < 3; i++)
    if (best[i] >= 0) v[i] = double(best[i]) / 1e6;
  return v;
}

// The caller must hold the mutex, since this may replace the cache.
void EventHook::refresh(const EventFilter& filter, int64_t bar_start, int64_t bar_end) {
  const int64_t now = clock_();
  // One cache serves every filter, so calls that alternate between different filter keys query
  // each time.
  const bool key_changed = !keys_built_ || filter.key != keys_for_;
  bool needed = key_changed || !window_valid_ || bar_start < window_start_;
  if (!needed) {
    const int64_t age = now >= queried_at_ ? sat_add(now, -queried_at_) : 0;
    // A window reaches 30 days past the bar that fetched it, so later bars reuse it for 29 days.
    // Bars ending within 5 seconds of the clock, or after it, also ask again once the answer is 5
    // seconds old.
    needed = bar_end > sat_add(window_end_, -kDay) || (bar_end >= sat_add(now, -5 * kSecond) && age >= 5 * kSecond);
  }
  if (!needed) return;
  if (key_changed || keys_.empty()) {
    keys_ = filter.keys;
    keys_for_ = filter.key;
    keys_built_ = true;
  }
  const int64_t from = sat_add(bar_start, -14 * kDay), to = sat_add(bar_end, 30 * kDay);
  queries_++;
  auto r = source_.query(from, to, keys_);
  if (!r) return;  // the old cache stays in use, and the next bar asks again
  cache_ = std::move(*r);
  // The bounds move only after a successful answer, together with the cache they describe.
  window_start_ = from;
  window_end_ = to;
  window_valid_ = true;
  queried_at_ = now;
}

EventValues EventHook::compute(const EventFilter& filter, int64_t bar_start, int64_t bar_end) {
  // Held through the computation too, because it reads the cache in place.
  std::lock_guard lock(mu_);
  refresh(filter, bar_start, bar_end);
  return event_values_compute(cache_, bar_start, bar_end);
}

uint64_t EventHook::queries() const {
  std::lock_guard lock(mu_);
  return queries_;
}

}  // namespace qx::strat
