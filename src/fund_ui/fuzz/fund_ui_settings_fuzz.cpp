// Any text as a panel config for every kind: a reader either accepts it, and the writer's
// object is accepted back unchanged, or refuses it with a message and changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.hpp"
#include "fund_ui/frame.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qx;
  auto v = core::json_parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!v) return 0;
  for (const fund_ui::FundPanelKind& k : fund_ui::fund_panel_kinds()) {
    auto fresh = k.make(*core::json_parse("{}"));
    if (!fresh) std::abort();
    sdk::Panel& p = **fresh;
    const core::JsonValue before = p.settings_to_json();
    if (auto err = p.apply_settings_json(*v)) {
      if (err->empty() || !(p.settings_to_json() == before)) std::abort();
      continue;
    }
    const core::JsonValue written = p.settings_to_json();
    if (p.apply_settings_json(written) || !(p.settings_to_json() == written)) std::abort();
  }
  return 0;
}
