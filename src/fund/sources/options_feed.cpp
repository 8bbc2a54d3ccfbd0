// The user's options feed answers with UTF-8 JSON in one of three forms:
//   [{"underlying":"SPY","expiry":"2025-01-17","right":"call","strike":450,"size":12,
//     "price":1.25,"t_ms":1737127800000,"exchange":"CBOE","side":"ask","oi":400,"id":"p1"},...]
//   {"prints":[ ...the same... ]}
//   one print per line (JSON lines)
// Times come as "t_ns" (ns), "t_ms" (ms, also as a text) or "t" (RFC 3339).
#include "fund/sources/options_feed.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/hash.hpp"
#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;

bool blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Unicode white space at both ends: ASCII blanks and the no-break and ideographic spaces.
std::string_view trim_unicode(std::string_view s) {
  for (bool again = true; again;) {
    again = false;
    s = trim(s);
    for (std::string_view sp : {std::string_view("\xC2\xA0"), std::string_view("\xE3\x80\x80")}) {
      if (s.starts_with(sp)) s.remove_prefix(sp.size()), again = true;
      if (s.ends_with(sp)) s.remove_suffix(sp.size()), again = true;
    }
  }
  return s;
}

int64_t truncate_sat(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  if (x <= -9.223372036854775808e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(x);
}

std::string shortest(double v) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

const core::JsonValue* member(const core::JsonValue& obj, std::string_view name) {
  return obj.is_object() ? core::json_object_get(obj, name) : nullptr;
}

std::optional<core::JsonValue> read_one(std::string_view text) {
  size_t pos = 0;
  auto v = core::json_parse_value(text, pos, 0);
  if (!v || !trim(text.substr(pos)).empty()) return std::nullopt;
  return std::move(*v);
}

int64_t cents(double x) {
  return round_saturating(x * 100.0);
}

}  // namespace

std::string ascii_upper_copy(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::optional<double> json_number_field(const core::JsonValue& obj, std::string_view name) {
  return json_number_or_text(member(obj, name));
}

std::optional<int64_t> print_time_ns(const core::JsonValue& obj) {
  if (const core::JsonValue* v = member(obj, "t_ns")) {
    if (v->is_int()) return v->i;
    if (v->is_float() && std::isfinite(v->f) && v->f == std::trunc(v->f) && std::fabs(v->f) <= 9.2e18)
      return truncate_sat(v->f);
  }
  if (const core::JsonValue* v = member(obj, "t_ms")) {
    if (v->is_int()) {
      int64_t out = 0;
      if (__builtin_mul_overflow(v->i, int64_t{1'000'000}, &out))
        return v->i < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
      return out;
    }
    if (const auto x = json_number_or_text(v)) return truncate_sat(*x * 1e6);
  }
  if (const core::JsonValue* v = member(obj, "t"); v != nullptr && v->is_string())
    return parse_rfc3339_lenient(trim(v->s));
  return std::nullopt;
}

PrintSide parse_print_side(std::string_view text) {
  const std::string s = ascii_lower(trim(text));
  if (s == "buy" || s == "ask" || s == "b") return PrintSide::Buy;
  if (s == "sell" || s == "bid" || s == "s") return PrintSide::Sell;
  return PrintSide::Unknown;
}

std::optional<FeedPrint> options_feed_print(const core::JsonValue& v) {
  if (!v.is_object() || v.obj.empty()) return std::nullopt;
  const core::JsonValue* u = member(v, "underlying");
  const core::JsonValue* x = member(v, "expiry");
  if (u == nullptr || !u->is_string() || x == nullptr || !x->is_string()) return std::nullopt;
  FeedPrint out;
  OptionsPrint& p = out.print;
  p.underlying = ascii_upper_copy(trim(u->s));
  p.expiry = std::string(trim(x->s));
  if (p.underlying.empty() || p.underlying.size() > 8 || p.expiry.size() != 10) return std::nullopt;
  const core::JsonValue* r = member(v, "right");
  if (r == nullptr || !r->is_string()) return std::nullopt;
  p.right = parse_option_right(r->s);
  if (p.right == OptionRight::Unknown) return std::nullopt;
  const auto size = json_number_field(v, "size"), price = json_number_field(v, "price"),
             strike = json_number_field(v, "strike");
  if (!size || !price || !strike) return std::nullopt;
  p.contracts = truncate_sat(*size);
  p.price = *price;
  p.strike = *strike;
  if (p.contracts <= 0 || p.price < 0 || p.strike <= 0) return std::nullopt;
  const auto t = print_time_ns(v);
  if (!t) return std::nullopt;
  p.time_ns = *t;
  if (const core::JsonValue* e = member(v, "exchange"); e != nullptr && e->is_string()) {
    std::string ex = ascii_upper_copy(trim(e->s));
    if (!ex.empty()) p.exchange = std::move(ex);
  }
  if (const core::JsonValue* s = member(v, "side"); s != nullptr && s->is_string()) p.side = parse_print_side(s->s);
  if (const auto m = json_number_field(v, "multiplier"))
    p.multiplier = static_cast<uint32_t>(std::trunc(std::clamp(*m, 1.0, 10000.0)));
  if (const auto oi = json_number_field(v, "oi")) {
    const int64_t n = truncate_sat(*oi);
    if (n >= 0) p.open_interest = n;
  }
  const core::JsonValue* id = member(v, "id");
  std::string key;
  if (id != nullptr && id->is_string()) {
    key = id->s;
  } else {
    key = std::to_string(p.time_ns) + "|" + p.underlying + "|" + p.expiry + "|" + shortest(p.strike) + "|" +
          (p.right == OptionRight::Put ? "put" : "call") + "|" + shortest(p.price) + "|" + std::to_string(p.contracts) +
          "|" + p.exchange.value_or("");
  }
  out.key_hash = fnv1a64(key);
  return out;
}

std::expected<std::vector<core::JsonValue>, std::string> options_feed_values(std::string_view body, uint32_t* skipped) {
  std::vector<core::JsonValue> out;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!core::utf8_valid(body)) return std::unexpected("the feed is not text");
  const std::string_view text = trim_unicode(body);
  if (text.empty()) return out;
  if (text.starts_with('[') || text.starts_with("{\"prints\"") || text.starts_with("{ \"prints\"")) {
    auto v = read_one(text);
    if (!v) return std::unexpected("the feed is not JSON");
    core::JsonValue doc = std::move(*v);
    if (doc.is_array()) return std::move(doc.arr);
    core::JsonValue* prints = doc.is_object() ? core::json_object_get(doc, "prints") : nullptr;
    if (prints == nullptr || !prints->is_array()) return std::unexpected("no prints in the feed");
    return std::move(prints->arr);
  }
  uint32_t unreadable = 0;
  size_t at = 0;
  while (at <= text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = trim_unicode(text.substr(at, lf - at));
    at = lf + 1;
    if (line.empty()) continue;
    auto v = read_one(line);
    if (v)
      out.push_back(std::move(*v));
    else
      ++unreadable;
  }
  if (out.empty() && unreadable > 0) return std::unexpected("the feed is not JSON");
  *skipped += unreadable;
  return out;
}

std::string_view OptionsFeedSource::terms() const {
  return "Your own options feed: you set the address, the data stays on this computer and nothing is shared. "
         "Make sure your data agreement lets you use it this way.";
}

FundPlan OptionsFeedSource::build_requests(int64_t now_ns) {
  auto [feed, generation] = fund_options_feed();
  if (generation != generation_seen_) {
    generation_seen_ = generation;
    flow_ = OptionsFlow();
    seen_ids_.clear();
    seen_order_.clear();
    last_balance_.clear();
    config_ = std::move(feed);
  }
  FundPlan plan;
  if (!config_) {
    plan.next_due_ns = now_ns + 60 * kSec;
    return plan;
  }
  plan.requests.push_back(source_get(config_->address, 20000));
  plan.next_due_ns = now_ns + 5 * kSec;
  return plan;
}

ParseResult OptionsFeedSource::parse(const FundRequest&, const FundResponse& response, int64_t now_ns,
                                     core::FundBatch& batch) {
  auto values = options_feed_values(response.body, &batch.skipped);
  if (!values) return std::unexpected(FetchError::data(values.error()));
  std::vector<FeedPrint> prints;
  prints.reserve(values->size());
  for (const core::JsonValue& v : *values) {
    if (auto p = options_feed_print(v))
      prints.push_back(std::move(*p));
    else
      ++batch.skipped;
  }
  // A feed may answer newest first or with the whole day so far: the prints go to the
  // classification oldest first, and only the newest 20,000 of them.
  std::vector<uint32_t> order(prints.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return prints[a].print.time_ns < prints[b].print.time_ns; });
  size_t first = 0;
  if (order.size() > kOptionsMaxPrints) {
    first = order.size() - kOptionsMaxPrints;
    batch.skipped += static_cast<uint32_t>(first);
  }
  std::vector<std::string> touched;
  seen_ids_.reserve(std::min(seen_ids_.size() + prints.size(), kOptionsSeenIds + 1));
  for (size_t i = first; i < order.size(); ++i) {
    const FeedPrint& fp = prints[order[i]];
    if (!seen_ids_.insert(fp.key_hash).second) continue;
    seen_order_.push_back(fp.key_hash);
    while (seen_order_.size() > kOptionsSeenIds) {
      seen_ids_.erase(seen_order_.front());
      seen_order_.pop_front();
    }
    if (std::find(touched.begin(), touched.end(), fp.print.underlying) == touched.end())
      touched.push_back(fp.print.underlying);
    for (const FlowPrint& r : flow_.add_print(fp.print)) {
      const FlowEvent fe = flow_print_event(r, now_ns);
      core::fund_batch_push(batch, fe.event, fe.title, {}, fe.body);
    }
  }
  std::vector<BalanceRow> rows;
  for (const auto& [u, t] : flow_.underlying_totals()) rows.push_back({u, t.calls, t.puts});
  std::sort(rows.begin(), rows.end(), [](const BalanceRow& a, const BalanceRow& b) {
    const double ta = a.calls + a.puts, tb = b.calls + b.puts;
    if (const auto c = std::strong_order(ta, tb); c != 0) return c > 0;
    return a.underlying < b.underlying;
  });
  for (const BalanceRow& row : rows) {
    if (std::find(touched.begin(), touched.end(), row.underlying) == touched.end()) continue;
    const std::pair<int64_t, int64_t> now_cents{cents(row.calls), cents(row.puts)};
    auto it = last_balance_.find(row.underlying);
    if (it != last_balance_.end() && it->second == now_cents) continue;
    last_balance_[row.underlying] = now_cents;
    const FlowEvent fe = flow_balance_event(row, now_ns, now_ns);
    core::fund_batch_push(batch, fe.event, fe.title, {}, fe.body);
  }
  return {};
}

}  // namespace qx::fund
