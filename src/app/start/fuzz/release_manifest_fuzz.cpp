// A release manifest from arbitrary bytes, and arbitrary version texts: a
// message always names the product, and no version is newer than itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/start/update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto msg = qx::app::update_message(text); msg && !msg->starts_with("A new version of Ostrevo is available: "))
    std::abort();
  const size_t cut = text.find('\n');
  const std::string_view a = text.substr(0, cut), b = cut == std::string_view::npos ? a : text.substr(cut + 1);
  if (qx::app::is_newer_version(a, a)) std::abort();
  if (qx::app::is_newer_version(a, b) && qx::app::is_newer_version(b, a)) std::abort();
  return 0;
}
