#pragma once
// What the sources' parsers share: the JSON body check, the readers of numbers given as
// JSON numbers or numeric texts, float scaling with its range check, and the GET request
// every polling source makes.
#include <charconv>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/fund.hpp"
#include "core/json.hpp"
#include "core/json_doc.hpp"
#include "fund/source.hpp"

namespace qx::fund {

// A scaled value at or above this magnitude is refused rather than stored.
inline constexpr double kFundScaledLimit = 9e15;

// The body as one JSON value: "not utf-8" or "not json" otherwise.
std::expected<core::JsonValue, FetchError> source_json_body(std::string_view body);
// The longest text a JSON document reads (its offsets are 32-bit).
inline constexpr size_t kJsonDocMaxText = 0xFFFF'FFFF;

// The body read as source_json_body reads it, with its refusals, into a document whose
// storage is reused; bodies of kJsonDocMaxText bytes or more are the caller's to read
// through the tree.
std::expected<void, FetchError> source_json_doc(std::string_view body, core::JsonDoc& doc);

// One member's value, from a tree or a document, as the sources' checks read it: a
// missing member reads as null, a container as its tag alone.
struct JsonScalar {
  core::JsonValue::Tag tag = core::JsonValue::Tag::Null;
  int64_t i = 0;
  double f = 0;
  std::string_view s;  // a view of the tree's or the document's text
  bool is_int() const { return tag == core::JsonValue::Tag::Int; }
  bool is_float() const { return tag == core::JsonValue::Tag::Float; }
  bool is_string() const { return tag == core::JsonValue::Tag::String; }
};
JsonScalar json_scalar(const core::JsonValue* v);
inline JsonScalar json_scalar(const core::JsonDoc& doc, const core::JsonDocNode* n) {
  JsonScalar out;
  if (n == nullptr) return out;
  out.tag = n->tag;
  if (n->tag == core::JsonValue::Tag::Int) out.i = n->i;
  if (n->tag == core::JsonValue::Tag::Float) out.f = n->f;
  if (n->tag == core::JsonValue::Tag::String) out.s = doc.string(*n);
  return out;
}

// A text of an optional minus and 1 to 15 digits, which a double holds exactly, as that
// integer; none for any other text. The usual spelling of the services' numbers.
inline std::optional<int64_t> short_integer_text(std::string_view t) {
  const size_t sign = !t.empty() && t[0] == '-' ? 1 : 0;
  if (t.size() <= sign || t.size() - sign > 15) return std::nullopt;
  int64_t v = 0;
  for (size_t i = sign; i < t.size(); ++i) {
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    v = v * 10 + (t[i] - '0');
  }
  return sign ? -v : v;
}

// A JSON number, or a text holding a decimal number once trimmed; finite only.
std::optional<double> json_number_or_text(const core::JsonValue* v);
std::optional<double> json_number_or_text(const JsonScalar& v);

// Rounded half away from zero when finite and below the scaled limit in magnitude.
std::optional<int64_t> scale_round(double x);

// Half away from zero, saturating at the 64-bit limits but never the "none" value;
// not-a-number gives 0.
int64_t round_saturating(double x);

// The multiple of step at or before t (also before 1970).
int64_t floor_to(int64_t t, int64_t step);

// Seconds to ns, none when the product leaves the signed 64-bit range.
std::optional<int64_t> seconds_to_ns(int64_t seconds);

// The member's text when the value is an object with a text member of that name, else "".
std::string json_text_member(const core::JsonValue& v, std::string_view key);

// The decimal digits of v (as std::to_string writes them) appended to out.
inline void append_int(std::string& out, int64_t v) {
  char buf[24];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}
inline void append_uint(std::string& out, uint64_t v) {
  char buf[24];
  out.append(buf, static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
}

// A copy with ASCII letters in lower case.
std::string ascii_lower(std::string_view text);

// A GET of the address with its cache key.
FundRequest source_get(std::string url, uint32_t timeout_ms);

// Decimal digits only, at most max_digits of them (at most 9).
std::optional<uint32_t> small_decimal(std::string_view text, size_t max_digits);

// The host of an address ("https://www.bls.gov" gives "www.bls.gov").
std::string_view address_host(std::string_view address);

// Bytes that are letters, digits or one of `keep` as they are, every other byte as %XX.
std::string percent_encode_except(std::string_view text, std::string_view keep);

// Three currency letters into an event ("USD").
void set_currency(core::FundEvent& e, std::string_view letters);

// An event of the source and kind with no values, every value source the source itself.
core::FundEvent source_event(core::SourceId source, uint8_t kind);

}  // namespace qx::fund
