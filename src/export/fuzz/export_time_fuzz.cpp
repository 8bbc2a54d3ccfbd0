// Typed export dates on arbitrary bytes: no crash, and an accepted time, written back
// as "YYYY-MM-DDTHH:MM:SSZ", reads as the same instant with a time of day.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "export/export.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qx::exporter::ExportTime t = qx::exporter::parse_export_time(text);
  if (!t.valid) return 0;
  if (t.ns < 0 || t.ns % 1'000'000'000 != 0) std::abort();
  const qx::exporter::ExportTime back = qx::exporter::parse_export_time(qx::exporter::export_time_text(t.ns));
  if (!back.valid || back.ns != t.ns || !back.has_time) std::abort();
  if (qx::exporter::export_range_end(t) < t.ns) std::abort();
  return 0;
}
