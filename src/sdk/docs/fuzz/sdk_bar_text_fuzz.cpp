// Feeds outside bytes to the short texts of panel settings: bar types, bar windows,
// profiles, colours and the ladder's centre rule. Anything accepted must write back
// to a text that reads to the same value and writes the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sdk/docs/bar_text.hpp"
#include "sdk/docs/chart_sections.hpp"
#include "sdk/docs/dom_doc.hpp"
#include "sdk/docs/keys.hpp"

using namespace qx::sdk;

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto t = parse_bar_builder(text)) {
    const std::string out = bar_type_format(*t);
    auto back = parse_bar_builder(out);
    require(back && bar_type_equal(*back, *t) && bar_type_format(*back) == out);
  }
  if (auto w = parse_window(text)) {
    const std::string out = window_format(*w);
    auto back = parse_window(out);
    require(back && *back == *w &&
            window_format(window_capped(*w)) == window_format(*parse_window(window_format(window_capped(*w)))));
  }
  if (auto p = parse_profile_spec(text)) {
    auto back = parse_profile_spec(profile_spec_text(*p));
    require(back && *back == *p);
  }
  if (auto c = parse_color_hex(text)) {
    auto back = parse_color_hex(color_hex_text(*c));
    require(back && *back == *c);
  }
  if (auto c = parse_dom_center(text)) {
    auto back = parse_dom_center(dom_center_text(*c));
    require(back && *back == *c);
  }
  (void)bar_builder_preset(
      text, std::pair<int64_t, int64_t>{static_cast<int64_t>(size) * -7, static_cast<int64_t>(size) << 40});
  return 0;
}
