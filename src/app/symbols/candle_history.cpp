// Public candle history. One fetch makes at most three requests, each page as large
// as the venue allows, at the coarsest venue interval that divides the chart's length.
// Any failed request, even after good pages, answers no data: a chart never shows a
// history with a hole it cannot see.
#include "app/symbols/candle_history.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <thread>

#include "app/symbols/builtin.hpp"
#include "core/json.hpp"
#include "engine/api/engine_api.hpp"
#include "feed/feed.hpp"
#include "feed/limiter.hpp"
#include "net/http.hpp"
#include "platform/thread.hpp"
#include "venue_api/decimal.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"

namespace qx::app {

namespace {

using engine::history::OverviewAnswer;
using engine::history::OverviewRequest;
using Candles = std::expected<std::vector<RestCandle>, core::ApiError>;

constexpr int64_t kNsPerSec = 1'000'000'000;
constexpr int64_t kNsPerMs = 1'000'000;
// The most bars one answer carries, whatever count the request asks for.
constexpr uint32_t kMaxBars = 900;
// Bounds both paging loops. A history still short after the last page is answered as it is.
constexpr int kMaxPages = 3;

// Every interval list must ascend: rest_interval_for walks it from the back and takes the first
// divisor as the coarsest.
constexpr std::array<uint32_t, 13> kBinanceIntervals = {1,    60,    180,   300,   900,   1800, 3600,
                                                        7200, 14400, 21600, 28800, 43200, 86400};
constexpr std::array<uint32_t, 6> kCoinbaseIntervals = {60, 300, 900, 3600, 21600, 86400};
constexpr std::array<uint32_t, 7> kKrakenIntervals = {60, 300, 900, 1800, 3600, 14400, 86400};
constexpr std::array<uint32_t, 11> kHyperliquidIntervals = {60,   180,   300,   900,   1800, 3600,
                                                            7200, 14400, 28800, 43200, 86400};
// Parallel to kHyperliquidIntervals: the text at a position names the seconds at the same
// position, so the two lists change together.
constexpr std::array<std::string_view, 11> kHyperliquidIntervalTexts = {"1m", "3m", "5m", "15m", "30m", "1h",
                                                                        "2h", "4h", "8h", "12h", "1d"};
constexpr std::array<uint32_t, 5> kSchwabIntervals = {60, 300, 900, 1800, 86400};

core::ApiError no_data() {
  return core::ApiError::no_data();
}

// The spans view static arrays and stay valid. A venue without a list gets an empty span, which
// rest_interval_for turns into 0 and the fetch into no data.
std::span<const uint32_t> intervals_of(core::VenueCode v) {
  switch (v) {
    case core::VenueCode::Binance:
    case core::VenueCode::BinanceUs:
      return kBinanceIntervals;
    case core::VenueCode::Coinbase:
      return kCoinbaseIntervals;
    case core::VenueCode::Kraken:
      return kKrakenIntervals;
    case core::VenueCode::Hyperliquid:
      return kHyperliquidIntervals;
    case core::VenueCode::Schwab:
      return kSchwabIntervals;
    default:
      return {};
  }
}

// Candles per request, from which the time span of a page is worked out. Schwab falls to 0 because
// its candles come from the broker call, which takes a count instead of a span.
uint64_t page_of(core::VenueCode v) {
  switch (v) {
    case core::VenueCode::Binance:
    case core::VenueCode::BinanceUs:
      return 1000;
    case core::VenueCode::Coinbase:
      return 300;
    case core::VenueCode::Kraken:
      return 720;
    case core::VenueCode::Hyperliquid:
      return 5000;
    default:
      return 0;
  }
}

// Clamps to the end of the range that the true product lies beyond. On overflow neither factor is
// zero, so comparing the signs is enough to tell which end.
int64_t sat_mul(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r))
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

// A subtraction that overflows with a positive `b` went below the minimum; with a negative one it
// went above the maximum.
int64_t sat_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r))
    return b > 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  return r;
}

// C++ division truncates toward zero; this rounds down, so times before 1970 land in the right
// bucket. floor_div(-1, 60) is -1, where -1 / 60 is 0. `b` must not be zero.
int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A JSON number that is a whole value within the signed 64-bit range the readers accept.
std::optional<int64_t> whole_number(const core::JsonValue& v) {
  if (v.is_int()) return v.i;
  // 9.2e18 lies just under 2^63, so the cast below is always in range. A value such as
  // 1700000000000.0 passes, 1.5 does not.
  if (v.is_float() && std::isfinite(v.f) && v.f == std::trunc(v.f) && std::fabs(v.f) <= 9.2e18)
    return static_cast<int64_t>(v.f);
  return std::nullopt;
}

// A missing, fractional, negative or too large count becomes "unknown" and does not cost the
// candle.
std::optional<uint32_t> trade_count(const core::JsonValue* v) {
  if (!v) return std::nullopt;
  auto n = whole_number(*v);
  if (!n || *n < 0 || *n > int64_t(UINT32_MAX)) return std::nullopt;
  return static_cast<uint32_t>(*n);
}

// Only a price sent as a JSON string is read; a JSON number gives none, which makes candle_of drop
// the candle. A tick below 1 is raised to 1 before it serves as the grid.
std::optional<int64_t> price_of(const core::JsonValue* v, const core::Instrument& i) {
  if (!v || !v->is_string()) return std::nullopt;
  const auto d = venue_api::parse_decimal_to_grid(v->s, i.price_exp, std::max<int64_t>(i.tick_units, 1));
  if (d.status == venue_api::DecimalStatus::Invalid) return std::nullopt;
  return d.value;
}

// Unlike a price, an unreadable volume counts as 0 and the candle is kept.
int64_t volume_of(const core::JsonValue* v, const core::Instrument& i) {
  if (!v || !v->is_string()) return 0;
  const auto d = venue_api::parse_decimal_scaled(v->s, i.qty_exp);
  return d.status == venue_api::DecimalStatus::Invalid ? 0 : d.value;
}

// The open time and all four prices are required, or there is no candle. `unit_ns` is the length
// of the venue's time unit, milliseconds for Hyperliquid and seconds for Kraken.
std::optional<RestCandle> candle_of(std::optional<int64_t> open_time, int64_t unit_ns,
                                    std::array<const core::JsonValue*, 4> ohlc, const core::JsonValue* volume,
                                    const core::JsonValue* count, const core::Instrument& i) {
  if (!open_time) return std::nullopt;
  RestCandle c;
  // Same order as `ohlc`: open, high, low, close. Callers must pass the four values in that order.
  int64_t* fields[4] = {&c.open, &c.high, &c.low, &c.close};
  for (size_t k = 0; k < 4; ++k) {
    auto p = price_of(ohlc[k], i);
    if (!p) return std::nullopt;
    *fields[k] = *p;
  }
  c.open_time_ns = sat_mul(*open_time, unit_ns);
  c.volume = volume_of(volume, i);
  c.trade_count = trade_count(count);
  return c;
}

// A transport error and a status outside 200-299 both give nothing, and the callers turn that into
// no data.
std::optional<std::string> answer_text(const std::expected<net::HttpResponse, net::NetError>& r) {
  if (!r || r->status < 200 || r->status > 299) return std::nullopt;
  return net::lossy_utf8(r->body_text());
}

// Pages run backward in time, each ending where the newer one began. With 60-second Coinbase
// candles a page spans 300 x 60 s, or five hours; a need of 700 candles takes three full pages. A
// failed page discards the pages already read.
Candles fetch_history_source(feed::HistorySource& src, const core::Instrument& inst, uint32_t x, int64_t end,
                             int64_t span, uint64_t needed) {
  std::vector<RestCandle> out;
  for (int page = 0; page < kMaxPages; ++page) {
    const size_t before = out.size();
    if (!src.candles(inst, x, sat_sub(end, span), end, out)) return std::unexpected(no_data());
    // A page that adds nothing is taken as the start of the history: what was read before it is
    // still answered.
    if (out.size() == before || out.size() >= needed) break;
    end = sat_sub(end, span);
  }
  return out;
}

Candles fetch_hyperliquid(const CandleHistoryEnv& env, const core::Instrument& inst, uint32_t x, int64_t end,
                          int64_t span, uint64_t needed) {
  const auto coin = venue_hyperliquid::hyperliquid_coin_from_symbol(inst.symbol.view());
  if (!coin) return std::unexpected(no_data());
  // `x` must come from rest_interval_for for this venue. Only then is it sure to be in the list,
  // and the index into the texts within bounds.
  const auto at = std::find(kHyperliquidIntervals.begin(), kHyperliquidIntervals.end(), x);
  const std::string_view interval = kHyperliquidIntervalTexts[size_t(at - kHyperliquidIntervals.begin())];
  // Charged for a full page before its real size is known: 20 + 5000 / 60 = 103.
  const uint64_t weight = 20 + page_of(core::VenueCode::Hyperliquid) / 60;
  std::vector<RestCandle> out;
  for (int page = 0; page < kMaxPages; ++page) {
    // Reaching back past 1970 stops at 0, so no negative time is sent.
    const int64_t start_ms = std::max<int64_t>(floor_div(sat_sub(end, span), kNsPerMs), 0);
    const int64_t end_ms = std::max<int64_t>(floor_div(end, kNsPerMs), 0);
    std::string body = R"({"type":"candleSnapshot","req":{"coin":)";
    // The coin comes from the instrument's symbol, so it goes through the JSON writer; the other
    // parts are table texts and numbers.
    core::json_write_string(body, *coin);
    body.append(R"(,"interval":")").append(interval).append(R"(","startTime":)").append(std::to_string(start_ms));
    body.append(R"(,"endTime":)").append(std::to_string(end_ms)).append("}}");
    const auto text = answer_text(
        feed::feed_http_post_json_limited(env.hyperliquid_key, weight, env.hyperliquid + "/info", body, 15));
    if (!text) return std::unexpected(no_data());
    auto got = parse_hyperliquid_candles(*text, inst);
    if (!got) return std::unexpected(no_data());
    // An empty page ends the loop without an error, whereas a failed or unreadable one ends the
    // whole fetch.
    if (got->empty()) break;
    // Newer pages stay in front of older ones. candles_to_bars relies on this order to choose
    // between two candles with the same open time.
    out.insert(out.end(), got->begin(), got->end());
    if (out.size() >= needed) break;
    end = sat_sub(end, span);
  }
  return out;
}

// A single request reaching back 720 candles from `end`, with no paging. The interval is sent in
// minutes, so 14,400 seconds becomes 240; every Kraken interval listed is a whole number of
// minutes.
Candles fetch_kraken(const CandleHistoryEnv& env, const core::Instrument& inst, uint32_t x, int64_t end) {
  // The stored symbol is outside text: encoded so that it cannot add query keys.
  const int64_t since = floor_div(sat_sub(end, sat_mul(720 * int64_t(x), kNsPerSec)), kNsPerSec);
  const std::string url = env.kraken + "/0/public/OHLC?pair=" + feed::url_encode_component(inst.symbol.view()) +
                          "&interval=" + std::to_string(x / 60) + "&since=" + std::to_string(since);
  const auto text = answer_text(net::http_request("GET", url, {}, nullptr, std::chrono::seconds(10)));
  if (!text) return std::unexpected(no_data());
  return parse_kraken_ohlc(*text, inst);
}

}  // namespace

// The coarsest interval that fits a whole number of times needs the fewest candles. A 7,200-second
// chart on Kraken reads 3,600-second candles, two per bar. 90 seconds gives 1 on Binance but 0 on
// Kraken, where nothing divides it.
uint32_t rest_interval_for(core::VenueCode venue, uint32_t length_s) {
  if (length_s == 0) return 0;
  const auto list = intervals_of(venue);
  for (auto it = list.rbegin(); it != list.rend(); ++it)
    if (length_s % *it == 0) return *it;
  return 0;
}

// Text that is not a JSON array is an error, but an unusable element is only skipped. An empty
// array is a valid empty result, which the paging loop reads as the end of the history.
Candles parse_hyperliquid_candles(std::string_view text, const core::Instrument& i) {
  auto doc = core::json_parse(text);
  if (!doc || !doc->is_array()) return std::unexpected(no_data());
  std::vector<RestCandle> out;
  out.reserve(doc->arr.size());
  for (const core::JsonValue& e : doc->arr) {
    if (!e.is_object()) continue;
    const core::JsonValue* t = core::json_object_get(e, "t");
    auto c = candle_of(t ? whole_number(*t) : std::nullopt, kNsPerMs,
                       {core::json_object_get(e, "o"), core::json_object_get(e, "h"), core::json_object_get(e, "l"),
                        core::json_object_get(e, "c")},
                       core::json_object_get(e, "v"), core::json_object_get(e, "n"), i);
    if (c) out.push_back(*c);
  }
  return out;
}

Candles parse_kraken_ohlc(std::string_view text, const core::Instrument& i) {
  auto doc = core::json_parse(text);
  if (!doc || !doc->is_object()) return std::unexpected(no_data());
  // Kraken can report a failure in the body of a successful HTTP answer, so the status check alone
  // does not catch it.
  if (const core::JsonValue* err = core::json_object_get(*doc, "error");
      err && err->is_array() && !err->arr.empty() && err->arr[0].is_string())
    return std::unexpected(no_data());
  const core::JsonValue* result = core::json_object_get(*doc, "result");
  if (!result || !result->is_object()) return std::unexpected(no_data());
  const core::JsonValue* rows = nullptr;
  // The rows sit under the pair's name, which may be spelled differently from the one requested.
  // So the first member other than "last" is taken, whatever its key.
  for (const core::JsonMember& m : result->obj) {
    if (m.key == "last") continue;
    rows = &m.value;
    break;
  }
  if (!rows || !rows->is_array()) return std::unexpected(no_data());
  std::vector<RestCandle> out;
  out.reserve(rows->arr.size());
  for (const core::JsonValue& e : rows->arr) {
    // Index 7, the trade count, is the highest one read, hence at least eight elements. Index 5 is
    // not used.
    if (!e.is_array() || e.arr.size() < 8) continue;
    const auto& a = e.arr;
    auto c = candle_of(whole_number(a[0]), kNsPerSec, {&a[1], &a[2], &a[3], &a[4]}, &a[6], &a[7], i);
    if (c) out.push_back(*c);
  }
  return out;
}

// Sorts, drops repeated open times, then folds the candles into bars aligned to multiples of the
// length since 1970. `length_s` must not be 0, as it is divided by. Bars without any candle are
// not made up, so neighbours may lie more than one length apart.
std::vector<bars::Bar> candles_to_bars(std::vector<RestCandle> candles, uint32_t length_s) {
  // Stability matters: among equal open times the candle read first must stay first, because the
  // loop keeps that one.
  std::stable_sort(candles.begin(), candles.end(),
                   [](const RestCandle& a, const RestCandle& b) { return a.open_time_ns < b.open_time_ns; });
  const int64_t len = int64_t(length_s) * kNsPerSec;
  std::vector<bars::Bar> out;
  // Without this flag a first candle that opens at time 0 would look like a repeat of the initial
  // `last_time`.
  bool have_time = false;
  int64_t last_time = 0;
  for (const RestCandle& c : candles) {
    // At a page seam both pages hold the same candle: the first, from the newer page, wins.
    if (have_time && c.open_time_ns == last_time) continue;
    have_time = true;
    last_time = c.open_time_ns;
    // With a length of 7,200 s, candles opening at 3,600 s and 0 s share the bar at 0, while one
    // at 7,200 s starts the next.
    const int64_t start = sat_mul(floor_div(c.open_time_ns, len), len);
    if (!out.empty() && out.back().open_time == start) {
      bars::Bar& b = out.back();
      b.high = std::max(b.high, c.high);
      b.low = std::min(b.low, c.low);
      // Candles arrive in ascending time, so the last one folded in sets the close, and the open
      // stays that of the first.
      b.close = c.close;
      int64_t v = 0;
      // Two addends that overflow have the same sign, so the sign of the new volume tells which
      // end to clamp to.
      b.volume = __builtin_add_overflow(b.volume, c.volume, &v)
                     ? (c.volume > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min())
                     : v;
      // Added in 64 bits, then capped. A candle without a count leaves the total alone, so the
      // total may cover only some of the candles.
      if (c.trade_count) b.trades = uint32_t(std::min<uint64_t>(uint64_t(b.trades) + *c.trade_count, UINT32_MAX));
      continue;
    }
    bars::Bar b;
    b.index = out.size();
    b.open_time = start;
    b.end_time = start > std::numeric_limits<int64_t>::max() - len ? std::numeric_limits<int64_t>::max() : start + len;
    b.open = c.open;
    b.high = c.high;
    b.low = c.low;
    b.close = c.close;
    b.volume = c.volume;
    b.trades = c.trade_count.value_or(0);
    b.flags = kRestBarFlags;
    out.push_back(b);
  }
  return out;
}

// The returned reader shares ownership of the engine interface and so keeps it alive. With a null
// one it still returns a callable, which answers no data each time.
std::function<CandleReply(const OverviewRequest&)> engine_overview_reader(std::shared_ptr<engine::EngineApi> api,
                                                                          uint32_t instrument_id) {
  return [api = std::move(api), instrument_id](const OverviewRequest& r) -> CandleReply {
    OverviewAnswer out;
    if (!api) return std::unexpected(no_data());
    if (auto ok = api->read_history_overview(instrument_id, r, out); !ok) return std::unexpected(ok.error());
    return out;
  };
}

// The engine's own history comes first. An error or an empty answer from it is not passed on but
// leads to the public venue request, and every failure from there on is reported as no data.
CandleReply fetch_candle_history(const OverviewRequest& request, const CandleHistoryEnv& env) {
  if (env.engine_overview) {
    auto engine = env.engine_overview(request);
    if (engine && !engine->bars.empty()) return engine;
  }
  const auto now_ns = [&] {
    if (env.now_ns) return env.now_ns();
    return int64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  };
  const core::Instrument& inst = request.instrument;
  const uint32_t length = request.seconds;
  const std::string_view venue = core::venue_name(inst.venue);
  const bool open = env.venue_open ? env.venue_open(venue) : venue_available(venue);
  if (request.interval_kind != engine::history::kIntervalSeconds || length == 0 || request.level != 0 || !open)
    return std::unexpected(no_data());
  const uint32_t x = rest_interval_for(inst.venue, length);
  if (x == 0) return std::unexpected(no_data());
  // A count of 0 is treated as 1. Two-hour bars from one-hour candles with a count of 300 need 300
  // x 2 = 600 candles; the division is exact because `x` divides the length.
  const uint64_t c = request.count == 0 ? 1 : std::min(request.count, kMaxBars);
  const uint64_t needed = c * (length / x);
  // The largest 64-bit value in `before` stands for "up to now".
  const int64_t end = request.before == std::numeric_limits<int64_t>::max() ? now_ns() : request.before;
  const int64_t span = sat_mul(int64_t(page_of(inst.venue)) * x, kNsPerSec);

  // Starts as a failure, so a missing broker or a venue without a case needs no handling of its
  // own.
  Candles got = std::unexpected(no_data());
  switch (inst.venue) {
    case core::VenueCode::Binance:
    case core::VenueCode::BinanceUs:
    case core::VenueCode::Coinbase: {
      auto src = inst.venue == core::VenueCode::Binance     ? feed::binance_public_history_new(env.binance)
                 : inst.venue == core::VenueCode::BinanceUs ? feed::binanceus_history_new(env.binanceus)
                                                            : feed::coinbase_history_new(env.coinbase);
      got = fetch_history_source(*src, inst, x, end, span, needed);
      break;
    }
    case core::VenueCode::Hyperliquid:
      got = fetch_hyperliquid(env, inst, x, end, span, needed);
      break;
    case core::VenueCode::Kraken:
      got = fetch_kraken(env, inst, x, end);
      break;
    case core::VenueCode::Schwab:
      if (env.broker) got = env.broker->candles(inst, x, needed, floor_div(end, kNsPerMs));
      break;
    default:
      break;
  }
  if (!got || got->empty()) return std::unexpected(no_data());

  OverviewAnswer answer;
  answer.bars = candles_to_bars(std::move(*got), length);
  const int64_t len_ns = int64_t(length) * kNsPerSec;
  // Start of the bar still being formed: at 10:07 with five-minute bars it is 10:05, so the 10:00
  // bar is the newest kept. The clock is read again after the requests, so a bar that closed
  // meanwhile counts as closed.
  const int64_t forming = sat_mul(floor_div(now_ns(), len_ns), len_ns);
  std::erase_if(answer.bars, [&](const bars::Bar& b) { return b.open_time >= forming; });
  // Done after the forming bar is gone, so that it cannot take a place among the `c` newest. Pages
  // usually bring more than asked for, and the surplus is cut from the old end.
  if (answer.bars.size() > c) {
    answer.bars.erase(answer.bars.begin(), answer.bars.end() - std::ptrdiff_t(c));
    answer.trimmed = true;
  }
  // The fetch may have brought nothing but the forming bar.
  if (answer.bars.empty()) return std::unexpected(no_data());
  // Erasing bars left the indices from candles_to_bars out of step with the positions; they start
  // at 0 again.
  for (size_t k = 0; k < answer.bars.size(); ++k) answer.bars[k].index = k;
  return answer;
}

// `put` is called from the new thread, or from the caller's own before this returns if no thread
// could be started; it must cope with both. The thread is detached, so the closure owns the
// request, the environment and its copy of `put`.
void start_candle_history(OverviewRequest request, CandleHistoryEnv env, std::function<void(CandleReply)> put) {
  // `put` is copied while the others are moved, because the handler below still needs it once the
  // closure has been given away.
  auto body = [request = std::move(request), env = std::move(env), put]() mutable {
    platform::set_current_thread_name("qx-rest-overview");
    put(fetch_candle_history(request, env));
  };
  // std::thread throws when the system cannot start one. The caller then still gets an answer
  // instead of waiting for one.
  try {
    std::thread(std::move(body)).detach();
  } catch (...) {
    put(std::unexpected(no_data()));
  }
}

}  // namespace qx::app
