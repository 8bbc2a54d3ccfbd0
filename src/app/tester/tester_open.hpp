#pragma once
// Opening the strategy tester (its cards folder and key bindings from the
// settings) and the folder of saved test runs. The symbol-switch timing log is
// app/accounts/switch_trace.hpp's.
#include <optional>
#include <string>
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

}  // namespace qx::app
