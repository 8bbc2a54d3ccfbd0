/*
 * Draws the suggestion form each frame and turns a click into a saved copy plus a mail link or
 * clipboard text. The window only notes which button was pressed; once it has ended, the form is
 * tidied and suggestion_send or suggestion_copy runs. Both append the copy first and then build
 * their text from the same body and footer functions, so link and clipboard carry the same
 * wording. A failed save does not stop the mail or the clipboard: it only changes form.status,
 * which a later frame shows. What must last between frames, such as the key of the last copy,
 * lives in SuggestForm.
 */
#include "app/usage/suggestion.hpp"

#include <imgui.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "app/usage/suggest_message.hpp"
#include "app/windows/window_frame.hpp"

namespace qx::app {
namespace {

// The characters a URL may carry unescaped. Spelled out as ranges, the answer does not depend on
// the locale, as isalnum would.
bool kept(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// The encoded length of the n-byte character at s[i]. It must agree with percent_encode_mail, or
// the link misses its budget: "a" costs 1, a blank 3 ("%20"), a line feed 6 ("%0D%0A"), a two-byte
// letter 6 ("%C3%A9").
size_t char_cost(std::string_view s, size_t i, size_t n) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == '\n') return 6;
  if (n == 1) return kept(c) ? 1 : 3;
  return n * 3;  // 2, 3 or 4 bytes: 6, 9 or 12
}

// Keeps the first `max` characters.
void cap_chars(std::string& s, size_t max) {
  // Steps over whole characters, so the cut does not split a multi-byte one. A text within the cap
  // is walked to its end and keeps its size.
  size_t i = 0;
  for (size_t count = 0; i < s.size() && count < max; ++count) i += suggest_char_len(s, i);
  s.resize(i);
}

}  // namespace

void suggest_form_tidy(SuggestForm& form) {
  cap_chars(form.message, kSuggestMessageCap);
  // kSuggestCategories has 7 entries, so 6 is the last valid index; a larger value becomes
  // "General tip".
  if (form.category > 6) form.category = 6;
  suggest_fields_tidy(form);
}

// The form is const and may arrive untidied, so the category is clamped and the tool cleaned here
// again.
std::string suggestion_subject(const SuggestForm& form) {
  std::string subject =
      std::string("Ostrevo suggestion | ") + kSuggestCategories[form.category > 6 ? 6 : form.category];
  // Control characters (below 32 and 127 to 159) become blanks.
  std::string clean;
  for (size_t i = 0; i < form.tool.size();) {
    const size_t n = suggest_char_len(form.tool, i);
    const unsigned char c = static_cast<unsigned char>(form.tool[i]);
    // U+0080 to U+009F are the bytes C2 80 to C2 9F, while C2 A0 and up are printable or a
    // no-break space. Taken as a pair, U+0085 becomes one blank instead of two.
    const bool c1 = n == 2 && c == 0xC2 && static_cast<unsigned char>(form.tool[i + 1]) < 0xA0;
    if ((n == 1 && (c < 32 || c == 127)) || c1)
      clean.push_back(' ');
    else
      clean.append(form.tool, i, n);
    i += n;
  }
  if (!clean.empty()) subject += " | " + clean;
  return subject;
}

// The mail carries what the saved copy holds: the details lines, then the message.
std::string suggestion_mail_body(const SuggestForm& form) {
  return suggest_message_text(form);
}

std::string suggestion_mail_footer(std::string_view system, std::string_view contact) {
  return suggest_mail_signature(system, contact);
}

// The footer starts with its own line feeds, so nothing is put between the two parts.
std::string suggestion_full_text(std::string_view body, std::string_view system, std::string_view contact) {
  return std::string(body) + suggestion_mail_footer(system, contact);
}

std::string percent_encode_mail(std::string_view text) {
  std::string out;
  char hex[4];
  // The bytes must be unsigned: a negative char would reach "%02X" as a large int and print more
  // than two digits, which hex[4] has no room for.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "%0D%0A";
    } else if (kept(c)) {
      out.push_back(char(c));
    } else {
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

size_t mail_encoded_cost(std::string_view text) {
  size_t cost = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t n = suggest_char_len(text, i);
    cost += char_cost(text, i, n);
    i += n;
  }
  return cost;
}

SuggestionMail suggestion_mail_link(const SuggestForm& form, std::string_view address, std::string_view system) {
  // Each piece of the link is tidied as a mail text before it is encoded: CR LF and lone
  // CR as line feeds, no white space at its end (a tool line typed with trailing blanks).
  const auto encoded = [](std::string_view text) { return percent_encode_mail(suggest_clean_text(text)); };
  // Cleaned before it is measured, so the cost is counted on exactly the text that is encoded.
  const std::string body = suggest_clean_text(suggestion_mail_body(form));
  const std::string head =
      "mailto:" + std::string(address) + "?subject=" + encoded(suggestion_subject(form)) + "&body=";
  const std::string footer = encoded(suggestion_mail_footer(system, form.contact));
  const size_t fixed = head.size() + footer.size();
  // Both sizes are unsigned, so the test keeps the subtraction from wrapping. With a head of 120
  // bytes and a footer of 80, 1600 bytes are left for the body.
  const size_t budget = fixed >= kMailLinkBudget ? 0 : kMailLinkBudget - fixed;
  if (mail_encoded_cost(body) <= budget) return {head + percent_encode_mail(body) + footer, true};
  // Three bytes are set aside for "...", whose full stops are not escaped. With a budget of 1600,
  // a body costing 1601 is cut to at most 1597.
  const size_t room = budget < 3 ? 0 : budget - 3;
  size_t cost = 0, i = 0;
  while (i < body.size()) {
    const size_t n = suggest_char_len(body, i);
    const size_t c = char_cost(body, i, n);
    // Stops at the first character that does not fit, so neither a UTF-8 sequence nor the "%0D%0A"
    // of a line feed is cut in half.
    if (cost + c > room) break;
    cost += c;
    i += n;
  }
  return {head + percent_encode_mail(std::string_view(body).substr(0, i)) + "..." + footer, false};
}

std::optional<std::string> save_suggestion_copy(SuggestForm& form, const std::string& data_folder, int64_t now_s) {
  const std::string text = suggest_message_text(form);
  std::string key = suggest_copy_key(text, form.contact, kSuggestSystemText);
  // Only the latest key is kept: sending A, then B, then A again writes three entries. The reply
  // address is part of the key, so changing it alone can also write a new one.
  if (form.last_saved_key == key) return std::nullopt;
  std::error_code ec;
  std::filesystem::create_directories(data_folder, ec);
  if (ec) return ec.message();
  // A negative time counts as 0, so the entry is dated 1970-01-01 00:00 UTC.
  const std::time_t t = std::time_t(now_s < 0 ? 0 : now_s);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &tm);
  std::string entry = "=== " + std::string(when) + " | " + std::string(kSuggestProduct) + " " +
                      std::string(kSuggestVersion) + " | " + std::string(kSuggestSystemText) + " ===\n";
  // The signature's "Reply to:" line, without its separator: the address trimmed.
  const std::string signature = suggest_mail_signature("", form.contact);
  // The reply line is the last of the signature, so everything after the line feed belongs to it.
  // Without an address nothing is found and the entry has no such line.
  if (const size_t at = signature.find("\nReply to: "); at != std::string::npos)
    entry += signature.substr(at + 1) + "\n";
  entry += suggest_clean_text(text) + "\n\n";
  // The system's own words when the file cannot be opened or written ("Permission denied",
  // "No space left on device"): they say what to fix.
  const std::string path = (std::filesystem::path(data_folder) / "suggestions.txt").string();
  // O_APPEND puts each write at the current end of the file, so earlier entries stay.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return std::system_category().message(errno);
  std::string_view rest = entry;
  // write may take only part of the entry; the loop goes on with the rest, and a call interrupted
  // by a signal is repeated.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A return of 0 sets no errno, so EIO stands in for it. The value is taken before close,
      // which may overwrite errno.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return std::system_category().message(e);
    }
    rest.remove_prefix(size_t(n));
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return std::system_category().message(errno);
  // Stored only after write and close succeeded; after an error the old key stays and the next try
  // writes again.
  form.last_saved_key = std::move(key);
  return std::nullopt;
}

void suggestion_send(SuggestForm& form, const std::string& data_folder, int64_t now_s, const SuggestActions& act) {
  suggest_form_tidy(form);
  // Saved before the mail program is opened, so the text is already on disk if that fails.
  const auto save_error = save_suggestion_copy(form, data_folder, now_s);
  const SuggestionMail mail = suggestion_mail_link(form, kSuggestAddress, kSuggestSystemText);
  const auto open_error = act.open_link(mail.link);
  std::string status;
  if (open_error)
    status = "Could not open a mail program (" + *open_error + "). Use Copy to clipboard and write to " +
             kSuggestAddress + ".";
  else if (mail.whole)
    status = "Your mail program was opened with the message. Press Send there.";
  else
    status =
        "Your message is long, so the mail holds only its first part. The whole text is on the clipboard: paste it "
        "over the mail text.";
  status += save_error ? " A copy could not be saved here: " + *save_error + "."
                       : std::string(" A copy is saved on this computer in suggestions.txt.");
  form.status = std::move(status);
  // The clipboard gets the uncut text whenever the link alone is not enough. Otherwise the user's
  // clipboard is left as it was.
  if (open_error || !mail.whole)
    act.set_clipboard(suggestion_full_text(suggestion_mail_body(form), kSuggestSystemText, form.contact));
}

void suggestion_copy(SuggestForm& form, const std::string& data_folder, int64_t now_s, const SuggestActions& act) {
  suggest_form_tidy(form);
  const auto save_error = save_suggestion_copy(form, data_folder, now_s);
  form.status = save_error ? "Copied. A copy could not be saved here: " + *save_error +
                                 ". Paste it into an e-mail to " + kSuggestAddress + "."
                           : std::string("Copied. Paste it into an e-mail to ") + kSuggestAddress +
                                 ". A copy is saved on this computer in suggestions.txt.";
  act.set_clipboard(suggestion_full_text(suggestion_mail_body(form), kSuggestSystemText, form.contact));
}

void suggestion_window_frame(bool& open, SuggestForm& form, const std::string& data_folder, int64_t now_s,
                             const SuggestActions& act, uint32_t warning_rgba8) {
  // Clicks are only remembered while drawing and acted on after the window has ended and the form
  // is tidy.
  bool send = false, copy = false;
  if (feature_window_begin({"Suggest an improvement", 480, 0, 200, 100}, open)) {
    ImGui::TextWrapped("What would make %s better? We read every message.", kSuggestProduct);
    // Combo needs an int, while the form holds a uint8_t; the value is written back only on a
    // change.
    int category = form.category;
    ImGui::SetNextItemWidth(220);
    if (ImGui::Combo("Type", &category, kSuggestCategories, 7)) form.category = uint8_t(category);
    input_text_hint("Tool", form.tool, "the tool or panel this is about (optional)", 320);
    if (form.category == 1) input_text_hint("Indicator name", form.indicator, "for example Anchored VWAP bands", 320);
    if (form.category == 4) {
      ImGui::TextUnformatted("Which exchanges or data feeds?");
      for (size_t i = 0; i < std::size(kSuggestVenueNames); ++i) {
        const char* name = kSuggestVenueNames[i];
        // The tick is worked out from form.venues each frame, so the list is the only record of
        // what is chosen.
        bool on = std::find(form.venues.begin(), form.venues.end(), name) != form.venues.end();
        // A box is its square, the inner gap and its name; it starts a new row when it would run past the edge.
        if (i > 0)
          same_line_or_wrap(ImGui::GetFrameHeight() + ImGui::GetStyle().ItemInnerSpacing.x +
                            ImGui::CalcTextSize(name).x);
        if (ImGui::Checkbox(name, &on)) suggest_venue_set(form, name, on);
      }
      input_text_hint("Other", form.other_venue, "another exchange, broker or feed", 320);
    }
    ImGui::TextUnformatted(form.category == 1   ? "Describe how it is worked out and what you would use it for."
                           : form.category == 5 ? "What did you do, what happened, and what did you expect?"
                                                : "Your request");
    input_text("##message", form.message, 8, -1);
    if (form.message.empty()) {
      // The hint is painted over the empty box at the corner of the last item, so no other item
      // may come between the input and this call.
      const ImVec2 box = ImGui::GetItemRectMin();
      ImGui::GetWindowDrawList()->AddText(ImVec2(box.x + 6, box.y + 4), ImGui::GetColorU32(ImGuiCol_TextDisabled),
                                          "Your idea, or something that annoyed you");
    }
    // Counts characters as cap_chars does, so the number shown and the cap use the same unit.
    size_t chars = 0;
    for (size_t i = 0; i < form.message.size(); i += suggest_char_len(form.message, i)) ++chars;
    ImGui::TextDisabled("%zu / %zu", chars, kSuggestMessageCap);
    ImGui::TextUnformatted("Your email (if you want a reply)");
    input_text_hint("##reply", form.contact, "optional", 260);
    if (suggest_reply_looks_wrong(form.contact)) {
      push_text_color(warning_rgba8);
      ImGui::TextUnformatted("That does not look like an email address.");
      ImGui::PopStyleColor();
    }
    // Disabled buttons return false, so an unsendable form cannot set send or copy.
    ImGui::BeginDisabled(!suggest_form_sendable(form));
    send = ImGui::Button("Send");
    ImGui::SameLine();
    copy = ImGui::Button("Copy to clipboard");
    ImGui::EndDisabled();
    ImGui::TextWrapped(
        "Send opens your mail program with the message ready; a copy is also saved on this computer in "
        "suggestions.txt. Only your text, the app version and your system are in it.");
    ImGui::Text("Or write to %s", kSuggestAddress);
    if (!form.status.empty()) ImGui::TextWrapped("%s", form.status.c_str());
  }
  // Called whether or not the begin call returned true, so it stays outside the if.
  feature_window_end();
  suggest_form_tidy(form);  // every frame: the text never grows past its cap while typed
  if (send) suggestion_send(form, data_folder, now_s, act);
  if (copy) suggestion_copy(form, data_folder, now_s, act);
}

}  // namespace qx::app
