// "Sign in to Schwab" without a window, against the mock broker on loopback: save the
// app, open the page through a recorded opener, paste with the right, a wrong and no
// state, a refused code; the login line; the end date against `date` under three zones;
// the reminders and their file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/accounts/broker_signin.hpp"
#include "feed_schwab/tests/mock_broker.hpp"
#include "gui/tests/headless_imgui.hpp"
#include "shell/file_write.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;
using feed_schwab::LoginStatus;

// Collects what the code under test hands to its environment. The callbacks of env_for hold a
// reference to it, so it has to outlive the SchwabEnv built from it.
struct Recorder {
  std::vector<std::string> opened, clipboard, toasts;
  int login_changes = 0;
  LoginStatus login;
};

SchwabEnv env_for(Recorder& r, std::shared_ptr<feed_schwab::SchwabLoginStore> store, std::string base) {
  SchwabEnv env;
  env.store = std::move(store);
  env.api_base = std::move(base);
  // The clock is read once here and then stands still; a test that needs another time sets now_s
  // itself.
  env.now_s =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // An empty optional means the page was opened; a text would be the reason it was not.
  env.open_url = [&r](const std::string& a) -> std::optional<std::string> {
    r.opened.push_back(a);
    return std::nullopt;
  };
  env.set_clipboard = [&r](const std::string& t) { r.clipboard.push_back(t); };
  env.toast = [&r](std::string t) { r.toasts.push_back(std::move(t)); };
  env.after_login_change = [&r] { ++r.login_changes; };
  // login and set_login share one field, so the code under test reads back the state it set last,
  // and a test can preset it through the Recorder.
  env.login = [&r] { return r.login; };
  env.set_login = [&r](LoginStatus s) { r.login = std::move(s); };
  return env;
}

// Plays the part of the frame loop: the worker's answer is only taken over inside
// schwab_signin_poll, which clears worker_rx when it is done. The 60 s limit turns a hung worker
// into a failure instead of an endless loop.
void settle(SchwabSetupState& st, const SchwabEnv& env) {
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       st.worker_rx && std::chrono::steady_clock::now() < until;) {
    schwab_signin_poll(st, env);
    if (st.worker_rx) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A fatal assertion in a helper leaves only the helper; the calling test runs on and fails at
  // its next status check.
  ASSERT_FALSE(st.worker_rx) << "the worker did not answer";
}

TEST(BrokerSignin, SaveOpenAndPasteAgainstTheMock) {
  // The token replies are used up in order, one for each request that reaches the broker: two
  // refusals for the two pastes without a state, then one login for the paste with the right state
  // and one for the last bare code. Another paste that gets as far as the worker would shift them
  // all.
  feed_schwab::test::MockBroker mock(
      R"({"client_id":"app-key-123456","token":[{"status":400,"json":{"error":"invalid_grant"}},{"status":400,"json":{"error":"invalid_grant"}},
      {"json":{"access_token":"A","refresh_token":"R"}},{"json":{"access_token":"A2","refresh_token":"R2"}}]})",
      feed_schwab::test::authority());
  ASSERT_TRUE(mock.ok());
  auto store = std::make_shared<feed_schwab::MemoryLoginStore>();
  // This store is set for the whole process, beside the one in env, so the test takes it out again
  // at its end.
  feed_schwab::schwab_login_store_set(store);
  Recorder r;
  SchwabEnv env = env_for(r, store, mock.base());
  // The process id keeps parallel runs apart, and the removal clears what an aborted run with the
  // same id may have left.
  const fs::path data = fs::temp_directory_path() / ("qx_signin_" + std::to_string(::getpid()));
  fs::remove_all(data);
  // The old plain token files are in the broker's own folder, not in the data folder.
  fs::create_directories(data / "schwab");
  fs::create_directories(data / "broker");
  std::ofstream(data / "schwab" / "token.json") << R"({"refresh_token":"kept"})";
  std::ofstream(data / "broker" / "token.json") << R"({"refresh_token":"old"})";
  env.data_folder = data.string();
  env.broker_folder = (data / "broker").string();
  env.credential_store_in_use = true;
  SchwabSetupState st;

  // Blanks around the key are trimmed: the sign-in address further down carries
  // client_id=app-key-123456 without them. A blank inside the Secret is refused instead, as the
  // next step shows.
  st.app_key_box.set(" app-key-123456 ");
  st.secret_box.set("app secret");
  schwab_signin_start(st, env);
  EXPECT_EQ(st.status_text, "The Secret has a space or a line break inside. Paste it again.");
  st.secret_box.set("app-secret");
  schwab_signin_start(st, env);
  EXPECT_EQ(st.callback_box, "https://127.0.0.1") << "an empty callback becomes the loopback default";
  EXPECT_EQ(st.status_text, "Saving...");
  schwab_signin_start(st, env);  // a second press while the worker runs changes nothing
  settle(st, env);
  EXPECT_EQ(st.status_text, "Saved in the protected store of this computer. Now do the three steps below.");
  // Both boxes are emptied once the app is saved, so the key and the Secret do not linger in the
  // window's state.
  EXPECT_EQ(st.app_key_box.view(), "");
  EXPECT_EQ(st.secret_box.view(), "");
  // Saving the app only moves the login from not set up to signed out; it takes a code to get
  // further.
  EXPECT_EQ(r.login.state, LoginStatus::State::SignedOut);

  schwab_open_signin(st, env);
  ASSERT_EQ(r.opened.size(), 1u);
  ASSERT_TRUE(st.expected_state && st.page_opened);
  EXPECT_TRUE(r.opened[0].starts_with(mock.base() + "/v1/oauth/authorize?response_type=code&client_id=app-key-123456"));
  EXPECT_NE(r.opened[0].find("&state=" + *st.expected_state), std::string::npos);
  // Kept as a copy so that the checks below notice a state that was replaced or dropped, not just
  // one that is missing.
  const std::string state = *st.expected_state;

  struct Paste {
    std::string text;
    std::string status;
  };
  const std::string earlier =
      "That address is from an earlier sign-in attempt. Press Open Schwab sign-in again, sign in, and paste the new "
      "address.";
  // Both are turned down before a worker starts, so they use up none of the broker's replies. The
  // first carries the state qxother, which differs from the one in the opened page's address.
  const Paste refused[] = {
      {"https://127.0.0.1/?code=C0DE%40&state=qxother", earlier},
      {"",
       "Nothing was pasted. Copy the whole address from the address bar of the page you landed on, then press "
       "Paste."},
  };
  for (const Paste& p : refused) {
    // Filled first so that the wipe can be seen; a box that was empty from the start would pass
    // the check below anyway.
    st.pasted_box.set("typed");
    schwab_signin_finish(st, env, p.text);
    EXPECT_EQ(st.status_text, p.status) << p.text;
    EXPECT_FALSE(st.worker_rx);
    EXPECT_EQ(st.pasted_box.view(), "") << "the box is wiped whatever the outcome";
    EXPECT_EQ(st.expected_state, state);
  }
  // A bare code, and an address without a state, go to the token request (a missing state
  // is accepted); the broker refuses the code.
  for (const char* text : {"C0DEabc123.x@", "https://127.0.0.1/?code=C0DEabc123.x%40"}) {
    // Both forms stand for the same code, since %40 in the address decodes to @. Each one uses up
    // one of the two invalid_grant replies.
    schwab_signin_finish(st, env, text);
    EXPECT_EQ(st.status_text, "Signing in...") << text;
    settle(st, env);
    EXPECT_TRUE(st.status_text->starts_with("The code from Schwab was too old or was already used."))
        << *st.status_text;
    EXPECT_EQ(st.expected_state, state) << "a failed sign-in keeps the state";
  }

  // The state survived the refusals, so the page opened at the start can still be finished without
  // opening it again.
  schwab_signin_finish(st, env, "https://127.0.0.1/?code=C0DE%40&state=" + state);
  settle(st, env);
  ASSERT_EQ(st.status_kind, 0) << *st.status_text;
  EXPECT_TRUE(st.status_text->starts_with("Signed in. Good for 7 days (until ")) << *st.status_text;
  EXPECT_EQ(r.login.state, LoginStatus::State::SignedIn);
  // A finished sign-in forgets its state. The bare code pasted further down is therefore sent with
  // no page open and no state to compare with.
  EXPECT_FALSE(st.page_opened || st.expected_state);
  // Neither saving the app nor a refused code counts as a login change. This sign-in makes 1, the
  // second one 2 and forgetting 3, the number checked at the end.
  EXPECT_EQ(r.login_changes, 1);
  EXPECT_EQ(r.toasts.back(), "Signed in to Schwab.");
  // The code is decoded from the address and encoded once for the request; sending it on undecoded
  // would show up here as C0DE%2540.
  EXPECT_NE(mock.log().find("code=C0DE%40"), std::string::npos) << mock.log();
  EXPECT_FALSE(fs::exists(data / "broker" / "token.json")) << "the old plain-file login is wiped";
  EXPECT_TRUE(fs::exists(data / "schwab" / "token.json")) << "only the broker's folder is wiped";
  // Without the OS credential store in use the old files stay after a sign-in.
  env.credential_store_in_use = false;
  // The first sign-in removed this file, so it is written anew; otherwise the check after the
  // second sign-in would have nothing to find.
  std::ofstream(data / "broker" / "token.json") << R"({"refresh_token":"old"})";
  schwab_signin_finish(st, env, "C0DEabc456.x@");
  settle(st, env);
  ASSERT_EQ(st.status_kind, 0) << *st.status_text;
  EXPECT_TRUE(fs::exists(data / "broker" / "token.json"));
  fs::remove_all(data);

  // Forgetting starts no worker that has to be awaited: text, login state and store are all
  // checked right after the call.
  schwab_forget(st, env);
  EXPECT_EQ(st.status_text, "Schwab was forgotten on this computer.");
  EXPECT_EQ(r.login.state, LoginStatus::State::NotSetUp);
  EXPECT_FALSE(*store->load());
  EXPECT_EQ(r.login_changes, 3);
  // Without this the tests that follow in the same process would still find this test's store.
  feed_schwab::schwab_login_store_set(nullptr);
}

// "Paste" reads the clipboard and takes the text off it: an empty clipboard is the empty
// paste's refusal; an address whose bytes are not UTF-8 reaches the broker with U+FFFD in
// their place, never as the raw bytes.
TEST(BrokerSignin, PasteTakesTheClipboardAsUtf8) {
  feed_schwab::test::MockBroker mock(
      R"({"client_id":"app-key-123456","token":[{"json":{"access_token":"A","refresh_token":"R"}}]})",
      feed_schwab::test::authority());
  ASSERT_TRUE(mock.ok());
  auto store = std::make_shared<feed_schwab::MemoryLoginStore>();
  feed_schwab::schwab_login_store_set(store);
  Recorder r;
  const SchwabEnv env = env_for(r, store, mock.base());
  // ImGui's clipboard calls need a current context, so this has to live until the last of them.
  gui::test::HeadlessImGui imgui(400, 300);
  SchwabSetupState st;
  st.app_key_box.set("app-key-123456");
  st.secret_box.set("app-secret");
  schwab_signin_start(st, env);
  settle(st, env);
  ASSERT_EQ(st.status_kind, 0) << *st.status_text;

  ImGui::SetClipboardText("");
  schwab_signin_paste(st, env);
  EXPECT_EQ(st.status_text,
            "Nothing was pasted. Copy the whole address from the address bar of the page you landed on, then press "
            "Paste.");
  EXPECT_FALSE(st.worker_rx);
  // The address carries no state and no page was opened, yet it is accepted. The lone byte FF is
  // not valid UTF-8; its replacement U+FFFD is EF BF BD, hence %EF%BF%BD in front of %40 in the
  // broker's log.
  ImGui::SetClipboardText("https://127.0.0.1/?code=C0DE\xff%40");
  schwab_signin_paste(st, env);
  EXPECT_EQ(st.status_text, "Signing in...");
  EXPECT_EQ(std::string(ImGui::GetClipboardText()), "") << "the address is taken off the clipboard";
  settle(st, env);
  ASSERT_EQ(st.status_kind, 0) << *st.status_text;
  EXPECT_NE(mock.log().find("code=C0DE%EF%BF%BD%40"), std::string::npos) << mock.log();
  EXPECT_EQ(mock.log().find("%FF"), std::string::npos) << mock.log();
  feed_schwab::schwab_login_store_set(nullptr);
}

TEST(BrokerSignin, LoginLines) {
  LoginStatus s;
  EXPECT_EQ(schwab_login_line(s, 0), "Schwab: not set up");
  s.state = LoginStatus::State::SignedIn;
  const int64_t now = 1'000'000;
  // Under 86,400 s left is today and under 172,800 s is tomorrow. From there on days are counted,
  // rounded up: 49 h is 176,400 s or 2.04 days and reads 3, while exactly 172,800 s reads 2.
  const std::pair<int64_t, const char*> cases[] = {
      {20 * 3600, "Schwab: signed in, expires today"},  {86'399, "Schwab: signed in, expires today"},
      {86'400, "Schwab: signed in, expires tomorrow"},  {30 * 3600, "Schwab: signed in, expires tomorrow"},
      {172'799, "Schwab: signed in, expires tomorrow"}, {172'800, "Schwab: signed in, 2 days left"},
      {49 * 3600, "Schwab: signed in, 3 days left"},    {604'800, "Schwab: signed in, 7 days left"},
  };
  for (const auto& [left, text] : cases) {
    s.until = now + left;
    EXPECT_EQ(schwab_login_line(s, now), text) << left;
  }
  // until still lies seven days ahead from the last case, so these lines show that the state alone
  // picks the text.
  s.state = LoginStatus::State::Lapsed;
  EXPECT_EQ(schwab_login_line(s, now), "Schwab: sign-in ended, sign in again");
  s.state = LoginStatus::State::StoreError;
  EXPECT_EQ(schwab_login_line(s, now), "Schwab: sign-in could not be read");
  s.state = LoginStatus::State::SignedOut;
  EXPECT_EQ(schwab_login_line(s, now), "Schwab: not signed in");
}

// Asks the system's date program, as a reference that shares no code with login_end_date_text. The
// child process inherits TZ, so the zone has to be set before the call. If the program cannot be
// started the result is empty and the comparison fails.
std::string date_of(int64_t e) {
  std::string out;
  if (FILE* p = ::popen(("date -d @" + std::to_string(e) + " '+%a %-d %b %Y'").c_str(), "r")) {
    char buf[128];
    while (fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(BrokerSignin, EndDatesAgainstDateUnderThreeZones) {
  // 1,798,027,200 s is 20,810 days and 12 hours after the epoch, so with offset 0 this is noon
  // UTC, far from either midnight.
  EXPECT_EQ(login_end_date_text(1'798'027'200, 0), "Wed 23 Dec 2026");
  const char* old = std::getenv("TZ");
  // setenv may invalidate the pointer from getenv, so the text is copied first; old is only tested
  // for null afterwards.
  const std::string saved = old ? old : "";
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
    setenv("TZ", zone, 1);
    // Read after the zone was switched, and once for each zone, because the function under test
    // takes a single offset and applies it to whatever end it is given.
    const int64_t offset = local_offset_now_s();
    // Ends now and late in the day: the local date may differ from the UTC one.
    for (int64_t e : {now, now + 604'800, now - now % 86'400 + 86'399, now - now % 86'400 + 3600}) {
      // Compares the offset in force at e with that of now. In Los Angeles it is -28,800 s in
      // winter and -25,200 s in summer, so an end a week ahead can fall on the other side of a
      // change, where date would use the other offset.
      const bool same_offset = [&] {
        time_t t = time_t(e);
        struct tm tm {};
        localtime_r(&t, &tm);
        return tm.tm_gmtoff == offset;
      }();
      if (!same_offset) continue;  // a daylight change lies between: the offset of now is used on purpose
      EXPECT_EQ(login_end_date_text(e, offset), date_of(e)) << zone << " " << e;
    }
  }
  // A variable that was not set is removed again, not set to an empty text, which would mean UTC.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  // Makes the C library take up the restored zone for the tests that follow.
  tzset();
}

TEST(BrokerSignin, RemindersAndTheirFile) {
  LoginStatus s;
  s.state = LoginStatus::State::SignedIn;
  s.until = 2'000'000'000;
  EXPECT_FALSE(schwab_reminder_due(s, s.until - 49 * 3600));
  const auto tomorrow = schwab_reminder_due(s, s.until - 30 * 3600);
  ASSERT_TRUE(tomorrow);
  // The key joins the end of the login and the day, so a new login with another end gets its own
  // two reminders.
  EXPECT_EQ(tomorrow->key, "2000000000:tomorrow");
  const auto today = schwab_reminder_due(s, s.until - 20 * 3600);
  ASSERT_TRUE(today);
  EXPECT_EQ(today->key, "2000000000:today");
  EXPECT_EQ(today->text, "Your Schwab sign-in ends today. Sign in again (Accounts, Schwab) to keep the Schwab prices.");
  // Past its end a login still marked as signed in keeps the key of today, so it brings no
  // additional reminder.
  EXPECT_EQ(schwab_reminder_due(s, s.until + 100)->key, "2000000000:today");

  // Five logins that ran to their end: the file keeps the last four keys, oldest first.
  std::optional<std::string> content;
  for (int e = 1; e <= 5; ++e) {
    // Each result is fed back in as the file's next content, starting from none. Ten keys go in
    // and each one beyond four pushes out the oldest, which leaves those of logins 4 and 5.
    for (const char* day : {":tomorrow", ":today"}) content = schwab_reminder_next(content, std::to_string(e) + day);
  }
  EXPECT_EQ(content, "4:tomorrow,4:today,5:tomorrow,5:today");
  EXPECT_FALSE(schwab_reminder_next(content, "5:today")) << "shown once";
  // An entry that does not look like a key does not stop the search through the rest of the list.
  EXPECT_FALSE(schwab_reminder_next(std::string("x,5:today"), "5:today"));

  // The frame's step: the file is read once on its thread, each new reminder written and toasted.
  const fs::path dir = fs::temp_directory_path() / ("qx_remind_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The blanks and the line end around the list are there to be trimmed by the reader.
  std::ofstream(dir / "schwab_reminder.txt") << "  1:today,2000000000:tomorrow\n";
  EXPECT_EQ(schwab_reminder_reader((dir / "schwab_reminder.txt").string()), "1:today,2000000000:tomorrow");
  EXPECT_FALSE(schwab_reminder_reader((dir / "missing.txt").string()));
  Recorder r;
  r.login = s;
  SchwabEnv env = env_for(r, nullptr, "");
  env.data_folder = dir.string();
  env.now_s = s.until - 30 * 3600;
  SchwabSetupState st;
  // The last argument is a running clock in nanoseconds, apart from env.now_s, which decides what
  // is due. This first step only starts the read; a later step takes the answer and clears
  // reminder_rx.
  schwab_reminder_step(st, env, 1'000);
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       st.reminder_rx && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    schwab_reminder_step(st, env, 2'000);
  }
  EXPECT_TRUE(r.toasts.empty()) << "the tomorrow reminder was shown in an earlier run";
  env.now_s = s.until - 20 * 3600;
  // 30 s on the running clock. The today reminder is already due by now_s, so only the one-minute
  // limit holds it back; at 62 s it goes out.
  schwab_reminder_step(st, env, 30'000'000'000);
  EXPECT_TRUE(r.toasts.empty()) << "at most one check a minute";
  schwab_reminder_step(st, env, 62'000'000'000);
  ASSERT_EQ(r.toasts.size(), 1u);
  EXPECT_EQ(r.toasts[0], today->text);
  // The file is written in the background, so the queue has to be empty before the file is read
  // and its folder removed.
  ASSERT_TRUE(shell::file_writer_drain(5000));
  std::ifstream in(dir / "schwab_reminder.txt");
  std::string file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, "1:today,2000000000:tomorrow,2000000000:today");
  // 68 s after the last check the limit no longer holds anything back; it is the remembered key
  // that prevents a second toast.
  schwab_reminder_step(st, env, 130'000'000'000);
  EXPECT_EQ(r.toasts.size(), 1u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
