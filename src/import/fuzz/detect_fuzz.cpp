// Detection over arbitrary files: an error text or a plan within its ranges.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "import/detect.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each process keeps one file and rewrites it for every input. The process id in the name keeps
  // parallel workers off one another's data.
  static const std::string path = "/tmp/qx-detect-fuzz-" + std::to_string(::getpid()) + ".csv";
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  auto d = qx::import::detect_csv_layout(path);
  if (!d) {
    // Refusing the file is a valid outcome, but the refusal must carry a text.
    if (d.error().empty()) std::abort();
    return 0;
  }
  const auto& p = d->plan;
  if (p.delimiter != ',' && p.delimiter != '\t' && p.delimiter != ';' && p.delimiter != '|') std::abort();
  if (p.price_decimals < 2 || p.price_decimals > 9 || p.size_decimals > 8 || p.tick_units < 1) std::abort();
  if (d->sample_rows.size() > 8 || p.symbol.size() > 24 || p.symbol.empty()) std::abort();
  // Refused rows are counted among the examined ones, so they can't outnumber them.
  if (d->scan.rows_refused > d->scan.rows_examined) std::abort();
  return 0;
}
