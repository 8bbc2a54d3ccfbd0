// Source slugs, address hosts and the address check of the fundamentals service.
#include "fund/address.hpp"

#include <array>

#include "core/fund.hpp"

namespace qx::fund {

namespace {

// Commercial market-data and calendar sites whose terms forbid automated reading:
// a derivatives exchange group, an investing portal, a web portal's finance site and
// the portal itself, a stock exchange operator, an economic-calendar site and the
// domain it serves its data from. The finance subdomain comes before its portal so
// that it is named by its own entry.
constexpr std::array<std::string_view, 7> kDenied = {
    "cmegroup.com", "investing.com",    "finance.yahoo.com", "yahoo.com",
    "nasdaq.com",   "forexfactory.com", "faireconomy.media",
};

// An unsigned decimal of at most three digits, 0..255; "+" allowed before it when plus is set.
std::optional<unsigned> octet(std::string_view t, bool plus) {
  if (plus && !t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || t.size() > 3) return std::nullopt;
  unsigned v = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v > 255) return std::nullopt;
  return v;
}

}  // namespace

std::string_view fund_source_slug(uint8_t id) {
  return core::source_slug(id);
}

std::optional<std::string> url_host(std::string_view address) {
  const size_t sep = address.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string_view auth = address.substr(sep + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (const size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  std::string_view host;
  if (!auth.empty() && auth.front() == '[') {
    host = auth.substr(1);
    host = host.substr(0, host.find(']'));
  } else {
    host = auth.substr(0, auth.find(':'));
  }
  if (host.empty()) return std::nullopt;
  std::string out(host);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_ipv4_literal(std::string_view host) {
  int parts = 0;
  while (true) {
    const size_t dot = host.find('.');
    if (!octet(host.substr(0, dot), false)) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

std::optional<std::string> fund_check_address(std::string_view address) {
  const auto host = url_host(address);
  if (!host) return std::string("not a web address");
  // A name written with its root dot ("yahoo.com.") is the same site to the resolver.
  std::string_view named = *host;
  while (named.ends_with('.')) named.remove_suffix(1);
  for (std::string_view d : kDenied) {
    const std::string_view h = named;
    if (h == d || (h.size() > d.size() && h.ends_with(d) && h[h.size() - d.size() - 1] == '.')) return std::string(d);
  }
  if (address.starts_with("https://")) return std::nullopt;
  if (address.starts_with("http://")) {
    const std::string_view h = *host;
    if (h == "localhost" || h == "::1") return std::nullopt;
    // Private prefixes count only for a literal address: "10.example.com" is a public name.
    if (is_ipv4_literal(h)) {
      if (h.starts_with("127.") || h.starts_with("10.") || h.starts_with("192.168.")) return std::nullopt;
      if (h.starts_with("172.")) {
        const std::string_view rest = h.substr(4);
        const std::string_view label = rest.substr(0, rest.find('.'));
        // The system's resolver reads a label with a leading zero as octal ("172.017.0.1" is
        // 172.15.0.1, a public address), so such a label counts by that reading.
        std::optional<unsigned> second = octet(label, true);
        if (second && label.size() > 1 && label.front() == '0') {
          unsigned v = 0;
          for (const char c : label) v = c <= '7' ? v * 8 + unsigned(c - '0') : 256;
          second = v;
        }
        if (second && *second >= 16 && *second <= 31) return std::nullopt;
      }
    }
  }
  return std::string("only https addresses");
}

}  // namespace qx::fund
