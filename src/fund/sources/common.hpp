#pragma once
// What the sources' parsers share: the JSON body check, the readers of numbers given as
// JSON numbers or numeric texts, float scaling with its range check, and the GET request
// every polling source makes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/fund.hpp"
#include "core/json.hpp"
#include "fund/source.hpp"

namespace qx::fund {

// A scaled value at or above this magnitude is refused rather than stored.
inline constexpr double kFundScaledLimit = 9e15;

// The body as one JSON value: "not utf-8" or "not json" otherwise.
std::expected<core::JsonValue, FetchError> source_json_body(std::string_view body);

// A JSON number, or a text holding a decimal number once trimmed; finite only.
std::optional<double> json_number_or_text(const core::JsonValue* v);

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
