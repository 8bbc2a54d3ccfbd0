// Feeds outside text to the run.json reader and the list-row and detail readers
// over what it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/runs/run_detail.hpp"

using namespace qx::app;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto v = run_json_parse(text);
  if (!v) {
    if (runs_error_text(v.error()).empty()) std::abort();
    return 0;
  }
  const RunListRow row = run_list_row_from_json("f", *v);
  if (row.folder != "f") std::abort();
  return 0;
}
