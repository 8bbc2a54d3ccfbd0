#pragma once
// The broker's REST client: the access token kept fresh, the user preference that
// names the streamer, market-data GETs with one retry after a refused token, the
// request guard that decides which addresses may receive the token, and the readers
// of the quotes and price-history replies.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feed_schwab/error.hpp"
#include "feed_schwab/token.hpp"

namespace qx::feed_schwab {

// True only for <api_base>/... addresses without "@", "\", "..", and (in the path, any
// case) "%2e", "%2f", "%5c" or "//"; POST only to the token address, GET only under
// "/marketdata/v1/".
bool schwab_url_is_api(std::string_view api_base, std::string_view method, std::string_view url);
// schwab_url_is_api, plus the GET of the user preference.
bool schwab_request_allowed(std::string_view api_base, std::string_view method, std::string_view url);

// What the user preference names for the streamer.
struct StreamerInfo {
  std::string socket_url;  // "streamerSocketUrl"
  std::string customer_id;
  std::string correl_id;
  std::string channel;
  std::string function_id;
};

struct MarketReply {
  std::string body;
  double elapsed_ms = 0;
};

// The three things every broker consumer asks of the REST side.
class SchwabApi {
 public:
  virtual ~SchwabApi() = default;
  virtual std::expected<std::string, std::string> access_token() = 0;
  virtual std::expected<StreamerInfo, std::string> streamer_info() = 0;
  virtual std::expected<MarketReply, std::string> market_get(std::string_view path) = 0;
};

// The client over a token; api_base is the broker's address (tests pass the mock's).
class SchwabRestClient final : public SchwabApi {
 public:
  SchwabRestClient(SchwabToken token, std::string api_base);
  std::expected<std::string, std::string> access_token() override;
  std::expected<StreamerInfo, std::string> streamer_info() override;
  std::expected<MarketReply, std::string> market_get(std::string_view path) override;
  // The same request with the error kept as a value.
  std::expected<MarketReply, MdError> md_get(std::string_view path);
  const SchwabToken& token() const { return token_; }

 private:
  std::expected<void, MdError> fresh_token();
  SchwabToken token_;
  std::string base_;
};

// A client over the registered login; the error's display text when there is none.
std::expected<std::unique_ptr<SchwabRestClient>, std::string> schwab_client_new(std::string_view data_folder,
                                                                                std::string api_base);

// "/marketdata/v1/quotes?symbols=A%2CB&fields=quote%2Creference".
std::string schwab_quotes_path(std::span<const std::string> symbols);
// The request's form of a symbol: the text before its first ":", trimmed, percent-encoded.
std::string schwab_symbol_param(std::string_view symbol);
// The price-history path for a bar length; none for lengths the broker has no candles of.
std::optional<std::string> schwab_price_history_path(std::string_view symbol, uint32_t bar_seconds, int64_t start_ms,
                                                     int64_t end_ms);

enum class QuoteAssetKind : uint8_t { EquityLike = 0, Index = 1, Future = 2, Other = 3 };

struct QuoteRow {
  std::optional<double> last, bid, ask, mark, close, net_change, percent_change, volume, high, low, open;
  std::string symbol;
  int64_t quote_time = 0;  // ms since 1970; 0 not given
  int64_t trade_time = 0;
  QuoteAssetKind asset_kind = QuoteAssetKind::Other;
};

struct QuoteReply {
  std::vector<QuoteRow> rows;
  std::vector<std::string> missing;
  double elapsed_ms = 0;
  int64_t fetched_at_ms = 0;
};

struct SchwabCandle {
  int64_t datetime = 0;  // ms since 1970
  double open = 0, high = 0, low = 0, close = 0;
  double volume = 0;
};

struct PriceHistory {
  std::string symbol;
  std::vector<SchwabCandle> candles;  // ascending by datetime
  std::string raw;
  double elapsed_ms = 0;
  int64_t fetched_at_ms = 0;
  bool empty = false;
};

std::expected<QuoteReply, MdError> schwab_parse_quotes(std::string_view body);
std::expected<PriceHistory, MdError> schwab_parse_history(std::string_view body);

// Candles of one bar length between two times (ms) through the client.
std::expected<PriceHistory, std::string> schwab_price_history(SchwabApi& api, std::string_view symbol,
                                                              uint32_t bar_seconds, int64_t start_ms, int64_t end_ms);

// Price history through the one process-wide client, built from the registered login on
// first use (data_folder and api_base are used only then) and kept for later requests.
std::expected<PriceHistory, std::string> schwab_cached_price_history(std::string_view data_folder,
                                                                     std::string_view api_base, std::string_view symbol,
                                                                     uint32_t bar_seconds, int64_t start_ms,
                                                                     int64_t end_ms);
// Drops the cached client, so the next request builds one from the current login.
void clear_cached_schwab_client();

}  // namespace qx::feed_schwab
