// Answer of "/stablecoins?includePrices=false":
//   {"peggedAssets":[{"name":"Tether","pegType":"peggedUSD","circulating":{"peggedUSD":1.2e11},
//     "circulatingPrevDay":{"peggedUSD":...},"circulatingPrevWeek":{"peggedUSD":...}},...]}
// The event's body is {"top":[["Tether",120000000000],...]}: the five largest dollar coins
// with their amounts in whole dollars.
#include "fund/sources/defillama.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr std::string_view kHost = "stablecoins.llama.fi";
constexpr std::string_view kTitle = "Dollar stablecoins in circulation";
constexpr std::string_view kLink = "https://defillama.com/stablecoins";
constexpr int64_t kSixHours = 21'600'000'000'000;
constexpr int64_t kDay = 86'400'000'000'000;
constexpr uint8_t kOnchain = 19;

// Reads one dollar amount out of a nested object such as {"peggedUSD":1.2e11}. A missing member, a
// non-object, an absent peggedUSD or a non-number all give nullopt, so the caller alone decides
// between skipping and falling back. Whole numbers are widened to double so that both JSON forms
// sum alike.
std::optional<double> pegged_usd(const core::JsonValue& coin, std::string_view member) {
  const core::JsonValue* o = core::json_object_get(coin, member);
  if (o == nullptr || !o->is_object()) return std::nullopt;
  const core::JsonValue* v = core::json_object_get(*o, "peggedUSD");
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->is_int() ? static_cast<double>(v->i) : v->f;
}

struct Coin {
  std::string name;
  double amount = 0;
  size_t order = 0;  // place in the answer: equal amounts keep it
};

}  // namespace

DefillamaSource::DefillamaSource(std::string base) : base_(std::move(base)) {}

std::vector<std::string_view> DefillamaSource::hosts() const {
  return {kHost};
}

std::vector<HostLimit> DefillamaSource::host_limits() const {
  return {{kHost, kHost, 0.1, 1.0}};
}

// Asks for the whole list in one request and sets the next due time six hours on, so a UTC day
// normally sees several fetches that all describe the same daily event.
FundPlan DefillamaSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  plan.requests.push_back(source_get(base_ + "/stablecoins?includePrices=false", 30000));
  plan.next_due_ns = now_ns + kSixHours;
  return plan;
}

ParseResult DefillamaSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns,
                                   core::FundBatch& batch) {
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  // A document that is not an object is treated like one without the member, so both end in the
  // same error below.
  const core::JsonValue* assets = doc->is_object() ? core::json_object_get(*doc, "peggedAssets") : nullptr;
  if (assets == nullptr || !assets->is_array()) return std::unexpected(FetchError::data("no peggedAssets"));

  std::vector<Coin> coins;
  double now_sum = 0, day_sum = 0, week_sum = 0;
  for (const core::JsonValue& coin : assets->arr) {
    if (!coin.is_object()) continue;
    const core::JsonValue* peg = core::json_object_get(coin, "pegType");
    // Coins with another peg are passed over silently; batch.skipped counts just the dollar coins
    // whose present amount cannot be read.
    if (peg == nullptr || !peg->is_string() || peg->s != "peggedUSD") continue;
    const core::JsonValue* circ = core::json_object_get(coin, "circulating");
    const auto amount =
        circ != nullptr && circ->is_object() && !circ->obj.empty() ? pegged_usd(coin, "circulating") : std::nullopt;
    if (!amount) {
      ++batch.skipped;
      continue;
    }
    // A coin without an earlier amount counts with its present one, so it adds no false growth. A
    // coin at 50 with no day-ago figure adds 50 to both now_sum and day_sum.
    const double day = pegged_usd(coin, "circulatingPrevDay").value_or(*amount);
    const double week = pegged_usd(coin, "circulatingPrevWeek").value_or(*amount);
    const core::JsonValue* name = core::json_object_get(coin, "name");
    coins.push_back({name != nullptr && name->is_string() ? name->s : std::string(), *amount, coins.size()});
    now_sum += *amount;
    day_sum += day;
    week_sum += week;
  }
  // Written as a negated test so that a NaN sum is refused along with zero and negative ones.
  if (coins.empty() || !(now_sum > 0)) return std::unexpected(FetchError::data("no dollar stablecoins"));
  // std::sort does not keep equal elements in place, so order settles ties and the top five come
  // out the same for the same answer.
  std::sort(coins.begin(), coins.end(), [](const Coin& a, const Coin& b) {
    return a.amount != b.amount ? a.amount > b.amount : a.order < b.order;
  });

  // The event sits at the start of the UTC day and its id holds just the day number, for example
  // "stable|20000", so later fetches on one day produce the same id with newer totals.
  const int64_t day_start = floor_to(now_ns, kDay);
  const int64_t day_index = day_start / kDay;
  // Dividing by 0.01 gives cents, matching exp10 = -2 below: 1.50 dollars becomes 150. An unusable
  // present total fails the parse, while an unusable earlier total falls back to the present one.
  const auto actual = scale_round(now_sum / 0.01);
  if (!actual) return std::unexpected(FetchError::data("out of range"));

  core::FundEvent e = source_event(71, kOnchain);
  e.time_ns = day_start;
  e.fetched_ns = now_ns;
  e.id = core::fund_event_id(71, kOnchain, "stable|" + std::to_string(day_index));
  e.actual = *actual;
  e.before = scale_round(day_sum / 0.01).value_or(*actual);
  // This field carries the total of a week ago here, not a correction of the day-ago figure in
  // before.
  e.revised_before = scale_round(week_sum / 0.01).value_or(*actual);
  e.subject_key = core::ticker_key_u64("USD");
  e.importance = 1;
  e.subject_kind = 6;
  e.unit = 10;
  e.exp10 = -2;
  e.flags = 0x0002;
  e.series = 7;
  e.known_ns = now_ns;

  // Names are written as JSON strings: a backslash or a control byte in a coin's name
  // would otherwise break the body. Double quotes are left out as before.
  std::string body = "{\"top\":[";
  const size_t top = std::min<size_t>(5, coins.size());
  for (size_t i = 0; i < top; ++i) {
    std::string name;
    for (char c : coins[i].name)
      if (c != '"') name += c;
    if (i > 0) body += ',';
    body += '[';
    core::json_write_string(body, name);
    char num[64];
    // Rounding first sends halves away from zero, so 2.5 prints as 3, where %.0f alone would
    // commonly print 2. The closing bracket of the pair is part of the format.
    std::snprintf(num, sizeof num, ",%.0f]", std::round(coins[i].amount));
    body += num;
  }
  body += "]}";
  core::fund_batch_push(batch, e, kTitle, kLink, body);
  return {};
}

}  // namespace qx::fund
