// libFuzzer target for the interval box: any text either parses into a bar with
// a payload in its kind's range or gives one of the known messages.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scene/nav/interval.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = qx::scene::parse_interval(text);
  if (!r) {
    if (qx::scene::interval_error_text(r.error()).empty()) std::abort();
    return 0;
  }
  using namespace qx::scene;
  switch (r->kind) {
    case kBarTime:
      if (r->param < 60) std::abort();
      if (parse_interval(format_interval_seconds(r->param))->param != r->param) std::abort();
      break;
    case kBarSecond:
      if (r->param == 0 || r->param >= 60) std::abort();
      break;
    case kBarTick:
    case kBarRange:
      if (r->param == 0) std::abort();
      break;
    case kBarNanos:
      if (r->param2 <= 0) std::abort();
      break;
    default:
      std::abort();
  }
  return 0;
}
