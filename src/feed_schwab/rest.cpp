/*
 * Sends the REST requests for candles and streamer settings and reads the replies, quotes
 * included. The client makes its token fresh, checks the full URL against a short list of allowed
 * forms, sends it with a bearer header and then wipes that header. Failures of market data travel
 * as MdError, and the outer calls turn them into text. The path builders and the reply parsers do
 * no I/O; schwab_price_history joins them around one market_get. One client for the whole process,
 * guarded by a mutex, serves the cached variant.
 */
#include "feed_schwab/rest.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "feed_schwab/detail/json_num.hpp"
#include "feed_schwab/login.hpp"
#include "keychain/format.hpp"
#include "oauth/oauth.hpp"

namespace qx::feed_schwab {

namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Unicode white space off both ends, as every text the broker or the user hands in is read.
std::string_view trim_ws(std::string_view s) {
  return core::trim_unicode_white(s);
}

// Reads a count of digits with at most one leading plus. Anything else, such as the date form HTTP
// also permits in this header, gives none.
std::optional<uint64_t> retry_after_value(std::string_view v) {
  v = trim_ws(v);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps. With n = 1844674407370955161 a last digit of 5
    // gives exactly UINT64_MAX and passes, while a 6 lowers the limit to 1844674407370955160 and
    // gives none.
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Bearer and Accept headers; the caller wipes the first value.
oauth::OAuthRequest bearer_get(std::string url, std::string_view access) {
  oauth::OAuthRequest req;
  req.url = std::move(url);
  req.method = "GET";
  std::string bearer = "Bearer ";
  bearer.append(access);
  // Must stay the first header: the callers wipe headers[0] by its index.
  req.headers.emplace_back("Authorization", std::move(bearer));
  req.headers.emplace_back("Accept", "application/json");
  return req;
}

}  // namespace

bool schwab_url_is_api(std::string_view api_base, std::string_view method, std::string_view url) {
  if (api_base.empty() || url.size() <= api_base.size() || url.substr(0, api_base.size()) != api_base) return false;
  // The base has to end where the path begins. Without this a longer host name that merely starts
  // with the base would match too.
  if (url[api_base.size()] != '/') return false;
  if (url.find('@') != std::string_view::npos) return false;
  const std::string_view rest = url.substr(api_base.size());
  // These are refused in the query as well as in the path, so a symbol with ".." in it cannot be
  // requested.
  if (rest.find("..") != std::string_view::npos || rest.find('\\') != std::string_view::npos) return false;
  // Only the part before the query is searched for encoded characters, because a futures symbol
  // such as /ESZ6 may rightly carry %2F in the query. Lower-casing lets one pattern match both %2F
  // and %2f.
  const std::string path = lower_ascii(rest.substr(0, rest.find_first_of("?#")));
  for (std::string_view bad : {"%2e", "%2f", "%5c", "//"})
    if (path.find(bad) != std::string::npos) return false;
  const std::string_view raw_path = rest.substr(0, rest.find_first_of("?#"));
  // A POST must match the token path to the last character; even a query makes it fail.
  if (method == "POST") return rest == "/v1/oauth/token";
  // The prefix is 15 characters long, so a size of 16 asks for at least one more after it.
  if (method == "GET") return raw_path.size() >= 16 && raw_path.substr(0, 15) == "/marketdata/v1/";
  return false;
}

// Adds one exact GET to what schwab_url_is_api permits. The 25 is the length of that path and has
// to change with it. md_get uses the narrower test, so market_get cannot reach the user
// preferences.
bool schwab_request_allowed(std::string_view api_base, std::string_view method, std::string_view url) {
  if (schwab_url_is_api(api_base, method, url)) return true;
  return method == "GET" && url.size() == api_base.size() + 25 && url.substr(0, api_base.size()) == api_base &&
         url.substr(api_base.size()) == "/trader/v1/userPreference";
}

SchwabRestClient::SchwabRestClient(SchwabToken token, std::string api_base)
    : token_(std::move(token)), base_(std::move(api_base)) {}

std::expected<void, MdError> SchwabRestClient::fresh_token() {
  // Compared without subtracting: a stored or broker-given expiry may sit at either end
  // of the range.
  if (token_.access_expires_at < saturating_add_secs(token_.clock(), 61)) return schwab_token_request(token_, base_);
  return {};
}

std::expected<std::string, std::string> SchwabRestClient::access_token() {
  if (auto r = fresh_token(); !r) return std::unexpected(schwab_error_text(r.error()));
  return token_.access;
}

// Makes a single attempt: a 401 comes back as an error here, whereas md_get renews the token and
// tries again.
std::expected<StreamerInfo, std::string> SchwabRestClient::streamer_info() {
  if (auto r = fresh_token(); !r) return std::unexpected(schwab_error_text(r.error()));
  const std::string url = base_ + "/trader/v1/userPreference";
  if (!schwab_request_allowed(base_, "GET", url)) return std::unexpected(std::string("that request is not allowed"));
  oauth::OAuthRequest req = bearer_get(url, token_.access);
  auto resp = oauth::http_post_form(req);
  // Done before the reply is examined, so each return below leaves with the header already
  // cleared.
  keychain::wipe_string(req.headers[0].second);
  if (!resp) return std::unexpected(std::move(resp.error()));
  if (resp->status < 200 || resp->status > 299)
    return std::unexpected("streamer preferences: HTTP " + std::to_string(resp->status));
  auto v = core::json_parse(oauth::oauth_body_text(*resp));
  if (!v) return std::unexpected("streamer preferences: " + core::json_error_text(v.error()));
  const core::JsonValue* list = v->is_object() ? core::json_object_get(*v, "streamerInfo") : nullptr;
  // The empty list is refused here because arr[0] is read next. Further entries are ignored.
  if (!list || !list->is_array() || list->arr.empty())
    return std::unexpected(std::string("no streamerInfo in user preferences"));
  const core::JsonValue& first = list->arr[0];
  StreamerInfo info;
  const std::pair<const char*, std::string*> fields[] = {{"streamerSocketUrl", &info.socket_url},
                                                         {"schwabClientCustomerId", &info.customer_id},
                                                         {"schwabClientCorrelId", &info.correl_id},
                                                         {"schwabClientChannel", &info.channel},
                                                         {"schwabClientFunctionId", &info.function_id}};
  // All five fields must be present as strings; one that is missing or of another type fails the
  // whole call.
  for (const auto& [name, out] : fields) {
    const core::JsonValue* f = first.is_object() ? core::json_object_get(first, name) : nullptr;
    if (!f || !f->is_string()) return std::unexpected(std::string("streamerInfo field missing"));
    *out = f->s;
  }
  return info;
}

// Loops at most twice. The first 401 forces a new token and a second try, the second 401 is
// returned as an error, and every other outcome returns at once.
std::expected<MarketReply, MdError> SchwabRestClient::md_get(std::string_view path) {
  bool retried = false;
  for (;;) {
    if (auto r = fresh_token(); !r) return std::unexpected(std::move(r.error()));
    // Built anew in each round, since the request takes the string over by move.
    std::string url = base_ + std::string(path);
    if (!schwab_url_is_api(base_, "GET", url)) return std::unexpected(md_auth("that request is not allowed"));
    oauth::OAuthRequest req = bearer_get(std::move(url), token_.access);
    // The clock covers the HTTP call alone. Neither a token renewal nor a first round that ended
    // in 401 counts towards elapsed_ms.
    const auto t0 = std::chrono::steady_clock::now();
    auto resp = oauth::http_post_form(req);
    const auto t1 = std::chrono::steady_clock::now();
    keychain::wipe_string(req.headers[0].second);
    if (!resp) return std::unexpected(md_network(resp.error()));
    const uint16_t st = resp->status;
    if (st == 401) {
      if (retried) return std::unexpected(md_auth("market data rejected the token (401) after a refresh"));
      // An expiry of 0 lies below the limit in fresh_token, so the next round asks for a new token
      // even though the old one had not run out by its own time.
      token_.access_expires_at = 0;
      retried = true;
      continue;
    }
    // Does not wait or retry here; the caller gets the delay, if the header held a readable one,
    // and decides.
    if (st == 429) {
      MdError e;
      e.kind = MdErrorKind::RateLimited;
      if (auto h = net::header(*resp, "retry-after")) e.retry_after = retry_after_value(*h);
      return std::unexpected(std::move(e));
    }
    if (st >= 200 && st <= 299)
      return MarketReply{oauth::oauth_body_text(*resp), std::chrono::duration<double, std::milli>(t1 - t0).count()};
    MdError e;
    e.kind = MdErrorKind::HttpStatus;
    e.status = st;
    // Only the start of the body is kept, so a long error page does not travel along with the
    // error.
    e.body = utf8_prefix(oauth::oauth_body_text(*resp), 200);
    return std::unexpected(std::move(e));
  }
}

std::expected<MarketReply, std::string> SchwabRestClient::market_get(std::string_view path) {
  auto r = md_get(path);
  if (!r) return std::unexpected(schwab_error_text(r.error()));
  return std::move(*r);
}

std::expected<std::unique_ptr<SchwabRestClient>, std::string> schwab_client_new(std::string_view data_folder,
                                                                                std::string api_base) {
  auto token = schwab_token_load(schwab_data_dir(data_folder));
  if (!token) return std::unexpected(schwab_error_text(token.error()));
  return std::make_unique<SchwabRestClient>(std::move(*token), std::move(api_base));
}

std::string schwab_symbol_param(std::string_view symbol) {
  // Drops everything from the first colon on, so "AAPL:X" becomes "AAPL". Without a colon find
  // gives npos and substr keeps the whole symbol.
  return oauth::url_percent_encode(trim_ws(symbol.substr(0, symbol.find(':'))));
}

std::string schwab_quotes_path(std::span<const std::string> symbols) {
  std::string path = "/marketdata/v1/quotes?symbols=";
  for (size_t i = 0; i < symbols.size(); ++i) {
    // The comma between symbols is written already encoded, because only the symbols themselves go
    // through the encoder.
    if (i) path += "%2C";
    path += schwab_symbol_param(symbols[i]);
  }
  return path + "&fields=quote%2Creference";
}

std::optional<std::string> schwab_price_history_path(std::string_view symbol, uint32_t bar_seconds, int64_t start_ms,
                                                     int64_t end_ms) {
  struct Row {
    uint32_t secs;
    const char* period;
    const char* freq_type;
    int freq;
  };
  static constexpr Row kRows[] = {{60, "day", "minute", 1},   {300, "day", "minute", 5},   {600, "day", "minute", 10},
                                  {900, "day", "minute", 15}, {1800, "day", "minute", 30}, {86400, "year", "daily", 1}};
  // The bar length must match a row exactly: 300 gives frequencyType=minute and frequency=5, while
  // 120 gives none instead of the nearest size.
  for (const Row& r : kRows) {
    if (r.secs != bar_seconds) continue;
    return "/marketdata/v1/pricehistory?symbol=" + schwab_symbol_param(symbol) + "&periodType=" + r.period +
           "&frequencyType=" + r.freq_type + "&frequency=" + std::to_string(r.freq) +
           "&startDate=" + std::to_string(start_ms) + "&endDate=" + std::to_string(end_ms) +
           "&needExtendedHoursData=true&needPreviousClose=false";
  }
  return std::nullopt;
}

namespace {

std::expected<core::JsonValue, MdError> read_reply(std::string_view body, const char* prefix) {
  auto v = core::json_parse(body);
  if (!v) return std::unexpected(md_parse(std::string(prefix) + core::json_error_text(v.error())));
  return std::move(*v);
}

std::optional<double> num(const core::JsonValue& obj, std::string_view key) {
  return detail::json_finite(core::json_object_get(obj, key));
}

std::optional<int64_t> time_field(const core::JsonValue& obj, std::string_view key) {
  const core::JsonValue* v = core::json_object_get(obj, key);
  if (!v) return std::nullopt;
  return core::json_as_i64(*v);
}

}  // namespace

// Each top-level member stands for one symbol, except "errors", which lists the symbols the broker
// did not know. Rows therefore follow the order of the reply, and a caller should match them by
// symbol and not by position.
std::expected<QuoteReply, MdError> schwab_parse_quotes(std::string_view body) {
  auto v = read_reply(body, "quotes: ");
  if (!v) return std::unexpected(std::move(v.error()));
  if (!v->is_object()) return std::unexpected(md_parse("quotes reply is not an object"));
  QuoteReply out;
  for (const auto& m : v->obj) {
    if (m.key == "errors") {
      const core::JsonValue* inv = m.value.is_object() ? core::json_object_get(m.value, "invalidSymbols") : nullptr;
      if (inv && inv->is_array())
        for (const auto& e : inv->arr)
          if (e.is_string()) out.missing.push_back(e.s);
      continue;
    }
    const core::JsonValue* q = m.value.is_object() ? core::json_object_get(m.value, "quote") : nullptr;
    // A symbol without a quote is reported as missing and does not spoil the others.
    if (!q) {
      out.missing.push_back(m.key);
      continue;
    }
    QuoteRow row;
    row.symbol = m.key;
    if (const core::JsonValue* t = core::json_object_get(m.value, "assetMainType"); t && t->is_string()) {
      if (t->s == "EQUITY" || t->s == "ETF" || t->s == "MUTUAL_FUND")
        row.asset_kind = QuoteAssetKind::EquityLike;
      else if (t->s == "INDEX")
        row.asset_kind = QuoteAssetKind::Index;
      else if (t->s == "FUTURE")
        row.asset_kind = QuoteAssetKind::Future;
    }
    // A quote that is not an object still gives a row, with just the symbol and asset kind filled
    // in.
    if (q->is_object()) {
      row.last = num(*q, "lastPrice");
      row.bid = num(*q, "bidPrice");
      row.ask = num(*q, "askPrice");
      row.mark = num(*q, "mark");
      row.close = num(*q, "closePrice");
      row.net_change = num(*q, "netChange");
      row.volume = num(*q, "totalVolume");
      row.high = num(*q, "highPrice");
      row.low = num(*q, "lowPrice");
      row.open = num(*q, "openPrice");
      row.percent_change = num(*q, "netPercentChange");
      // The second key is tried only when the first gave no number. A change of 0 counts as a
      // number and is kept.
      if (!row.percent_change) row.percent_change = num(*q, "futurePercentChange");
      row.quote_time = time_field(*q, "quoteTime").value_or(0);
      row.trade_time = time_field(*q, "tradeTime").value_or(0);
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

// One bad candle fails the whole reply, so a caller never gets a history with silent holes from
// skipped entries. Only the volume may be absent, and then reads as 0.
std::expected<PriceHistory, MdError> schwab_parse_history(std::string_view body) {
  auto v = read_reply(body, "history: ");
  if (!v) return std::unexpected(std::move(v.error()));
  const core::JsonValue* candles = v->is_object() ? core::json_object_get(*v, "candles") : nullptr;
  if (!candles || !candles->is_array()) return std::unexpected(md_parse("history reply has no candles"));
  PriceHistory out;
  out.candles.reserve(candles->arr.size());
  for (const auto& c : candles->arr) {
    if (!c.is_object()) return std::unexpected(md_parse("candle missing a field"));
    const auto o = num(c, "open"), h = num(c, "high"), l = num(c, "low"), cl = num(c, "close");
    const auto t = time_field(c, "datetime");
    if (!o || !h || !l || !cl || !t) return std::unexpected(md_parse("candle missing a field"));
    out.candles.push_back(SchwabCandle{*t, *o, *h, *l, *cl, num(c, "volume").value_or(0.0)});
  }
  // Puts the candles in rising time order whatever order the reply had. The sort is stable, so
  // candles with equal times keep their reply order; none are removed.
  std::stable_sort(out.candles.begin(), out.candles.end(),
                   [](const SchwabCandle& a, const SchwabCandle& b) { return a.datetime < b.datetime; });
  if (const core::JsonValue* s = core::json_object_get(*v, "symbol"); s && s->is_string()) out.symbol = s->s;
  if (const core::JsonValue* e = core::json_object_get(*v, "empty"); e && e->is_bool()) out.empty = e->b;
  return out;
}

std::expected<PriceHistory, std::string> schwab_price_history(SchwabApi& api, std::string_view symbol,
                                                              uint32_t bar_seconds, int64_t start_ms, int64_t end_ms) {
  auto path = schwab_price_history_path(symbol, bar_seconds, start_ms, end_ms);
  // An unsupported bar length is refused before the api is called, so it costs no request.
  if (!path) return std::unexpected("Schwab has no native " + std::to_string(bar_seconds) + "-second candles");
  auto reply = api.market_get(*path);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto hist = schwab_parse_history(reply->body);
  if (!hist) return std::unexpected(schwab_error_text(hist.error()));
  hist->elapsed_ms = reply->elapsed_ms;
  // Taken after the reply has been parsed, so it is later than the moment the request was sent.
  hist->fetched_at_ms = clock_unix_ms();
  return std::move(*hist);
}

namespace {

// Guards g_cached and also the use of the client it points to.
std::mutex g_cached_mu;
std::unique_ptr<SchwabRestClient> g_cached;

}  // namespace

std::expected<PriceHistory, std::string> schwab_cached_price_history(std::string_view data_folder,
                                                                     std::string_view api_base, std::string_view symbol,
                                                                     uint32_t bar_seconds, int64_t start_ms,
                                                                     int64_t end_ms) {
  // Held through the whole fetch, so cached requests run one at a time and
  // clear_cached_schwab_client cannot destroy the client during one.
  std::lock_guard lk(g_cached_mu);
  // The folder and the base address matter only while no client is held; later calls with other
  // values still use the first client until it is cleared. A failed start stores nothing, so the
  // next call tries again.
  if (!g_cached) {
    auto client = schwab_client_new(data_folder, std::string(api_base));
    if (!client) return std::unexpected(std::move(client.error()));
    g_cached = std::move(*client);
  }
  return schwab_price_history(*g_cached, symbol, bar_seconds, start_ms, end_ms);
}

// Waits for a running fetch to finish. The next cached call then loads the token from its data
// folder again.
void clear_cached_schwab_client() {
  std::lock_guard lk(g_cached_mu);
  g_cached.reset();
}

}  // namespace qx::feed_schwab
