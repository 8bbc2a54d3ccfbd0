// Feeds outside text to the first-line name reader and the scripts-copy check; a
// name found always stands quoted in the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/strategies/strategy_file.hpp"

using namespace qx::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto name = strategy_name_from_first_line(text);
  if (name && (name->find('"') != std::string::npos || name->find('\n') != std::string::npos ||
               text.find("\"" + *name + "\"") == std::string_view::npos))
    std::abort();
  (void)looks_like_strategy_source(text);
  return 0;
}
