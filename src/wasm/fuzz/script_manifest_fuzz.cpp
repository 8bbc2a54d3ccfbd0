// Fuzz target over manifest text: any JSON object the reader gets must give a
// manifest or one message, with bounded work.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/json.hpp"
#include "wasm/module.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto j = qx::core::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!j || !j->is_object()) return 0;
  auto m = qx::wasm::read_manifest(*j, std::span<const uint8_t>(data, size));
  if (!m && m.error().empty()) __builtin_trap();
  if (m && m->input_defaults.size() != m->input_count) __builtin_trap();
  return 0;
}
