// Answer of "/fng/?limit=30", newest first:
//   {"data":[{"value":"25","value_classification":"Extreme Fear","timestamp":"1700000000"},...]}
// "value" and "timestamp" are numbers or texts holding numbers.
#include "fund/sources/altme.hpp"

#include <cmath>
#include <limits>

#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

// Asks for 30 daily readings and turns each into a bitcoin sentiment event. The parse relies on
// the newest-first order to find a reading's previous value in the row after it. An unusable row
// raises the batch's skipped count without stopping the rest; the parse fails only on a bad
// document or when no row gave an event.
constexpr std::string_view kHost = "api.alternative.me";
constexpr std::string_view kPage = "https://alternative.me/crypto/fear-and-greed-index/";
constexpr int64_t kSixHours = 21'600'000'000'000;
constexpr int64_t kStaleAfter = 172'800'000'000'000;
constexpr uint8_t kSentiment = 20;

int64_t truncate_seconds(double x) {
  if (std::isnan(x)) return 0;
  // Converting a double outside the int64 range is undefined, so both ends are clamped. This bound
  // rounds to 2^63 as a double, one above the largest int64, hence >=. 1700000000.9 becomes
  // 1700000000.
  if (x >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

}  // namespace

AltmeSource::AltmeSource(std::string base) : base_(std::move(base)) {}

std::vector<std::string_view> AltmeSource::hosts() const {
  return {kHost};
}

std::string_view AltmeSource::terms() const {
  return "Fear and Greed Index by alternative.me: shown with credit next to the value.";
}

std::vector<HostLimit> AltmeSource::host_limits() const {
  // A tenth of a token per second with room for one: after a request the next may have to wait 10
  // s.
  return {{kHost, kHost, 0.1, 1.0}};
}

FundPlan AltmeSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  plan.requests.push_back(source_get(base_ + "/fng/?limit=30", 20000));
  plan.next_due_ns = now_ns + kSixHours;
  return plan;
}

ParseResult AltmeSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns,
                               core::FundBatch& batch) {
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());
  const core::JsonValue* data = doc->is_object() ? core::json_object_get(*doc, "data") : nullptr;
  if (data == nullptr || !data->is_array()) return std::unexpected(FetchError::data("no data"));
  // The batch may already hold events, so success is judged by its growth, not by its size.
  const size_t before = batch.events.size();
  const auto& rows = data->arr;
  for (size_t i = 0; i < rows.size(); ++i) {
    const core::JsonValue& row = rows[i];
    if (!row.is_object()) {
      ++batch.skipped;
      continue;
    }
    const auto value = json_number_or_text(core::json_object_get(row, "value"));
    const auto stamp = json_number_or_text(core::json_object_get(row, "timestamp"));
    if (!value || !stamp) {
      ++batch.skipped;
      continue;
    }
    const int64_t seconds = truncate_seconds(*stamp);
    const auto time_ns = seconds_to_ns(seconds);
    const auto actual = scale_round(*value);
    // A reading whose time or value cannot be held is unusable, not stored wrong.
    if (!time_ns || !actual) {
      ++batch.skipped;
      continue;
    }
    core::FundEvent e = source_event(72, kSentiment);
    e.time_ns = *time_ns;
    e.fetched_ns = now_ns;
    // The value is not part of the id, so a reading corrected later keeps its id.
    e.id = core::fund_event_id(72, kSentiment, std::to_string(seconds));
    e.actual = *actual;
    // The last row has no older neighbour to take a previous value from.
    if (i + 1 < rows.size() && rows[i + 1].is_object()) {
      if (const auto prev = json_number_or_text(core::json_object_get(rows[i + 1], "value")))
        e.before = scale_round(*prev).value_or(core::kFundNone);
    }
    e.subject_key = core::ticker_key_u64("BTC");
    e.importance = 1;
    e.time_state = 1;
    e.subject_kind = 6;
    e.unit = 5;
    e.series = 1;
    int64_t age = 0;
    // If the subtraction overflows, the plain comparison decides: far past is stale, far future is
    // not. Otherwise the limit is 172,800 s, so a reading 300,000 s old is stale.
    const bool stale = __builtin_sub_overflow(now_ns, e.time_ns, &age) ? e.time_ns < now_ns : age > kStaleAfter;
    e.flags = stale ? 0x1002 : 0x0002;
    // An old reading counts as known since its own time, a recent one only since this fetch.
    e.known_ns = stale ? e.time_ns : now_ns;
    const core::JsonValue* cls = core::json_object_get(row, "value_classification");
    const std::string_view title =
        cls != nullptr && cls->is_string() && !cls->s.empty() ? std::string_view(cls->s) : "Fear & Greed";
    core::fund_batch_push(batch, e, title, kPage);
  }
  if (batch.events.size() == before) return std::unexpected(FetchError::data("no readings"));
  return {};
}

}  // namespace qx::fund
