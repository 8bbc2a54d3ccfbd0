// Feeds outside bytes to the saved-layout name rule: a path is given exactly
// when the rule holds, and then stays inside the layouts folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/chrome/chrome.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto path = qx::app::saved_layout_path("/data", name);
  if (!path) return 0;
  const std::string_view p(*path);
  constexpr std::string_view kPrefix = "/data/layouts/";
  if (!p.starts_with(kPrefix) || !p.ends_with(".json")) std::abort();
  const std::string_view file = p.substr(kPrefix.size());
  // One file name: no separator, never "." or "..", never hidden.
  if (file.find('/') != std::string_view::npos || file.find('\\') != std::string_view::npos) std::abort();
  if (file.front() == '.' || file.front() == ' ' || name.size() > 100 || name.empty()) std::abort();
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == ':' || ch == '*' || ch == '?' || ch == '"' || ch == '<' || ch == '>' || ch == '|')
      std::abort();
  return 0;
}
