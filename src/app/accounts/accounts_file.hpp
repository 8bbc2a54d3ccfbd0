#pragma once
// The saved accounts list ("accounts.json" in the data folder): what the accounts window
// shows of each exchange account (the secrets themselves stay in the credential store),
// its reader, its whole-file writer, and the "qx-accounts-load" worker that reads it off
// the UI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import/channel.hpp"

namespace qx::app {

struct AccountEntry {
  std::string id;
  std::string venue;
  std::string label;
  std::string key_tail;
  int64_t added = 0;    // seconds since 1970
  int64_t last_ok = 0;  // seconds since 1970; 0 never
  friend bool operator==(const AccountEntry&, const AccountEntry&) = default;
};

struct AccountsRead {
  std::vector<AccountEntry> entries;
  bool damaged = false;  // the file exists but could not be read as a list
};

// The entries of a file's text (never fails; what cannot be read is left out).
AccountsRead accounts_parse(std::string_view text);
// The entries of <data folder>/accounts.json; a missing file is an empty list, not damage.
AccountsRead load_accounts(const std::string& data_folder);
// The file's text for a list.
std::string accounts_text(const std::vector<AccountEntry>& entries);

// What a save did besides writing the list.
struct AccountsSave {
  std::optional<std::string> error;  // the I/O error of the step that failed; the old file stays
  bool kept_damaged = false;         // the unreadable old file was kept as accounts.json.bad
};
// Writes the list whole. An existing file that cannot be read is first kept as
// "accounts.json.bad", so accounts it may still hold are not lost with it.
AccountsSave save_accounts(const std::string& data_folder, const std::vector<AccountEntry>& entries);

// Body of "qx-accounts-load": loads and sends the list once (a receiver gone drops it).
void accounts_load_thread_main(std::string data_folder, import::OneShotSender<AccountsRead> reply);
// Starts the worker; none when the thread could not start.
std::optional<import::OneShotReceiver<AccountsRead>> accounts_load_start(const std::string& data_folder);

}  // namespace qx::app
