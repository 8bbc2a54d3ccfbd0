// Feeds outside bytes to the layout, settings, key map and template readers.
// The first byte picks the reader; a layout that reads must write back to text
// that reads to the same layout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "shell/keymap.hpp"
#include "shell/layout_json.hpp"
#include "shell/settings.hpp"
#include "shell/templates.hpp"

using namespace qx::shell;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      auto doc = parse_json_text(text);
      if (!doc) return 0;
      auto l = layout_from_json(*doc);
      if (!l) return 0;
      if (!layout_validate(*l)) std::abort();
      auto again = parse_json_text(layout_to_json_text(*l));
      if (!again) std::abort();
      auto l2 = layout_from_json(*again);
      if (!l2 || !(*l2 == *l)) std::abort();
      break;
    }
    case 1: {
      auto doc = parse_json_text(text);
      if (!doc) return 0;
      std::vector<ShellError> dropped;
      auto s = settings_merge_json_keeping_valid(*doc, data[0] & 4, dropped);
      if (!s) return 0;
      // Every stored schema value passes its own check again unchanged.
      for (const auto& m : s->overrides)
        if (const SettingSpec* spec = schema_find(m.key)) {
          auto c = setting_kind_check(spec->kind, m.value);
          if (!c || !(*c == m.value)) std::abort();
        }
      (void)settings_to_json_text(*s);
      break;
    }
    case 2: {
      auto doc = parse_json_text(text);
      if (doc) (void)keymap_from_json(*doc);
      if (auto c = key_chord_parse(text)) {
        auto back = key_chord_parse(key_chord_text(*c));
        if (!back || !(*back == *c)) std::abort();
      }
      (void)binding_trigger_parse(text);
      break;
    }
    default:
      (void)template_from_link(text);
      break;
  }
  return 0;
}
