/*
 * Builds the short texts that a tester run shows, and checks bytes for well-formed UTF-8. The
 * range label joins two day-and-time texts from one local helper, which splits a time with the
 * floor division day_of_ns so that instants before 1970 work too. Nothing here keeps state between
 * calls, so the order of calls does not matter.
 */
#include "backtest/text.hpp"

#include <cstdio>
#include <limits>

#include "core/api.hpp"
#include "core/helpers.hpp"
#include "core/instrument.hpp"

namespace qx::backtest {

namespace {

constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string day_time_text(int64_t t, bool end_style) {
  const core::CivilDateTime d = core::datetime_from_unix_ns(t);
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "%u %s %d", unsigned(d.day), kMonths[(d.month + 11) % 12], int(d.year));
  std::string out(buf, size_t(n));
  // Floor division keeps this between 0 and one day less 1 ns, for negative t as well; the
  // branches below rely on that range.
  const int64_t tod = t - day_of_ns(t) * core::kNsPerDay;
  const int64_t ms = int64_t(d.nanosecond) / 1'000'000;
  // An exclusive end at midnight arrives here as the nanosecond before it, so it reads as the
  // close of its day, not as 00:00 of the next.
  if (end_style && tod >= core::kNsPerDay - 1'000'000) {
    out += " 23:59:59.999";
  } else if (tod < 1'000'000) {
    out += " 00:00";
  } else if (ms == 0) {
    n = std::snprintf(buf, sizeof buf, " %02u:%02u:%02u", unsigned(d.hour), unsigned(d.minute), unsigned(d.second));
    out.append(buf, size_t(n));
  } else {
    n = std::snprintf(buf, sizeof buf, " %02u:%02u:%02u.%03d", unsigned(d.hour), unsigned(d.minute), unsigned(d.second),
                      int(ms));
    out.append(buf, size_t(n));
  }
  return out;
}

}  // namespace

std::string_view venue_name(uint8_t venue) {
  return core::venue_name(core::VenueCode(venue));
}

bool utf8_valid(std::string_view in) {
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // The leading one bits give the sequence length; 0 means a stray continuation byte or an
    // impossible lead.
    const size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > in.size()) return false;
    // The mask is 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. E2 82 AC builds up as 0x2, 0x82, 0x20AC.
    uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; k++) {
      const unsigned char x = static_cast<unsigned char>(in[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (x & 0x3F);
    }
    // Refuses a value that fits a shorter form: C0 80 decodes to 0, which is below 0x80.
    if (len > 1 && cp < (len == 2 ? 0x80u : len == 3 ? 0x800u : 0x10000u)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::expected<std::string, std::string> backtest_range_label(int64_t start_ns, int64_t end_ns) {
  if (start_ns >= end_ns)
    return std::unexpected("start (" + std::to_string(start_ns) + ") must be before end (" + std::to_string(end_ns) +
                           ")");
  const __int128 span = __int128(end_ns) - start_ns;
  // Rounds up, so a span of 25 hours counts as 2 days. The 128-bit span holds differences that
  // int64_t cannot.
  const __int128 days = (span + core::kNsPerDay - 1) / core::kNsPerDay;
  std::string out = day_time_text(start_ns, false) + " to " + day_time_text(end_ns - 1, true) + " UTC (" +
                    core::count_text(uint64_t(days), "day") + ")";
  return out;
}

std::string latency_text(uint64_t latency_ns) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", double(latency_ns) / 1'000'000.0);
  std::string ms(buf);
  while (!ms.empty() && ms.back() == '0') ms.pop_back();
  // The zero loop stops at the point, so 10.000000 becomes 10 and not 1; 250000 ns gives 0.25.
  if (!ms.empty() && ms.back() == '.') ms.pop_back();
  return "Orders reach the paper venue " + ms + " ms after the market event that triggered them";
}

std::string reject_reason_name(uint16_t code) {
  static constexpr const char* kLow[11] = {"MaxPosition", "MaxOrderQty",  "MaxDailyLoss",      "LockedOut",
                                           "InvalidQty",  "InvalidPrice", "UnknownInstrument", "UnknownOrder",
                                           "NoMarket",    "NoPosition",   "EngineUnavailable"};
  static constexpr const char* kHigh[13] = {
      "NoRoute",     "Killed",         "VenueNotReady", "LiveNotArmed", "LimitsNotSet",  "OrderUnknown",  "NotLiveData",
      "MaxNotional", "MaxNotionalDay", "PriceCollar",   "RateLimited",  "MaxOpenOrders", "ProtectionBusy"};
  // Each table starts at its range's first code, so 40 gives NoRoute; a code in the gap, such as
  // 12, comes out as digits.
  if (code >= 1 && code <= 11) return kLow[code - 1];
  if (code >= 40 && code <= 52) return kHigh[code - 40];
  return std::to_string(code);
}

int64_t warmup_start_time(const core::SessionSpec& spec, int64_t start_ns, uint16_t sessions) {
  const int64_t day = core::session_day_index(spec, start_ns) - int64_t(sessions);
  return core::session_bounds_for_day(spec, day).start;
}

std::string quoted_literal(std::string_view text) {
  return core::debug_quoted(text, true);
}

}  // namespace qx::backtest
