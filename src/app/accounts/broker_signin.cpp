// schwab_reminder.txt in the data folder: the keys of the reminders already shown,
// "E:today" or "E:tomorrow" (E the login end in Unix seconds), separated by "," without
// spaces or a line end, at most 4, oldest first. Written whole through the file writer.
#include "app/accounts/broker_signin.hpp"

#include <time.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include "app/accounts/detail/key_text.hpp"
#include "app/accounts/detail/one_shot.hpp"
#include "feed_schwab/token.hpp"
#include "gui/clipboard.hpp"
#include "platform/thread.hpp"
#include "shell/file_write.hpp"

namespace qx::app {

using feed_schwab::LoginStatus;
using feed_schwab::SchwabWorkerMessage;

namespace {

void done(SchwabSetupState& st, std::string text) {
  st.status_kind = 0;
  st.status_text = std::move(text);
}
void problem(SchwabSetupState& st, std::string text) {
  st.status_kind = 1;
  st.status_text = std::move(text);
}
void note(SchwabSetupState& st, std::string text) {
  st.status_kind = 2;
  st.status_text = std::move(text);
}

// A heap copy of a secret box (a short string's inline buffer would be left unwiped by a move).
std::string box_copy(std::string_view text) {
  // The reserve comes before the assign, so the text is written straight into its final block.
  // Assigning first and growing afterwards would free a smaller block with the secret still in it.
  std::string s;
  s.reserve(std::max<size_t>(64, text.size()));
  s.assign(text);
  return s;
}

// Sets worker_rx only when the thread really started. A filled worker_rx is the busy flag:
// schwab_signin_start and schwab_signin_finish return at once while it is set, and
// schwab_signin_poll clears it.
template <class Body>
bool start_worker(SchwabSetupState& st, Body body) {
  auto rx = start_one_shot<SchwabWorkerMessage>("qx-schwab-signin", std::move(body));
  if (!rx) return false;
  st.worker_rx = std::move(rx);
  return true;
}

}  // namespace

void schwab_signin_start(SchwabSetupState& st, const SchwabEnv& env) {
  if (st.worker_rx) return;
  // The boxes are copied, not emptied. They keep their text until schwab_signin_poll sees the
  // Saved answer, so a refused or failed save can be corrected without typing everything again.
  std::string key = box_copy(key_trim_space(st.app_key_box.view()));
  std::string secret = box_copy(key_trim_space(st.secret_box.view()));
  std::string callback(key_trim_space(st.callback_box));
  // An empty callback is replaced in the box as well, so the user sees the address that is checked
  // and saved.
  if (callback.empty()) callback = st.callback_box = std::string(feed_schwab::kDefaultRedirectUri);
  // For the returns before the hand-over below; once the strings are moved into the shared pair,
  // that pair is what has to be wiped.
  const auto wipe_both = [&] {
    wipe_text(key);
    wipe_text(secret);
  };
  if (auto refusal = feed_schwab::check_schwab_app_fields(key, secret, callback)) {
    wipe_both();
    return problem(st, *refusal);
  }
  if (!env.store) {
    wipe_both();
    return problem(st, kSchwabNoStore);
  }
  note(st, "Saving...");
  // The pair is shared between this function and the thread's body, so copying the body copies a
  // pointer and not the secrets, and the texts can still be reached here if the thread does not
  // start.
  auto shared = std::make_shared<std::array<std::string, 2>>();
  (*shared)[0] = std::move(key);
  (*shared)[1] = std::move(secret);
  const bool started = start_worker(st, [store = env.store, shared, callback] {
    return feed_schwab::schwab_save_app_key(store, std::move((*shared)[0]), std::move((*shared)[1]), callback);
  });
  if (!started) {
    for (std::string& s : *shared) wipe_text(s);
    problem(st, "Could not start the sign-in. Try again.");
  }
}

// Works from the cached login, so a key that is typed but not yet saved is refused here. Each call
// replaces expected_state, which schwab_signin_finish later compares with the state in the pasted
// address; an address from an earlier page therefore no longer belongs to the current state.
void schwab_open_signin(SchwabSetupState& st, const SchwabEnv& env) {
  const LoginStatus login = env.login();
  if (login.app_key.empty()) return problem(st, "Enter your App key first.");
  st.expected_state = feed_schwab::oauth_state_value();
  const std::string url =
      feed_schwab::schwab_authorize_url(env.api_base, login.app_key, login.callback, *st.expected_state);
  // When the browser fails, expected_state stays set although page_opened does not, so a sign-in
  // made by pasting the address by hand can still be finished.
  if (auto error = env.open_url(url)) {
    env.set_clipboard(url);
    return problem(st, *error + " The sign-in address is on your clipboard: paste it into your browser yourself.");
  }
  st.page_opened = true;
  note(st, "Schwab's page was opened in your browser. Sign in there, then come back for step 3.");
}

void schwab_signin_finish(SchwabSetupState& st, const SchwabEnv& env, std::string_view text) {
  if (st.worker_rx) return;
  auto parsed = feed_schwab::parse_pasted_address(text);
  // Wiped before the result is looked at, so that none of the returns below leaves the address in
  // the box.
  st.pasted_box.wipe();
  if (!parsed) return problem(st, feed_schwab::paste_error_text(parsed.error()));
  // The state is checked before the code is traded. A refusal keeps expected_state, so another
  // address can be pasted for the same opened page.
  if (auto stale = feed_schwab::signin_check_state(st.expected_state, parsed->state)) return problem(st, *stale);
  if (!env.store) return problem(st, kSchwabNoStore);
  note(st, "Signing in...");
  auto code = std::make_shared<std::string>(box_copy(parsed->code));
  // Everything the thread needs is captured by value, because it may run after env is gone. The
  // time passed on is that of the click, not of the exchange.
  const bool started = start_worker(st, [store = env.store, base = env.api_base, code, now = env.now_s] {
    return feed_schwab::schwab_exchange_code(store, base, std::move(*code), now);
  });
  if (!started) {
    wipe_text(*code);
    problem(st, "Could not start the sign-in. Try again.");
  }
}

void schwab_signin_paste(SchwabSetupState& st, const SchwabEnv& env) {
  std::optional<std::string> text = gui::clipboard_read_text(true);
  if (!text) return problem(st, feed_schwab::paste_error_text({feed_schwab::PasteErrorKind::Empty, {}}));
  schwab_signin_finish(st, env, *text);
  wipe_text(*text);
}

// Meant to be called again and again: it returns at once while no worker is pending or the answer
// has not arrived. Otherwise the receiver is dropped before the answer is looked at, so every
// outcome, including a thread that ended without one, allows a new attempt.
void schwab_signin_poll(SchwabSetupState& st, const SchwabEnv& env) {
  if (!st.worker_rx) return;
  std::optional<SchwabWorkerMessage> got;
  const auto status = st.worker_rx->try_recv(got);
  if (status == import::RecvStatus::Empty) return;
  st.worker_rx.reset();
  if (!got) return problem(st, "The sign-in stopped unexpectedly. Try again.");
  if (!got->ok) return problem(st, got->text);
  // Saving the app is only the first half: the login is not complete yet, so after_login_change is
  // not run here.
  if (got->kind == SchwabWorkerMessage::Kind::Saved) {
    st.app_key_box.wipe();
    st.secret_box.wipe();
    st.reveal = st.change_key = false;
    done(st, "Saved in the protected store of this computer. Now do the three steps below.");
    env.set_login(got->status);
    return;
  }
  done(st, "Signed in. Good for 7 days (until " + login_end_date_text(got->login_end, local_offset_now_s()) + ").");
  st.page_opened = false;
  // The state serves one sign-in; the next one needs schwab_open_signin to make a new one.
  st.expected_state.reset();
  // The cached login is replaced before after_login_change runs, so checks started there that read
  // env.login see the new login.
  env.set_login(got->status);
  // An older plain-file form of the login is wiped once the OS credential store holds it.
  if (env.credential_store_in_use && !env.broker_folder.empty() &&
      feed_schwab::legacy_token_files_present(env.broker_folder))
    (void)feed_schwab::legacy_token_files_wipe(env.broker_folder);
  if (env.after_login_change) env.after_login_change();
  env.toast("Signed in to Schwab.");
}

void schwab_forget(SchwabSetupState& st, const SchwabEnv& env) {
  // Cleared first, so a failed removal has to be confirmed again.
  st.forget_confirm = false;
  if (!env.store) return problem(st, kSchwabNoStore);
  // The cached summary is emptied only after the store has removed the login; on failure both
  // still describe the same login.
  if (!env.store->remove()) return problem(st, "The protected store would not remove the Schwab login.");
  LoginStatus empty;
  empty.callback = std::string(feed_schwab::kDefaultRedirectUri);
  env.set_login(empty);
  st.page_opened = false;
  note(st, "Schwab was forgotten on this computer.");
  if (env.after_login_change) env.after_login_change();
}

// A pending worker_rx and expected_state are left alone: an answer still on its way is taken by
// schwab_signin_poll, and a page already opened can be finished after the window is opened again.
void schwab_setup_closed(SchwabSetupState& st) {
  st.app_key_box.wipe();
  st.secret_box.wipe();
  st.pasted_box.wipe();
  st.reveal = st.change_key = st.forget_confirm = false;
}

std::string schwab_login_line(const LoginStatus& s, int64_t now_s) {
  switch (s.state) {
    case LoginStatus::State::SignedOut:
      return "Schwab: not signed in";
    case LoginStatus::State::SignedIn: {
      // Days are spans of 24 hours from now, not calendar days, and are rounded up from two days
      // on: 172'800 s left gives "2 days left", 172'801 s gives "3 days left". An end already past
      // still reads "expires today" while the state is SignedIn.
      const int64_t r = s.until - now_s;
      if (r <= 86'399) return "Schwab: signed in, expires today";
      if (r <= 172'799) return "Schwab: signed in, expires tomorrow";
      return "Schwab: signed in, " + std::to_string((r + 86'399) / 86'400) + " days left";
    }
    case LoginStatus::State::Lapsed:
      return "Schwab: sign-in ended, sign in again";
    case LoginStatus::State::StoreError:
      return "Schwab: sign-in could not be read";
    case LoginStatus::State::NotSetUp:
      break;
  }
  return "Schwab: not set up";
}

std::string login_end_date_text(int64_t end_s, int64_t offset_s) {
  const int64_t local = end_s + offset_s;
  int64_t days = local / 86'400;
  // Division rounds toward zero, so a time before 1970 needs one day less: local -1 gives day 0
  // with remainder -1, hence day -1.
  if (local % 86'400 < 0) --days;
  // Day 0, 1 January 1970, was a Thursday, so the table starts there. Day 20'810 leaves 6 when
  // divided by 7, which is "Wed", for 23 Dec 2026.
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string date = utc_date_text(days * 86'400);  // YYYY-MM-DD of that day
  const int month = std::stoi(date.substr(5, 2)), day = std::stoi(date.substr(8, 2));
  return std::string(kDays[((days % 7) + 7) % 7]) + " " + std::to_string(day) + " " + kMonths[month - 1] + " " +
         date.substr(0, 4);
}

int64_t local_offset_now_s() {
  // localtime_r is not required to read the time zone setting itself, so tzset does it first.
  tzset();
  const time_t now = time(nullptr);
  struct tm tm {};
  if (!localtime_r(&now, &tm)) return 0;
  return tm.tm_gmtoff;
}

std::optional<SchwabReminder> schwab_reminder_due(const LoginStatus& s, int64_t now_s) {
  if (s.state != LoginStatus::State::SignedIn) return std::nullopt;
  // Both clamps keep the count from going negative, so a login past its end counts as ending
  // today. With 100'000 s left the division gives 1, which is tomorrow.
  const int64_t days = std::max<int64_t>(s.until - std::max<int64_t>(now_s, 0), 0) / 86'400;
  // The login's end is part of the key, so a new sign-in gets its own two reminders, and today and
  // tomorrow are each shown once.
  const std::string e = std::to_string(s.until);
  if (days == 0)
    return SchwabReminder{
        e + ":today", "Your Schwab sign-in ends today. Sign in again (Accounts, Schwab) to keep the Schwab prices."};
  if (days == 1)
    return SchwabReminder{e + ":tomorrow",
                          "Your Schwab sign-in ends tomorrow. Sign in again any time (Accounts, Schwab) to keep the "
                          "Schwab prices."};
  return std::nullopt;
}

std::optional<std::string> schwab_reminder_next(const std::optional<std::string>& content, const std::string& key) {
  std::vector<std::string> pieces;
  if (content && !content->empty()) {
    std::string_view rest = *content;
    for (;;) {
      const size_t comma = rest.find(',');
      pieces.emplace_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  for (const std::string& p : pieces)
    if (p == key) return std::nullopt;
  pieces.push_back(key);
  std::string out;
  // Starts late enough to keep the last four: "a,b,c,d" with key "e" makes five pieces, starts at
  // index 1 and gives "b,c,d,e".
  for (size_t i = pieces.size() > 4 ? pieces.size() - 4 : 0; i < pieces.size(); ++i)
    out += (out.empty() ? "" : ",") + pieces[i];
  return out;
}

std::optional<std::string> schwab_reminder_reader(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // A bad byte decodes to U+FFFD, but the file may also hold that character itself. Only the
  // latter has the three bytes EF BF BD at that place, so it is let through.
  size_t len = 0;
  for (size_t i = 0; i < text.size(); i += len)
    if (utf8_at(text, i, len) == 0xFFFD && !(len == 3 && text.compare(i, 3, "\xEF\xBF\xBD") == 0))
      return std::nullopt;  // not UTF-8
  return std::string(key_trim_space(text));
}

// The file is read only once a reminder is due. That call starts the thread and returns; a later
// call takes the text and, without waiting out the 60 s, goes on to show the reminder.
void schwab_reminder_step(SchwabSetupState& st, const SchwabEnv& env, int64_t mono_ns) {
  if (st.reminder_rx) {
    // The outer optional is empty when the thread ended without an answer, the inner one when the
    // file gave no text. Both count as loaded with nothing shown yet, so the file is not read
    // again.
    std::optional<std::optional<std::string>> got;
    const auto status = st.reminder_rx->try_recv(got);
    if (status == import::RecvStatus::Empty) return;
    st.reminder_rx.reset();
    st.reminder_loaded = true;
    if (got) st.reminder_content = std::move(*got);
  } else if (st.reminder_checked_at &&
             (mono_ns < *st.reminder_checked_at || mono_ns - *st.reminder_checked_at < 60'000'000'000)) {
    return;
  }
  st.reminder_checked_at = mono_ns;
  const auto due = schwab_reminder_due(env.login(), env.now_s);
  if (!due) return;
  const std::string path = env.data_folder + "/schwab_reminder.txt";
  if (!st.reminder_loaded) {
    st.reminder_rx =
        start_one_shot<std::optional<std::string>>("qx-schwab-remind", [path] { return schwab_reminder_reader(path); });
    // Without a thread the reminder is not lost: the next check, a minute later, goes on as if the
    // file were empty.
    if (!st.reminder_rx) st.reminder_loaded = true;
    return;
  }
  auto next = schwab_reminder_next(st.reminder_content, due->key);
  if (!next) return;
  shell::file_writer_enqueue(path, *next);
  // The copy in memory is what later checks compare with, so the same key is not shown again even
  // if the file has not been written yet.
  st.reminder_content = std::move(*next);
  env.toast(due->text);
}

}  // namespace qx::app
