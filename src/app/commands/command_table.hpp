#pragma once
// The command table: every command id the program runs, or the prefix of a family of
// ids that carry an argument ("theme.set.", "symbol.go:", "check.key:"), mapped to the
// one handler that runs it. Each area registers its own handlers once, when the App is
// built; `run_command` then finds an id's handler with one lookup: the id itself, else
// the longest registered prefix of it. An id with no entry is answered "Not available
// yet: <id>".
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qx::app {

class App;

// Runs one command: the App, the whole id and the caller's panel when given.
using CommandHandler = std::function<void(App& app, std::string_view id, std::optional<uint64_t> target)>;

struct CommandEntry {
  std::string key;  // the id, or the prefix of the ids it takes
  bool prefix = false;
  CommandHandler run;
};

struct CommandTable {
  std::vector<CommandEntry> entries;  // in registration order
  std::unordered_map<std::string, size_t> exact;
  std::map<std::string, size_t, std::less<>> prefixes;
  std::vector<size_t> prefix_lengths;  // the distinct prefix lengths, longest first
  std::vector<std::string> not_yet;    // the ids given the "not yet" answer, in table order
};

// Registers `id`; a second handler for one id is a fault of the program (asserted).
void command_table_add(CommandTable& t, std::string id, CommandHandler run);
// Registers every id that begins with `prefix` and has no entry of its own or of a longer prefix.
void command_table_add_prefix(CommandTable& t, std::string prefix, CommandHandler run);
// The entry that runs `id`: its own, else the longest registered prefix; none when nobody takes it.
const CommandEntry* command_table_find(const CommandTable& t, std::string_view id);
// Registers `not_yet` (the "not yet" answer) for each of `ids` that no entry takes.
void command_table_add_not_yet(CommandTable& t, const std::vector<std::string_view>& ids,
                               const CommandHandler& not_yet);

// The ids and families outside the program's command table (the palette's rows) that a
// handler takes: what windows' buttons, panels' gestures, links and the guided demos
// send. With the table's rows and the input checks ("check.") they are every id a
// handler may be registered for; the command table's test holds the App to that.
std::span<const std::string_view> command_action_ids();

}  // namespace qx::app
