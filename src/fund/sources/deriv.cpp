/*
 * Turns readings of crypto derivatives markets into funding, open-interest and basis events, and
 * decides which coins and moments deserve one. The event builders scale doubles to integers and
 * return nullopt when a figure does not fit, so callers must test before pushing. Ids are built
 * from slug, market and a time in seconds, which lets repeated readings of one period meet under
 * one id. DerivBook::predicted ties the parts together: it keeps the latest predicted rate of a
 * market, issues it as the settled one once its hour has come, and limits how often new
 * predictions go out.
 */
#include "fund/sources/deriv.hpp"

#include <cmath>

#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/common.hpp"
#include "net/http.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kHour = 3'600'000'000'000;
constexpr int64_t kBucket = 300'000'000'000;
constexpr int64_t kSec = 1'000'000'000;

// Fills what the three kinds share; id, figures, unit, flags and series are left to the caller.
core::FundEvent deriv_base(const DerivMarket& m, uint8_t kind, int64_t time_ns, int64_t now_ns) {
  core::FundEvent e = source_event(m.source, kind);
  e.time_ns = time_ns;
  e.fetched_ns = now_ns;
  e.known_ns = now_ns;
  e.subject_key = core::ticker_key_u64(m.coin);
  e.subject_kind = 6;
  return e;
}

std::string bucket_text(const DerivMarket& m, int64_t bucket_ns) {
  return std::string(m.slug) + "|" + std::string(m.market) + "|" + std::to_string(bucket_ns / kSec);
}

}  // namespace

// Raises ASCII letters and then maps two exchange codes to the usual tickers, so "xbt" gives
// "BTC". The whole text has to match: "XBTUSD" comes back unchanged.
std::string deriv_normalize_coin(std::string_view market) {
  std::string out(market);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (out == "XBT") return "BTC";
  if (out == "XDG") return "DOGE";
  return out;
}

// Zero marks an empty slot. Slots are read one by one with relaxed loads, so a table being changed
// meanwhile may yield a mix of old and new keys.
std::vector<uint64_t> fund_key_table_keys(const std::array<std::atomic<uint64_t>, 64>& table) {
  std::vector<uint64_t> out;
  for (const auto& slot : table) {
    const uint64_t k = slot.load(std::memory_order_relaxed);
    if (k != 0) out.push_back(k);
  }
  return out;
}

bool deriv_coin_wanted(std::string_view coin) {
  if (coin == "BTC" || coin == "ETH") return true;
  for (const uint64_t key : fund_key_table_keys(fund_watch_assets())) {
    // The first character sits in the key's top byte: a key starting 0x534F4C and padded with 0x20
    // unpacks to "SOL" and five blanks.
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((key >> (56 - 8 * i)) & 0xFF);
    const std::string text = net::lossy_utf8(bytes);
    // The key pads with blanks; other white space at the end goes too, Unicode's included.
    std::string_view name = text;
    for (bool again = true; again;) {
      again = false;
      // Tries the last one to four bytes and accepts a length just when decoding uses all of them,
      // so a multi-byte space is removed whole. After each removal the search starts again from
      // one byte.
      for (size_t k = 1; k <= 4 && k <= name.size() && !again; ++k) {
        uint32_t cp = 0;
        if (core::utf8_decode(name, name.size() - k, cp) == k && core::unicode_white_space(cp)) {
          name.remove_suffix(k);
          again = true;
        }
      }
    }
    if (name == coin) return true;
  }
  return false;
}

std::optional<double> deriv_number_field(const core::JsonValue& v, std::string_view key) {
  if (!v.is_object()) return std::nullopt;
  return json_number_or_text(core::json_object_get(v, key));
}

uint64_t deriv_funding_id(std::string_view slug, std::string_view market, int64_t funding_ns) {
  return core::fund_key_id(kKindFunding,
                           std::string(slug) + "|" + std::string(market) + "|" + std::to_string(funding_ns / kSec));
}

// A settled rate goes to actual and a predicted one to expected; either may be absent. Both kinds
// of event for one market and funding time get the same id.
std::optional<core::FundEvent> deriv_funding_event(const DerivMarket& m, int64_t funding_ns, int64_t now_ns,
                                                   uint32_t hours, std::optional<double> rate,
                                                   std::optional<double> predicted, bool from_history) {
  core::FundEvent e = deriv_base(m, kKindFunding, funding_ns, now_ns);
  e.id = deriv_funding_id(m.slug, m.market, funding_ns);
  if (rate) {
    // Rates are stored in units of 1e-12, so 0.0001 becomes 100000000.
    const auto v = scale_round(*rate / 1e-12);
    if (!v) return std::nullopt;
    e.actual = *v;
  }
  if (predicted) {
    const auto v = scale_round(*predicted / 1e-12);
    if (!v) return std::nullopt;
    e.expected = *v;
  }
  const double r = rate ? *rate : predicted.value_or(0.0);
  // Compares the rate per hour, so markets with different intervals are judged alike: 0.0004 over
  // 8 hours is 5e-5 and gets 2, 0.0001 over 8 hours gets 1. Zero hours skips the division and gets
  // 1.
  e.importance = hours != 0 && std::fabs(r / hours) >= 3e-5 ? 2 : 1;
  e.unit = 16;
  e.exp10 = -12;
  e.flags = 0x0100 | (rate ? 0x0002 : 0) | (from_history ? 0x1000 : 0);
  // The low 24 bits hold the market's hash and the top 8 the interval in hours, so hours must stay
  // below 256.
  e.series = (series_hash(m.market) & 0xFFFFFFu) | (hours << 24);
  // A rate read from history counts as known since its funding time, but not later than now.
  if (from_history) e.known_ns = std::min(funding_ns, now_ns);
  return e;
}

std::optional<core::FundEvent> deriv_open_interest_event(const DerivMarket& m, int64_t bucket_ns, int64_t now_ns,
                                                         double notional, double price) {
  // Both are stored in cents to share one exponent; expected carries the price here, not a
  // forecast.
  const auto a = scale_round(notional / 0.01), x = scale_round(price / 0.01);
  if (!a || !x) return std::nullopt;
  core::FundEvent e = deriv_base(m, kKindOpenInterest, bucket_ns, now_ns);
  e.id = core::fund_event_id(m.source, kKindOpenInterest, bucket_text(m, bucket_ns));
  e.actual = *a;
  e.expected = *x;
  e.importance = 1;
  e.unit = 10;
  e.exp10 = -2;
  e.flags = 0x0102;
  e.series = series_hash(m.market) & 0xFFFFFFu;
  return e;
}

std::optional<core::FundEvent> deriv_basis_event(const DerivMarket& m, int64_t bucket_ns, int64_t now_ns, double basis,
                                                 bool annualised, int64_t expiry_day) {
  const auto a = scale_round(basis / 1e-9);
  if (!a) return std::nullopt;
  core::FundEvent e = deriv_base(m, kKindBasis, bucket_ns, now_ns);
  e.id = core::fund_event_id(m.source, kKindBasis, bucket_text(m, bucket_ns));
  e.actual = *a;
  // For an annualised basis, before holds the expiry day instead of an earlier figure.
  if (annualised) e.before = expiry_day;
  e.importance = 1;
  e.unit = annualised ? 17 : 16;
  e.exp10 = -9;
  e.flags = 0x0102;
  e.series = annualised ? 2 : 1;
  return e;
}

// Due for a new market or funding time, after 900 seconds, or once in the last minute. With
// funding at 12:00 and the last event at 11:50, 11:59:10 is due; a call at 11:59:40 is not, as the
// last one already fell in that minute. The map changes just when the answer is yes, so the caller
// must then emit.
bool deriv_prediction_due(DerivEmissionMap& map, std::string_view market, int64_t now_ns, int64_t funding_ns) {
  const auto it = map.find(std::string(market));
  bool due = it == map.end() || it->second.funding_ns != funding_ns;
  if (!due) {
    const int64_t last = it->second.last_ns;
    due = now_ns - last >= 900 * kSec || (funding_ns - now_ns <= 60 * kSec && funding_ns - last > 60 * kSec);
  }
  if (due) map[std::string(market)] = {now_ns, funding_ns};
  return due;
}

// Without the gate the panels never count as shut; with it, either wanted kind keeps them open.
bool deriv_panels_shut(bool panel_gate) {
  return panel_gate && (fund_wanted_kinds().load(std::memory_order_relaxed) & (kWantCryptoDerivs | kWantCharts)) == 0;
}

int64_t deriv_hour_start(int64_t now_ns) {
  return floor_to(now_ns, kHour);
}
int64_t deriv_bucket(int64_t now_ns) {
  return floor_to(now_ns, kBucket);
}

void deriv_push(core::FundBatch& batch, const core::FundEvent& e, std::string_view market) {
  const char* suffix = e.kind == kKindFunding ? " funding" : e.kind == kKindOpenInterest ? " open interest" : " basis";
  core::fund_batch_push(batch, e, std::string(market) + suffix, {});
}

void DerivBook::predicted(core::FundBatch& batch, const DerivMarket& m, int64_t now_ns, double rate) {
  const int64_t hour = deriv_hour_start(now_ns);
  const int64_t next = hour + kHour;
  const std::string key(m.market);
  const auto it = predictions.find(key);
  // A rate stored at 10:58 for 11:00 is issued as settled by the first reading at or after 11:00.
  // This must come before the store below, which overwrites it.
  if (it != predictions.end() && it->second.funding_ns <= hour) {
    if (const auto e = deriv_funding_event(m, it->second.funding_ns, now_ns, 1, it->second.rate, std::nullopt, false))
      deriv_push(batch, *e, m.market);
  }
  // Stored on every reading, even when no event is due, so the settled figure is the last
  // prediction seen.
  predictions[key] = {next, rate};
  if (deriv_prediction_due(emissions, m.market, now_ns, next)) {
    if (const auto e = deriv_funding_event(m, next, now_ns, 1, std::nullopt, rate, false))
      deriv_push(batch, *e, m.market);
  }
}

}  // namespace qx::fund
