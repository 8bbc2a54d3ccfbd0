#pragma once
// Opening the strategy tester (its cards folder and key bindings from the
// settings), the folder of saved test runs, and the symbol-switch timing log.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::shell {
struct SettingsStore;
struct KeyBinding;
}  // namespace qx::shell

namespace qx::app {

// The folder of saved test runs: "runs" beside "strategies" in the data
// folder; a bare "runs" when the data folder is empty.
std::string runs_folder(const std::string& data_folder);

// The cards folder: "tester.cards_dir" when it is a text of one character or
// more (`from_setting` true), else the data folder's "cards".
std::string tester_cards_folder(const shell::SettingsStore& settings, const std::string& data_folder,
                                bool& from_setting);

// The tester's key bindings from "tester.keys" (a text holding one JSON value
// and only white space after it); none when the setting is missing or any
// step fails, so the bindings stay as they were.
std::optional<std::vector<shell::KeyBinding>> tester_key_bindings(const shell::SettingsStore& settings);

// The symbol-switch timing log: every line goes to standard error, and once
// the log file is known also to the file, "{ms since 1970} {text}", through
// the writer thread "qx-switch-log". A line that finds the writer's queue
// full is dropped and counted, so no caller (the UI thread among them) ever
// waits on the disk.
class SwitchLog {
 public:
  explicit SwitchLog(size_t capacity = 4096);
  ~SwitchLog();
  SwitchLog(const SwitchLog&) = delete;
  SwitchLog& operator=(const SwitchLog&) = delete;

  void set_path(std::optional<std::string> path);
  // Any thread; never waits for the writer.
  void line(std::string_view text, int64_t wall_ms);
  uint64_t dropped() const;
  uint64_t written() const;
  // Tests: hold the writer, so the queue fills.
  void hold_writer(bool hold);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

// The process-wide log.
SwitchLog& switch_log();
// One line of the process-wide log, stamped with the wall clock.
void switch_log_line(std::string_view text);

}  // namespace qx::app
