#pragma once
// Kraken's futures market data: funding of the perpetuals (this hour's, the next hour's
// prediction and a history per contract), open interest, basis (annualised to expiry for
// dated contracts) and the liquidations of the BTC and ETH perpetuals, asked while a
// derivatives, chart or watchlist panel is open.
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fund/source.hpp"
#include "fund/sources/deriv.hpp"

namespace qx::fund {

inline constexpr std::string_view kKrakenFutBase = "https://futures.kraken.com";

struct KrakenExpiry {
  int64_t time_ns = 0;  // 16:00 UTC of the day
  int64_t day = 0;      // YYYYMMDD
};
// The expiry of a dated contract from the six digits YYMMDD after its last "_".
std::optional<KrakenExpiry> kraken_symbol_expiry(std::string_view symbol);
// Unreserved bytes as they are, every other byte as %XX.
std::string percent_encode(std::string_view text);
// %XX sequences decoded; a broken one is kept as it is.
std::string percent_decode(std::string_view text);

class KrakenFutSource final : public FundSource {
 public:
  explicit KrakenFutSource(std::string base = std::string(kKrakenFutBase), bool panel_gate = true);
  core::SourceId id() const override { return 60; }
  std::vector<std::string_view> hosts() const override;
  uint32_t period_s() const override { return 30; }
  FundPlan build_requests(int64_t now_ns) override;
  ParseResult parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                    core::FundBatch& batch) override;
  std::string_view terms() const override;
  void reset() override { last_bucket_.reset(); }
  bool on_by_default() const override { return false; }
  std::vector<HostLimit> host_limits() const override;

  const std::vector<std::string>& pending() const { return pending_; }

 private:
  struct Liquidations {
    std::optional<std::string> cursor;
    uint64_t high_water = 0;
    uint64_t run_max = 0;
    uint32_t pages = 0;
  };
  ParseResult parse_tickers(const core::JsonValue& doc, int64_t now_ns, core::FundBatch& batch);
  ParseResult parse_rates(const std::string& symbol, const core::JsonValue& doc, int64_t now_ns,
                          core::FundBatch& batch);
  ParseResult parse_liquidations(const std::string& symbol, const core::JsonValue& doc, int64_t now_ns,
                                 core::FundBatch& batch);

  std::string base_;
  bool panel_gate_;
  std::vector<std::string> pending_;
  std::unordered_set<std::string> history_done_;
  DerivEmissionMap emissions_;
  std::unordered_map<std::string, int64_t> hour_emitted_;
  std::optional<int64_t> last_bucket_;
  int64_t last_liquidation_poll_ = -(int64_t{1} << 62);
  std::map<std::string, Liquidations> liquidations_;
};

}  // namespace qx::fund
