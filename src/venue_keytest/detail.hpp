#pragma once
// Steps shared by the three venues. Private to this module.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "venue_keytest/keytest.hpp"

namespace qx::venue_keytest::detail {

// The body as one JSON value with only white space around it.
std::optional<core::JsonValue> reply_json(std::string_view body);
std::string lower(std::string s);
uint64_t local_now_ms();
std::string unreachable_test_text(std::string_view display_name);
std::string unreachable_call_text(std::string_view display_name);
// The first "code" member of an object as an integer.
std::optional<int64_t> json_code(const core::JsonValue& v);

// An unsigned GET of a time path, with the local times around it.
struct TimeReading {
  bool sent = false;
  uint64_t t0 = 0;
  uint64_t half = 0;
  uint16_t status = 0;
  std::string body;
};
TimeReading time_request(const VenueAccount& account, const AccountHttpClient& client, std::string_view path);
// venue + extra - (t0 + half), or none when any step would overflow.
std::optional<int64_t> offset_ms(int64_t venue_ms, uint64_t t0, uint64_t half, int64_t extra);

// The refusal mapping of Kraken and Coinbase Exchange.
AccountError key_refusal_to_error(const VenueAccount& v, uint16_t status, std::string_view body, bool rate_limit_words);

}  // namespace qx::venue_keytest::detail
