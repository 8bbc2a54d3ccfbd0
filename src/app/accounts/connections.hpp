#pragma once
// "Connections" (what the program connects to) and "Request a connection": a short form
// handed to the user's own mail program or copied; the program sends nothing itself.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/usage/suggestion.hpp"

namespace qx::app {

inline constexpr const char* kSupportAddress = "support@ostrevo.app";

struct ConnectionRequest {
  std::string venue;   // "Exchange or broker", at most 120 characters
  std::string traded;  // "What do you trade there?", at most 300
  std::string note;    // at most 1000
  std::string status;
};

// The whole request as plain text (fields trimmed), never shortened.
std::string connection_request_text(const ConnectionRequest& form);
// Letters, digits and "-._~" kept, a line end (CR LF, CR or LF) as "%0D%0A", every other
// byte as "%" and two upper-case hex digits.
std::string mailto_percent_encode(std::string_view text);
// "mailto:<support>?subject=Connection%20request&body=<encoded text>".
std::string connection_request_url(std::string_view text);
inline constexpr size_t kMailtoBudget = 1800;
// The address within 1,800 bytes: the note, then the trades, then the venue cut from their
// ends by a tenth of their characters (at least one) at a time; `whole` false when cut.
SuggestionMail connection_request_link(const ConnectionRequest& form);

// Send and copy, with their status texts.
void connection_request_send(ConnectionRequest& form, const SuggestActions& act);
void connection_request_copy(ConnectionRequest& form, const SuggestActions& act);
// "connections.request:<name>": the name trimmed in the first field, the others emptied.
void connection_request_for(ConnectionRequest& form, std::string_view name);

// What "Connections" answered.
struct ConnectionsAnswers {
  bool request = false;
};
// With `ibkr_row` the window opens on what this build does with an IBKR paper account.
void connections_window(bool& open, ConnectionsAnswers& answers, bool ibkr_row = false);
// That row's text.
inline constexpr const char* kIbkrPaperText =
    "Interactive Brokers accounts, paper ones included, connect only through the broker's own IB Gateway or "
    "Trader Workstation running on your computer. This build does not talk to either, so an IBKR paper account "
    "cannot be connected here: its prices, positions and orders stay with the broker. To practise, trade the "
    "PAPER account of this program.";
// The form window: its open flag follows its close button and Close.
void connection_request_window(bool& open, ConnectionRequest& form, const SuggestActions& act);

// The maker's web address, opened from "About Ostrevo".
inline constexpr const char* kMakerWebsite = "https://ostrevo.app";

}  // namespace qx::app
