#pragma once
// Handing an address to the user's browser or mail program, and two small builders of
// JSON settings patches. Only web and mail addresses go out, and never one with a
// control character in it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace qx::app {

// The refusal of an address: "only web and mail addresses can be opened" unless it
// starts with "https://", "http://" or "mailto:" (any letter case); "the address has a
// control character" for a code point below 32 or from 127 to 159. None when it may go.
std::optional<std::string> address_refusal(std::string_view address);

// Checks the address and hands it to `open` (true when the system took it): none, or
// the refusal, or "This computer could not open it (is a default mail program or browser set up?)".
std::optional<std::string> open_web_or_mail_address(std::string_view address,
                                                    const std::function<bool(const std::string&)>& open);

// The text as UTF-16 code units (surrogate pairs above U+FFFF) and one zero unit.
std::vector<uint16_t> to_wide_nul(std::string_view text);

// An object of the pairs in their order (keys copied, no duplicate check).
core::JsonValue json_object_from_pairs3(std::pair<std::string_view, core::JsonValue> a,
                                        std::pair<std::string_view, core::JsonValue> b,
                                        std::pair<std::string_view, core::JsonValue> c);

}  // namespace qx::app
