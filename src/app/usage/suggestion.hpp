#pragma once
// The usage area: the opt-in usage data a trader may share ("Help improve Ostrevo?", "Usage data
// (optional)", "My usage data") and "Suggest an improvement", handed to the user's own mail
// program; for a developer, the window's slow actions run as jobs it polls. Owns the library
// qx_app_usage, the state UsageWindow (beside the feature windows), UsageUpkeepState and
// SuggestForm, and those four windows. Uses: start, windows; its ui/ also chrome, frame, settings.
//
// "Suggest an improvement": the form, the mail link that opens the user's own mail
// program (the program never sends anything itself), and the copy kept in
// "suggestions.txt". The link holds the subject and as much of the text as fits in
// 1,800 bytes; the rest goes to the clipboard.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

inline constexpr const char* kSuggestAddress = "suggestions@ostrevo.app";
inline constexpr size_t kMailLinkBudget = 1800;
inline constexpr size_t kSuggestMessageCap = 2000;  // characters
inline constexpr const char* kSuggestSystemText = "Linux x86_64";
inline constexpr const char* kSuggestCategories[7] = {"Change to a tool",
                                                      "New indicator",
                                                      "New chart or drawing tool",
                                                      "DOM (DOM) addition",
                                                      "New exchange or data feed",
                                                      "Bug",
                                                      "General tip"};

struct SuggestForm {
  std::string message;
  std::string contact;
  uint8_t category = 0;
  std::string status;
  // One line each, at most 80 characters; the tool also ends the mail's subject.
  std::string tool, indicator, other_venue;
  std::vector<std::string> venues;            // ticked, in the order they were ticked
  std::optional<std::string> last_saved_key;  // of the copy last written to "suggestions.txt"
};

// Keeps the first 2000 characters of the message; the tool and the other one-line texts clean.
void suggest_form_tidy(SuggestForm& form);
// The mail's subject: "Ostrevo suggestion | <category>[ | <tool>]".
std::string suggestion_subject(const SuggestForm& form);
// The body (the details lines, then a blank line and the message with its line breaks as
// line feeds) and the closing lines ("\n\n--\nOstrevo <version>\n<system>", then
// "\nReply to: <contact>" when a contact is given).
std::string suggestion_mail_body(const SuggestForm& form);
std::string suggestion_mail_footer(std::string_view system, std::string_view contact);
std::string suggestion_full_text(std::string_view body, std::string_view system, std::string_view contact);
// Line feed "%0D%0A"; letters, digits and "-._~" kept; every other byte "%XX".
std::string percent_encode_mail(std::string_view text);
// What a text's encoding costs, counted per character.
size_t mail_encoded_cost(std::string_view text);

struct SuggestionMail {
  std::string link;
  bool whole = true;  // false: the body was cut and ends in "..."
};
SuggestionMail suggestion_mail_link(const SuggestForm& form, std::string_view address, std::string_view system);

// Appends the suggestion to "suggestions.txt" in the data folder, once for an unchanged
// message however often it is sent or copied; the error text on failure (tried again next time).
std::optional<std::string> save_suggestion_copy(SuggestForm& form, const std::string& data_folder, int64_t now_s);

// What the world does for a send or a copy.
struct SuggestActions {
  std::function<std::optional<std::string>(const std::string& link)> open_link;  // error text on failure
  std::function<void(const std::string& text)> set_clipboard;
};
void suggestion_send(SuggestForm& form, const std::string& data_folder, int64_t now_s, const SuggestActions& act);
void suggestion_copy(SuggestForm& form, const std::string& data_folder, int64_t now_s, const SuggestActions& act);

// The window, while `open`; the form is drawn with the toolkit, a refused reply address
// in the theme's warning colour (RGBA8, red in the lowest byte).
void suggestion_window_frame(bool& open, SuggestForm& form, const std::string& data_folder, int64_t now_s,
                             const SuggestActions& act, uint32_t warning_rgba8 = 0xFF40B4F5);

}  // namespace qx::app
