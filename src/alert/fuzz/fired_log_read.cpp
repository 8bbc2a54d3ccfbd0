// Any log text must read without a crash; every entry read must write a line that reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "alert/fired_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto entries = qx::alert::fired_log_parse(text, 500);
  if (entries.size() > 500) std::abort();
  for (const auto& e : entries) {
    const auto back = qx::alert::fired_log_parse(qx::alert::fired_alert_to_json(e), 1);
    if (back.size() != 1 || back[0].ts != e.ts || back[0].title != e.title || back[0].alert_id != e.alert_id) {
      std::abort();
    }
  }
  return 0;
}
