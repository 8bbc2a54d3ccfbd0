#pragma once
// The pieces of a suggestion's mail: the tidy-up of the form's one-line fields and
// venues, the "Type:" / "Tool:" / "Exchanges:" lines, the signature, the key that keeps
// one copy of an unchanged message in "suggestions.txt", and the reply address check.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "app/start/update_check.hpp"

namespace qx::app {

struct SuggestForm;

inline constexpr const char* kSuggestProduct = "Ostrevo";
inline constexpr std::string_view kSuggestVersion = kProgramVersion;
inline constexpr const char* kSuggestVenueNames[12] = {
    "Coinbase Advanced",   "Kraken",    "Binance.US", "OKX",        "Bullish", "Bybit", "Gemini", "Crypto.com",
    "Interactive Brokers", "Tradovate", "Rithmic",    "NinjaTrader"};
inline constexpr size_t kSuggestLineCap = 80;  // characters

// The byte length of the UTF-8 character at s[i] (1 for a stray byte).
size_t suggest_char_len(std::string_view s, size_t i);
// Control characters (below 32, 127 to 159) become blanks; the first 80 characters stay.
std::string suggest_clean_line(std::string_view text);
// Line ends as "\n", white space at the end removed (leading white space stays).
std::string suggest_clean_text(std::string_view text);
bool suggest_is_known_venue(std::string_view name);
// Tool, indicator name and other venue on one clean line each; unknown venues dropped,
// then each venue equal to the one before it.
void suggest_fields_tidy(SuggestForm& form);
// "Type: ...", then "Tool: ...", "Indicator: ..." or "Exchanges: ..." as the kind has them.
std::string suggest_details_text(const SuggestForm& form);
// The details, a blank line and the cleaned message (when there is one).
std::string suggest_message_text(const SuggestForm& form);
// "\n\n--\nOstrevo <version>\n<system>" and "\nReply to: <address>" when one is given.
std::string suggest_mail_signature(std::string_view system, std::string_view reply);
std::string suggest_copy_key(std::string_view message_text, std::string_view reply, std::string_view system);
// A plausible mail address: one "@" not first, a "." after it but not right after it,
// not ending in ".", 1 to 254 bytes, no white space or control character.
bool email_looks_valid(std::string_view text);
// The warning under the reply field: something other than white space was typed and it
// does not look like a mail address.
bool suggest_reply_looks_wrong(std::string_view reply);
// Send and Copy are offered: something to say, and a reply address that is empty or plausible.
bool suggest_form_sendable(const SuggestForm& form);
// Ticks or unticks a venue: ticking appends it once, at the end.
void suggest_venue_set(SuggestForm& form, std::string_view name, bool on);

}  // namespace qx::app
