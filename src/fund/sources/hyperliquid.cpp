// POST "/info" with {"type":"metaAndAssetCtxs"} answers
//   [{"universe":[{"name":"BTC","szDecimals":5,...},...]},
//    [{"funding":"0.0000125","markPx":"94250.0","oraclePx":"94240.0","openInterest":"12345.6",...},...]]
// (contexts in universe order); {"type":"fundingHistory","coin":"BTC","startTime":<ms>} answers
//   [{"coin":"BTC","fundingRate":"0.0000125","premium":"...","time":<ms>},...]
// Numbers are JSON numbers or numeric texts; "time" is a whole number.
#include "fund/sources/hyperliquid.hpp"

#include <algorithm>

#include "core/hash.hpp"
#include "fund/shared.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

// Polls one address with two kinds of question and turns the answers into funding, open interest
// and basis events. Each round asks for the universe; parse_universe queues the wanted coins whose
// history has not been read, and later rounds ask for those histories one at a time. parse_history
// then takes the coin off the queue and remembers it in history_done_, so a coin's history is read
// once in the life of the object. Both answers arrive through parse, which tells them apart by the
// body of the request.
constexpr std::string_view kHost = "api.hyperliquid.xyz";
constexpr std::string_view kUniverseBody = "{\"type\":\"metaAndAssetCtxs\"}";
constexpr int64_t kInterval = 60'000'000'000;
constexpr int64_t kHour = 3'600'000'000'000;

// A coin name goes into a JSON body as it is: one that would need escaping is never asked for.
bool safe_in_body(std::string_view coin) {
  // The bytes are read as unsigned so that those of a non-ASCII name, 0x80 and above, do not turn
  // negative and fail the test against 0x20.
  for (unsigned char c : coin)
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace

HyperliquidSource::HyperliquidSource(std::string base, bool panel_gate)
    : base_(std::move(base)), panel_gate_(panel_gate) {}

std::vector<std::string_view> HyperliquidSource::hosts() const {
  return {kHost};
}

std::string_view HyperliquidSource::terms() const {
  return "Hyperliquid's terms exclude people in the United States. Off until you turn it on; not offered in the US.";
}

std::vector<HostLimit> HyperliquidSource::host_limits() const {
  return {{kHost, kHost, 10.0 / 3.0, 60.0}};
}

FundRequest HyperliquidSource::info_request(std::string body) const {
  FundRequest r;
  r.url = base_ + "/info";
  r.method = 1;
  r.headers.push_back({"Content-Type", "application/json"});
  // Both questions go to the same url, so the key is taken from the body that sets them apart. It
  // must be computed before the next line moves the body away.
  r.cache_key = core::hash64_seeded(body, 7);
  r.body = std::move(body);
  r.timeout_ms = 20000;
  r.cost = 20;
  return r;
}

// Plans the universe question and at most one history question per round, which spreads the
// histories of many coins over many minutes. With the panels shut it plans nothing and leaves the
// queue as it is.
FundPlan HyperliquidSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  if (deriv_panels_shut(panel_gate_)) {
    plan.next_due_ns = now_ns + kDerivGateWait;
    return plan;
  }
  plan.requests.push_back(info_request(std::string(kUniverseBody)));
  if (!pending_.empty()) {
    const int64_t start_ms = (now_ns - 48 * kHour) / 1'000'000;
    // The front coin is only read here, not removed, so a history that fails is asked for again
    // next round. The name can be pasted in unescaped because parse_universe queues only names
    // that pass safe_in_body.
    plan.requests.push_back(info_request("{\"type\":\"fundingHistory\",\"coin\":\"" + pending_.front() +
                                         "\",\"startTime\":" + std::to_string(start_ms) + "}"));
  }
  plan.next_due_ns = now_ns + kInterval;
  return plan;
}

ParseResult HyperliquidSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                     core::FundBatch& batch) {
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  if (request.body.find("fundingHistory") != std::string::npos) return parse_history(request, *doc, now_ns, batch);
  return parse_universe(*doc, now_ns, batch);
}

ParseResult HyperliquidSource::parse_history(const FundRequest& request, const core::JsonValue& doc, int64_t now_ns,
                                             core::FundBatch& batch) {
  constexpr std::string_view kMarker = "\"coin\":\"";
  std::string c;
  // The rows are credited to the coin named in the request: from "coin":"BTC" the text between the
  // marker and the next quote gives BTC. Without the marker the name stays empty.
  if (const size_t at = request.body.find(kMarker); at != std::string::npos) {
    const size_t from = at + kMarker.size();
    c = request.body.substr(from, request.body.find('"', from) - from);
  }
  const std::string coin = deriv_normalize_coin(c);
  if (!doc.is_array()) return std::unexpected(FetchError::data("not a list"));
  const DerivMarket market{62, "hyperliquid", c, coin};
  for (const core::JsonValue& row : doc.arr) {
    const auto rate = deriv_number_field(row, "fundingRate");
    const core::JsonValue* time = row.is_object() ? core::json_object_get(row, "time") : nullptr;
    // Unlike the rate, the time must be a JSON number; a time given as text makes the row count as
    // skipped.
    const auto ms = time != nullptr && time->is_number() ? core::json_as_i64(*time) : std::nullopt;
    int64_t t = 0;
    // Milliseconds whose nanoseconds leave the 64-bit range make the row unusable.
    if (!rate || !ms || __builtin_mul_overflow(*ms, int64_t{1'000'000}, &t)) {
      ++batch.skipped;
      continue;
    }
    // A row more than an hour ahead of the clock is dropped without being counted as skipped.
    if (t > now_ns + kHour) continue;
    const auto e = deriv_funding_event(market, t, now_ns, 1, *rate, std::nullopt, true);
    if (!e) {
      ++batch.skipped;
      continue;
    }
    deriv_push(batch, *e, c);
  }
  // Rounds up to one extra unit of cost per 20 rows: 0 rows add 0, 20 add 1, 21 add 2 and 48 add
  // 3.
  batch.extra_cost += static_cast<uint32_t>((doc.arr.size() + 19) / 20);
  // The name is stored as the service spells it, not normalized, because parse_universe looks it
  // up in that form. An empty list also counts as done, while an answer that is not a list has
  // returned earlier and leaves the coin queued.
  history_done_.insert(c);
  std::erase(pending_, c);
  return {};
}

ParseResult HyperliquidSource::parse_universe(const core::JsonValue& doc, int64_t now_ns, core::FundBatch& batch) {
  if (!doc.is_array()) return std::unexpected(FetchError::data("not a pair"));
  // The size test also protects the use of arr[1] below: with fewer than two elements universe is
  // null, and the next condition stops there.
  const core::JsonValue* universe =
      doc.arr.size() >= 2 && doc.arr[0].is_object() ? core::json_object_get(doc.arr[0], "universe") : nullptr;
  if (universe == nullptr || !universe->is_array() || !doc.arr[1].is_array())
    return std::unexpected(FetchError::data("no universe / contexts"));
  const auto& contexts = doc.arr[1].arr;
  const int64_t bucket = deriv_bucket(now_ns);
  // Predicted funding is passed on with every answer, but open interest and basis are made only
  // from the first good answer of each bucket.
  const bool new_bucket = book_.last_bucket != bucket;
  // Names and contexts belong together by index alone, so the loop stops at the shorter list, and
  // an unusable entry is passed over without shifting the others.
  const size_t n = std::min(universe->arr.size(), contexts.size());
  for (size_t i = 0; i < n; ++i) {
    const core::JsonValue* name =
        universe->arr[i].is_object() ? core::json_object_get(universe->arr[i], "name") : nullptr;
    if (name == nullptr || !name->is_string() || name->s.empty()) continue;
    const std::string& c = name->s;
    const std::string coin = deriv_normalize_coin(c);
    if (!deriv_coin_wanted(coin)) continue;
    const core::JsonValue& ctx = contexts[i];
    const auto funding = deriv_number_field(ctx, "funding");
    const auto mark = deriv_number_field(ctx, "markPx");
    const auto oracle = deriv_number_field(ctx, "oraclePx");
    const auto open = deriv_number_field(ctx, "openInterest");
    // All four numbers are required, so a coin lacking one of them gives no event and is not
    // queued for its history in this round.
    if (!funding || !mark || !oracle || !open) {
      ++batch.skipped;
      continue;
    }
    const DerivMarket market{62, "hyperliquid", c, coin};
    book_.predicted(batch, market, now_ns, *funding);
    // The queue is searched as well, because a coin waiting there turns up again in each universe
    // answer until its history has been read.
    if (safe_in_body(c) && !history_done_.contains(c) &&
        std::find(pending_.begin(), pending_.end(), c) == pending_.end())
      pending_.push_back(c);
    if (!new_bucket) continue;
    // Open interest is multiplied by the mark price: 12345.6 at 94250 gives 1,163,572,800.
    if (const auto e = deriv_open_interest_event(market, bucket, now_ns, *open * *mark, *mark))
      deriv_push(batch, *e, c);
    else
      ++batch.skipped;
    // The test keeps the division from a zero oracle price. A mark of 94250 against an oracle of
    // 94240 gives 10 / 94240, about 0.000106.
    if (*oracle > 0) {
      if (const auto e = deriv_basis_event(market, bucket, now_ns, (*mark - *oracle) / *oracle, false, 0))
        deriv_push(batch, *e, c);
    }
  }
  // The bucket is recorded only after the loop, and a malformed answer returns before this point,
  // so the next good answer can still fill the bucket.
  if (new_bucket) book_.last_bucket = bucket;
  return {};
}

}  // namespace qx::fund
