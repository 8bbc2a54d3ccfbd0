#pragma once
// The "Old recordings" prompt: asked once before old recording days are removed.
#include <cstdint>
#include <string>
#include <vector>

namespace qx::app {
struct RetentionDay;
}

namespace qx::app {

struct RetentionSummary {
  size_t count = 0;
  std::vector<std::string> symbols;  // sorted, each once
  uint32_t keep_days = 14;
  uint32_t first_day = 0, last_day = 0;  // YYYYMMDD; 0 without candidates
  double total_gib = 0;
};
RetentionSummary retention_summary(const std::vector<RetentionDay>& candidates, uint32_t keep_days);

// The window's question: the days, every symbol, the days kept, the first and last
// day and the size in GB with one decimal.
std::string retention_prompt_text(const RetentionSummary& summary);

enum class RetentionAnswer : uint8_t { none = 0, remove = 1, keep_all = 2, ask_later = 3 };
// The window (no close button: only an answer lowers it), centred on the screen.
RetentionAnswer retention_prompt_window(const RetentionSummary& summary);

}  // namespace qx::app
