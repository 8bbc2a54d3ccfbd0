// Answers, by address:
//   /derivatives/api/v3/tickers
//     {"result":"success","tickers":[{"symbol":"PF_XBTUSD","pair":"XBT:USD","tag":"perpetual",
//       "markPrice":50000,"indexPrice":49990,"fundingRate":2.5,"fundingRatePrediction":5,
//       "openInterest":1200.5,"suspended":false,...},...]}
//     (funding rates are absolute: divided by the mark price they give the rate)
//   /derivatives/api/v3/historical-funding-rates?symbol=PF_XBTUSD
//     {"rates":[{"timestamp":"2026-12-28T08:00:00.000Z","relativeFundingRate":0.0000125},...]}
//   /derivatives/api/v3/history?symbol=PF_XBTUSD[&lastTime=<time>]
//     {"history":[{"sequence_id":"123","time":"2026-12-28T09:59:01.123Z","type":"liquidation",
//       "price":50000,"size":0.5,"side":"sell"},...]}
// Numbers are JSON numbers or numeric texts. Symbols and cursors travel percent-encoded.
#include "fund/sources/krakenfut.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

// Polls a futures exchange and turns its answers into funding, open interest, basis and
// liquidation events. build_requests asks for the tickers in each round that the panel gate lets
// through, and adds work that earlier answers left behind: parse_tickers queues contracts whose
// funding history is still missing, parse_rates takes them off the queue, and parse_liquidations
// leaves a cursor while older pages are needed. parse picks the reader by the request's address.
// The members remember which hour, bucket and sequence number were handled, so that repeated polls
// don't repeat the hourly funding, the bucket readings or old liquidations.
constexpr std::string_view kHost = "futures.kraken.com";
constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kHour = 3600 * kSec;
constexpr int64_t kDay = 24 * kHour;
constexpr uint8_t kKindLiquidation = 18;
constexpr const char* kFollowed[] = {"PF_XBTUSD", "PF_ETHUSD"};

// Removes the prefix and then each suffix in the order given, as often as it occurs: "PF_XBTUSD"
// becomes "XBT". With "USD" before "USDT", "PF_ETHUSDT" passes the first suffix untouched and
// loses the second, leaving "ETH". The tests for empty are needed because every text starts and
// ends with an empty one, which would loop for ever.
std::string strip_all(std::string s, std::string_view prefix, std::initializer_list<std::string_view> suffixes) {
  while (!prefix.empty() && std::string_view(s).starts_with(prefix)) s.erase(0, prefix.size());
  for (std::string_view suffix : suffixes)
    while (!suffix.empty() && std::string_view(s).ends_with(suffix)) s.erase(s.size() - suffix.size());
  return s;
}

// Accepts a text of decimal digits with an optional plus sign. A number, a missing member or a
// value beyond 64 bits gives none, and the caller then treats the row as one without an id.
std::optional<uint64_t> sequence_id(const core::JsonValue& row) {
  const core::JsonValue* v = row.is_object() ? core::json_object_get(row, "sequence_id") : nullptr;
  if (v == nullptr || !v->is_string()) return std::nullopt;
  std::string_view s = v->s;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (__builtin_mul_overflow(out, uint64_t{10}, &out) || __builtin_add_overflow(out, uint64_t(c - '0'), &out))
      return std::nullopt;
  }
  // Zero is refused because a high-water mark of 0 means that no id has been seen yet.
  if (out == 0) return std::nullopt;
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  return percent_encode_except(text, "-._~");
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a "%4" at the end is copied as it is. "%5F" gives 5
    // * 16 + 15 = 95, the underscore, and the index then moves past all three characters.
    if (text[i] == '%' && i + 2 < text.size() + 0 && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// "FF_XBTUSD_261225" gives 16:00 UTC on 25 December 2026 and the day 20261225. The length alone
// doesn't prove a date: in "PF_XBTUSD" the last part also has six characters, and the digit test
// is what rejects it.
std::optional<KrakenExpiry> kraken_symbol_expiry(std::string_view symbol) {
  if (symbol.ends_with('_')) symbol.remove_suffix(1);
  const size_t at = symbol.rfind('_');
  const std::string_view part = at == std::string_view::npos ? symbol : symbol.substr(at + 1);
  if (part.size() != 6) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  const int32_t year = 2000 + (part[0] - '0') * 10 + (part[1] - '0');
  const uint32_t month = (part[2] - '0') * 10 + (part[3] - '0');
  const uint32_t day = (part[4] - '0') * 10 + (part[5] - '0');
  const auto t = civil_to_unix_ns(year, month, day, 16, 0, 0);
  if (!t) return std::nullopt;
  return KrakenExpiry{*t, int64_t{year} * 10000 + month * 100 + day};
}

KrakenFutSource::KrakenFutSource(std::string base, bool panel_gate) : base_(std::move(base)), panel_gate_(panel_gate) {}

std::vector<std::string_view> KrakenFutSource::hosts() const {
  return {kHost};
}

std::string_view KrakenFutSource::terms() const {
  return "Kraken's public market data, for your own use. Off until you turn it on.";
}

std::vector<HostLimit> KrakenFutSource::host_limits() const {
  return {{kHost, kHost, 1.0, 3.0}};
}

FundPlan KrakenFutSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  const uint32_t wanted = fund_wanted_kinds().load(std::memory_order_relaxed);
  // Nothing is asked while the gate is shut. The queue and the cursors stay as they are, so the
  // work resumes where it stopped.
  if (deriv_panels_shut(panel_gate_)) {
    plan.next_due_ns = now_ns + kDerivGateWait;
    return plan;
  }
  plan.requests.push_back(source_get(base_ + "/derivatives/api/v3/tickers", 20000));
  // At most two histories join a round. Symbols are not removed here but in parse_rates after a
  // readable answer, so a failed request is asked again.
  for (size_t i = 0; i < pending_.size() && i < 2; ++i)
    plan.requests.push_back(source_get(
        base_ + "/derivatives/api/v3/historical-funding-rates?symbol=" + percent_encode(pending_[i]), 30000));
  bool paging = false;
  if (!panel_gate_ || (wanted & kWantCryptoDerivs) != 0) {
    for (const auto& [symbol, state] : liquidations_) paging = paging || state.cursor.has_value();
    // Outstanding pages are fetched without waiting; otherwise ten seconds must have passed. The
    // starting value of minus 2^62 makes the first poll due at once, and the subtraction still
    // fits 64 bits with a present-day clock.
    if (paging || now_ns - last_liquidation_poll_ >= 10 * kSec) {
      last_liquidation_poll_ = now_ns;
      for (const char* symbol : kFollowed) {
        const auto it = liquidations_.find(symbol);
        const bool has_cursor = it != liquidations_.end() && it->second.cursor;
        // While one contract is still being paged, those without a cursor wait, and fresh polls
        // start again once the walk is over.
        if (paging && !has_cursor) continue;
        std::string url = base_ + "/derivatives/api/v3/history?symbol=" + percent_encode(symbol);
        if (has_cursor) url += "&lastTime=" + percent_encode(*it->second.cursor);
        plan.requests.push_back(source_get(std::move(url), 20000));
      }
    }
  }
  plan.next_due_ns = now_ns + (paging ? kSec : 60 * kSec);
  return plan;
}

ParseResult KrakenFutSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                   core::FundBatch& batch) {
  const std::string_view url = request.url;
  std::string symbol;
  // The symbol is taken back from the request's own address, where it was percent-encoded, and is
  // passed to the rates and history readers, which use it as the key of their state.
  if (const size_t at = url.find("symbol="); at != std::string_view::npos) {
    const std::string_view rest = url.substr(at + 7);
    symbol = percent_decode(rest.substr(0, rest.find('&')));
  }
  const bool tickers = url.find("/tickers") != std::string_view::npos;
  const bool rates = !tickers && url.find("historical-funding-rates") != std::string_view::npos;
  const bool history = !tickers && !rates && url.find("/history") != std::string_view::npos;
  if (!tickers && !rates && !history) return std::unexpected(FetchError::data("unknown request"));
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  if (tickers) return parse_tickers(*doc, now_ns, batch);
  if (rates) return parse_rates(symbol, *doc, now_ns, batch);
  return parse_liquidations(symbol, *doc, now_ns, batch);
}

ParseResult KrakenFutSource::parse_tickers(const core::JsonValue& doc, int64_t now_ns, core::FundBatch& batch) {
  const core::JsonValue* result = doc.is_object() ? core::json_object_get(doc, "result") : nullptr;
  if (result == nullptr || !result->is_string() || result->s != "success")
    return std::unexpected(FetchError::data("result is not success"));
  const core::JsonValue* list = core::json_object_get(doc, "tickers");
  if (list == nullptr || !list->is_array()) return std::unexpected(FetchError::data("no tickers"));
  const int64_t hour = deriv_hour_start(now_ns);
  const int64_t next = hour + kHour;
  const int64_t bucket = deriv_bucket(now_ns);
  // Decided once for the whole answer, so that all contracts in it get their reading for the same
  // bucket.
  const bool new_bucket = last_bucket_ != bucket;
  for (const core::JsonValue& t : list->arr) {
    const std::string symbol = json_text_member(t, "symbol");
    const std::string pair = json_text_member(t, "pair");
    const std::string tag = json_text_member(t, "tag");
    const size_t colon = pair.find(':');
    if (colon == std::string::npos) continue;
    const std::string coin = deriv_normalize_coin(std::string_view(pair).substr(0, colon));
    if (!deriv_coin_wanted(coin) || !(symbol.starts_with("PF_") || symbol.starts_with("FF_"))) continue;
    const auto mark = deriv_number_field(t, "markPrice");
    const auto index = deriv_number_field(t, "indexPrice");
    if (!mark || !index) {
      ++batch.skipped;
      continue;
    }
    const core::JsonValue* suspended = core::json_object_get(t, "suspended");
    // The mark price is a divisor below, so zero or less must not get through. These contracts,
    // like suspended ones, are passed over without being counted.
    if (*mark <= 0 || (suspended != nullptr && suspended->is_bool() && suspended->b)) continue;
    const DerivMarket market{60, "krakenfut", symbol, coin};
    if (tag == "perpetual") {
      const auto rate = deriv_number_field(t, "fundingRate");
      const auto predicted = deriv_number_field(t, "fundingRatePrediction");
      if (rate && predicted) {
        const auto it = hour_emitted_.find(symbol);
        // The current hour's funding is emitted once per symbol. The hour is noted before the
        // event is built, so a refused rate is counted once and not at every poll. With a mark of
        // 50000, a fundingRate of 2.5 becomes 0.00005.
        if (it == hour_emitted_.end() || it->second != hour) {
          hour_emitted_[symbol] = hour;
          if (const auto e = deriv_funding_event(market, hour, now_ns, 1, *rate / *mark, std::nullopt, false))
            deriv_push(batch, *e, symbol);
          else
            ++batch.skipped;
        }
        if (deriv_prediction_due(emissions_, symbol, now_ns, next)) {
          if (const auto e = deriv_funding_event(market, next, now_ns, 1, std::nullopt, *predicted / *mark, false))
            deriv_push(batch, *e, symbol);
        }
      }
      // Each perpetual is queued once: not again while it waits, nor after its history was read.
      // reset() clears just the bucket, so it doesn't bring the histories back.
      if (!history_done_.contains(symbol) && std::find(pending_.begin(), pending_.end(), symbol) == pending_.end())
        pending_.push_back(symbol);
      if (new_bucket) {
        // Without a usable open interest there is no reading: a zero would show a collapse.
        const auto open = deriv_number_field(t, "openInterest");
        const auto e = open ? deriv_open_interest_event(market, bucket, now_ns, *open * *mark, *mark) : std::nullopt;
        if (e)
          deriv_push(batch, *e, symbol);
        else
          ++batch.skipped;
        if (*index > 0) {
          // A mark of 50000 against an index of 49990 gives 10 / 49990, about 0.0002, which is not
          // annualised as a perpetual has no expiry.
          if (const auto b = deriv_basis_event(market, bucket, now_ns, (*mark - *index) / *index, false, 0))
            deriv_push(batch, *b, symbol);
        }
      }
    } else if (new_bucket && (tag == "semiannual" || tag == "quarter")) {
      const auto expiry = kraken_symbol_expiry(symbol);
      if (!expiry || *index <= 0) continue;
      const double left_s = static_cast<double>(expiry->time_ns - now_ns) / 1e9;
      // Rejects expired contracts and those in their last hour, where the yearly factor would
      // exceed 8760 and blow up a tiny price gap.
      if (left_s < 3600) continue;
      // The gap is scaled from the time left to 365 days. A mark of 50500 on an index of 50000 is
      // 0.01; with 73 days left the factor is 5 and the basis 0.05.
      const double basis = ((*mark - *index) / *index) * (31'536'000.0 / left_s);
      if (const auto b = deriv_basis_event(market, bucket, now_ns, basis, true, expiry->day))
        deriv_push(batch, *b, symbol);
    }
  }
  // Set after the loop. An answer refused further up leaves the bucket open, and the next good
  // answer fills it.
  if (new_bucket) last_bucket_ = bucket;
  return {};
}

ParseResult KrakenFutSource::parse_rates(const std::string& symbol, const core::JsonValue& doc, int64_t now_ns,
                                         core::FundBatch& batch) {
  const core::JsonValue* rows = doc.is_object() ? core::json_object_get(doc, "rates") : nullptr;
  if (rows == nullptr || !rows->is_array()) return std::unexpected(FetchError::data("no rates"));
  const std::string coin = deriv_normalize_coin(strip_all(symbol, "PF_", {"USD", "USDT"}));
  // Runs parallel to the rows: an unreadable time is stored as none instead of being left out,
  // because the second loop uses the same index for both.
  std::vector<std::optional<int64_t>> times;
  for (const core::JsonValue& row : rows->arr) {
    const std::string stamp = json_text_member(row, "timestamp");
    times.push_back(stamp.empty() ? std::nullopt : parse_rfc3339_lenient(stamp));
  }
  // The funding interval is taken from the last two rows: 08:00 and 12:00 give 4 hours. The result
  // is kept within 1 to 24, and 1 is used when a time is missing or the rows don't ascend.
  uint32_t hours = 1;
  if (times.size() >= 2 && times[times.size() - 1] && times[times.size() - 2] &&
      *times[times.size() - 1] > *times[times.size() - 2])
    hours = static_cast<uint32_t>(
        std::clamp<int64_t>((*times[times.size() - 1] - *times[times.size() - 2]) / kHour, 1, 24));
  const DerivMarket market{60, "krakenfut", symbol, coin};
  for (size_t i = 0; i < rows->arr.size(); ++i) {
    const auto rate = deriv_number_field(rows->arr[i], "relativeFundingRate");
    if (!rate || !times[i]) {
      ++batch.skipped;
      continue;
    }
    // Rows older than 14 days or more than an hour ahead are left out without being counted.
    if (*times[i] < now_ns - 14 * kDay || *times[i] > now_ns + kHour) continue;
    if (const auto e = deriv_funding_event(market, *times[i], now_ns, hours, *rate, std::nullopt, true))
      deriv_push(batch, *e, symbol);
    else
      ++batch.skipped;
  }
  // Reached even when single rows were refused, so the history is not asked again. An answer
  // without a rates array returned earlier and stays queued.
  history_done_.insert(symbol);
  std::erase(pending_, symbol);
  return {};
}

ParseResult KrakenFutSource::parse_liquidations(const std::string& symbol, const core::JsonValue& doc, int64_t now_ns,
                                                core::FundBatch& batch) {
  const core::JsonValue* rows = doc.is_object() ? core::json_object_get(doc, "history") : nullptr;
  if (rows == nullptr || !rows->is_array()) return std::unexpected(FetchError::data("no history"));
  const std::string coin = deriv_normalize_coin(strip_all(symbol, "PF_", {"USD"}));
  // The first answer for a symbol creates its state here, with a high-water mark of 0.
  Liquidations& state = liquidations_[symbol];
  uint64_t page_min = std::numeric_limits<uint64_t>::max(), page_max = 0;
  std::optional<std::string> oldest;
  for (const core::JsonValue& row : rows->arr) {
    // Ids of all row types move the page's bounds, not just those of liquidations, so the walk can
    // end on a page that holds none.
    const auto seq = sequence_id(row);
    if (seq) {
      page_min = std::min(page_min, *seq);
      page_max = std::max(page_max, *seq);
    }
    const std::string time_text = json_text_member(row, "time");
    if (!oldest || time_text < *oldest) oldest = time_text;
    if (json_text_member(row, "type") != "liquidation") continue;
    if (seq && *seq <= state.high_water) continue;
    const auto price = deriv_number_field(row, "price");
    const auto size = deriv_number_field(row, "size");
    const auto time = time_text.empty() ? std::nullopt : parse_rfc3339_lenient(time_text);
    if (!price || !size || !time) {
      ++batch.skipped;
      continue;
    }
    const double notional = *price * *size;
    // Values are stored as whole millionths, in line with the exponent of -6 set below. A price of
    // 50000 and a size of 0.5 give a notional of 25000, stored as 25,000,000,000. A value that
    // can't be scaled refuses the row.
    const auto a = scale_round(notional / 1e-6), p = scale_round(*price / 1e-6), s = scale_round(*size / 1e-6);
    if (!a || !p || !s) {
      ++batch.skipped;
      continue;
    }
    const bool sell = json_text_member(row, "side") == "sell";
    core::FundEvent e = source_event(60, kKindLiquidation);
    e.time_ns = *time;
    e.fetched_ns = now_ns;
    e.known_ns = now_ns;
    // Built from the row's own data and not from the fetch time, so a row seen again on another
    // page gets the same id.
    e.id = core::fund_event_id(60, kKindLiquidation, symbol + "|" + std::to_string(seq.value_or(0)) + "|" + time_text);
    e.actual = *a;
    e.expected = *p;
    e.before = *s;
    e.subject_key = core::ticker_key_u64(coin);
    e.subject_kind = 6;
    e.importance = notional >= 1'000'000 ? 3 : notional >= 100'000 ? 2 : 1;
    e.unit = 10;
    e.exp10 = -6;
    e.flags = 0x0102;
    // A forced sale closes a long position and a forced purchase a short one, which is why "sell"
    // is labelled "long" in the headline.
    e.series = sell ? 1 : 2;
    core::fund_batch_push(batch, e, symbol + (sell ? " long" : " short") + " liquidated", {});
  }
  state.run_max = std::max(state.run_max, page_max);
  // The walk ends when a page reaches ids already handled. On the first poll there is no such id,
  // and one page is enough instead of the whole past.
  bool finish = state.high_water == 0 || page_min <= state.high_water;
  // Up to four pages may ask for another. A fifth that still hasn't reached the mark ends the walk
  // and counts one skip for the gap.
  if (!finish && ++state.pages > 4) {
    ++batch.skipped;
    finish = true;
  }
  if (finish) {
    // Raised at the end of the walk and not page by page. The walk goes from new to old, so an
    // early rise would make the older pages look already handled.
    state.high_water = state.run_max;
    state.cursor.reset();
    state.pages = 0;
  } else {
    // build_requests sends this time as lastTime to get the next older page.
    state.cursor = oldest;
  }
  return {};
}

}  // namespace qx::fund
