#pragma once
// "Connections" (what the program connects to) and "Request a connection": a short form
// handed to the user's own mail program or copied; the program sends nothing itself.
#include <functional>
#include <optional>
#include <string>

#include "app/usage/suggestion.hpp"

namespace qx::app::windows {

inline constexpr const char* kSupportAddress = "support@ostrevo.app";

struct ConnectionRequest {
  std::string venue;   // exchange or broker
  std::string traded;  // what is traded there
  std::string note;
  std::string status;
};

// The whole request as text, and its mail link within the 1,800-byte budget.
std::string connection_request_text(const ConnectionRequest& form);
SuggestionMail connection_request_link(const ConnectionRequest& form);

// Send and copy, with their status texts.
void connection_request_send(ConnectionRequest& form, const SuggestActions& act);
void connection_request_copy(ConnectionRequest& form, const SuggestActions& act);

// What "Connections" answered.
struct ConnectionsAnswers {
  bool request = false;
};
void connections_window(bool& open, ConnectionsAnswers& answers);
// The form window: its open flag follows its close button and Cancel.
void connection_request_window(bool& open, ConnectionRequest& form, const SuggestActions& act);

// "About Ostrevo": the action chosen this frame ("web", "mail", "usage", "suggest",
// "licences") or empty; `link_error` is the last failure of a link, shown in the window.
inline constexpr const char* kMakerWebsite = "https://ostrevo.app";
std::string about_window(bool& open, const std::string& link_error);

}  // namespace qx::app::windows
