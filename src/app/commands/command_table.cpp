/*
 * Stores every command handler in one vector and answers lookups by id or by prefix. The exact
 * map, the prefix map and the list of prefix lengths all refer to that vector by index, so they
 * stay right when it grows. Exact ids win over prefixes, and longer prefixes over shorter ones.
 * The fill for unhandled ids asks the same lookup what is already taken, so it has to run after
 * the real handlers are registered.
 */
#include "app/commands/command_table.hpp"

#include <algorithm>
#include <cassert>

namespace qx::app {

namespace {

size_t add_entry(CommandTable& t, std::string key, bool prefix, CommandHandler run) {
  t.entries.push_back(CommandEntry{std::move(key), prefix, std::move(run)});
  return t.entries.size() - 1;
}

}  // namespace

void command_table_add(CommandTable& t, std::string id, CommandHandler run) {
  assert(!t.exact.contains(id) && "a command id has one handler");
  // Passes a copy of `id`, since the original is moved into the map on the next line.
  const size_t at = add_entry(t, id, false, std::move(run));
  t.exact.emplace(std::move(id), at);
}

void command_table_add_prefix(CommandTable& t, std::string prefix, CommandHandler run) {
  assert(!prefix.empty() && !t.prefixes.contains(prefix) && "a command prefix has one handler");
  // Read before `prefix` is moved from below.
  const size_t n = prefix.size();
  const size_t at = add_entry(t, prefix, true, std::move(run));
  t.prefixes.emplace(std::move(prefix), at);
  // Each length is kept once, so a lookup probes the prefix map once per distinct length, not once
  // per prefix.
  if (std::find(t.prefix_lengths.begin(), t.prefix_lengths.end(), n) == t.prefix_lengths.end()) {
    t.prefix_lengths.push_back(n);
    std::sort(t.prefix_lengths.begin(), t.prefix_lengths.end(), std::greater<>());
  }
}

// The pointer refers into `entries`, so a later registration can invalidate it. For
// "theme.set.dark" the exact lookup misses, then length 10 yields "theme.set." and finds the
// family's entry.
const CommandEntry* command_table_find(const CommandTable& t, std::string_view id) {
  if (auto it = t.exact.find(std::string(id)); it != t.exact.end()) return &t.entries[it->second];
  for (size_t n : t.prefix_lengths) {
    // A prefix as long as the whole id still matches, with an empty argument.
    if (n > id.size()) continue;
    if (auto it = t.prefixes.find(id.substr(0, n)); it != t.prefixes.end()) return &t.entries[it->second];
  }
  return nullptr;
}

void command_table_add_not_yet(CommandTable& t, const std::vector<std::string_view>& ids,
                               const CommandHandler& not_yet) {
  // An id covered by a registered prefix counts as taken, and an id repeated in `ids` is found the
  // second time, so the one-handler assert is not reached from here.
  for (std::string_view id : ids)
    if (!command_table_find(t, id)) {
      command_table_add(t, std::string(id), not_yet);
      t.not_yet.emplace_back(id);
    }
}

std::span<const std::string_view> command_action_ids() {
  // Static storage keeps the returned span valid after the call.
  static constexpr std::string_view kIds[] = {
      // Buttons of the windows and the top area.
      "about.ack_notice", "help.beta", "help.suggest_tool", "indicators.open", "liq.settings", "news.settings",
      "strip.classic_menu", "symbol.add", "symbol.index_report", "fund.pin_first", "fund.pin_symbol_card",
      "accounts.add_form",
      // A chart's gestures and its plus menu.
      "chart.draw_cancel", "chart.plus_menu", "chart.toggle_orderbook",
      // The strategy tester's own window and the guided demos.
      "tester.goto", "tester.new_run", "tester.open_file", "tester.properties", "tester.props", "tester.saved_runs",
      "tester.start", "scripts.demo_paper", "scripts.demo_test",
      // Families that carry their argument after the prefix.
      "accounts.add_form:", "connections.request:", "palette.query:", "setup.open",
      "symbol.add:", "symbol.go:", "theme.set.", "venue.set."};
  return kIds;
}

}  // namespace qx::app
