#include "app/connection/recording_list.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/time.hpp"
#include "import/summary.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNsPerMinute = 60'000'000'000;
constexpr int64_t kNsPerDay = 86'400'000'000'000;

// A nanosecond count held to the signed 64-bit range.
int64_t saturated(__int128 v) {
  return v > std::numeric_limits<int64_t>::max()   ? std::numeric_limits<int64_t>::max()
         : v < std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::min()
                                                   : int64_t(v);
}

// The bytes as text: every byte that does not start a valid UTF-8 sequence becomes U+FFFD.
std::string text_of_name(const std::string& name) {
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= name.size();
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < n; ++k) {
      const unsigned char t = static_cast<unsigned char>(name[i + k]);
      ok = (t & 0xC0) == 0x80;
      cp = cp << 6 | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not text either.
    ok = ok && !(n == 2 && cp < 0x80) && !(n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) &&
         !(n == 4 && (cp < 0x10000 || cp > 0x10FFFF));
    if (ok) {
      out.append(name, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// The UTC start and end of the trading session holding `first_recv`.
std::pair<int64_t, int64_t> session_window_of(const core::SessionSpec& s, int64_t first_recv) {
  const int64_t day = core::session_day_index(s, first_recv);
  const int64_t close = s.close == 0 ? 1440 : std::min<int64_t>(s.close, 1440);
  const int64_t open = std::min<int64_t>(s.open, 1439);
  const int64_t minutes = close > open ? close - open : close + 1440 - open;
  const int64_t end_local = saturated(__int128(day) * kNsPerDay + close * kNsPerMinute);
  const int64_t start_local = saturated(__int128(end_local) - minutes * kNsPerMinute);
  return {core::tz_local_to_utc(s.tz, s.offset, start_local), core::tz_local_to_utc(s.tz, s.offset, end_local)};
}

// The venue folder's symbol folders (links followed), sorted by path.
std::vector<fs::path> symbol_folders(const fs::path& venue_folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  fs::directory_iterator it(venue_folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISDIR(st.st_mode)) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Fills the fields only the first listed day gives from its header (store_open_day has
// read and checked it).
void take_first_day(RecordingEntry& e, const store::DayReader& day) {
  const core::Instrument& inst = day.header.instrument;
  e.symbol = std::string(inst.symbol.view());
  if (day.event_rows > 0) e.session_window = session_window_of(inst.session, store::day_event_at(day, 0).ts_recv);
  const double scale = std::pow(10.0, double(inst.price_exp));
  e.tick_size = double(inst.tick_units) / scale;
  // The decimal price: the store keeps an event's price in ticks of the instrument.
  const store::TradeColumns trades = store::day_trade_columns(day);
  if (day.trade_rows > 0 && !trades.price.empty()) e.first_price = double(trades.price[0]) * e.tick_size;
}

}  // namespace

std::vector<RecordingEntry> list_recording_days(const std::string& root) {
  std::vector<RecordingEntry> out;
  for (const core::VenueCode venue : {core::VenueCode::Databento, core::VenueCode::Imported}) {
    const fs::path venue_folder = fs::path(root) / store::store_venue_folder(uint8_t(venue));
    for (const fs::path& folder : symbol_folders(venue_folder)) {
      RecordingEntry e;
      e.venue = venue;
      e.symbol = text_of_name(folder.filename().string());
      auto listed = store::store_list_days(root, uint8_t(venue), e.symbol);
      if (!listed) continue;
      for (size_t j = 0; j < listed->size(); ++j) {
        const store::RecordedDay& d = (*listed)[j];
        auto opened = store::store_open_day(d.path);
        if (!opened || (*opened)->event_rows == 0) continue;
        const store::DayReader& day = **opened;
        if (j == 0) {
          take_first_day(e, day);
          if (auto summary = import::read_import_summary(d.path.string())) {
            e.source = std::move(summary->source);
            e.notes = std::move(summary->notes);
          }
        }
        e.days.push_back({day.event_rows, day.trade_rows, store::day_event_at(day, 0).ts_recv,
                          store::day_event_at(day, day.event_rows - 1).ts_recv, d.day});
      }
      if (!e.days.empty()) out.push_back(std::move(e));
    }
  }
  return out;
}

}  // namespace qx::app
