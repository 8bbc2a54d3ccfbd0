// Any text as an address: a host, when there is one, is lower case and never empty, and
// plain http is allowed only towards this computer or a private literal address.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fund/address.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx::fund;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const auto host = url_host(in);
  if (host) {
    if (host->empty()) std::abort();
    for (char c : *host)
      if (c >= 'A' && c <= 'Z') std::abort();
  }
  const auto refusal = fund_check_address(in);
  if (!refusal) {
    if (!host) std::abort();
    if (!in.starts_with("https://")) {
      const std::string_view h = *host;
      if (!in.starts_with("http://")) std::abort();
      if (h != "localhost" && h != "::1" && !is_ipv4_literal(h)) std::abort();
    }
  } else if (refusal->empty()) {
    std::abort();
  }
  return 0;
}
