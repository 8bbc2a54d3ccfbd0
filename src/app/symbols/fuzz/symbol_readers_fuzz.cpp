// Feeds outside bytes to the saved symbol list reader, the recents reader and the
// symbol universe reader. The first byte picks the reader. A saved list that reads
// must write back to text that reads to the same rows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/symbols/files.hpp"
#include "macro/quotes/universe.hpp"

using namespace qx::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr int64_t kNow = 1'797'379'199'000;
  switch (data[0] % 3) {
    case 0: {
      const auto file = load_symbol_index_file(text, kNow);
      if (!file) return 0;
      if (file->fetched_ms < 0 || file->fetched_ms > kNow) std::abort();
      const auto again = load_symbol_index_file(symbol_index_file_text(file->rows, file->fetched_ms), kNow);
      if (!again || again->fetched_ms != file->fetched_ms || again->rows.size() != file->rows.size()) std::abort();
      for (size_t i = 0; i < file->rows.size(); ++i) {
        const auto &a = file->rows[i], &b = again->rows[i];
        // kraken symbols pass the alias once more: it is idempotent
        if (a.symbol != b.symbol || a.name != b.name || a.venue != b.venue || a.symbol_class != b.symbol_class)
          std::abort();
      }
      break;
    }
    case 1: {
      for (const auto& line : parse_recent_symbols_text(text))
        if (line.find(':') == std::string::npos || line.find('\n') != std::string::npos) std::abort();
      break;
    }
    default: {
      const auto u = qx::macro::universe_parse(text);
      if (u && (u->groups.empty() || u->fingerprint.size() != 16)) std::abort();
      break;
    }
  }
  return 0;
}
