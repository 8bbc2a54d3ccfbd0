// Script alerts end to end: alert records of the script host's update output, applied by the
// strategy runtime on its own thread, handed to the alert list and read by the alerts step,
// reach the toast, the sound, the desktop notice, the webhook and push jobs and the fired log.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "alert/delivery.hpp"
#include "alert/store.hpp"
#include "app/alerts/frame.hpp"
#include "app/alerts/script_alerts.hpp"
#include "strat/outputs.hpp"
#include "strat/script.hpp"
#include "wasm/out.hpp"

namespace qx::app {
namespace {

constexpr int64_t kSec = 1'000'000'000;

// Only the script side of the App: one chart panel (7) showing the only usable symbol.
struct Host final : AlertsFrameHost {
  ScriptAlertSource* source = nullptr;
  std::vector<AlertSymbolChoice> list{{"binance_BTCUSDT", "BTCUSDT (Binance)", 0.1, 1000, 1, 1}};
  size_t layout_instrument_count() override { return list.size(); }
  std::vector<AlertSymbolChoice> choices() override { return list; }
  std::optional<int64_t> last_price(uint32_t) override { return std::nullopt; }
  std::vector<AlertChart> charts() override { return {}; }
  std::optional<uint64_t> engine_generation() override { return std::nullopt; }
  std::unique_ptr<AlertBarView> open_bars(uint32_t, uint32_t) override { return nullptr; }
  std::unique_ptr<AlertTradeView> open_trades(uint32_t, int64_t) override { return nullptr; }
  std::optional<AlertScriptAlerts> script_alerts() override {
    std::optional<std::string> symbol;
    if (source->chart_panel == 7u) symbol = list[0].key;
    return script_alerts_read(*source, symbol);
  }
  std::optional<uint32_t> check_target_instrument() override { return std::nullopt; }
  std::optional<std::vector<AlertChartDrawing>> check_target_drawings() override { return std::nullopt; }
  bool open_editor(const AlertSymbolChoice&, const AlertEditorCheck&) override { return false; }
  void show_alerts_window(uint8_t) override {}
};

struct Out final : alert::AlertLocalOutput {
  std::vector<std::string> toasts, notices;
  int sounds = 0;
  void toast(std::string_view t) override { toasts.emplace_back(t); }
  void notice(std::string_view title, std::string_view body) override {
    notices.push_back(std::string(title) + "|" + std::string(body));
  }
  void sound() override { ++sounds; }
};

// What the script runtime does with one handler run's output records: apply them to the
// instance's outputs, then hand the alert log to the list.
struct Runtime {
  strat::InstanceOutputs outputs;
  std::shared_ptr<ScriptAlertList> list;
  void run(std::initializer_list<std::string_view> alerts, int64_t time) {
    strat::UpdateOutputList u;
    for (std::string_view text : alerts) {
      strat::UpdateOutputEntry e{};
      e.kind = uint8_t(uint8_t(wasm::OutputKind::Alert) - 1);
      e.text_offset = uint32_t(u.text.size());
      e.text_length = uint32_t(text.size());
      u.text.append(text);
      u.entries.push_back(e);
    }
    std::vector<wasm::OrderRequest> pending;
    strat::apply_update_outputs(outputs, u, strat::OutputApply{nullptr, {time}, 4, time, 0.1}, pending);
    // The runtime runs on its own thread; the list is its only meeting point with the UI.
    std::thread([&] { script_alerts_publish(*list, outputs); }).join();
  }
};

alert::AlertRule script_rule(std::string_view symbol, std::string_view script) {
  alert::AlertKind k;
  k.tag = alert::AlertKindTag::script;
  k.script = std::string(script);
  return alert::alert_rule_new(symbol, symbol, 1, k);
}

TEST(ScriptAlerts, RaisedTextsReachEveryChannelAndTheFiredLog) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qx_script_alerts_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  alert::AlertStore store = alert::alerts_load_and_start(dir.string(), alert::AlertDeliveryConfig{}, nullptr, 0);
  // No delivery thread: the jobs stay on the channel, where the test reads them.
  alert::alerts_store_end(store, 0);
  store.link = std::make_shared<alert::AlertDeliveryLink>();
  store.link->receiver_alive = true;
  store.webhook_url = "https://hooks.example.com/a";
  store.push_url = "https://ntfy.sh/private-topic";
  store.rules.clear();
  alert::alerts_rules_changed(store);
  alert::alerts_add_rule(store, script_rule("binance_BTCUSDT", "rsi"), kSec);    // this chart, named script
  alert::alerts_add_rule(store, script_rule("binance_BTCUSDT", "Other"), kSec);  // another script: silent
  alert::AlertRule any = script_rule(alert::kGlobalSymbol, "");
  any.channels.webhook = any.channels.push = any.channels.sound = false;
  alert::alerts_add_rule(store, any, kSec);  // any script, any chart: toast and notice only

  ScriptAlertSource source;
  Host host;
  host.source = &source;
  Out out;
  AlertsFrameState st;
  Runtime rt;
  rt.list = script_alerts_started(source, "RSI", 7);
  rt.run({"raised before the first frame"}, 5 * kSec);
  alerts_frame_update(st, store, host, out, 6 * kSec);
  EXPECT_TRUE(store.fired.empty());

  rt.run({"RSI crossed above 70", "RSI <80> & rising"}, 7 * kSec);
  alerts_frame_update(st, store, host, out, 8 * kSec);
  ASSERT_EQ(store.rules[0].fired, 2u);
  EXPECT_EQ(store.rules[1].fired, 0u);
  EXPECT_EQ(store.rules[2].fired, 2u);
  ASSERT_EQ(store.fired.size(), 4u);
  EXPECT_EQ(store.fired[0].text, "RSI: RSI crossed above 70");
  EXPECT_EQ(out.toasts, (std::vector<std::string>{"RSI: RSI crossed above 70", "RSI: RSI crossed above 70",
                                                  "RSI: RSI <80> & rising", "RSI: RSI <80> & rising"}));
  EXPECT_EQ(out.notices.size(), 4u);
  EXPECT_EQ(out.sounds, 1);  // one sound per frame
  // Webhook and push jobs only for the rule that has those channels.
  {
    std::lock_guard l(store.link->mu);
    ASSERT_EQ(store.link->jobs.size(), 4u);
    EXPECT_EQ(store.link->jobs[0].channel, alert::AlertChannel::webhook);
    EXPECT_NE(store.link->jobs[0].body.find("\"text\":\"RSI: RSI crossed above 70\""), std::string::npos);
    EXPECT_EQ(store.link->jobs[1].channel, alert::AlertChannel::push);
    EXPECT_NE(store.link->jobs[3].body.find("RSI <80> & rising"), std::string::npos);
  }
  // The fired log on disk: one line per firing.
  {
    std::ifstream f(dir / "fired.jsonl");
    std::string line;
    size_t lines = 0;
    while (std::getline(f, line)) ++lines;
    EXPECT_EQ(lines, 4u);
  }

  // Eleven alerts within a new minute: the runtime raises ten; a frame after the flood
  // hands on every one of them, and nothing more on the next frame.
  for (int i = 0; i < 11; ++i) rt.run({"tick"}, (100 + i) * kSec);
  alerts_frame_update(st, store, host, out, 120 * kSec);
  EXPECT_EQ(store.rules[0].fired, 12u);
  alerts_frame_update(st, store, host, out, 121 * kSec);
  EXPECT_EQ(store.rules[0].fired, 12u);

  // A restarted script gets a new list: what it raised before the next frame is not replayed.
  Runtime again;
  again.list = script_alerts_started(source, "RSI", std::nullopt);
  again.run({"after the restart"}, 200 * kSec);
  alerts_frame_update(st, store, host, out, 201 * kSec);
  EXPECT_EQ(store.rules[2].fired, 12u);
  again.run({"on no chart"}, 202 * kSec);
  alerts_frame_update(st, store, host, out, 203 * kSec);
  EXPECT_EQ(store.rules[0].fired, 12u);  // the chart's rule does not hear a script on no chart
  EXPECT_EQ(store.rules[2].fired, 13u);
  EXPECT_EQ(store.fired.back().text, "RSI: on no chart");

  // Stopped: nothing is read any more.
  script_alerts_stopped(source);
  again.run({"after the stop"}, 210 * kSec);
  alerts_frame_update(st, store, host, out, 211 * kSec);
  EXPECT_EQ(store.rules[2].fired, 13u);
  std::filesystem::remove_all(dir);
}

TEST(ScriptAlerts, ListKeepsTheNewestAndCountsEveryText) {
  ScriptAlertList list;
  ScriptAlertList other;
  EXPECT_NE(list.id(), other.id());
  for (size_t i = 0; i < ScriptAlertList::kKept + 4; ++i) list.add("t" + std::to_string(i));
  auto c = list.copy();
  EXPECT_EQ(c.count, ScriptAlertList::kKept + 4);
  ASSERT_EQ(c.texts.size(), ScriptAlertList::kKept);
  EXPECT_EQ(c.texts.front(), "t4");
  // A hand-over takes only the texts raised since the last one; a count that does not grow is ignored.
  ScriptAlertList p;
  const std::vector<std::string> log{"a", "b", "c"};
  p.publish(log, 3);
  p.publish(log, 3);
  const std::vector<std::string> later{"b", "c", "d", "e"};
  p.publish(later, 5);
  p.publish(later, 2);
  c = p.copy();
  EXPECT_EQ(c.count, 5u);
  EXPECT_EQ(c.texts, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

}  // namespace
}  // namespace qx::app
