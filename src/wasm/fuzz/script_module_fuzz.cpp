// Fuzz target over script module bytes: the whole load (section walk, manifest,
// line table, interpreter validation, cost check, ABI check and probe) must
// either give a module or a load error, never crash or hang. A loaded module
// also gets one instance and an init and bar call under small budgets.
#include <cstddef>
#include <cstdint>

#include "wasm/instance.hpp"
#include "wasm/module.hpp"

using namespace qx::wasm;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = load_script_module(std::span<const uint8_t>(data, size));
  if (!m) {
    if (script_load_error_text(m.error()).empty()) __builtin_trap();
    return 0;
  }
  auto s = create_script_instance(*m, InstanceLimits{20000, 20000, 20000, 64});
  if (!s) return 0;
  if ((*s)->script_call(call_init(), nullptr)) (void)(*s)->outputs();
  if ((*s)->script_call(call_bar(1), nullptr)) (void)(*s)->outputs();
  return 0;
}
