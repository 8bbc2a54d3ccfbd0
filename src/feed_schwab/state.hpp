#pragma once
// The process-wide broker status record: the broker feed writes what it learns here
// (connection state, last error, counts, chart bars, option quotes, what is
// subscribed) and the windows read a copy; the windows in turn name the depth books
// and option symbols they want in two separately locked sets.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::core {
struct JsonValue;
}

namespace qx::feed_schwab {

// Most option points kept per symbol.
inline constexpr size_t kOptionHistoryMax = 300;

// Level-one values of one option contract, by streamer field number.
struct OptionQuote {
  static constexpr int kFields[15] = {2, 3, 4, 7, 8, 9, 10, 16, 17, 28, 29, 30, 31, 35, 37};
  std::optional<double> values[15];
  int64_t field38 = 0;  // quote time, 0 until a positive value arrives
  int64_t time_ms = 0;  // receive time of the last update
  std::optional<double> field(int n) const;
};

struct OptionPoint {
  int64_t time_ms = 0;
  double field10 = 0;
  double field28 = 0;
};

struct ChartBar {
  int64_t time = 0;
  double open = 0, high = 0, low = 0, close = 0, volume = 0;
};

enum class SchwabConnection : uint8_t { NotConnected = 0, Polling = 1, Streaming = 2 };

// A copy of the status for the windows.
struct SchwabStatus {
  std::optional<std::string> error;
  int64_t last_data_ms = 0;
  double latency_ms = 0;
  std::map<std::string, std::pair<std::string, int64_t>> responses;  // "service:command" -> (msg, code)
  uint64_t data_messages = 0;
  uint64_t trades = 0;
  std::map<std::string, ChartBar> chart_bars;
  std::set<std::string> book_symbols;
  std::set<std::string> streamed_symbols;
  std::map<std::string, OptionQuote> option_quotes;
  std::map<std::string, std::deque<OptionPoint>> option_history;
  SchwabConnection connection = SchwabConnection::NotConnected;
  // 0 real time, 1 delayed, 2 unknown: unknown until the stream flags its data.
  uint8_t delayed = 2;
};

class SchwabState {
 public:
  // Writers change a few fields under the status lock. A writer that fails part way
  // leaves the status half written: from then on writes are skipped and readers get
  // the empty status rather than a mix of old and new fields.
  template <typename F>
  void update(F&& f) {
    std::lock_guard lk(status_mu_);
    if (status_broken_) return;
    try {
      f(status_);
    } catch (...) {
      status_broken_ = true;
      throw;
    }
  }
  SchwabStatus snapshot() const;
  std::set<std::string> wanted_book_symbols() const;
  std::set<std::string> wanted_option_symbols() const;
  void set_wanted_book_symbols(std::set<std::string> s);
  void set_wanted_option_symbols(std::set<std::string> s);

 private:
  mutable std::mutex status_mu_, books_mu_, options_mu_;
  SchwabStatus status_;
  bool status_broken_ = false;
  std::set<std::string> wanted_books_, wanted_options_;
};

// The process's record, made on first use.
std::shared_ptr<SchwabState> force_schwab_state();
SchwabStatus schwab_status_snapshot(const SchwabState& state);

// Merges one "LEVELONE_OPTIONS" item into the quotes and the point history.
void option_quote_update(SchwabState& state, std::string_view symbol, const core::JsonValue& item, uint8_t delayed,
                         int64_t time_ms);
void option_quotes_remove(SchwabState& state, const std::vector<std::string>& symbols);
void book_symbols_store(SchwabState& state, std::set<std::string> symbols);
void streamed_symbols_store(SchwabState& state, std::set<std::string> symbols);
// The names of the set that the list also holds, ascending.
std::set<std::string> known_names_filter(const std::set<std::string>& names, const std::vector<std::string>& list);

}  // namespace qx::feed_schwab
