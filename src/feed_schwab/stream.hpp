#pragma once
// The broker's streamer protocol: the LOGIN and subscription requests, the reader of
// incoming messages, and the choice of services per symbol.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace qx::feed_schwab {

struct StreamerInfo;

// The fields asked for per service, joined by ",".
std::string_view service_field_list(std::string_view service);
// One SUBS/ADD/UNSUBS request text for the request id.
std::string streamer_request_text(const StreamerInfo& info, uint32_t request_id, std::string_view service,
                                  std::string_view command, const std::vector<std::string>& keys);
// The LOGIN request (request id "1"); it carries the access token, so it is never logged.
std::string streamer_login_text(const StreamerInfo& info, std::string_view access_token);

// One parsed element of a received text message.
struct StreamerMessage {
  enum class Kind : uint8_t { Response, Heartbeat, Data, Other };
  Kind kind = Kind::Other;
  std::string service;
  std::string command;
  int64_t code = -1;
  std::string msg;
  int64_t heartbeat = 0;
  int64_t timestamp = 0;
  const core::JsonValue* content = nullptr;  // Data: into the parsed document
};

// Parses a text message into elements; `doc` keeps the document the Data elements point into.
// Both are reused from message to message (their storage kept, so a stream of messages reads
// without allocating); after a text that does not read, `doc` holds nothing of use.
void parse_streamer_message(std::string_view text, core::JsonValue& doc, std::vector<StreamerMessage>& out);

// Services of a connection: level-one and chart lists by service, and the index map.
struct ServiceLists {
  std::map<std::string, std::vector<std::string>> level_one;
  std::map<std::string, std::vector<std::string>> charts;
};
ServiceLists build_service_lists(const std::vector<std::string>& lookup_names, const std::set<std::string>& unknown,
                                 bool charts_on);
// Book requests for a set of names: (service, names), NASDAQ then NYSE then OPTIONS.
std::vector<std::pair<std::string, std::vector<std::string>>> book_requests(const std::vector<std::string>& names);

}  // namespace qx::feed_schwab
