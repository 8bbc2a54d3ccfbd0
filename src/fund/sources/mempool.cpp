// Answers, by address:
//   /api/v1/fees/recommended       {"fastestFee":12,"halfHourFee":10,"hourFee":8,"economyFee":4,...}
//   /api/v1/difficulty-adjustment  {"progressPercent":..,"difficultyChange":..,"estimatedRetargetDate":<ms>,
//                                   "remainingBlocks":..,"nextRetargetHeight":..,...}
//   /api/v1/mining/hashrate/3d     {"currentHashrate":<hashes per second>,...}
//   /api/blocks/tip/height         plain text: 840000
// Numbers are JSON numbers or texts holding numbers.
#include "fund/sources/mempool.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/utf8.hpp"
#include "fund/shared.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

// Polls a Bitcoin statistics service and makes one event from each good answer. build_requests
// asks four addresses per round, and parse tells the answers apart by the request's address,
// checks that the figures are present and in range, and lets reading() fill the fields they share.
// Fees, hashrate and height are snapshots tied to a ten-minute slot, while the difficulty event is
// tied to the height of the next adjustment. An answer with a missing figure is refused whole and
// yields no event.
constexpr std::string_view kHost = "mempool.space";
constexpr std::string_view kHome = "https://mempool.space";
constexpr std::string_view kDifficultyPage = "https://mempool.space/graphs/mining/difficulty";
constexpr std::string_view kHashratePage = "https://mempool.space/graphs/mining/hashrate-difficulty";
constexpr int64_t kIdleWait = 5'000'000'000;
constexpr int64_t kInterval = 120'000'000'000;
constexpr int64_t kSlot = 600'000'000'000;
constexpr int64_t kHour = 3'600'000'000'000;
constexpr uint8_t kOnchain = 19;

// Converting a double outside the 64-bit range is undefined in C++, so the limits are tested
// first. The upper literal rounds to 2^63 as a double, one more than the largest integer, hence
// the test includes equality. Not-a-number gives 0.
int64_t truncate_saturating(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

std::optional<double> member(const core::JsonValue& doc, std::string_view key) {
  return doc.is_object() ? json_number_or_text(core::json_object_get(doc, key)) : std::nullopt;
}

// Sets what the four readings have in common. The caller adds the values, unit and series, and the
// id text must name the reading so that two kinds in the same slot don't share an id.
core::FundEvent reading(int64_t time_ns, int64_t now_ns, std::string_view id_text) {
  core::FundEvent e = source_event(70, kOnchain);
  e.time_ns = time_ns;
  e.fetched_ns = now_ns;
  e.known_ns = now_ns;
  e.id = core::fund_event_id(70, kOnchain, id_text);
  e.subject_key = core::ticker_key_u64("BTC");
  e.subject_kind = 6;
  e.flags = 0x0002;
  return e;
}

std::optional<int64_t> parse_height(std::string_view s) {
  s = core::trim_unicode_white(s);  // white space of any kind at the ends
  // from_chars takes a minus sign but no plus, so the plus is removed by hand. Without the second
  // test "+-5" would then pass as -5.
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  if (s.empty() || s == "-") return std::nullopt;
  int64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole text: "840000x" is refused, and so is a value too large for
  // 64 bits.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

MempoolSource::MempoolSource(std::string base, bool uses_default, bool user_chosen)
    : base_(std::move(base)), uses_default_(uses_default), user_chosen_(user_chosen) {}

std::vector<std::string_view> MempoolSource::hosts() const {
  return {kHost};
}

std::string_view MempoolSource::terms() const {
  return "mempool.space asks heavy users to run their own server. Off until you turn it on; we ask it rarely.";
}

std::vector<HostLimit> MempoolSource::host_limits() const {
  return {{kHost, kHost, 0.1, 4.0}};
}

FundPlan MempoolSource::build_requests(int64_t now_ns) {
  FundPlan plan;
  const uint32_t wanted = fund_wanted_kinds().load(std::memory_order_relaxed);
  // The idle rule holds for the default server; another one is asked whether or not a panel wants
  // the data. The short wait lets a newly opened panel get its data within seconds.
  if (uses_default_ && (wanted & (kWantOnchain | kWantCharts)) == 0) {
    plan.next_due_ns = now_ns + kIdleWait;
    return plan;
  }
  for (const char* path : {"/api/v1/fees/recommended", "/api/v1/difficulty-adjustment", "/api/v1/mining/hashrate/3d",
                           "/api/blocks/tip/height"})
    plan.requests.push_back(source_get(base_ + path, 20000));
  plan.next_due_ns = now_ns + kInterval;
  return plan;
}

ParseResult MempoolSource::parse(const FundRequest& request, const FundResponse& response, int64_t now_ns,
                                 core::FundBatch& batch) {
  const std::string_view url = request.url;
  // Polls come about two minutes apart, so several fall into one ten-minute slot. They share the
  // event time and the id text, and differ in their values and fetch time.
  const int64_t slot = floor_to(now_ns, kSlot);
  // The reading is told by the address, tested in this order.
  const bool fees = url.ends_with("/fees/recommended");
  const bool difficulty = !fees && url.ends_with("/difficulty-adjustment");
  const bool hashrate = !fees && !difficulty && url.find("/mining/hashrate") != std::string_view::npos;
  const bool height = !fees && !difficulty && !hashrate && url.ends_with("/blocks/tip/height");
  if (!fees && !difficulty && !hashrate && !height) return std::unexpected(FetchError::data("unknown request"));
  // Handled before the JSON step because this answer is plain text.
  if (height) {
    if (!core::utf8_valid(response.body)) return std::unexpected(FetchError::data("not utf-8"));
    const auto h = parse_height(response.body);
    // The smallest 64-bit value means "no value" in an event: not a height either.
    if (!h || *h == core::kFundNone) return std::unexpected(FetchError::data("not a height"));
    core::FundEvent e = reading(slot, now_ns, "height|" + std::to_string(slot));
    e.actual = *h;
    e.importance = 1;
    e.unit = 14;
    e.series = 6;
    core::fund_batch_push(batch, e, "Bitcoin block height", kHome);
    return {};
  }
  auto doc = source_json_body(response.body);
  if (!doc) return std::unexpected(doc.error());

  if (fees) {
    const auto fastest = member(*doc, "fastestFee"), half = member(*doc, "halfHourFee"), hour = member(*doc, "hourFee"),
               economy = member(*doc, "economyFee");
    if (!fastest || !half || !hour || !economy) return std::unexpected(FetchError::data("fees missing"));
    core::FundEvent e = reading(slot, now_ns, "fees|" + std::to_string(slot));
    // One event carries all four fees, from the fastest to the cheapest, in its four value fields.
    // A fastest fee of 12 has importance 1; from 50 on it is 2.
    e.actual = round_saturating(*fastest);
    e.expected = round_saturating(*half);
    e.before = round_saturating(*hour);
    e.revised_before = round_saturating(*economy);
    e.importance = *fastest >= 50 ? 2 : 1;
    e.unit = 12;
    e.series = 1;
    core::fund_batch_push(batch, e, "Bitcoin network fees", kHome);
    return {};
  }
  if (difficulty) {
    const auto change = member(*doc, "difficultyChange"), progress = member(*doc, "progressPercent"),
               remaining = member(*doc, "remainingBlocks"), date = member(*doc, "estimatedRetargetDate"),
               height = member(*doc, "nextRetargetHeight");
    if (!change || !progress || !remaining || !date || !height)
      return std::unexpected(FetchError::data("difficulty fields missing"));
    // All three figures become millionths because one exponent serves the whole event: a change of
    // 2.5 is stored as 2,500,000, and even the block count is scaled, 1000 becoming 1,000,000,000.
    const auto c = scale_round(*change / 1e-6), p = scale_round(*progress / 1e-6), r = scale_round(*remaining / 1e-6);
    // The date comes in milliseconds and is multiplied by a million. A huge date is first held at
    // the 64-bit limit, and the multiplication then overflows and refuses the answer.
    int64_t retarget_ns = 0;
    // A date whose nanoseconds leave the 64-bit range is refused like a figure too large.
    if (!c || !p || !r || __builtin_mul_overflow(truncate_saturating(*date), int64_t{1'000'000}, &retarget_ns))
      return std::unexpected(FetchError::data("out of range"));
    char htext[32];
    const auto hr = std::to_chars(htext, htext + sizeof htext, *height);
    // The estimated date moves from poll to poll, but the height doesn't, so estimates for one
    // adjustment share an id. Rounding the time down to the hour hides small shifts.
    core::FundEvent e = reading(floor_to(retarget_ns, kHour), now_ns, "difficulty|" + std::string(htext, hr.ptr));
    e.actual = *c;
    e.expected = *p;
    e.before = *r;
    e.importance = 2;
    e.unit = 1;
    e.exp10 = -6;
    // An adjustment still ahead clears the flag that reading() set. The comparison uses the time
    // already rounded down to the hour.
    e.flags = e.time_ns > now_ns ? 0 : 0x0002;
    e.series = 4;
    core::fund_batch_push(batch, e, "Bitcoin difficulty adjustment", kDifficultyPage);
    return {};
  }
  const auto rate = member(*doc, "currentHashrate");
  if (!rate) return std::unexpected(FetchError::data("no hashrate"));
  // Stored in millions of hashes per second, matching the exponent of 6 below. A rate of 6e20
  // would not fit a 64-bit integer, but 6e14 does.
  const auto scaled = scale_round(*rate / 1'000'000.0);
  if (!scaled) return std::unexpected(FetchError::data("hashrate out of range"));
  core::FundEvent e = reading(slot, now_ns, "hashrate|" + std::to_string(slot));
  e.actual = *scaled;
  e.importance = 1;
  e.unit = 13;
  e.exp10 = 6;
  e.series = 5;
  core::fund_batch_push(batch, e, "Bitcoin hashrate", kHashratePage);
  return {};
}

}  // namespace qx::fund
