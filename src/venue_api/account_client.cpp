/*
 * Decides whether an account request may go out, performs it as one HTTP exchange and returns the
 * status, headers and body text. GuardedAccountClient::send asks account_url_allowed first, and
 * that check joins a word search in the path with a test of scheme and host. Header values copied
 * for the call are wiped right after it, and AccountRequest wipes its own texts when destroyed.
 */
#include "venue_api/account_client.hpp"

#include <cstring>

namespace qx::venue_api {
namespace {

// Money-moving areas of the venues, checked in this order.
constexpr std::string_view kRefusedWords[] = {
    "withdraw",   "transfer",    "deposit",        "wallet",        "sapi",    "convert", "conversion", "sub-account",
    "subaccount", "sub_account", "payment-method", "paymentmethod", "address", "capital", "custodial"};

void lower_ascii(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
}

// Matches substrings, not whole path segments, so "/Wallets" is refused through "wallet" and
// "/v1/depositAddress" through "deposit".
bool names_refused_area(std::string_view path) {
  std::string lowered(path);
  lower_ascii(lowered);
  for (std::string_view w : kRefusedWords)
    if (lowered.find(w) != std::string::npos) return true;
  return false;
}

bool loopback_http(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  if (url.substr(0, kHttp.size()) != kHttp) return false;
  const std::string_view rest = url.substr(kHttp.size());
  for (std::string_view host : {std::string_view("127.0.0.1"), std::string_view("localhost")}) {
    if (rest.substr(0, host.size()) != host) continue;
    if (rest.size() == host.size()) return true;
    const char next = rest[host.size()];
    if (next == ':' || next == '/' || next == '?' || next == '#') return true;
  }
  return false;
}

}  // namespace

AccountRequest::~AccountRequest() {
  secure_wipe(url);
  for (auto& [name, value] : headers) secure_wipe(value);
  if (body) secure_wipe(*body);
}

void secure_wipe(void* p, size_t n) {
  // An empty range may come with a null pointer, which memset must not be given even for zero
  // bytes.
  if (n == 0) return;
  std::memset(p, 0, n);
  // Keeps the stores: the compiler must assume the memory is read.
  asm volatile("" : : "r"(p) : "memory");
}

bool account_url_allowed(std::string_view url) {
  std::string_view rest = url;
  if (const size_t k = url.find("://"); k != std::string_view::npos) rest = url.substr(k + 3);
  std::string_view path;
  if (const size_t slash = rest.find('/'); slash != std::string_view::npos) {
    path = rest.substr(slash);
    const size_t end = path.find_first_of("?#");
    if (end != std::string_view::npos) path = path.substr(0, end);
  }
  if (names_refused_area(path)) return false;
  if (url.size() < 8) return false;
  if (url.substr(0, 8) == "https://") return true;
  return loopback_http(url);
}

std::string utf8_lossy(std::string_view s) {
  return net::lossy_utf8(s);
}

std::expected<AccountResponse, AccountSendFailure> GuardedAccountClient::send(const AccountRequest& request) const {
  if (!account_url_allowed(request.url)) return std::unexpected(AccountSendFailure::Refused);
  std::vector<net::HttpHeader> headers;
  headers.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) headers.push_back({name, value});
  net::HttpBody body;
  // Stays null when the request has no body; a present but empty body still passes a pointer, with
  // size 0.
  const net::HttpBody* body_ptr = nullptr;
  if (request.body) {
    body.content_type = request.content_type;
    body.bytes = {reinterpret_cast<const uint8_t*>(request.body->data()), request.body->size()};
    body_ptr = &body;
  }
  auto r = net::http_request(request.method, request.url, headers, body_ptr, timeout_);
  // Runs before the result is examined, so the copies are wiped on failure too.
  for (auto& h : headers) secure_wipe(h.value);
  // Only a missing answer is a failure; a 401 or 500 is returned as a response with its status.
  if (!r) return std::unexpected(AccountSendFailure::Transport);
  AccountResponse out;
  out.status = r->status;
  out.headers = std::move(r->headers);
  out.body = utf8_lossy(r->body_text());
  return out;
}

}  // namespace qx::venue_api
