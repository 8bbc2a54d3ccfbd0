#include "app/accounts/connections.hpp"

#include <imgui.h>

#include "app/windows/window_frame.hpp"

namespace qx::app::windows {
namespace {

std::string body_of(const ConnectionRequest& f) {
  std::string b = "Exchange or broker: " + f.venue + "\nWhat is traded there: " + f.traded;
  if (!f.note.empty()) b += "\n\n" + f.note;
  return b;
}

}  // namespace

std::string connection_request_text(const ConnectionRequest& form) {
  return body_of(form) + suggestion_mail_footer(kSuggestSystemText, "");
}

SuggestionMail connection_request_link(const ConnectionRequest& form) {
  // The same link rule as suggestions: subject, then as much of the body as fits.
  SuggestForm f;
  f.category = 4;  // "New exchange or data feed"
  f.summary = form.venue;
  f.message = body_of(form);
  return suggestion_mail_link(f, kSupportAddress, kSuggestSystemText);
}

void connection_request_send(ConnectionRequest& form, const SuggestActions& act) {
  const SuggestionMail mail = connection_request_link(form);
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

void connections_window(bool& open, ConnectionsAnswers& answers) {
  if (feature_window_begin({"Connections", 430, 0, 240, 90}, open)) {
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(
        "Market data comes from the public feeds of Binance, Binance.US and Hyperliquid. "
        "Orders go to the paper venue on this computer unless you connect a trading account.");
    ImGui::Spacing();
    ImGui::TextDisabled("Coinbase, Kraken, Schwab and some other venues are closed in this build.");
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    answers.request = ImGui::Button("Request a connection...");
  }
  feature_window_end();
}

void connection_request_window(bool& open, ConnectionRequest& form, const SuggestActions& act) {
  bool send = false, copy = false, cancel = false;
  if (feature_window_begin({"Request a connection", 430, 0, 260, 120}, open)) {
    input_text("Exchange or broker", form.venue, 1, 220);
    input_text("What is traded there", form.traded, 1, 220);
    ImGui::TextUnformatted("Anything else");
    input_text("##note", form.note, 4, -1);
    send = ImGui::Button("Send...");
    ImGui::SameLine();
    copy = ImGui::Button("Copy text");
    ImGui::SameLine();
    cancel = ImGui::Button("Cancel");
    if (!form.status.empty()) ImGui::TextWrapped("%s", form.status.c_str());
  }
  feature_window_end();
  if (send) connection_request_send(form, act);
  if (copy) connection_request_copy(form, act);
  if (cancel) open = false;
}

std::string about_window(bool& open, const std::string& link_error) {
  std::string action;
  if (feature_window_begin({"About Ostrevo", 460, 0, 300, 120}, open)) {
    ImGui::TextUnformatted("Ostrevo (beta)");
    ImGui::TextDisabled("Markets to watch and trading to practise, on this computer.");
    ImGui::Spacing();
    if (ImGui::Button("Website")) action = "web";
    ImGui::SameLine();
    if (ImGui::Button("Write to us")) action = "mail";
    ImGui::SameLine();
    if (ImGui::Button("Suggest an improvement")) action = "suggest";
    if (ImGui::Button("Usage data")) action = "usage";
    ImGui::SameLine();
    if (ImGui::Button("Third-party licences")) action = "licences";
    if (!link_error.empty()) ImGui::TextColored(ImVec4(0.95f, 0.45f, 0.4f, 1), "%s", link_error.c_str());
  }
  feature_window_end();
  return action;
}

}  // namespace qx::app::windows
