#pragma once
// "Sign in to Schwab": the road from the user's own developer app (App key, Secret,
// callback address) to a 7-day login kept in the protected store, and the reminders that
// it is about to end. Saving the app and trading a pasted code for the login run on a
// one-shot "qx-schwab-signin" thread; the reminder file is read on "qx-schwab-remind".
// The App key, Secret and pasted address live in fixed buffers wiped after use.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/accounts/accounts_window.hpp"
#include "feed_schwab/login.hpp"
#include "feed_schwab/signin.hpp"
#include "import/channel.hpp"

namespace qx::app {

struct SchwabSetupState {
  std::optional<import::OneShotReceiver<feed_schwab::SchwabWorkerMessage>> worker_rx;
  std::optional<import::OneShotReceiver<std::optional<std::string>>> reminder_rx;
  SecretField app_key_box, secret_box, pasted_box;
  std::string callback_box;
  std::optional<std::string> expected_state;
  uint8_t status_kind = 2;  // 0 done, 1 problem, 2 note
  std::optional<std::string> status_text;
  std::optional<std::string> reminder_content;
  bool reminder_loaded = false;
  std::optional<int64_t> reminder_checked_at;  // monotonic ns
  bool open = false, reveal = false, change_key = false, page_opened = false, forget_confirm = false;
};

// What the road uses of the program.
struct SchwabEnv {
  std::shared_ptr<feed_schwab::SchwabLoginStore> store;  // none: no protected store
  std::string api_base;                                  // the broker's HTTPS API host
  std::string data_folder;
  // Where the broker's older tools left plain token files, and whether the login is kept
  // in the OS credential store (only then are those files wiped after a sign-in).
  std::string broker_folder;
  bool credential_store_in_use = false;
  int64_t now_s = 0;  // Unix seconds
  // Opens an address in the browser: none, or the failure's text.
  std::function<std::optional<std::string>(const std::string&)> open_url;
  std::function<void(const std::string&)> set_clipboard;
  std::function<void(std::string)> toast;
  // Runs after a sign-in or a forget: the cached client dropped, checks run again.
  std::function<void()> after_login_change;
  // The cached login summary and its replacement.
  std::function<feed_schwab::LoginStatus()> login;
  std::function<void(feed_schwab::LoginStatus)> set_login;
};

inline constexpr const char* kSchwabNoStore =
    "This computer has no protected store, so the Schwab login cannot be kept here.";

// Save: checks the three boxes and stores the app on the worker.
void schwab_signin_start(SchwabSetupState& st, const SchwabEnv& env);
// Open sign-in: the authorize page with a fresh state, in the browser or on the clipboard.
void schwab_open_signin(SchwabSetupState& st, const SchwabEnv& env);
// Paste: reads a landing address (or a bare code) and trades its code on the worker.
void schwab_signin_finish(SchwabSetupState& st, const SchwabEnv& env, std::string_view text);
// "Paste": the clipboard's text (taken off the clipboard) goes to the Paste step; an empty
// clipboard is the refusal of an empty paste.
void schwab_signin_paste(SchwabSetupState& st, const SchwabEnv& env);
// The worker's answer, if any.
void schwab_signin_poll(SchwabSetupState& st, const SchwabEnv& env);
// Forget (confirmed): the login deleted from the store.
void schwab_forget(SchwabSetupState& st, const SchwabEnv& env);
// The close box: the secret boxes wiped, the flags cleared.
void schwab_setup_closed(SchwabSetupState& st);

// "Schwab: signed in, expires today" and the other login lines.
std::string schwab_login_line(const feed_schwab::LoginStatus& s, int64_t now_s);
// "Wed 23 Dec 2026": the day of `end_s` at the local offset (seconds east of UTC).
std::string login_end_date_text(int64_t end_s, int64_t offset_s);
// The local offset in effect now (tzset, localtime_r, tm_gmtoff); 0 when unknown.
int64_t local_offset_now_s();

// The reminder due for a login: its key ("E:today" or "E:tomorrow") and toast text.
struct SchwabReminder {
  std::string key, text;
};
std::optional<SchwabReminder> schwab_reminder_due(const feed_schwab::LoginStatus& s, int64_t now_s);
// The file's new content with the key appended (the last 4 kept); none when already shown.
std::optional<std::string> schwab_reminder_next(const std::optional<std::string>& content, const std::string& key);
// Body of "qx-schwab-remind": the file's text trimmed, none when missing or not UTF-8.
std::optional<std::string> schwab_reminder_reader(const std::string& path);
// The reminder step of a frame (at most every 60 s on the monotonic clock).
void schwab_reminder_step(SchwabSetupState& st, const SchwabEnv& env, int64_t mono_ns);

}  // namespace qx::app
