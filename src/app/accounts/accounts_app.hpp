#pragma once
// The accounts area: where a trader saves exchange keys, signs in to the broker, watches the data
// feeds and follows the setup guide; for a developer, the App side of accounts, feeds and the panel
// symbol switch. Owns the library qx_app_accounts, the state AccountsApp, AccountsWindowState,
// FeedsState, SetupGuideState, ConnectionRequest and SchwabSetupState, and the windows "Accounts
// and connections", "Data feeds", "Connections", "Request a connection", "Setup guide" and "Sign in
// to Schwab". Uses: connection, options, start, symbols, usage, windows; its ui/ also chart,
// chrome, commands, macro, panels, trading.
//
// The accounts window on the App: its state beside the other feature windows, its step
// in the frame and the commands that open it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/accounts/accounts_window.hpp"
#include "app/accounts/broker_signin.hpp"
#include "app/options/contracts.hpp"

namespace qx::app {

class App;

struct AccountsApp {
  AccountsWindowState window;
  KeyStorePtr store;                        // made on first use: the session's keyring
  std::shared_ptr<const KeyVenues> venues;  // made on first use
  SchwabSetupState signin;                  // "Sign in to Schwab"
  OptionContractState contracts;            // recent and favourite option contracts
};

// Once per frame: the threads' answers (also while closed) and the open window.
void accounts_window_frame(App& app);
// The setup guide while it is open: its check, content, window and what was pressed.
void setup_guide_frame(App& app);
// What was pressed in the guide, after it is drawn: the link opened (a failure toasted in
// the opener's words), then the command run.
void setup_guide_follow(App& app, const std::optional<std::string>& link, const std::optional<std::string>& command);
// "connections.request:<name>": the request form on that name, its other fields emptied.
void connection_request_command(App& app, std::string_view name);
// "Sign in to Schwab" once per frame: worker answers and reminders also while closed.
void schwab_setup_window(App& app);
// After the broker login changed (signed in, key saved, forgotten): the cached broker
// client, the quote worker, the setup guide's checks and the sign-in banner follow it.
void schwab_after_login_change(App& app);
// The sign-in commands ("schwab.signin", ".save_app", ".page_opened", ".fill:", ".paste:",
// ".close"); false for any other id.
bool schwab_signin_command(App& app, std::string_view id);
// "schwab.open.<contract>": the contract first among the recent ones, the panel switched to it.
void open_option_contract(App& app, std::optional<uint64_t> panel, std::string_view text);
// The broker status row over a chart whose instrument comes from Schwab, wrapping in a
// narrow chart: its height taken from the top of the body (0 for any other panel, and for
// a DOM or tape of a broker symbol); clicks run as the panel's commands.
float broker_status_row(App& app, uint64_t id, std::array<float, 4> body);
// "accounts.open", "accounts.add_form" and "accounts.add_form:<venue id>".
void accounts_command(App& app, std::string_view id);

}  // namespace qx::app
