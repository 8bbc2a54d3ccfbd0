#pragma once
// The data folder of a start and the one-setting reader used before the boot.
#include <string>
#include <string_view>

#include "app/start/crash_log.hpp"

namespace qx::app {

// "Ostrevo" under APPDATA, else XDG_CONFIG_HOME, else HOME's ".config", else
// the relative folder "Ostrevo". A variable counts as soon as it is set, even
// empty: an empty XDG_CONFIG_HOME gives the relative "Ostrevo".
std::string default_data_folder(const EnvLookup& env);

// The text under `key` in the "values" object of settings.json in `folder`,
// or `fallback` when the file, the member or a text value is missing.
std::string read_setting_text(const std::string& folder, std::string_view key, std::string_view fallback);

// The folder joined with a name ("/" only when the folder does not end with one).
std::string join_path(std::string_view folder, std::string_view name);

// Whether first_run.txt marks the first-start notice as seen: one line,
// trimmed, "legal_notice=" then (trimmed) a whole number above 2, "+" allowed.
bool legal_notice_seen(std::string_view first_run_text);

}  // namespace qx::app
