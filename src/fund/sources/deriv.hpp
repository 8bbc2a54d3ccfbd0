#pragma once
// What the crypto-derivatives sources share: coin names, which coins are worth reporting,
// the event shapes of funding, open interest and basis, and the bookkeeping that turns a
// predicted funding rate into the rate paid once its time has passed.
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fund.hpp"
#include "core/json.hpp"

namespace qx::fund {

inline constexpr uint8_t kKindFunding = 15;
inline constexpr uint8_t kKindOpenInterest = 16;
inline constexpr uint8_t kKindBasis = 17;

// Upper-cased ASCII letters; "XBT" is "BTC" and "XDG" "DOGE".
std::string deriv_normalize_coin(std::string_view market);
// BTC and ETH always; another coin when an open panel shows it.
bool deriv_coin_wanted(std::string_view coin);
// The non-zero keys of a 64-slot table in slot order.
std::vector<uint64_t> fund_key_table_keys(const std::array<std::atomic<uint64_t>, 64>& table);
// A member of an object as a finite number: a JSON number or a trimmed numeric text.
std::optional<double> deriv_number_field(const core::JsonValue& v, std::string_view key);
// fund_key_id of kind 15 over "slug|market|whole seconds".
uint64_t deriv_funding_id(std::string_view slug, std::string_view market, int64_t funding_ns);

struct DerivMarket {
  core::SourceId source = 0;
  std::string_view slug;
  std::string_view market;
  std::string_view coin;
};

// A funding event (a paid rate, a prediction, or both); none when a value cannot be scaled.
std::optional<core::FundEvent> deriv_funding_event(const DerivMarket& m, int64_t funding_ns, int64_t now_ns,
                                                   uint32_t hours, std::optional<double> rate,
                                                   std::optional<double> predicted, bool from_history);
std::optional<core::FundEvent> deriv_open_interest_event(const DerivMarket& m, int64_t bucket_ns, int64_t now_ns,
                                                         double notional, double price);
// expiry_day: YYYYMMDD of a dated future, used when annualised.
std::optional<core::FundEvent> deriv_basis_event(const DerivMarket& m, int64_t bucket_ns, int64_t now_ns, double basis,
                                                 bool annualised, int64_t expiry_day);

struct DerivEmission {
  int64_t last_ns = 0;
  int64_t funding_ns = 0;
};
using DerivEmissionMap = std::unordered_map<std::string, DerivEmission>;
// Whether a prediction for the funding time is sent again now; records it when so.
bool deriv_prediction_due(DerivEmissionMap& map, std::string_view market, int64_t now_ns, int64_t funding_ns);

struct DerivPrediction {
  int64_t funding_ns = 0;
  double rate = 0;
};

// The predictions and emissions of one source.
struct DerivBook {
  std::unordered_map<std::string, DerivPrediction> predictions;
  DerivEmissionMap emissions;
  std::optional<int64_t> last_bucket;
  // Emits the paid rate of an earlier prediction whose time has come, keeps the new one
  // for the next funding time and emits it when due.
  void predicted(core::FundBatch& batch, const DerivMarket& m, int64_t now_ns, double rate);
};

// With the panel gate on: no derivatives, chart or watchlist panel is open, so nothing is asked.
bool deriv_panels_shut(bool panel_gate);
// How soon a gated source looks again.
inline constexpr int64_t kDerivGateWait = 5'000'000'000;

int64_t deriv_hour_start(int64_t now_ns);
int64_t deriv_bucket(int64_t now_ns);
// The event with the market's title (" funding", " open interest", " basis") and no link.
void deriv_push(core::FundBatch& batch, const core::FundEvent& e, std::string_view market);

}  // namespace qx::fund
