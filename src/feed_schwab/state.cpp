/*
 * Keeps the streamer's shared state: option quotes merged from partial messages, a bounded history
 * per option, and the symbol sets that are wanted or streamed. Writers change the status through
 * update, while readers take copies. The wanted sets have their own mutexes, apart from the
 * status.
 */
#include "feed_schwab/state.hpp"

#include <algorithm>
#include <cmath>

#include "core/json.hpp"
#include "feed_schwab/detail/json_num.hpp"

namespace qx::feed_schwab {

std::optional<double> OptionQuote::field(int n) const {
  // Slot i of values belongs to field number kFields[i]. An unknown number and a field not yet
  // received both give nothing.
  for (int i = 0; i < 15; ++i)
    if (kFields[i] == n) return values[i];
  return std::nullopt;
}

SchwabStatus SchwabState::snapshot() const {
  std::lock_guard lk(status_mu_);
  // A broken status is answered with a default one, not with its half-changed contents.
  if (status_broken_) return SchwabStatus{};
  return status_;
}

std::set<std::string> SchwabState::wanted_book_symbols() const {
  std::lock_guard lk(books_mu_);
  return wanted_books_;
}

std::set<std::string> SchwabState::wanted_option_symbols() const {
  std::lock_guard lk(options_mu_);
  return wanted_options_;
}

void SchwabState::set_wanted_book_symbols(std::set<std::string> s) {
  std::lock_guard lk(books_mu_);
  wanted_books_ = std::move(s);
}

void SchwabState::set_wanted_option_symbols(std::set<std::string> s) {
  std::lock_guard lk(options_mu_);
  wanted_options_ = std::move(s);
}

std::shared_ptr<SchwabState> force_schwab_state() {
  // The first call creates the state, and C++ makes that initialisation thread-safe.
  static const std::shared_ptr<SchwabState> state = std::make_shared<SchwabState>();
  return state;
}

SchwabStatus schwab_status_snapshot(const SchwabState& state) {
  return state.snapshot();
}

namespace {

std::optional<double> finite_member(const core::JsonValue& item, std::string_view name) {
  return detail::json_finite(core::json_object_get(item, name));
}

}  // namespace

void option_quote_update(SchwabState& state, std::string_view symbol, const core::JsonValue& item, uint8_t delayed,
                         int64_t time_ms) {
  std::string key(symbol);
  std::optional<double> vals[15];
  for (int i = 0; i < 15; ++i) vals[i] = finite_member(item, std::to_string(OptionQuote::kFields[i]));
  std::optional<int64_t> f38;
  if (const core::JsonValue* v = core::json_object_get(item, "38")) f38 = core::json_as_i64(*v);
  state.update([&](SchwabStatus& s) {
    OptionQuote& q = s.option_quotes[key];
    // Absent fields keep their earlier values, because a message may carry only what changed.
    for (int i = 0; i < 15; ++i)
      if (vals[i]) q.values[i] = vals[i];
    if (f38 && *f38 > 0) q.field38 = *f38;
    q.time_ms = time_ms;
    // Tests the merged quote, so a message without field 28 still adds a point with its last known
    // value. Dropping the oldest point keeps the newest kOptionHistoryMax.
    if (const auto f28 = q.field(28)) {
      auto& ring = s.option_history[key];
      ring.push_back(OptionPoint{time_ms, q.field(10).value_or(0.0), *f28});
      if (ring.size() > kOptionHistoryMax) ring.pop_front();
    }
    // Only 0 and 1 are stored; a larger value leaves the flag as it was.
    if (delayed <= 1) s.delayed = delayed;
  });
}

void option_quotes_remove(SchwabState& state, const std::vector<std::string>& symbols) {
  state.update([&](SchwabStatus& s) {
    // option_history is kept, so a symbol that returns continues its old points.
    for (const auto& sym : symbols) s.option_quotes.erase(sym);
  });
}

void book_symbols_store(SchwabState& state, std::set<std::string> symbols) {
  state.update([&](SchwabStatus& s) { s.book_symbols = std::move(symbols); });
}

void streamed_symbols_store(SchwabState& state, std::set<std::string> symbols) {
  state.update([&](SchwabStatus& s) { s.streamed_symbols = std::move(symbols); });
}

std::set<std::string> known_names_filter(const std::set<std::string>& names, const std::vector<std::string>& list) {
  std::set<std::string> out;
  for (const auto& n : names)
    if (std::find(list.begin(), list.end(), n) != list.end()) out.insert(n);
  return out;
}

}  // namespace qx::feed_schwab
