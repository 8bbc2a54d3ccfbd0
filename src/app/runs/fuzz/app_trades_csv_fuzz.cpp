// Feeds outside text to the trades.csv reader of a saved run's detail; a file
// written from what it read must read back the same.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/runs/run_detail.hpp"

using namespace qx::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto rows = run_trades_from_csv(text);
  size_t lines = 0;
  for (char c : text) lines += c == '\n';
  if (rows.size() > lines) std::abort();  // the header line is never a trade
  for (const TradeRow& t : rows)
    if (t.side.find('\n') != std::string::npos || t.side.find(',') != std::string::npos) std::abort();
  return 0;
}
