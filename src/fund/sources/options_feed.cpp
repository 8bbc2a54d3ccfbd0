// The user's options feed answers with UTF-8 JSON in one of three forms:
//   [{"underlying":"SPY","expiry":"2025-01-17","right":"call","strike":450,"size":12,
//     "price":1.25,"t_ms":1737127800000,"exchange":"CBOE","side":"ask","oi":400,"id":"p1"},...]
//   {"prints":[ ...the same... ]}
//   one print per line (JSON lines)
// Times come as "t_ns" (ns), "t_ms" (ms, also as a text) or "t" (RFC 3339).
#include "fund/sources/options_feed.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/hash.hpp"
#include "core/utf8.hpp"
#include "fund/dates.hpp"
#include "fund/sources/common.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;

using core::trim_unicode_white;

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
  if (!v || !trim_unicode_white(text.substr(pos)).empty()) return std::nullopt;
  return std::move(*v);
}

// The answer's text without a byte order mark and blanks at either end; "the feed is not
// text" when it is not UTF-8.
std::expected<std::string_view, std::string> answer_text(std::string_view body) {
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  if (!core::utf8_valid(body)) return std::unexpected("the feed is not text");
  return core::trim_unicode_white(body);
}

// An answer that is one document (a list, or an object of prints) rather than JSON lines.
bool one_document(std::string_view text) {
  return text.starts_with('[') || text.starts_with("{\"prints\"") || text.starts_with("{ \"prints\"");
}

// Calls f with each line of JSON lines, trimmed, skipping blank lines.
template <class F>
void each_line(std::string_view text, F&& f) {
  size_t at = 0;
  while (at <= text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    const std::string_view line = core::trim_unicode_white(text.substr(at, lf - at));
    at = lf + 1;
    if (!line.empty()) f(line);
  }
}

int64_t cents(double x) {
  return round_saturating(x * 100.0);
}

// The members a print is read from; each counts by the first member of its name.
enum Field : uint8_t {
  kUnderlying,
  kExpiry,
  kRight,
  kSize,
  kPrice,
  kStrike,
  kTNs,
  kTMs,
  kT,
  kExchange,
  kSide,
  kMultiplier,
  kOi,
  kId,
  kFieldCount
};
constexpr std::string_view kFieldNames[kFieldCount] = {"underlying", "expiry",     "right", "size", "price",
                                                       "strike",     "t_ns",       "t_ms",  "t",    "exchange",
                                                       "side",       "multiplier", "oi",    "id"};
// A print's members by field for the print checks: `get(field)` gives the member's value.
template <class Get>
std::optional<FeedPrint> print_of(Get&& get);

const core::JsonValue* tree_member(const core::JsonValue& v, Field k) {
  return member(v, kFieldNames[k]);
}

// The field a member's key names, kFieldCount for none.
Field field_of(std::string_view key) {
  const auto one = [&](Field f) { return key == kFieldNames[f] ? f : kFieldCount; };
  switch (key.size()) {
    case 1:
      return one(kT);
    case 2:
      return key[0] == 'o' ? one(kOi) : one(kId);
    case 4:
      return key[0] == 's' ? (key[2] == 'z' ? one(kSize) : one(kSide)) : key[2] == 'n' ? one(kTNs) : one(kTMs);
    case 5:
      return key[0] == 'r' ? one(kRight) : one(kPrice);
    case 6:
      return key[0] == 'e' ? one(kExpiry) : one(kStrike);
    case 8:
      return one(kExchange);
    case 10:
      return key[0] == 'u' ? one(kUnderlying) : one(kMultiplier);
    default:
      return kFieldCount;
  }
}

std::optional<int64_t> time_of(const JsonScalar& t_ns, const JsonScalar& t_ms, const JsonScalar& t);

// A document's object as a print: one walk over its members. One that fails a check
// leaves its time, when it has one, in *failed_time.
std::optional<FeedPrint> doc_print(const core::JsonDoc& doc, const core::JsonDocNode& obj,
                                   std::optional<int64_t>* failed_time) {
  std::array<const core::JsonDocNode*, kFieldCount> at{};
  core::json_doc_each(obj, [&](const core::JsonDocNode& m) {
    const Field k = field_of(doc.key(m));
    if (k != kFieldCount && at[k] == nullptr) at[k] = &m;
  });
  const auto get = [&](Field k) { return json_scalar(doc, at[k]); };
  std::optional<FeedPrint> out = print_of(get);
  if (!out && failed_time) *failed_time = time_of(get(kTNs), get(kTMs), get(kT));
  return out;
}

// A line of JSON lines in the compact form feeds write, read straight into a print: no
// blanks between tokens, texts of ASCII without escapes, integers that fit 64 bits and
// decimals of at most 18 digits, no exponents, no nesting. What it reads is valid JSON, each value the one
// json_parse gives (numbers by the same exact conversion); anything else is Other and
// goes to the document's reader.
enum class Compact : uint8_t { Print, NotPrint, Other };

// Bytes a compact text holds as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainText = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = c != '"' && c != '\\';
  return t;
}();

bool compact_text(const char*& p, const char* end, std::string_view& out) {
  const char* start = ++p;
  while (p < end && kPlainText[static_cast<unsigned char>(*p)]) ++p;
  if (p == end || *p != '"') return false;
  out = std::string_view(start, static_cast<size_t>(p - start));
  ++p;
  return true;
}

bool compact_number(const char*& p, const char* end, JsonScalar& v) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                      1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};
  const bool negative = *p == '-';
  if (negative) ++p;
  const char* first = p;
  uint64_t digits = 0;
  while (p < end && *p >= '0' && *p <= '9') digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
  const ptrdiff_t whole = p - first;
  // Up to 19 digits fit in 64 bits unchecked.
  if (whole == 0 || whole > 19 || (*first == '0' && whole > 1)) return false;
  ptrdiff_t fraction = 0;
  if (p < end && *p == '.') {
    const char* f = ++p;
    while (p < end && *p >= '0' && *p <= '9') digits = digits * 10 + static_cast<uint64_t>(*p++ - '0');
    fraction = p - f;
    if (fraction == 0 || whole + fraction > 18) return false;
  }
  if (p < end && (*p == 'e' || *p == 'E')) return false;
  if (fraction == 0) {
    if (digits > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0)) return false;
    v.tag = core::JsonValue::Tag::Int;
    v.i = static_cast<int64_t>(negative ? 0 - digits : digits);
    return true;
  }
  if (digits > (uint64_t{1} << 53)) return false;
  const double x = static_cast<double>(digits) / kExact[fraction];
  v.tag = core::JsonValue::Tag::Float;
  v.f = negative ? -x : x;
  return true;
}

// `fields` is scratch kept across lines: only the members a line names are read.
Compact compact_print(std::string_view line, std::optional<FeedPrint>& out, std::array<JsonScalar, kFieldCount>& fields,
                      std::optional<int64_t>& failed_time) {
  if (line.size() < 2 || line.front() != '{') return Compact::Other;
  const char* p = line.data() + 1;
  const char* const end = line.data() + line.size();
  uint32_t found = 0;
  if (*p == '}') {
    failed_time.reset();
    return p + 1 == end ? Compact::NotPrint : Compact::Other;
  }
  for (;;) {
    std::string_view key;
    if (*p != '"' || !compact_text(p, end, key) || p + 1 >= end || *p != ':') return Compact::Other;
    ++p;
    JsonScalar v;
    const std::string_view rest(p, static_cast<size_t>(end - p));
    if (*p == '"') {
      if (!compact_text(p, end, v.s)) return Compact::Other;
      v.tag = core::JsonValue::Tag::String;
    } else if (*p == '-' || (*p >= '0' && *p <= '9')) {
      if (!compact_number(p, end, v)) return Compact::Other;
    } else if (rest.starts_with("null")) {
      p += 4;
    } else if (rest.starts_with("true") || rest.starts_with("false")) {
      v.tag = core::JsonValue::Tag::Bool;
      p += *p == 't' ? 4 : 5;
    } else {
      return Compact::Other;
    }
    if (const Field k = field_of(key); k != kFieldCount && !(found & (1u << k))) {
      fields[k] = v;
      found |= 1u << k;
    }
    if (p >= end) return Compact::Other;
    if (*p == '}') break;
    if (*p != ',' || ++p >= end) return Compact::Other;
  }
  if (p + 1 != end) return Compact::Other;
  const auto get = [&](Field k) { return found & (1u << k) ? fields[k] : JsonScalar(); };
  out = print_of(get);
  if (out) return Compact::Print;
  failed_time = time_of(get(kTNs), get(kTMs), get(kT));
  return Compact::NotPrint;
}

std::optional<int64_t> time_of(const JsonScalar& t_ns, const JsonScalar& t_ms, const JsonScalar& t) {
  if (t_ns.is_int()) return t_ns.i;
  if (t_ns.is_float() && std::isfinite(t_ns.f) && t_ns.f == std::trunc(t_ns.f) && std::fabs(t_ns.f) <= 9.2e18)
    return truncate_sat(t_ns.f);
  if (t_ms.is_int()) {
    int64_t out = 0;
    if (__builtin_mul_overflow(t_ms.i, int64_t{1'000'000}, &out))
      return t_ms.i < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    return out;
  }
  if (const auto x = json_number_or_text(t_ms)) return truncate_sat(*x * 1e6);
  if (t.is_string()) return parse_rfc3339_lenient(trim_unicode_white(t.s));
  return std::nullopt;
}

template <class Get>
std::optional<FeedPrint> print_of(Get&& get) {
  const JsonScalar u = get(kUnderlying), x = get(kExpiry), right = get(kRight);
  if (!u.is_string() || !x.is_string()) return std::nullopt;
  FeedPrint out;
  OptionsPrint& p = out.print;
  p.underlying = ascii_upper_copy(trim_unicode_white(u.s));
  p.expiry = std::string(trim_unicode_white(x.s));
  if (p.underlying.empty() || p.underlying.size() > 8 || p.expiry.size() != 10) return std::nullopt;
  if (!right.is_string()) return std::nullopt;
  p.right = parse_option_right(right.s);
  if (p.right == OptionRight::Unknown) return std::nullopt;
  const auto size = json_number_or_text(get(kSize)), price = json_number_or_text(get(kPrice)),
             strike = json_number_or_text(get(kStrike));
  if (!size || !price || !strike) return std::nullopt;
  p.contracts = truncate_sat(*size);
  p.price = *price;
  p.strike = *strike;
  if (p.contracts <= 0 || p.price < 0 || p.strike <= 0) return std::nullopt;
  const auto t = time_of(get(kTNs), get(kTMs), get(kT));
  if (!t) return std::nullopt;
  p.time_ns = *t;
  if (const JsonScalar e = get(kExchange); e.is_string()) {
    std::string ex = ascii_upper_copy(trim_unicode_white(e.s));
    if (!ex.empty()) p.exchange = std::move(ex);
  }
  if (const JsonScalar s = get(kSide); s.is_string()) p.side = parse_print_side(s.s);
  if (const auto m = json_number_or_text(get(kMultiplier)))
    p.multiplier = static_cast<uint32_t>(std::trunc(std::clamp(*m, 1.0, 10000.0)));
  // A negative open interest is none, also one that truncates to 0 (-0.5): a 0 would
  // replace the contract's known open interest.
  if (const auto oi = json_number_or_text(get(kOi)); oi && *oi >= 0) p.open_interest = truncate_sat(*oi);
  if (const JsonScalar id = get(kId); id.is_string()) {
    out.key_hash = fnv1a64(id.s);
  } else {
    out.key_hash = fnv1a64(std::to_string(p.time_ns) + "|" + p.underlying + "|" + p.expiry + "|" + shortest(p.strike) +
                           "|" + (p.right == OptionRight::Put ? "put" : "call") + "|" + shortest(p.price) + "|" +
                           std::to_string(p.contracts) + "|" + p.exchange.value_or(""));
  }
  return out;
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
  return time_of(json_scalar(member(obj, "t_ns")), json_scalar(member(obj, "t_ms")), json_scalar(member(obj, "t")));
}

PrintSide parse_print_side(std::string_view text) {
  const std::string s = ascii_lower(trim_unicode_white(text));
  if (s == "buy" || s == "ask" || s == "b") return PrintSide::Buy;
  if (s == "sell" || s == "bid" || s == "s") return PrintSide::Sell;
  return PrintSide::Unknown;
}

std::optional<FeedPrint> options_feed_print(const core::JsonValue& v) {
  if (!v.is_object() || v.obj.empty()) return std::nullopt;
  return print_of([&](Field k) { return json_scalar(tree_member(v, k)); });
}

std::expected<std::vector<core::JsonValue>, std::string> options_feed_values(std::string_view body, uint32_t* skipped) {
  std::vector<core::JsonValue> out;
  const auto answer = answer_text(body);
  if (!answer) return std::unexpected(answer.error());
  const std::string_view text = *answer;
  if (text.empty()) return out;
  if (one_document(text)) {
    auto v = read_one(text);
    if (!v) return std::unexpected("the feed is not JSON");
    core::JsonValue doc = std::move(*v);
    if (doc.is_array()) return std::move(doc.arr);
    core::JsonValue* prints = doc.is_object() ? core::json_object_get(doc, "prints") : nullptr;
    if (prints == nullptr || !prints->is_array()) return std::unexpected("no prints in the feed");
    return std::move(prints->arr);
  }
  uint32_t unreadable = 0;
  each_line(text, [&](std::string_view line) {
    auto v = read_one(line);
    if (v)
      out.push_back(std::move(*v));
    else
      ++unreadable;
  });
  if (out.empty() && unreadable > 0) return std::unexpected("the feed is not JSON");
  *skipped += unreadable;
  return out;
}

std::expected<void, std::string> options_feed_prints(std::string_view body, std::vector<FeedPrint>& out,
                                                     uint32_t* skipped, std::vector<int64_t>* failed_times) {
  out.clear();
  if (failed_times) failed_times->clear();
  // A failed element with a time goes to *failed_times when asked, else it is counted.
  const auto failed = [&](const std::optional<int64_t>& t, uint32_t& count) {
    if (failed_times && t)
      failed_times->push_back(*t);
    else
      ++count;
  };
  if (body.size() >= kJsonDocMaxText) {
    // Beyond the document's reach (answers are far smaller): the tree's reading.
    uint32_t unusable = 0;
    auto values = options_feed_values(body, &unusable);
    if (!values) return std::unexpected(values.error());
    for (const core::JsonValue& v : *values) {
      if (auto p = options_feed_print(v))
        out.push_back(std::move(*p));
      else
        failed(failed_times ? print_time_ns(v) : std::nullopt, unusable);
    }
    *skipped += unusable;
    return {};
  }
  const auto answer = answer_text(body);
  if (!answer) return std::unexpected(answer.error());
  const std::string_view text = *answer;
  if (text.empty()) return {};
  core::JsonDoc doc;
  uint32_t unusable = 0;
  const auto add = [&](const core::JsonDocNode& v) {
    std::optional<FeedPrint> p;
    std::optional<int64_t> t;
    if (v.tag == core::JsonValue::Tag::Object && v.count > 0) p = doc_print(doc, v, failed_times ? &t : nullptr);
    if (p)
      out.push_back(std::move(*p));
    else
      failed(t, unusable);
  };
  if (one_document(text)) {
    // The text has no blanks at either end, so the document's reader takes it as read_one does.
    if (!core::json_doc_parse(text, doc)) return std::unexpected("the feed is not JSON");
    const core::JsonDocNode* prints = &doc.root();
    if (prints->tag != core::JsonValue::Tag::Array) {
      prints = core::json_doc_get(doc, doc.root(), "prints");
      if (prints == nullptr || prints->tag != core::JsonValue::Tag::Array)
        return std::unexpected("no prints in the feed");
    }
    out.reserve(prints->count);
    core::json_doc_each(*prints, add);
    *skipped += unusable;
    return {};
  }
  size_t lines = 1;
  for (const char *p = text.data(), *end = p + text.size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)))) != nullptr; ++p)
    ++lines;
  out.reserve(lines);
  uint32_t unreadable = 0;
  size_t values = 0;
  std::optional<FeedPrint> compact;
  std::optional<int64_t> compact_time;
  std::array<JsonScalar, kFieldCount> fields;
  each_line(text, [&](std::string_view line) {
    if (const Compact c = compact_print(line, compact, fields, compact_time); c != Compact::Other) {
      ++values;
      if (c == Compact::Print)
        out.push_back(std::move(*compact));
      else
        failed(compact_time, unusable);
    } else if (core::json_doc_parse(line, doc)) {
      ++values;
      add(doc.root());
    } else {
      ++unreadable;
    }
  });
  if (values == 0 && unreadable > 0) return std::unexpected("the feed is not JSON");
  *skipped += unreadable + unusable;
  return {};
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
  std::vector<FeedPrint> prints;
  std::vector<int64_t> failed_times;
  if (auto read = options_feed_prints(response.body, prints, &batch.skipped, &failed_times); !read)
    return std::unexpected(FetchError::data(read.error()));
  // A feed may answer newest first or with the whole day so far: the prints go to the
  // classification oldest first, and only the newest 20,000 of them.
  std::vector<uint32_t> order(prints.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto older = [&](uint32_t a, uint32_t b) { return prints[a].print.time_ns < prints[b].print.time_ns; };
  // Most feeds answer oldest first already, and a stable sort leaves such an order as it is.
  if (!std::is_sorted(order.begin(), order.end(), older)) std::stable_sort(order.begin(), order.end(), older);
  // Prints older than the newest 20,000 are left out without counting, as prints past a
  // whole answer's limit are.
  const size_t first = order.size() > kOptionsMaxPrints ? order.size() - kOptionsMaxPrints : 0;
  // So are the failed prints among them: one that fails its check counts only when its
  // time is not older than the oldest print classified.
  for (const int64_t t : failed_times)
    if (first == 0 || t >= prints[order[first]].print.time_ns) ++batch.skipped;
  std::vector<std::string> touched;
  FlowEvent fe;
  std::vector<FlowPrint> records;
  seen_ids_.reserve(std::min(seen_ids_.size() + prints.size(), kOptionsSeenIds + 1));
  for (size_t i = first; i < order.size(); ++i) {
    const FeedPrint& fp = prints[order[i]];
    if (!seen_ids_.insert(fp.key_hash).second) continue;
    seen_order_.push_back(fp.key_hash);
    while (seen_order_.size() > kOptionsSeenIds) {
      seen_ids_.erase(seen_order_.front());
      seen_order_.pop_front();
    }
    if ((touched.empty() || touched.back() != fp.print.underlying) &&
        std::find(touched.begin(), touched.end(), fp.print.underlying) == touched.end())
      touched.push_back(fp.print.underlying);
    flow_.add_print_into(fp.print, records);
    for (const FlowPrint& r : records) {
      flow_print_event_into(r, now_ns, fe);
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
