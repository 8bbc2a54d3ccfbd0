// Streamer requests are one JSON object {"requests":[{...}]} written compactly with
// the members in this order: service, requestid (decimal text), command,
// SchwabClientCustomerId, SchwabClientCorrelId, parameters. LOGIN's parameters are
// Authorization (the bare access token), SchwabClientChannel, SchwabClientFunctionId;
// the others' are keys (comma-joined) and, except for UNSUBS, fields.
#include "feed_schwab/stream.hpp"

#include <cmath>

#include "feed_schwab/occ.hpp"
#include "feed_schwab/rest.hpp"

namespace qx::feed_schwab {

// Names not listed here, the book services among them, fall through to "0,1,2,3". The
// LEVELONE_OPTIONS list has to contain each number in OptionQuote::kFields, and 38 for the quote
// time; a number dropped here is no longer asked for, so its value stays unset.
std::string_view service_field_list(std::string_view service) {
  if (service == "LEVELONE_EQUITIES") return "0,1,2,3,4,5,8,9,10,11,12,17,33,34,35";
  if (service == "LEVELONE_FUTURES") return "0,1,2,3,4,5,8,9,10,11,12,13,14,18,23,24,25,26,31";
  if (service == "LEVELONE_OPTIONS") return "0,2,3,4,5,6,7,8,9,10,16,17,18,28,29,30,31,32,35,37,38,39";
  if (service == "CHART_EQUITY") return "0,1,2,3,4,5,6,7";
  if (service == "CHART_FUTURES") return "0,1,2,3,4,5,6";
  return "0,1,2,3";
}

namespace {

// Appends one "key":"value" pair with both sides escaped. `first` must be true for the first pair
// after an opening brace, otherwise the object starts with a comma and is not valid JSON.
void member(std::string& out, std::string_view key, std::string_view value, bool first = false) {
  if (!first) out.push_back(',');
  core::json_write_string(out, key);
  out.push_back(':');
  core::json_write_string(out, value);
}

// Stops just inside the open "parameters" object. The caller adds its first pair with `first` set
// and then closes four levels with "}}]}": parameters, the request, the array and the outer
// object.
void head(std::string& out, const StreamerInfo& info, std::string_view service, uint32_t id, std::string_view command) {
  out += "{\"requests\":[{";
  member(out, "service", service, true);
  member(out, "requestid", std::to_string(id));
  member(out, "command", command);
  member(out, "SchwabClientCustomerId", info.customer_id);
  member(out, "SchwabClientCorrelId", info.correl_id);
  out += ",\"parameters\":{";
}

}  // namespace

// Keys are joined in the order given, so {"AAPL", "MSFT"} becomes "AAPL,MSFT"; an empty list still
// writes "keys":"". A key must not contain a comma itself, as it would read as two.
std::string streamer_request_text(const StreamerInfo& info, uint32_t request_id, std::string_view service,
                                  std::string_view command, const std::vector<std::string>& keys) {
  std::string out;
  head(out, info, service, request_id, command);
  std::string joined;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i) joined.push_back(',');
    joined += keys[i];
  }
  member(out, "keys", joined, true);
  if (command != "UNSUBS") member(out, "fields", service_field_list(service));
  out += "}}]}";
  return out;
}

std::string streamer_login_text(const StreamerInfo& info, std::string_view access_token) {
  std::string out;
  out.reserve(256 + access_token.size());
  head(out, info, "ADMIN", 1, "LOGIN");
  member(out, "Authorization", access_token, true);
  member(out, "SchwabClientChannel", info.channel);
  member(out, "SchwabClientFunctionId", info.function_id);
  out += "}}]}";
  return out;
}

namespace {

// Takes a null pointer so that a member lookup can be passed straight in; the caller picks the
// fallback with value_or.
std::optional<int64_t> integral(const core::JsonValue* v) {
  if (!v) return std::nullopt;
  return core::json_as_i64(*v);
}

// Accepts a number or a decimal string with one optional sign, so "+12" gives 12. Anything else,
// such as "12a", "-" or an absent value, gives 0.
int64_t heartbeat_value(const core::JsonValue* v) {
  if (!v) return 0;
  if (auto n = core::json_as_i64(*v)) return *n;
  if (v->is_string()) {
    std::string_view s = v->s;
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
      neg = s.front() == '-';
      s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    int64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return 0;
      // Checked before multiplying, because signed overflow is undefined. With n at
      // 922337203685477580 a next digit of 7 still fits, while 8 lowers the limit to
      // 922337203685477579 and the whole text reads as 0. The most negative int64 therefore also
      // reads as 0.
      if (n > (INT64_MAX - (c - '0')) / 10) return 0;
      n = n * 10 + (c - '0');
    }
    return neg ? -n : n;
  }
  return 0;
}

// The member's text into `out` (empty when it is not a string), in the storage `out` has.
void text_member(const core::JsonValue& obj, std::string_view key, std::string& out) {
  const core::JsonValue* v = core::json_object_get(obj, key);
  if (v && v->is_string())
    out.assign(v->s);
  else
    out.clear();
}

// The next element of `out`: one an earlier message left, reset, or a new one. A stream of
// messages reuses the elements and their strings.
StreamerMessage& next_message(std::vector<StreamerMessage>& out, size_t& used) {
  if (used == out.size()) out.emplace_back();
  // The reference holds only until the next call, since emplace_back may move the elements.
  StreamerMessage& m = out[used++];
  m.kind = StreamerMessage::Kind::Other;
  m.service.clear();
  m.command.clear();
  m.code = -1;
  m.msg.clear();
  m.heartbeat = 0;
  m.timestamp = 0;
  // The old pointer led into a document that has since been overwritten, so it must not survive
  // the reuse.
  m.content = nullptr;
  return m;
}

}  // namespace

// Elements come out grouped as responses, then heartbeats, then data, whatever order the members
// have in the text. Parsing into `doc` again invalidates the content pointers of the previous
// call, so those messages must be used up first.
void parse_streamer_message(std::string_view text, core::JsonValue& doc, std::vector<StreamerMessage>& out) {
  size_t used = 0;
  // Read into the document the last message left: the same shapes come again and again.
  if (!core::json_parse_into(text, doc) || !doc.is_object()) {
    // Unreadable text, or JSON that is not an object, yields exactly one message of kind Other.
    next_message(out, used);
    out.resize(used);
    return;
  }
  bool any = false;
  if (const core::JsonValue* r = core::json_object_get(doc, "response"); r && r->is_array()) {
    any = true;
    for (const auto& el : r->arr) {
      StreamerMessage& m = next_message(out, used);
      m.kind = StreamerMessage::Kind::Response;
      // An element that is no object still counts as a response, with empty texts and code -1.
      if (el.is_object()) {
        text_member(el, "service", m.service);
        text_member(el, "command", m.command);
        if (const core::JsonValue* c = core::json_object_get(el, "content"); c && c->is_object()) {
          m.code = integral(core::json_object_get(*c, "code")).value_or(-1);
          text_member(*c, "msg", m.msg);
        }
      }
    }
  }
  if (const core::JsonValue* n = core::json_object_get(doc, "notify"); n && n->is_array()) {
    any = true;
    for (const auto& el : n->arr) {
      // Notify elements without a heartbeat are dropped, yet `any` is already set. A text holding
      // nothing else therefore gives an empty `out`, not an Other message.
      if (!el.is_object()) continue;
      const core::JsonValue* hb = core::json_object_get(el, "heartbeat");
      if (!hb) continue;
      StreamerMessage& m = next_message(out, used);
      m.kind = StreamerMessage::Kind::Heartbeat;
      m.heartbeat = heartbeat_value(hb);
    }
  }
  if (const core::JsonValue* d = core::json_object_get(doc, "data"); d && d->is_array()) {
    any = true;
    for (const auto& el : d->arr) {
      StreamerMessage& m = next_message(out, used);
      m.kind = StreamerMessage::Kind::Data;
      if (el.is_object()) {
        text_member(el, "service", m.service);
        m.timestamp = integral(core::json_object_get(el, "timestamp")).value_or(0);
        // Passed on without a type check, unlike the members above, so the reader of the message
        // has to test it.
        m.content = core::json_object_get(el, "content");
      }
    }
  }
  if (!any) next_message(out, used);
  // Cuts off elements left from a longer earlier message; without this they would be taken for
  // part of this one.
  out.resize(used);
}

// Each name that is not in `unknown` lands in one level-one list, and repeats are kept. "/ES" goes
// to both futures lists, "$SPX" to equities without a chart, and an option to LEVELONE_OPTIONS
// without a chart. An option written without the padding blanks is not recognised by is_occ_symbol
// and is listed as an equity.
ServiceLists build_service_lists(const std::vector<std::string>& lookup_names, const std::set<std::string>& unknown,
                                 bool charts_on) {
  ServiceLists s;
  for (const auto& name : lookup_names) {
    if (unknown.count(name)) continue;
    const bool fut = !name.empty() && name.front() == '/';
    const bool opt = is_occ_symbol(name);
    s.level_one[fut ? "LEVELONE_FUTURES" : opt ? "LEVELONE_OPTIONS" : "LEVELONE_EQUITIES"].push_back(name);
    if (!charts_on) continue;
    if (fut)
      s.charts["CHART_FUTURES"].push_back(name);
    else if (!opt && !(!name.empty() && name.front() == '$'))
      s.charts["CHART_EQUITY"].push_back(name);
  }
  return s;
}

// Names starting with '$' or '/' get no book request, and a group without names adds no entry, so
// the result can be empty.
std::vector<std::pair<std::string, std::vector<std::string>>> book_requests(const std::vector<std::string>& names) {
  std::vector<std::string> stocks, options;
  for (const auto& n : names) {
    if (!n.empty() && (n.front() == '$' || n.front() == '/')) continue;
    (is_occ_symbol(n) ? options : stocks).push_back(n);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  if (!stocks.empty()) {
    // Both venues are asked for the same stocks because their depth is summed per price: 100 from
    // one and 200 from the other at 10.00 show as 300.
    out.emplace_back("NASDAQ_BOOK", stocks);
    out.emplace_back("NYSE_BOOK", stocks);
  }
  if (!options.empty()) out.emplace_back("OPTIONS_BOOK", options);
  return out;
}

}  // namespace qx::feed_schwab
