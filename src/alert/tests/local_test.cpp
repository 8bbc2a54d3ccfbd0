// Local delivery: toasts, notices and the sound gate; and desktop notices reaching a
// stand-in notification server on a private session bus.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "alert/evaluate.hpp"
#include "alert/local.hpp"
#include "alert/store.hpp"
#include "core/json.hpp"
#include "keychain/tests/private_bus.hpp"
#include "net/tests/peers.hpp"

namespace qx::alert {
namespace {

using namespace std::chrono_literals;

// Runs the local alert output against an in-memory recorder, then sends real desktop notices to a
// Python notification server on a private session bus. The recorder keeps the toasts and notices
// in call order, so a test can compare whole sequences. The calls of the first test share one
// AlertLocalState, which carries the time of the last sound from call to call. The bus tests start
// the server, send, wait for the delivered count, and read the server's log only after the
// notifier is destroyed.
struct Recorder final : AlertLocalOutput {
  std::vector<std::string> toasts, notices;
  int sounds = 0;
  void toast(std::string_view t) override { toasts.emplace_back(t); }
  void notice(std::string_view title, std::string_view body) override {
    notices.push_back(std::string(title) + "|" + std::string(body));
  }
  void sound() override { ++sounds; }
};

// Channels stay at their defaults, which the first test relies on to get a toast, a notice and a
// sound.
AlertFiring fired(std::string text, std::string_view kind = "cross") {
  AlertFiring f;
  f.text = std::move(text);
  f.kind = kind;
  return f;
}

TEST(AlertLocal, ToastsNoticesAndOneSoundPerCall) {
  constexpr int64_t kSec = 1'000'000'000;
  AlertLocalState st;
  Recorder out;
  std::vector<AlertFiring> three = {fired("a"), fired("b"), fired("c")};
  notify_alert_on_desktop(st, out, three, 100 * kSec);
  EXPECT_EQ(out.notices.size(), 3u);
  EXPECT_EQ(out.notices[0], "Ostrevo alert|a");
  EXPECT_EQ(out.toasts, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(out.sounds, 1);
  // The time is an argument, so the sound gate needs no sleeping: the sound at 100 s mutes this
  // call at 101 s, and the one at 102.5 s is heard again.
  notify_alert_on_desktop(st, out, std::vector{fired("d")}, 101 * kSec);
  EXPECT_EQ(out.sounds, 1);
  notify_alert_on_desktop(st, out, std::vector{fired("e")}, 102 * kSec + kSec / 2);
  EXPECT_EQ(out.sounds, 2);

  // Toast only: no process of any kind.
  Recorder quiet;
  AlertFiring t = fired("only toast");
  t.channels.sound = false;
  t.channels.desktop = false;
  // At 200 s the gate is long open, so the silence here comes from the cleared sound channel
  // alone.
  notify_alert_on_desktop(st, quiet, std::vector{t}, 200 * kSec);
  EXPECT_EQ(quiet.toasts.size(), 1u);
  EXPECT_TRUE(quiet.notices.empty());
  EXPECT_EQ(quiet.sounds, 0);

  // Event notices follow the calendar flag; the toast and the sound do not.
  Recorder ev;
  st.calendar_notices = false;
  notify_alert_on_desktop(st, ev, std::vector{fired("CPI", "event")}, 300 * kSec);
  EXPECT_TRUE(ev.notices.empty());
  EXPECT_EQ(ev.toasts.size(), 1u);
  EXPECT_EQ(ev.sounds, 1);

  AlertStore store;
  store.messages = {"one", "two"};
  Recorder msgs;
  alerts_show_messages(st, store, msgs);
  store.messages.push_back("three");
  // Only "three" is added by this second call; messages already shown are not toasted again.
  alerts_show_messages(st, store, msgs);
  EXPECT_EQ(msgs.toasts, (std::vector<std::string>{"one", "two", "three"}));

  // Each control character becomes one space, so "\r\n" leaves two.
  EXPECT_EQ(text_to_one_line("a\r\nb\nc"), "a  b c");
  // The "&" of an inserted "&lt;" must not be escaped a second time.
  EXPECT_EQ(desktop_notice_escape("<b>P&L</b>"), "&lt;b&gt;P&amp;L&lt;/b&gt;");
}

// The stand-in notification server on a private session bus, started and stopped by the test.
struct NoticeServer {
  keychain::testing::PrivateBus bus;
  net::test::TempDir dir;
  std::string log = dir.file("notices.jsonl");
  // Declared after the bus and the folder, so the process is destroyed before either of them.
  std::optional<net::test::Process> server;
  // One deadline, counted from construction, covers both the server's start and the waits for
  // delivery.
  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + 60s;

  // With `hold`, no notice is answered before the file `hold` exists.
  std::string start(const std::string& hold = "") {
    if (std::string err = bus.start(false); !err.empty()) return err;
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     (net::test::source_dir() / "src/alert/tests/notices.py").string(), log};
    if (!hold.empty()) argv.push_back(hold);
    server.emplace(argv, dir.file("server.log"));
    // A running process may not be serving yet, so its ready file is polled for.
    while (!std::filesystem::exists(log + ".ready") && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    return std::filesystem::exists(log + ".ready") ? "" : "no server: " + net::test::slurp(dir.file("server.log"));
  }
  // Also returns when the deadline passes, so callers must check the count themselves.
  void wait_delivered(const DesktopNotifier& n, uint64_t count) const {
    while (n.delivered() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(2ms);
  }
};

TEST(AlertLocal, DesktopNoticesReachTheNotificationServer) {
  NoticeServer s;
  ASSERT_EQ(s.start(), "");
  {
    DesktopNotifier n;
    ASSERT_TRUE(n.notice("Ostrevo alert", "ES crossed\nup & <away>"));
    ASSERT_TRUE(n.notice("Ostrevo alert", "\"quoted\" 'text'"));
    s.wait_delivered(n, 2);
    EXPECT_EQ(n.delivered(), 2u);
  }
  const std::string text = net::test::slurp(s.log);
  // The line feed arrives as a space and the markup escaped, while quotes pass unchanged: the
  // backslashes belong to the log's JSON.
  EXPECT_EQ(text, R"(["Ostrevo", 0, "dialog-information", "Ostrevo alert", "ES crossed up &amp; &lt;away&gt;", 10000])"
                  "\n"
                  R"(["Ostrevo", 0, "dialog-information", "Ostrevo alert", "\"quoted\" 'text'", 10000])"
                  "\n");
}

// Every firing's notice is shown, however many fire while the notification server is
// still busy with the first: twenty rules crossing in one frame give twenty notices.
TEST(AlertLocal, EveryNoticeIsShownWhenManyFireAtOnce) {
  NoticeServer s;
  const std::string hold = s.dir.file("release");
  ASSERT_EQ(s.start(hold), "");
  constexpr int kCount = 20;
  std::string expected;
  {
    DesktopNotifier n;
    for (int i = 0; i < kCount; ++i) {
      // No notice is answered until the hold file exists, so notice() has to accept all twenty
      // without waiting for a reply.
      EXPECT_TRUE(n.notice("Ostrevo alert", "rule " + std::to_string(i))) << i;
      expected += R"(["Ostrevo", 0, "dialog-information", "Ostrevo alert", "rule )" + std::to_string(i) +
                  R"(", 10000])"
                  "\n";
    }
    std::ofstream(hold) << "1\n";
    s.wait_delivered(n, kCount);
    EXPECT_EQ(n.delivered(), uint64_t(kCount));
  }
  // Comparing the whole log catches a lost, repeated or reordered notice, which the count alone
  // would not.
  EXPECT_EQ(net::test::slurp(s.log), expected);
}

}  // namespace
}  // namespace qx::alert
