/*
 * Builds the report by first reading the batch files and the tally from disk, then, under the
 * store lock, formatting the memory state together with the texts already read. Nothing in the
 * store changes: the counters are only copied, and no file is written or removed.
 */
#include "analytics/report.hpp"

#include <filesystem>
#include <vector>

#include "core/json.hpp"
#include "net/http.hpp"
#include "shell/file_write.hpp"

namespace qx::analytics {
namespace {

struct Entry {
  std::string name;
  std::string text;
};

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::vector<Entry> read_entries(const std::string& folder) {
  std::vector<Entry> out;
  for (const auto& path : usage_list_batch_files(folder)) {
    auto text = shell::read_text_file(path);
    // A file that cannot be read keeps its place with an empty text, so it still shows by name and
    // in the section's count.
    out.push_back({net::lossy_utf8(std::filesystem::path(path).filename().string()), text ? *text : std::string()});
  }
  return out;
}

std::string shown(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  auto v = core::json_parse_value(text, pos, 0);
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  // Pretty printing applies only when one JSON value fills the whole text; a damaged file or one
  // with trailing characters is shown unaltered.
  if (!v || pos != text.size()) return text;
  return core::json_to_string_pretty(*v);
}

void section(std::string& out, const char* title, const std::vector<Entry>& entries) {
  out += "\n";
  out += title;
  out += " (" + std::to_string(entries.size()) + "):\n";
  for (const Entry& e : entries) {
    out += "--- " + e.name + "\n";
    out += shown(e.text) + "\n";
  }
}

}  // namespace

std::string usage_report_text(UsageStore& s) {
  const std::vector<Entry> pending = read_entries(s.folder + "/pending");
  const std::vector<Entry> sent = read_entries(s.folder + "/sent");
  auto tally = shell::read_text_file(s.folder + "/crashes.tally");
  // Taken after the file reads, so threads that count do not wait for them. It guards the consent
  // record and the counters used below.
  std::lock_guard g(s.lock);
  std::string out = "YOUR USAGE DATA, exactly as stored on this computer\n";
  out += std::string(52, '=') + "\n\n";
  out += std::string("Usage data is ") + (s.counting.load() ? "ON" : "OFF (nothing is collected)") + ".\n";
  out +=
      "Server address: " + (s.consent.endpoint.empty() ? "none set - nothing is sent anywhere" : s.consent.endpoint) +
      "\n";
  out += "Install label: " + (s.consent.install_id.empty() ? "(none)" : s.consent.install_id) + "\n\n";
  out += "1. Counted since the last saved batch (in memory):\n";
  UsageBatch b;
  b.events = usage_store_take_events(s);
  if (!b.events.empty()) {
    // The batch id made here is fresh and stored nowhere, so the batch later cut from these
    // counters carries a different one.
    usage_batch_header(s, b);
    out += core::json_to_string_pretty(usage_batch_to_json(b)) + "\n";
  } else {
    out += "   nothing\n";
  }
  if (tally) {
    const auto counts = usage_crash_tally_counts(*tally);
    if (!counts.empty()) {
      out += "   crashes noted for the next batch: {";
      bool first = true;
      for (const auto& [kind, n] : counts) {
        if (!first) out += ", ";
        first = false;
        out += "\"" + kind + "\": " + std::to_string(n);
      }
      out += "}\n";
    }
  }
  section(out, "2. Saved batches waiting to be sent", pending);
  section(out, "3. Batches already sent", sent);
  return out;
}

}  // namespace qx::analytics
