#pragma once
// Names users give to saved things (layouts, watchlists, templates) and the
// file-safe form of venue and symbol pairs that name per-instrument files.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/error.hpp"

namespace qx::shell {

// The longest item name, in bytes.
inline constexpr size_t kMaxItemNameBytes = 100;
// 1 to 100 bytes, no leading or trailing space or ".", none of "*/:<>?\| or
// control characters, and no reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9).
bool item_name_is_valid(std::string_view name);
// folder/<name>.json; none when the file name is not valid or the name begins with "_".
std::optional<std::string> saved_item_path(const std::string& folder, std::string_view name);
// Names of the items in a folder (files "<name>.json" not beginning with "_"), in directory order.
std::vector<std::string> saved_item_names(const std::string& folder);

// A text as a file name: ASCII letters, digits, "-", "." and "_" are kept; every
// other character is written as "%" and two upper-case hexadecimal digits per
// UTF-8 byte. Names made only of kept characters are unchanged, and two
// different texts never give the same name ("BTC/USDT" -> "BTC%2FUSDT", while
// "BTC_USDT" stays "BTC_USDT").
std::string file_safe_name(std::string_view text);
// file_safe_name(first) + "_" + file_safe_name(second).
std::string file_safe_pair(std::string_view first, std::string_view second);
// base64url (no padding) of each text, joined by "_": the per-instrument key of
// a venue name and a symbol, safe as a file name and as a JSON member name.
std::string join_b64url_pair(std::string_view first, std::string_view second);
// The older form, in which every other character became one "_"; only for
// finding files written before, never for new ones.
std::string file_safe_name_legacy(std::string_view text);
std::string file_safe_pair_legacy(std::string_view first, std::string_view second);

}  // namespace qx::shell
