#pragma once
// "Accounts and connections": the exchange keys saved on this computer. The window's
// controller: it loads the saved list ("qx-accounts-load"), tests a typed or stored key
// ("ostrevo-key-test"), and saves or deletes a key on a one-shot "qx-accounts-save"
// thread, since a keyring call can wait on an unlock prompt ("Saving..." meanwhile).
// Secrets pass from the form's fixed buffers to the store or the test thread and every
// copy is wiped; none reaches a file, a log or the clipboard.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/accounts/accounts_file.hpp"
#include "app/accounts/key_test.hpp"
#include "import/channel.hpp"

namespace qx::app {

// A key field's text in a fixed buffer the text box edits in place: it never moves, so
// no unwiped copy is left behind, and it is wiped when the form goes.
struct SecretField {
  static constexpr size_t kCapacity = 1024;  // more than the 512 bytes a field may hold
  std::array<char, kCapacity + 1> buf{};
  std::string_view view() const;
  void set(std::string_view text);  // cut to the capacity
  void wipe();
  SecretField() = default;
  SecretField(const SecretField&) = delete;
  SecretField& operator=(const SecretField&) = delete;
  ~SecretField() { wipe(); }
};

// "Paste" beside a key field: the clipboard's text, trimmed of white space at both ends,
// replaces the field's whole content and the copy read is wiped; a secret's paste also
// empties the clipboard. False (the field unchanged) when the clipboard holds no text.
bool paste_into_field(SecretField& field, bool secret);

struct KeyForm {
  std::string label;
  SecretField key, secret, passphrase;
  std::optional<KeyTestOutcome> message;
  uint32_t venue_index = 0;
  bool show = false;
  uint64_t serial = 0;  // which form this is, for answers that arrive later
  uint64_t edits = 0;   // counts changes of venue, key, secret and passphrase
};

// What the drawing asked for in one frame.
struct KeyListRequests {
  bool add = false;
  std::optional<AccountEntry> row_test;
  std::optional<std::optional<std::string>> confirm_delete;  // outer: changed
  std::optional<std::string> delete_confirmed;
  bool form_test = false, save = false, cancel = false;
  bool close = false;  // the window's close button
};

struct AccountsLoaded {
  AccountsRead read;
  bool store_available = false;
};

// What a save or delete on "qx-accounts-save" answers.
struct AccountsJobResult {
  bool done = false;
  std::vector<AccountEntry> entries;  // the list written (done)
  std::string message;                // status or refusal text
};

struct PendingTest {
  enum class Kind : uint8_t { nothing, form, entry } kind = Kind::nothing;
  std::string id;     // the entry's id
  std::string venue;  // the venue tested, named when the test ends without an answer
  uint64_t form_serial = 0, form_edits = 0;
};

struct AccountsWindowState {
  bool open = false;
  std::optional<std::vector<AccountEntry>> entries;
  std::optional<import::OneShotReceiver<AccountsLoaded>> loader;
  std::string status;
  std::optional<KeyForm> form;
  std::optional<std::string> confirm_delete;
  std::optional<import::OneShotReceiver<KeyTestOutcome>> test_channel;
  PendingTest pending_test;
  std::optional<import::OneShotReceiver<AccountsJobResult>> job;  // a save or delete runs
  enum class JobKind : uint8_t { save, remove } job_kind = JobKind::save;
  uint64_t job_form = 0;    // the form a save belongs to
  bool list_dirty = false;  // a test marked an entry while a job wrote the list
  bool store_available = false;
  uint64_t next_serial = 1;
};

// What the window works with besides its state.
struct AccountsEnv {
  std::string data_folder;
  KeyStorePtr store;
  std::shared_ptr<const KeyVenues> venues;
  int64_t now_s = 0;  // Unix seconds
};

inline constexpr const char* kAccountsTitle = "Accounts and connections";
inline constexpr const char* kNoStoreText = "This computer has no protected store, so keys cannot be saved here.";
inline constexpr const char* kSavedText = "Saved. The key is in the protected store of this computer.";
inline constexpr const char* kDeletedText =
    "Deleted from the protected store of this computer. The key still works on the exchange until you delete it "
    "there too.";
inline constexpr const char* kSavingText = "Saving...";

// "accounts.open", "accounts.add_form" and "accounts.add_form:<venue id>".
void accounts_window_command(AccountsWindowState& st, std::string_view id, const KeyVenues& venues);

// The answers of the window's threads (taken even while it is closed). True when the
// window has its list and can be drawn; false asks for a repaint in 30 ms when open.
bool accounts_window_poll(AccountsWindowState& st, const AccountsEnv& env, bool& repaint);
// Carries out the requests of one frame, in the window's order.
void accounts_window_apply(AccountsWindowState& st, const AccountsEnv& env, KeyListRequests req);

// Hides the window; a half-filled form for a new key goes with it, its key fields wiped.
void accounts_window_hide(AccountsWindowState& st);

// The venue index clamped, then moved to the first open venue when it is not open.
void key_form_fix_venue(KeyForm& form, const KeyVenues& venues);
const venue_keytest::VenueAccount* key_form_venue(const KeyForm& form, const KeyVenues& venues);
// Key and secret (and a passphrase where the venue has one) hold more than white space.
bool key_form_can_save(const KeyForm& form, const KeyVenues& venues);
// A change of venue or of a key field: the message of an earlier test no longer applies.
void key_form_edited(KeyForm& form);
// Wipes the key fields, hides them and drops the message (the label stays).
void wipe_key_form(KeyForm& form);
// A fresh form on a venue's position in the catalogue (0 when absent); an open form is
// wiped first.
KeyForm& key_form_open(AccountsWindowState& st, const KeyVenues& venues, std::string_view venue = {});

// "a" + the seconds, then 1, 2, ... appended while an entry has that id.
std::string new_entry_id(const std::vector<AccountEntry>& entries, int64_t now_s);
// Controls removed, trimmed, cut to 40 characters; the venue's name when nothing is left.
std::string entry_label(std::string_view label, std::string_view venue_name);
// "..." + the last 4 characters from 12 characters, else "...".
std::string key_tail_of(std::string_view key);
// The UTC date of Unix seconds as "YYYY-MM-DD".
std::string utc_date_text(int64_t unix_s);
// "<venue>   key <tail>   added <date>   <test state>".
std::string key_row_text(const AccountEntry& e, const KeyVenues& venues);
// Which of a key row's buttons can be pressed now.
struct KeyRowButtons {
  bool test = true;     // "Test connection": no test runs
  bool confirm = true;  // "Yes, delete it from this computer": no save or delete runs
  bool cancel = true;   // the confirmation's "Cancel"
  bool remove = true;   // "Delete"
};
KeyRowButtons key_row_buttons(const AccountsWindowState& st);
// Whether the outcome shows in the positive colour (works, cannot withdraw).
bool key_outcome_positive(const KeyTestOutcome& o);

}  // namespace qx::app
