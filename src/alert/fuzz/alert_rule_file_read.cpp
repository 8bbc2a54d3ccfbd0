// Any text must read without a crash; whatever it yields must write and read back.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "alert/rule.hpp"

// Feeds arbitrary bytes to the rule reader and aborts if rules were skipped without a message or a
// rule breaks its limits. The accepted rules are then written out and read again, which must give
// the same count and no message.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::unordered_set<uint64_t> ids;
  auto read = qx::alert::alert_rule_file_read(text, "f.json", ids);
  if (read.skipped > 0 && !read.message) std::abort();
  std::vector<const qx::alert::AlertRule*> rules;
  for (const auto& r : read.rules) {
    if (r.note.size() > qx::alert::kMaxNoteBytes || r.decimals > 12 || r.bar_secs < 1) std::abort();
    (void)qx::alert::alert_rule_title(r);
    rules.push_back(&r);
  }
  if (rules.empty()) return 0;
  // The second read gets its own empty id set, separate from the first read's.
  std::unordered_set<uint64_t> again_ids;
  auto again = qx::alert::alert_rule_file_read(qx::alert::alert_rules_file_text(rules), "f.json", again_ids);
  if (again.rules.size() != read.rules.size() || again.message) std::abort();
  return 0;
}
