/*
 * Draws the connections list and the request form, and turns a filled form into a mail link or
 * clipboard text. All state sits in the caller's ConnectionRequest, which the window edits in
 * place each frame, so both handlers build their message from the same fields and report back
 * through form.status. Sending goes from the plain text through percent encoding to a link,
 * shortened on a copy when it is too long; copying stops at the plain text. Opening links and
 * writing the clipboard are left to the callbacks in SuggestActions.
 */
#include "app/accounts/connections.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "app/accounts/detail/key_text.hpp"
#include "app/accounts/detail/ui_text.hpp"
#include "app/accounts/key_test.hpp"
#include "app/start/update_check.hpp"
#include "app/windows/window_frame.hpp"

namespace qx::app {
namespace {

std::string_view trimmed(std::string_view s) {
  return key_text_trim(s);
}

std::string line(const char* label, std::string_view value) {
  return std::string(label) + ": " + (value.empty() ? std::string("-") : std::string(value)) + "\n";
}

}  // namespace

std::string connection_request_text(const ConnectionRequest& form) {
  std::string t = "Connection request\n\n";
  t += line("Exchange or broker", trimmed(form.venue));
  t += line("What I trade there", trimmed(form.traded));
  // Unlike the two fields above, a blank note leaves no line at all.
  if (const std::string_view note = trimmed(form.note); !note.empty()) t += "Note: " + std::string(note) + "\n";
  t += "\nOstrevo " + std::string(kProgramVersion) + "\n";
  return t;
}

// Works byte by byte, so a multi-byte character becomes several escapes: "é" is C3 A9 in UTF-8 and
// comes out as "%C3%A9". The reserve is only an estimate, since a lone line feed grows from one
// byte to six.
std::string mailto_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (size_t i = 0; i < text.size(); ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed, and c
    // >> 4 would then index before the start of kHex.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      // Skips the LF of a CR LF pair, which would otherwise come out as two line ends. The bounds
      // test comes first because a CR may be the last byte.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;  // one line end
      out += "%0D%0A";
    } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      // High half first, then low: a space is 0x20, so 2 and 0 give "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string connection_request_url(std::string_view text) {
  return std::string("mailto:") + kSupportAddress + "?subject=" + mailto_percent_encode("Connection request") +
         "&body=" + mailto_percent_encode(text);
}

// The budget is measured on the encoded address, where one character can take many bytes, so the
// length of the fields alone can't tell whether it fits. That is why the text and address are
// rebuilt after each cut.
SuggestionMail connection_request_link(const ConnectionRequest& form) {
  std::string url = connection_request_url(connection_request_text(form));
  if (url.size() <= kMailtoBudget) return {std::move(url), true};
  // Cuts are made on a copy: the form keeps what the user typed, and copying still gives the full
  // text.
  ConnectionRequest cut = form;
  for (std::string* field : {&cut.note, &cut.traded, &cut.venue}) {
    while (!field->empty()) {
      // Counts characters, not bytes, so a cut never splits a valid UTF-8 sequence. A note of 1000
      // characters goes to 900, 810, 729 and so on; below 10 characters n / 10 is 0, and the
      // minimum of 1 keeps the loop moving until the field is empty.
      const size_t n = char_count(*field);
      *field = std::string(first_chars(*field, n - std::max<size_t>(n / 10, 1)));
      url = connection_request_url(connection_request_text(cut));
      if (url.size() <= kMailtoBudget) return {std::move(url), false};
    }
  }
  // Reached only when all three fields are empty and the address is still over budget; the last
  // one built is returned as it is.
  return {std::move(url), false};
}

void connection_request_send(ConnectionRequest& form, const SuggestActions& act) {
  const SuggestionMail mail = connection_request_link(form);
  // A returned value is an error text, so failure is reported ahead of the shortened and the
  // normal case.
  if (auto error = act.open_link(mail.link))
    form.status = "Could not open a mail program (" + *error + "). Use Copy text instead.";
  else if (!mail.whole)
    form.status =
        "Your mail program should open. The text was long, so the mail holds only the first part: use Copy text for "
        "all of it.";
  else
    form.status = "Your mail program should open now. Press send there. If nothing opened, use Copy text.";
}

void connection_request_copy(ConnectionRequest& form, const SuggestActions& act) {
  act.set_clipboard(connection_request_text(form));
  form.status = std::string("Copied. Paste it into a mail to ") + kSupportAddress + " (nothing has been sent).";
}

void connection_request_for(ConnectionRequest& form, std::string_view name) {
  form.venue = std::string(trimmed(name));
  form.traded.clear();
  form.note.clear();
  // Clears the status too, so a message about an earlier request does not show beside the new
  // name.
  form.status.clear();
}

namespace {

// Both windows are 430 points wide and as tall as their content (the form's status line
// comes and goes). Fitting alone would take the width from the longest line instead.
bool begin_fitted_window(const char* title, bool& open, ImVec2 pos) {
  // Applies to the next Begin only, so it has to come before it. Equal minimum and maximum widths
  // fix the width while the height stays free.
  ImGui::SetNextWindowSizeConstraints(ImVec2(430, 0), ImVec2(430, FLT_MAX));
  ImGui::SetNextWindowPos(pos, ImGuiCond_FirstUseEver);
  return ImGui::Begin(title, &open,
                      ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_AlwaysAutoResize);
}

// Keeps a field within its length in characters.
void limit(std::string& s, size_t chars) {
  // Assigns only when the text is too long, so a field within its limit is left untouched.
  if (char_count(s) > chars) s = std::string(first_chars(s, chars));
}

}  // namespace

void connections_window(bool& open, ConnectionsAnswers& answers, bool ibkr_row) {
  if (begin_fitted_window("Connections", open, ImVec2(240, 90))) {
    ImGui::PushTextWrapPos(410);
    ImGui::TextUnformatted("What this program connects to.");
    ImGui::Dummy(ImVec2(0, 6));
    if (ibkr_row) {
      strong_text("IBKR paper trading");
      ImGui::TextUnformatted(kIbkrPaperText);
      weak_text("Not connected: nothing to set up in this program.");
      ImGui::Dummy(ImVec2(0, 6));
      ImGui::Separator();
      ImGui::Dummy(ImVec2(0, 4));
    }
    strong_text("Live now");
    constexpr std::pair<const char*, const char*> kLive[] = {
        {"Binance (public data)", "Spot pairs, public data: live prices, DOM and trades."},
        {"Hyperliquid", "Perpetual futures: live prices, DOM and trades."},
        {"Binance.US", "Spot trading pairs: live prices, DOM and trades."}};
    for (const auto& [name, what] : kLive) {
      ImGui::Dummy(ImVec2(0, 2));
      strong_text(name);
      ImGui::TextUnformatted(what);
      weak_text("No account needed for prices.");
    }
    ImGui::Dummy(ImVec2(0, 6));
    weak_text(
        "Public market data only. Ostrevo is not affiliated with, endorsed by or sponsored by Binance. Availability "
        "of this data depends on Binance and your location.");
    ImGui::Dummy(ImVec2(0, 8));
    strong_text("Coming");
    for (const char* item : {"More crypto spot exchanges", "Crypto futures and options",
                             "US stocks and options by broker login", "Futures data feeds"})
      ImGui::Text("\xe2\x80\xa2 %s", item);
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::Separator();
    ImGui::TextUnformatted("Is there a place you would like to connect to?");
    ImGui::PopTextWrapPos();
    // Overwritten on each frame that draws the contents, so it is true only for the frame of the
    // click and the caller must act on it then.
    answers.request = ImGui::Button("Request a connection");
  }
  // ImGui requires End after Begin even when Begin returns false, so it stands outside the if.
  ImGui::End();
}

void connection_request_window(bool& open, ConnectionRequest& form, const SuggestActions& act) {
  // Clicks are only noted while the window is drawn and carried out after End. A status set by
  // them therefore appears on the next frame.
  bool send = false, copy = false, close = false;
  if (begin_fitted_window("Request a connection", open, ImVec2(260, 120))) {
    ImGui::PushTextWrapPos(410);
    ImGui::TextUnformatted(
        "Tell us where you would like to connect. Nothing is sent from this program: \"Send\" opens your own mail "
        "program with the message filled in, and nothing goes anywhere until you press send there.");
    ImGui::PopTextWrapPos();
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::TextUnformatted("Exchange or broker");
    input_text("##venue", form.venue, 1, 410);
    // Runs right after the input on each drawn frame, so an overlong paste is cut before the
    // buttons below can use it.
    limit(form.venue, 120);
    ImGui::TextUnformatted("What do you trade there?");
    input_text_hint("##trades", form.traded, "for example: crypto spot, or US stock options", 410);
    limit(form.traded, 300);
    ImGui::TextUnformatted("Note (optional)");
    input_text("##note", form.note, 3, 410);
    limit(form.note, 1000);
    ImGui::Dummy(ImVec2(0, 6));
    // Tested on the trimmed text, so a name of nothing but spaces keeps both buttons disabled.
    const bool named = !trimmed(form.venue).empty();
    ImGui::BeginDisabled(!named);
    send = ImGui::Button("Send");
    if (named && ImGui::IsItemHovered()) ImGui::SetTooltip("Opens your mail program with this message ready to send");
    ImGui::EndDisabled();
    // A disabled item does not count as hovered by default; the flag is what lets the hint appear
    // on the greyed button.
    if (!named && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("Type the name of the exchange or broker first");
    ImGui::SameLine();
    ImGui::BeginDisabled(!named);
    copy = ImGui::Button("Copy text");
    if (named && ImGui::IsItemHovered())
      ImGui::SetTooltip("Copies the message so you can paste it into any mail or chat");
    ImGui::EndDisabled();
    ImGui::SameLine();
    close = ImGui::Button("Close");
    if (!form.status.empty()) {
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PushTextWrapPos(410);
      ImGui::TextUnformatted(form.status.c_str());
      ImGui::PopTextWrapPos();
    }
  }
  ImGui::End();
  if (send) connection_request_send(form, act);
  if (copy) connection_request_copy(form, act);
  if (close) open = false;
}

}  // namespace qx::app
