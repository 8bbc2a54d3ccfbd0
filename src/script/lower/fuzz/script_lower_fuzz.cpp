// Fuzz target over check + lower + write: every script the lowering accepts
// must give functions our IR validator accepts and a module that the host
// loads (its own validator, manifest reader and probe), and a script the
// lowering refuses must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "script/front.hpp"
#include "script/lower/module.hpp"
#include "script/emit/function_writer.hpp"
#include "wasm/module.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  qx::script::FrontResult r = qx::script::front_check(text);
  if (r.errors != 0) return 0;
  auto lowered = qx::script::lower::module_lower(r.checked, r.tree, size % 2 == 1);
  if (!lowered) {
    if (lowered.error().empty()) std::abort();
    return 0;
  }
  for (const qx::script::IrFunction& f : lowered->ir.functions)
    if (!f.encoded && !qx::script::validate_function(lowered->ir, f)) std::abort();
  auto bytes = qx::script::lower::write_module(*lowered, r.checked, text, size % 2 == 1);
  if (!qx::wasm::load_script_module(bytes)) std::abort();
  return 0;
}
