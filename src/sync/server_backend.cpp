// Client of the sync server's items API, one new connection per request:
//
//   GET  /v1/items                         200 {"items":[header, ...]}
//   GET  /v1/item?id=ID                    200 content, X-QX-Hash/-Version/-Modified/-Device; 404
//   POST /v1/item?id=ID&expected=N&modified=MS&device=DEV   body: the content
//                                          200 header of the stored version; 409 header of the held one
//
// ID and DEV are encoded like item file names. 401/403/413/422 and any other status become
// messages that quote at most 160 characters of the server's text. Every answer is checked
// before it is used: a download must match its hash, and list entries with ids sync does
// not allow (such as "../x.json") are dropped.
#include <sys/stat.h>

#include <charconv>

#include "core/json.hpp"
#include "core/utf8.hpp"
#include "net/http.hpp"
#include "sync/backend.hpp"
#include "sync/secret_filter.hpp"

namespace qx::sync {
namespace {

using core::JsonValue;

SyncError damaged(std::string t) {
  return {SyncErrorKind::Damaged, std::move(t)};
}

// Up to 160 characters of the server's text; invalid UTF-8 becomes U+FFFD.
std::string excerpt(const net::HttpResponse& r) {
  // The text is made valid UTF-8 first, because the loop below trusts each lead byte for the
  // length of its character.
  const std::string text = net::lossy_utf8(r.body_text());
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size() && chars < 160; ++chars) {
    // Whole characters are copied, so the cut never splits one: 160 characters of three bytes each
    // make an excerpt of 480 bytes.
    size_t len = 1;
    const auto c = uint8_t(text[i]);
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    out.append(text, i, len);
    i += len;
  }
  return out;
}

// A missing header, an empty one and a malformed number all give nullopt, so a caller that must
// tell them apart looks the header up itself, as get does.
std::optional<int64_t> header_i64(const net::HttpResponse& r, std::string_view name) {
  const auto v = net::header(r, name);
  if (!v || v->empty()) return std::nullopt;
  std::string_view s = *v;
  // One optional sign, then digits only.
  const bool negative = s[0] == '-';
  // from_chars takes a minus but no plus, so the sign is handled here. Requiring a digit next
  // rejects "+-5" and a lone "-".
  if (s[0] == '+' || negative) s.remove_prefix(1);
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  // The minus is put back before parsing, which lets the smallest int64_t through; parsing the
  // digits alone and negating would overflow on it.
  if (negative) s = *v;
  int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // Both an out-of-range value and leftover characters, as in "5x", make the header unusable.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// The operation name matters as well as the status: a 403 to a put becomes NotAllowed with the
// server's own words, while a 403 to a list or get is a general refusal of access.
SyncError status_error(std::string_view op, const net::HttpResponse& r) {
  const std::string ex = excerpt(r);
  const std::string code = std::to_string(r.status);
  switch (r.status) {
    case 401:
      if (op == "put") return {SyncErrorKind::Server, "the server did not accept the account token (401)"};
      return {SyncErrorKind::Server, "the server refused access (401)"};
    case 403:
      if (op == "put") return {SyncErrorKind::NotAllowed, ex};
      return {SyncErrorKind::Server, "the server refused access (403)"};
    case 413:
      return {SyncErrorKind::TooLarge, ex};
    case 422:
      return {SyncErrorKind::HeldBack, ex};
    default:
      return {SyncErrorKind::Server, "the server answered " + code + " to " + std::string(op) + ": " + ex};
  }
}

// Bytes that are not UTF-8 are reported as Damaged with the caller's wording, while valid text
// that does not parse is BadJson with the parser's message.
std::expected<JsonValue, SyncError> parse_text(std::string_view body, std::string_view not_text) {
  if (!text_is_utf8(body)) return std::unexpected(damaged(std::string(not_text)));
  auto v = core::json_parse(body);
  if (!v) return std::unexpected(SyncError{SyncErrorKind::BadJson, core::json_error_text(v.error())});
  return std::move(*v);
}

// Holds just the address, token and timeout, with no memory of items or versions between calls.
// The list, get and put methods all go through request and then judge the status themselves. The
// address is joined directly to paths that begin with a slash, so it must not end with one.
class ServerBackend final : public SyncBackend {
 public:
  ServerBackend(std::string base, std::optional<std::string> token, int64_t timeout_ms)
      : base_(std::move(base)), token_(std::move(token)), timeout_(std::chrono::milliseconds(timeout_ms)) {}

  std::string describe() const override { return "server " + base_; }

  std::expected<std::vector<SyncItemHeader>, SyncError> list() override {
    // No body limit or item name is passed, so an oversized list is reported as a server failure
    // and not as an item too large to sync.
    auto r = request("GET", "/v1/items", nullptr);
    if (!r) return std::unexpected(r.error());
    if (r->status != 200) return std::unexpected(status_error("list", *r));
    return server_list_from_reply(r->body_text());
  }

  std::expected<std::optional<SyncItem>, SyncError> get(std::string_view id) override {
    // The id is checked before any request, so one that sync does not allow never reaches the
    // server.
    if (!sync_item_kind(id)) return std::unexpected(SyncError{SyncErrorKind::NotAllowed, std::string(id)});
    const std::string sid(id);
    // An item longer than sync may hold is refused while it downloads, not after; any other
    // answer is read whole first, since its status decides (a long "not found" page is none).
    auto r = request("GET", "/v1/item?id=" + encode_item_id(id), nullptr, kItemContentLimit, sid);
    if (!r) return std::unexpected(r.error());
    // An absent item is an empty result and not an error; the sync run then has nothing to
    // receive.
    if (r->status == 404) return std::optional<SyncItem>{};
    if (r->status != 200) return std::unexpected(status_error("get", *r));
    if (r->body.size() > kItemContentLimit) return std::unexpected(SyncError{SyncErrorKind::TooLarge, sid});
    // Absent headers get their own message, apart from the "bad" one used for headers that are
    // present but malformed.
    auto missing = [&](std::string_view name) {
      return std::unexpected(damaged(sid + ": the server sent no " + std::string(name)));
    };
    const auto hash = net::header(*r, "X-QX-Hash");
    if (!hash) return missing("X-QX-Hash");
    SyncItemHeader h;
    // The id comes from the request, since the reply headers read here carry none.
    h.id = sid;
    h.hash = std::string(*hash);
    // The hash is compared as text below and later kept in the sync state, so upper-case hex
    // digits are folded first.
    for (char& c : h.hash)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (h.hash.size() != 64 || h.hash.find_first_not_of("0123456789abcdef") != std::string::npos)
      return std::unexpected(damaged(sid + ": bad X-QX-Hash"));
    for (std::string_view name : {"X-QX-Version", "X-QX-Modified"}) {
      if (!net::header(*r, name)) return missing(name);
      const auto n = header_i64(*r, name);
      // Versions start at 1 because a put with expected version 0 is how the run sends an item the
      // other side does not have. The modified time has no such bound and may be zero or negative.
      if (!n || (name == "X-QX-Version" && *n < 1)) return std::unexpected(damaged(sid + ": bad " + std::string(name)));
      if (name == "X-QX-Version")
        h.version = uint64_t(*n);
      else
        h.modified_ms = *n;
    }
    const auto device = net::header(*r, "X-QX-Device");
    if (!device) return missing("X-QX-Device");
    h.device = std::string(*device);
    std::string content(r->body_text());
    h.size = content.size();
    // The hash is recomputed over the bytes that arrived, so a cut or altered download is refused
    // before anything is written to the data folder.
    if (content_hash_hex(content) != h.hash)
      return std::unexpected(damaged(sid + ": the download does not match its hash"));
    return std::optional<SyncItem>(SyncItem{std::move(h), std::move(content)});
  }

  // The content is checked here before sending, so a text that fails the check causes no request
  // at all. The expected version is the one the caller last saw, and the server's answer decides
  // between Stored and Conflict.
  std::expected<PutOutcome, SyncError> put(std::string_view id, uint64_t expected, std::string_view content,
                                           int64_t modified_ms, std::string_view device) override {
    const auto kind = sync_item_kind(id);
    if (!kind) return std::unexpected(SyncError{SyncErrorKind::NotAllowed, std::string(id)});
    if (auto ok = check_item_content(id, *kind, content); !ok) return std::unexpected(ok.error());
    const std::string path = "/v1/item?id=" + encode_item_id(id) + "&expected=" + std::to_string(expected) +
                             "&modified=" + std::to_string(modified_ms) + "&device=" + encode_item_id(device);
    const net::HttpBody body{"application/octet-stream",
                             {reinterpret_cast<const uint8_t*>(content.data()), content.size()}};
    auto r = request("POST", path, &body);
    if (!r) return std::unexpected(r.error());
    // A 409 is a normal outcome: its body is the header of the version the server holds, which the
    // run uses as the new remote side when it tries again.
    if (r->status != 200 && r->status != 409) return std::unexpected(status_error("put", *r));
    auto h = server_put_reply_header(r->body_text());
    if (!h) return std::unexpected(h.error());
    return PutOutcome{r->status == 200 ? PutOutcome::Kind::Stored : PutOutcome::Kind::Conflict, std::move(*h)};
  }

 private:
  // `item` names the download a body over `max_body` is refused for.
  std::expected<net::HttpResponse, SyncError> request(std::string_view method, const std::string& path,
                                                      const net::HttpBody* body,
                                                      size_t max_body = net::kMaxResponseBody,
                                                      const std::string& item = {}) {
    std::vector<net::HttpHeader> headers = {{"Accept", "application/json"}};
    if (token_) headers.push_back({"Authorization", "Bearer " + *token_});
    // Naming an item marks the request as a download. Its success body is held to the item limit,
    // while a failure body may reach the general limit so that its text can still be quoted.
    const size_t max_failure_body = item.empty() ? 0 : net::kMaxResponseBody;
    // Filled by the HTTP call; its status tells a successful answer that was too long from an
    // error page that was too long.
    net::HttpResponse refused;
    auto r = net::http_request(method, base_ + path, headers, body, timeout_, max_body, max_failure_body, &refused);
    // Only a download is "too large to sync"; any other answer past the client's own limit
    // is a network failure like every other.
    if (!r && !item.empty() && net::is_body_too_large(r.error()) && refused.status >= 200 && refused.status <= 299)
      return std::unexpected(SyncError{SyncErrorKind::TooLarge, item});
    // Every other transport failure gets the Server kind, so callers see one error type for
    // connection and status trouble.
    if (!r) return std::unexpected(SyncError{SyncErrorKind::Server, net::net_error_display(r.error())});
    return std::move(*r);
  }

  std::string base_;
  std::optional<std::string> token_;
  net::Duration timeout_;
};

// The range from 0x7F to 0xA0 covers delete, the second block of control codes and the no-break
// space. The values after it are the wider Unicode spaces and the line and paragraph separators.
bool is_space_or_control(uint32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Code points of a UTF-8 text (bytes that are not UTF-8 count as themselves).
bool has_space_or_control(std::string_view s) {
  // Two- and three-byte forms are enough to find the listed spaces, as the highest is U+3000:
  // bytes E3 80 80 decode to 3 << 12 = 0x3000. A sequence cut off by the end of the text falls
  // back to single bytes.
  for (size_t i = 0; i < s.size();) {
    const auto c = uint8_t(s[i]);
    uint32_t cp = c;
    size_t len = 1;
    if (c >= 0xC0 && c < 0xE0 && i + 1 < s.size()) {
      cp = (c & 0x1Fu) << 6 | (uint8_t(s[i + 1]) & 0x3Fu);
      len = 2;
    } else if (c >= 0xE0 && c < 0xF0 && i + 2 < s.size()) {
      cp = (c & 0x0Fu) << 12 | (uint8_t(s[i + 1]) & 0x3Fu) << 6 | (uint8_t(s[i + 2]) & 0x3Fu);
      len = 3;
    }
    // A no-break space counts only in its two-byte form; a lone byte 0xA0 is let through.
    if (is_space_or_control(cp) && !(cp == 0xA0 && len == 1)) return true;
    if (cp == 0x85 && len == 2) return true;
    i += len;
  }
  return false;
}

}  // namespace

// Unknown ids and broken entries are treated differently: a well-formed header with an id sync
// does not allow is skipped, but one entry that cannot be read fails the whole list, and the run
// then stops before touching any item.
std::expected<std::vector<SyncItemHeader>, SyncError> server_list_from_reply(std::string_view body) {
  auto v = parse_text(body, "the item list is not text");
  if (!v) return std::unexpected(v.error());
  const JsonValue* items = core::json_object_get(*v, "items");
  if (!items || !items->is_array()) return std::unexpected(damaged("the item list has no \"items\""));
  std::vector<SyncItemHeader> out;
  for (const auto& e : items->arr) {
    auto h = item_header_from_json(e);
    if (!h) return std::unexpected(h.error());
    if (sync_item_kind(h->id)) out.push_back(std::move(*h));
  }
  return out;
}

// Reads the reply to a put for both 200 and 409, which share one form; the caller takes the
// meaning from the status.
std::expected<SyncItemHeader, SyncError> server_put_reply_header(std::string_view body) {
  auto v = parse_text(body, "the server sent a reply that is not text");
  if (!v) return std::unexpected(v.error());
  return item_header_from_json(*v);
}

// Uses the address as given; sync_backend_from_settings passes it through check_server_address
// first.
std::unique_ptr<SyncBackend> make_server_backend(std::string base_url, std::optional<std::string> token,
                                                 int64_t timeout_ms) {
  return std::make_unique<ServerBackend>(std::move(base_url), std::move(token), timeout_ms);
}

// Returns the address in the form ServerBackend needs, trimmed and without trailing slashes, or
// the first problem found. An empty entry is NotSetUp and not BadAddress, so a server that was
// never configured can be told from a mistyped one.
std::expected<std::string, SyncError> check_server_address(std::string_view url) {
  auto bad = [](const char* t) { return std::unexpected(SyncError{SyncErrorKind::BadAddress, t}); };
  const std::string_view s = core::trim_unicode_white(url);
  if (s.empty()) return std::unexpected(SyncError{SyncErrorKind::NotSetUp, "no server address entered"});
  // Request paths are appended to this text, so a ? or # in it would turn them into part of a
  // query or fragment.
  if (has_space_or_control(s) || s.find_first_of("?#") != std::string_view::npos)
    return bad("remove spaces, ? and # from the address");
  const bool secure = s.starts_with("https://");
  if (!secure && !s.starts_with("http://")) return bad("the address must start with https://");
  // 8 and 7 are the lengths of the two scheme prefixes, so what remains starts at the host.
  const std::string_view rest = s.substr(secure ? 8 : 7);
  // Without a slash, find gives npos and the whole remainder is the authority.
  const std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.empty() || authority.find('@') != std::string_view::npos)
    return bad("the address needs a host and must not contain a user name or password");
  std::string_view host;
  // An IPv6 address in brackets contains colons itself, so the host is what lies between the
  // brackets and cannot be cut at the first colon as below.
  if (authority.front() == '[') {
    const size_t close = authority.find(']');
    host = authority.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    host = authority.substr(0, authority.find(':'));
  }
  // The host is compared exactly, after the port is removed: "localhost" with a port passes, but a
  // longer name that merely begins with "localhost" does not.
  if (!secure && host != "127.0.0.1" && host != "localhost" && !(host == "::1" && authority.front() == '['))
    return bad("plain http:// is only allowed to this computer; use https://");
  // The slash loop cannot eat into the scheme, because the authority was shown to be non-empty
  // above.
  std::string out(s);
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// Any backend value other than "server" selects the folder, so an empty or unknown setting ends up
// there too. The timeout is used only for the server.
std::expected<std::unique_ptr<SyncBackend>, SyncError> sync_backend_from_settings(const SyncTarget& t,
                                                                                  int64_t timeout_ms) {
  if (t.backend == "server") {
    auto url = check_server_address(t.server_url);
    if (!url) return std::unexpected(url.error());
    return make_server_backend(std::move(*url), t.token, timeout_ms);
  }
  const std::string_view folder = core::trim_unicode_white(t.folder);
  if (folder.empty()) return std::unexpected(SyncError{SyncErrorKind::NotSetUp, "no sync folder chosen"});
  // A relative path would sync into whatever the working folder happens to be. A folder
  // that does not exist yet is fine: the first write makes it.
  if (folder.front() != '/')
    return std::unexpected(SyncError{SyncErrorKind::NotSetUp, "the sync folder must be given by its full path"});
  // Trailing slashes go, but a lone "/" is kept, since an empty path would no longer mean the
  // root.
  std::string path(folder);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // The items go into a fixed subfolder of the chosen one. The root is handled apart to avoid a
  // double slash: "/data//" was cut to "/data" and gets a separator, while "/" already is one.
  return make_folder_backend(path == "/" ? "/OstrevoSync" : path + "/OstrevoSync");
}

}  // namespace qx::sync
