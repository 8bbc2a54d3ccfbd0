// Any JSON "news" member must be read or refused with a message; a refusal changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "news/settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = qx::core::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const auto before = qx::news::news_settings_default();
  auto settings = before;
  const auto read = qx::news::news_settings_read(settings, *value);
  if (!read && (read.error().empty() || !(settings == before))) std::abort();
  if (read && (settings.feeds.size() < 26 || settings.refresh_s < 60 || settings.refresh_s > 600)) std::abort();
  return 0;
}
