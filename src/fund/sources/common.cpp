/*
 * Holds the small helpers source parsers build on: body checks, number reading, rounding, time
 * arithmetic, text encoding and the starting forms of requests and events. Bodies are checked for
 * UTF-8 and then parsed, and members are read through JsonScalar so that tree and document values
 * follow the same number rules. The functions keep no state between calls, and most report
 * unusable input as an empty optional or an error value.
 */
#include "fund/sources/common.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/hash.hpp"
#include "core/utf8.hpp"

namespace qx::fund {

namespace {
bool json_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
}  // namespace

std::expected<core::JsonValue, FetchError> source_json_body(std::string_view body) {
  if (!core::utf8_valid(body)) return std::unexpected(FetchError::data("not utf-8"));
  size_t pos = 0;
  while (pos < body.size() && json_blank(body[pos])) ++pos;
  // The parser moves pos past the value it read, so whatever follows can be checked: "[] x" stops
  // at the x and is refused.
  auto v = core::json_parse_value(body, pos, 0);
  if (!v) return std::unexpected(FetchError::data("not json"));
  while (pos < body.size() && json_blank(body[pos])) ++pos;
  if (pos != body.size()) return std::unexpected(FetchError::data("not json"));
  return std::move(*v);
}

std::expected<void, FetchError> source_json_doc(std::string_view body, core::JsonDoc& doc) {
  if (!core::utf8_valid(body)) return std::unexpected(FetchError::data("not utf-8"));
  // The document's reader skips the same blanks around the one value as source_json_body.
  if (!core::json_doc_parse(body, doc)) return std::unexpected(FetchError::data("not json"));
  return {};
}

JsonScalar json_scalar(const core::JsonValue* v) {
  JsonScalar out;
  if (v == nullptr) return out;
  out.tag = v->tag;
  out.i = v->i;
  out.f = v->f;
  // s views the tree's own string, so the result must not outlive the value it was read from.
  if (v->is_string()) out.s = v->s;
  return out;
}

std::optional<double> json_number_or_text(const core::JsonValue* v) {
  return json_number_or_text(json_scalar(v));
}

std::optional<double> json_number_or_text(const JsonScalar& v) {
  double x = 0;
  if (v.is_int()) {
    x = static_cast<double>(v.i);
  } else if (v.is_float()) {
    x = v.f;
  } else if (v.is_string()) {
    // White space of any kind goes from both ends (a form feed or a no-break space too).
    std::string_view s = core::trim_unicode_white(v.s);
    // from_chars accepts a leading minus but no plus, so the plus is removed first: "+12.5" reads
    // as 12.5.
    if (s.starts_with('+')) {
      // One sign at most: "+-0.5" is no number.
      s.remove_prefix(1);
      if (s.starts_with('-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    // Whole numbers in texts, the usual case, read exactly without from_chars ("-0" stays -0.0).
    if (const auto n = short_integer_text(s)) return s[0] == '-' ? -static_cast<double>(-*n) : static_cast<double>(*n);
    const auto r = std::from_chars(s.data(), s.data() + s.size(), x, std::chars_format::general);
    // The whole text must be used up, so "12abc" gives none rather than 12.
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // from_chars also reads "inf" and "nan", which are turned away here.
  if (!std::isfinite(x)) return std::nullopt;
  return x;
}

std::optional<int64_t> scale_round(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  const double r = std::round(x);
  // The limit of 9e15 lies below 2^53, about 9.007e15, where doubles still hold every whole number
  // exactly.
  if (std::fabs(r) >= kFundScaledLimit) return std::nullopt;
  return static_cast<int64_t>(r);
}

int64_t round_saturating(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);
  if (r >= 9.223372036854775807e18) return std::numeric_limits<int64_t>::max();
  // Stops one above the smallest int64, so that value never comes out as a rounded number.
  if (r <= -9.223372036854775807e18) return std::numeric_limits<int64_t>::min() + 1;
  return static_cast<int64_t>(r);
}

int64_t floor_to(int64_t t, int64_t step) {
  // Division truncates toward zero, so a negative time with a remainder needs one step less: -1
  // with step 10 gives -10, while -20 stays -20. step must be positive.
  const int64_t q = t / step;
  return (t % step != 0 && t < 0 ? q - 1 : q) * step;
}

std::optional<int64_t> seconds_to_ns(int64_t seconds) {
  int64_t out = 0;
  if (__builtin_mul_overflow(seconds, int64_t{1'000'000'000}, &out)) return std::nullopt;
  return out;
}

std::string json_text_member(const core::JsonValue& v, std::string_view key) {
  const core::JsonValue* m = v.is_object() ? core::json_object_get(v, key) : nullptr;
  return m != nullptr && m->is_string() ? m->s : std::string();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

FundRequest source_get(std::string url, uint32_t timeout_ms) {
  FundRequest r;
  // The key is hashed before the address is moved out of url; the other way round it would hash a
  // moved-from string.
  r.cache_key = core::hash64_seeded(url, 0);
  r.url = std::move(url);
  r.timeout_ms = timeout_ms;
  return r;
}

std::optional<uint32_t> small_decimal(std::string_view s, size_t max_digits) {
  // Nine digits at most keep the value at 999999999 or below, which fits 32 bits without an
  // overflow check.
  if (s.empty() || s.size() > max_digits || s.size() > 9) return std::nullopt;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint32_t>(c - '0');
  }
  return v;
}

std::string_view address_host(std::string_view address) {
  const size_t s = address.find("://");
  if (s != std::string_view::npos) address.remove_prefix(s + 3);
  return address.substr(0, address.find_first_of("/:"));
}

std::string percent_encode_except(std::string_view text, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned so that those from 0x80 up give valid indexes into kHex: 0xC3
  // becomes %C3, and a space becomes %20 unless keep holds it.
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        keep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

void set_currency(core::FundEvent& e, std::string_view letters) {
  // Shorter codes are padded with zero bytes and letters past the third are ignored.
  for (size_t k = 0; k < 3; ++k) e.currency[k] = k < letters.size() ? letters[k] : '\0';
}

core::FundEvent source_event(core::SourceId source, uint8_t kind) {
  core::FundEvent e;
  // The four values start as "none" because 0 would read as a real figure.
  e.actual = e.expected = e.before = e.revised_before = core::kFundNone;
  e.source = source;
  e.kind = kind;
  for (auto& s : e.value_sources) s = source;
  return e;
}

}  // namespace qx::fund
