// The Alerts window's tabs without a screen: the list's order and state texts, the
// fired log's local times against Python's reading of the same time zones, the clear
// that asks first, and the delivery tab's Save into a private keyring and its test
// send to a receiver on loopback.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "alert/store.hpp"
#include "app/alerts/alert_windows.hpp"
#include "app/windows/tests/imgui_test_context.hpp"
#include "keychain/keychain.hpp"
#include "keychain/tests/private_bus.hpp"
#include "net/tests/peers.hpp"

// libsecret keeps a few items of its bus proxy cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:secret_item_new_for_dbus_path\nleak:libglib-2.0.so\n";
}

namespace qx::app {
namespace {

namespace fs = std::filesystem;
namespace nt = net::test;

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kNow = 1'700'000'000'000'000'000;

// Gives the rule a fixed id and a symbol made from its label, "sym_BTC" for "BTC"; the tests
// address rules by that id and look for the symbol in the store's dirty set.
alert::AlertRule rule(uint64_t id, std::string label) {
  alert::AlertKind k;
  k.tag = alert::AlertKindTag::above;
  k.level.fixed = 100;
  alert::AlertRule r = alert::alert_rule_new("sym_" + label, label, 2, k);
  r.id = id;
  return r;
}

// Answers chosen by the test, one frame at a time; the fields of the state as the user types.
struct DrivenBody final : AlertWindowsBody {
  // Both members work for one frame only: list() empties them as it uses them, so a later frame
  // without new answers does nothing.
  std::vector<AlertListAnswer> next;
  std::function<void(AlertWindowsState&)> type;
  void list(const alert::AlertStore&, AlertWindowsState& st, std::vector<AlertListAnswer>& out) override {
    // Typing comes before the answers are handed over, so a save answered in this frame sees the
    // new field text.
    if (type) std::exchange(type, nullptr)(st);
    out = std::exchange(next, {});
  }
  void editor(AlertEditor&, std::span<const app::AlertSymbolChoice>, bool, bool, AlertEditorAnswers&) override {}
};

// Labels compare as bytes: "BTCUSDT" comes before "Btc" because T (0x54) is less than t (0x74),
// and the accented letter starts with 0xC3, after all of ASCII. Equal labels fall back to the id,
// so BTC 3 comes before BTC 7.
TEST(AlertList, OrderByLabelBytesThenId) {
  alert::AlertStore store;
  for (auto [id, label] : std::vector<std::pair<uint64_t, std::string>>{
           {7, "BTC"}, {1, "ETH"}, {3, "BTC"}, {4, "Btc"}, {5, "BTCUSDT"}, {6, "\xc3\xa9th"}})
    store.rules.push_back(rule(id, label));
  std::vector<std::string> got;
  for (const alert::AlertRule* r : alert_list_order(store)) got.push_back(r->label + " " + std::to_string(r->id));
  EXPECT_EQ(got, (std::vector<std::string>{"BTC 3", "BTC 7", "BTCUSDT 5", "Btc 4", "ETH 1", "\xc3\xa9th 6"}));
}

// A stop text wins whether the rule is enabled or not. "Done" needs a rule that is switched off,
// has the trigger once and has fired; otherwise a switched-off rule reads "Off" and an enabled one
// "Waiting".
TEST(AlertList, StateTextsInTheirOrder) {
  struct Case {
    bool enabled;
    uint32_t fired;
    alert::AlertRepeat trigger;
    const char* stopped;
    std::string text;
    uint8_t colour;
  } cases[] = {
      {false, 2, alert::AlertRepeat::once, "Expired", "Stopped: Expired", 0},
      {true, 0, alert::AlertRepeat::once, "Script gone", "Stopped: Script gone", 0},
      {false, 1, alert::AlertRepeat::once, "", "Done (fired once)", 1},
      {false, 1, alert::AlertRepeat::every_time, "", "Off", 1},
      {false, 0, alert::AlertRepeat::once, "", "Off", 1},
      {true, 5, alert::AlertRepeat::once, "", "Waiting", 2},
  };
  for (const auto& c : cases) {
    alert::AlertRule r = rule(1, "BTCUSDT");
    r.enabled = c.enabled;
    r.fired = c.fired;
    r.trigger = c.trigger;
    r.stopped = c.stopped;
    EXPECT_EQ(alert_row_state_text(r), std::pair(c.text, c.colour)) << c.text;
  }
  // "Stopped: ..." in the theme's amber, which reads on the panel; the warning
  // pair's text colour is for text on the warning fill.
  ThemePalette pal{};
  // Four different values show which palette entry each state colour is taken from.
  pal.status_pending = 1, pal.warning_text = 2, pal.text_muted = 3, pal.positive = 4;
  EXPECT_EQ(alert_row_state_color(pal, 0), 1u);
  EXPECT_EQ(alert_row_state_color(pal, 1), 3u);
  EXPECT_EQ(alert_row_state_color(pal, 2), 4u);
  alert::AlertRule r = rule(1, "BTCUSDT");
  r.trigger = alert::AlertRepeat::every_time;
  r.cooldown_s = 10;
  r.fired = 3;
  r.last_fired_ns = kNow;
  // The offset of 0 minutes keeps kNow in UTC, so the last firing reads 22:13:20.
  EXPECT_EQ(alert_row_detail(r, 0), "BTCUSDT: " + alert::alert_rule_text(r.kind, 2) +
                                        " - every time (10 s apart) - fired 3x, last 11-14 22:13:20");
  // Without firings the count and the last time disappear, and the 10 s wait is not mentioned for
  // once per bar although cooldown_s is still set.
  r.fired = 0;
  r.trigger = alert::AlertRepeat::once_per_bar;
  EXPECT_EQ(alert_row_detail(r, 0), "BTCUSDT: " + alert::alert_rule_text(r.kind, 2) + " - Once per bar");
}

// A row's title and detail are cut to the room left of the state text and the buttons;
// only a row with a cut line shows the whole text under the pointer.
TEST(AlertList, OnlyARowCutToFitShowsItsTextWhole) {
  alert::AlertStore store;
  store.rules.push_back(rule(1, "BTC"));
  // The pointer swept over the top of the list, two frames a place; true when a tooltip showed.
  auto hover_shows_text = [&](float width) {
    // A fresh context for each width keeps the hover state of one sweep out of the next.
    test::ImGuiTestContext ui;
    AlertWindowsState st;
    bool shown = false;
    for (float y = 20; y <= 90 && !shown; y += 3) {
      // ImGui picks the hovered window from the windows of the frame before, so the pointer rests
      // two frames at each place.
      for (int k = 0; k < 2; ++k) {
        ImGui::GetIO().MousePos = ImVec2(70, y);
        ui.frame([&] {
          ImGui::SetNextWindowPos(ImVec2(0, 0));
          ImGui::SetNextWindowSize(ImVec2(width, 300));
          ImGui::Begin("alerts", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoSavedSettings);
          std::vector<AlertListAnswer> answers;
          alert_windows_default_body().list(store, st, answers);
          ImGui::End();
          // ImGui draws a tooltip as a window of its own; an active one with that flag means the
          // text is showing.
          for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
            if ((w->Flags & ImGuiWindowFlags_Tooltip) && w->Active) shown = true;
        });
      }
    }
    return shown;
  };
  EXPECT_FALSE(hover_shows_text(1200)) << "a row that fits has no hover text";
  EXPECT_TRUE(hover_shows_text(260)) << "a row cut to fit shows its text whole";
}

TEST(AlertEditorBuild, ScriptAndEventRulesRepeatEveryTime) {
  // Kinds 8 and 9 are the script and event choices. The trigger is set to once beforehand, so
  // every_time in the result can only come from the build, while the typed wait of 10 is still
  // taken over as the cooldown.
  for (uint8_t kind : {uint8_t(8), uint8_t(9)}) {
    AlertEditor e = alert_editor_new(std::nullopt, std::nullopt);
    e.kind_choice = kind;
    e.any_chart = true;
    e.rule.trigger = alert::AlertRepeat::once;
    e.wait_secs = "10";
    auto r = alert_editor_build(e, kNow);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->trigger, alert::AlertRepeat::every_time) << int(kind);
    EXPECT_EQ(r->cooldown_s, 10u);
  }
  AlertEditor e = alert_editor_new(std::nullopt, std::nullopt);
  e.kind_choice = 8;
  e.rule.name = std::string(79, 'a') + "\xc3\xa9";  // the 80th byte starts a two-byte character
  e.any_chart = true;
  auto r = alert_editor_build(e, kNow);
  ASSERT_TRUE(r);
  // The name is cut at 80 bytes, but the two-byte character would need bytes 80 and 81. It is
  // dropped whole, which leaves 79 letters and valid UTF-8.
  EXPECT_EQ(r->name, std::string(79, 'a'));
}

TEST(AlertList, TabTitlesCountRulesAndProblems) {
  alert::AlertStore store;
  store.rules = {rule(1, "A"), rule(2, "B")};
  // The last field marks a delivery problem; this entry has it off, so the title shows no count
  // until the next two are added.
  store.fired.push_back({"t", "x", "", kNow, 1, false});
  EXPECT_EQ(alerts_tab_titles(store)[0], "Alerts (2)");
  EXPECT_EQ(alerts_tab_titles(store)[1], "Fired log");
  store.fired.push_back({"t", "Not delivered: x", "", kNow, 1, true});
  store.fired.push_back({"t", "Not delivered: y", "", kNow, 1, true});
  EXPECT_EQ(alerts_tab_titles(store)[1], "Fired log (problems: 2)");
  EXPECT_EQ(alerts_tab_titles(store)[2], "Phone and webhook");
}

TEST(LocalTime, AgreesWithPythonInTwoZones) {
  // The times cover the epoch, a second before it, a leap day, the last second of 2099 and the
  // last nanosecond within kNow's second, which must not round up.
  const int64_t times[] = {
      kNow, 0, -1'000'000'000, 951'782'400'000'000'000 /* 2000-02-29 */, 4'102'444'799'000'000'000, kNow + 999'999'999};
  nt::TempDir dir;
  // These zone names have the sign turned round: Etc/GMT-2 is two hours ahead of UTC, 120 minutes,
  // and Etc/GMT+5 is five hours behind, -300.
  for (const char* zone : {"Etc/GMT-2", "Etc/GMT+5"}) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string saved = old ? old : "";
    setenv("TZ", zone, 1);
    tzset();
    const int32_t offset = local_offset_minutes();
    EXPECT_EQ(offset, std::string(zone) == "Etc/GMT-2" ? 120 : -300) << zone;
    std::string script = "import time\nfor s in [";
    // Division truncates towards zero, so one is taken off when the remainder is negative: -1.5 s
    // gives -1 and then -2, the second it lies in. An exact -1 s stays -1.
    for (int64_t t : times) script += std::to_string(t / 1'000'000'000 - (t % 1'000'000'000 < 0)) + ",";
    script += "]:\n    print(time.strftime('%m-%d %H:%M:%S', time.localtime(s)))\n";
    std::ofstream(dir.file("lt.py")) << script;
    ASSERT_EQ(
        nt::run("TZ=" + std::string(zone) + " " + nt::python() + " " + dir.file("lt.py") + " > " + dir.file("lt.txt")),
        0);
    std::string want = nt::slurp(dir.file("lt.txt")), got;
    for (int64_t t : times) got += local_time_text(t, offset) + "\n";
    EXPECT_EQ(got, want) << zone;
    // The zone holds for the whole process, so it is put back, or removed if it was unset, before
    // other tests run.
    if (old)
      setenv("TZ", saved.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
}

TEST(FiredLog, ClearAsksFirstAndNoKeepsTheFile) {
  nt::TempDir dir;
  alert::AlertStore store =
      alert::alerts_load_and_start(dir.path().string(), alert::AlertDeliveryConfig{}, nullptr, kNow);
  alert::fired_log_append(store, {"BTC above 100", "BTC above 100 at 101", "", kNow, 1, false});
  ASSERT_TRUE(fs::exists(dir.path() / "fired.jsonl"));
  test::ImGuiTestContext ui;
  AlertWindowsState st;
  st.window_open = true;
  DrivenBody body;
  std::vector<std::string> toasts;
  auto frame = [&] { ui.frame([&] { alert_windows_frame(st, store, body, {}, kNow, toasts); }); };
  // Answers are handled in order within a frame: the tab changes, then the question opens. Nothing
  // is deleted until clear_yes arrives.
  body.next = {{AlertListAnswer::Kind::select_tab, 1}, {AlertListAnswer::Kind::clear_ask, 0}};
  frame();
  EXPECT_EQ(st.tab, AlertsTab::fired);
  EXPECT_TRUE(st.confirm_clear);
  EXPECT_EQ(store.fired.size(), 1u) << "asking clears nothing";
  body.next = {{AlertListAnswer::Kind::clear_no, 0}};
  frame();
  EXPECT_FALSE(st.confirm_clear);
  EXPECT_EQ(store.fired.size(), 1u);
  EXPECT_TRUE(fs::exists(dir.path() / "fired.jsonl"));
  // Question and answer may arrive in the same frame; yes then removes both the entries and the
  // file.
  body.next = {{AlertListAnswer::Kind::clear_ask, 0}, {AlertListAnswer::Kind::clear_yes, 0}};
  frame();
  EXPECT_FALSE(st.confirm_clear);
  EXPECT_TRUE(store.fired.empty());
  EXPECT_FALSE(fs::exists(dir.path() / "fired.jsonl"));
  alert::alerts_store_end(store, kNow);
}

TEST(AlertList, SwitchingOnEmptiesStoppedAndKeepsTheCounts) {
  alert::AlertStore store;
  alert::AlertRule r = rule(1, "BTC");
  r.enabled = false;
  r.stopped = "Expired";
  r.fired = 4;
  r.last_fired_ns = kNow;
  // Differs from the 2 expected below, so the reset on switching on is visible.
  r.last_met = 1;
  store.rules = {r};
  test::ImGuiTestContext ui;
  AlertWindowsState st;
  st.window_open = true;
  DrivenBody body;
  std::vector<std::string> toasts;
  body.next = {{AlertListAnswer::Kind::enable, 1}};
  ui.frame([&] { alert_windows_frame(st, store, body, {}, kNow, toasts); });
  EXPECT_TRUE(store.rules[0].enabled);
  EXPECT_EQ(store.rules[0].stopped, "");
  EXPECT_EQ(store.rules[0].fired, 4u);
  EXPECT_EQ(store.rules[0].last_fired_ns, kNow);
  EXPECT_EQ(store.rules[0].last_met, 2) << "evaluation starts over";
  EXPECT_TRUE(store.dirty.contains("sym_BTC"));
  // No rule has id 99; that answer must do nothing and leave the one before it in force.
  body.next = {{AlertListAnswer::Kind::disable, 1}, {AlertListAnswer::Kind::disable, 99}};
  ui.frame([&] { alert_windows_frame(st, store, body, {}, kNow, toasts); });
  EXPECT_FALSE(store.rules[0].enabled);
}

// One private bus with a keyring serves the whole suite, and each test opens its own Keychain on
// it. An error at the start is stored and reported by SetUp, so each test fails with the reason.
class DeliveryTab : public testing::Test {
 protected:
  static void SetUpTestSuite() { start_error_ = bus_.start(/*with_keyring=*/true); }
  static void TearDownTestSuite() { bus_.stop(); }
  void SetUp() override {
    ASSERT_EQ(start_error_, "") << "the private keyring did not start";
    kc_ = std::make_unique<keychain::Keychain>(keychain::make_secret_service_backend(),
                                               keychain::make_pass_through_sealer(),
                                               keychain::KeychainOptions{bus_.dir() + "/run/test.lock"});
  }
  // The function holds a plain pointer to kc_, so a key store job must be finished before the
  // fixture is destroyed.
  AlertKeychainFn keychain() {
    return [k = kc_.get()]() -> keychain::Keychain& { return *k; };
  }
  static keychain::testing::PrivateBus bus_;
  static std::string start_error_;
  std::unique_ptr<keychain::Keychain> kc_;
};
keychain::testing::PrivateBus DeliveryTab::bus_;
std::string DeliveryTab::start_error_;

bool any_file_holds(const fs::path& root, std::string_view needle) {
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    if (nt::slurp(it->path()).find(needle) != std::string::npos) return true;
  }
  return false;
}

TEST_F(DeliveryTab, SaveChecksThenKeepsTheAddressesInTheKeyStoreOnly) {
  nt::TempDir dir;
  const std::string hook = "https://hooks.example.org/T0SECRET/B1SECRET";
  const std::string topic = "https://ntfy.sh/qx-topic-4hf83kd9s0q";
  alert::AlertStore store =
      alert::alerts_load_and_start(dir.path().string(), alert::AlertDeliveryConfig{}, nullptr, kNow);
  test::ImGuiTestContext ui;
  AlertWindowsState st;
  st.window_open = true;
  DrivenBody body;
  std::vector<std::string> toasts;
  auto frame = [&] { ui.frame([&] { alert_windows_frame(st, store, body, {}, kNow, toasts, keychain()); }); };
  ASSERT_TRUE(test::frames_until(frame, [&] { return !st.address_job; })) << "the first read answers";
  EXPECT_EQ(store.webhook_url, "");

  struct Case {
    // Each case is refused as a whole: in the second the webhook is valid, yet it is not taken
    // over because the push address is bad. In the third both are bad and the status names the
    // webhook.
    std::string hook, push, status;
  } refused[] = {
      {"http://hooks.example.org/x", "", "Webhook: Only https:// addresses are allowed (http:// is for this PC only)."},
      {hook, "https://ntfy.sh/a b", "Phone push: The address has spaces or control characters."},
      {"ftp://x", "ftp://y", "Webhook: The address must start with https://"},
  };
  for (const auto& c : refused) {
    body.type = [&](AlertWindowsState& s) {
      s.delivery.webhook_field = c.hook;
      s.delivery.push_field = c.push;
    };
    body.next = {{AlertListAnswer::Kind::save_addresses, 0}};
    frame();
    EXPECT_EQ(st.delivery.delivery_status, c.status);
    EXPECT_FALSE(st.address_job);
    EXPECT_EQ(store.webhook_url, "");
  }
  body.type = [&](AlertWindowsState& s) {
    // The bytes C2 A0 are a no-break space in UTF-8; trimming must remove it as well as ordinary
    // spaces.
    s.delivery.webhook_field = "  " + hook + "\xc2\xa0";
    s.delivery.push_field = topic;
  };
  body.next = {{AlertListAnswer::Kind::save_addresses, 0}};
  frame();
  ASSERT_TRUE(test::frames_until(frame, [&] { return !st.address_job; }));
  EXPECT_EQ(st.delivery.delivery_status, "Saved.");
  EXPECT_EQ(store.webhook_url, hook);
  EXPECT_EQ(store.push_url, topic);
  EXPECT_EQ(st.delivery.webhook_field, "  " + hook + "\xc2\xa0") << "the field keeps what was typed";
  EXPECT_EQ(kc_->read(alert::kWebhookSecretKey)->view(), hook);
  EXPECT_EQ(kc_->read(alert::kPushSecretKey)->view(), topic);
  // Saves the rules first, so that what the store writes is on disk when the folder is searched
  // for parts of both addresses.
  alert::alerts_save_rules(store, kNow);
  EXPECT_FALSE(fs::exists(dir.path() / "delivery.json"));
  EXPECT_FALSE(any_file_holds(dir.path(), "SECRET"));
  EXPECT_FALSE(any_file_holds(dir.path(), "4hf83kd9s0q"));

  // A new run reads them back from the key store on its own thread.
  AlertWindowsState again;
  // An empty store and a new window state: the addresses expected below can come only from the key
  // store.
  alert::AlertStore store2;
  auto frame2 = [&] { ui.frame([&] { alert_windows_frame(again, store2, body, {}, kNow, toasts, keychain()); }); };
  ASSERT_TRUE(test::frames_until(frame2, [&] { return again.addresses_read && !again.address_job; }));
  EXPECT_EQ(store2.webhook_url, hook);
  EXPECT_EQ(store2.push_url, topic);

  // What the key store holds is used as it is, only trimmed: the check belongs to the save.
  ASSERT_TRUE(kc_->store(alert::kWebhookSecretKey, "\xc2\xa0" + hook + "\n"));
  // Plain http to another host is what the save refuses above; read from the key store it is taken
  // without a message.
  ASSERT_TRUE(kc_->store(alert::kPushSecretKey, "http://ntfy.example/topic"));
  AlertWindowsState third;
  alert::AlertStore store3;
  auto frame3 = [&] { ui.frame([&] { alert_windows_frame(third, store3, body, {}, kNow, toasts, keychain()); }); };
  ASSERT_TRUE(test::frames_until(frame3, [&] { return third.addresses_read && !third.address_job; }));
  EXPECT_EQ(store3.webhook_url, hook);
  EXPECT_EQ(store3.push_url, "http://ntfy.example/topic");
  EXPECT_TRUE(store3.messages.empty());

  // Blank fields clear both entries.
  body.type = [&](AlertWindowsState& s) {
    // Blanks are trimmed to nothing and count the same as an empty field. The webhook's entry is
    // then removed, not kept as empty text.
    s.delivery.webhook_field = "   ";
    s.delivery.push_field = "";
  };
  body.next = {{AlertListAnswer::Kind::save_addresses, 0}};
  frame();
  ASSERT_TRUE(test::frames_until(frame, [&] { return !st.address_job; }));
  EXPECT_EQ(st.delivery.delivery_status, "Saved.");
  EXPECT_EQ(store.webhook_url, "");
  EXPECT_FALSE(kc_->read(alert::kWebhookSecretKey).has_value());
  alert::alerts_store_end(store, kNow);
}

TEST(DeliveryTest, SendsTheTestToEachSavedAddress) {
  nt::TempDir dir;
  const uint16_t port = nt::free_port();
  const std::string log = dir.file("requests.jsonl");
  nt::Process receiver(
      {nt::python(), (nt::source_dir() / "src/alert/tests/receiver.py").string(), std::to_string(port), log, "200"},
      dir.file("receiver.log"));
  ASSERT_TRUE(nt::wait_listening(port));
  alert::AlertDeliveryConfig config;
  config.retries = 0;
  alert::AlertStore store = alert::alerts_load_and_start(std::nullopt, config, nullptr, kNow);
  alerts_delivery_test(store, kNow);
  EXPECT_EQ(store.test_result, "Nothing to test: set a webhook or a phone topic first.");
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  store.webhook_url = base + "/hook";
  store.push_url = base + "/topic";
  alerts_delivery_test(store, kNow);
  // Sending goes on in the background, so this text does not yet tell how it went; the arrival is
  // checked in the receiver's log.
  EXPECT_EQ(store.test_result, "Sending...");
  // Polls for up to 60 s and leaves as soon as the log has two lines, one for each request. If
  // time runs out, the checks below fail and print the log.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
       std::chrono::steady_clock::now() < until;) {
    const std::string text = nt::slurp(log);
    if (std::count(text.begin(), text.end(), '\n') >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string text = nt::slurp(log);
  EXPECT_NE(text.find("\"path\": \"/hook\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"path\": \"/topic\""), std::string::npos) << text;
  alert::alerts_store_end(store, kNow);
  // With no delivery thread the test says so instead of pretending to send.
  alert::AlertStore stopped;
  // This store was never started, and only the webhook is set, so the result names just that one.
  stopped.webhook_url = base + "/hook";
  alerts_delivery_test(stopped, kNow);
  EXPECT_EQ(stopped.test_result, "webhook: delivery is not running, not sent");
}

}  // namespace
}  // namespace qx::app
