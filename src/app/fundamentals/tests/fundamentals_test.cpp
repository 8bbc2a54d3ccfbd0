// The App's fundamentals step headless: boot, the per-frame settings, commands and
// patches, alerts, the main instrument's next big event and automation's event source.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/fundamentals/fund_boot.hpp"
#include "app/fundamentals/fund_event_source.hpp"
#include "app/fundamentals/fund_frame.hpp"
#include "app/fundamentals/fund_queries.hpp"
#include "app/fundamentals/tests/held_hub.hpp"
#include "fund/calendar.hpp"
#include "fund/dates.hpp"
#include "fund/shared.hpp"
#include "fund/sources/tests/source_helpers.hpp"
#include "fund/tests/fake.hpp"
#include "fund/tests/settle.hpp"
#include "net/conn.hpp"

namespace qx::app {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kT0 = 1798448400LL * kSec;  // 2026-12-28 09:00 UTC

// A hub that is never started, its clock at kT0.
struct HeldHub : test::HeldHub {
  HeldHub() : test::HeldHub(kT0) {}
};

struct Settings {
  std::map<std::string, core::JsonValue, std::less<>> values;
  FundSettingsRead reader() {
    return [this](std::string_view k) -> std::optional<core::JsonValue> {
      const auto it = values.find(k);
      if (it == values.end()) return std::nullopt;
      return it->second;
    };
  }
};

Settings defaults() {
  Settings s;
  s.values["events.show"] = core::JsonValue::boolean(true);
  s.values["events.importance"] = core::JsonValue::string("big");
  s.values["events.future"] = core::JsonValue::string("24h");
  s.values["events.upcoming_line"] = core::JsonValue::boolean(true);
  s.values["events.cluster_px"] = core::JsonValue::integer(12);
  s.values["events.lane_px"] = core::JsonValue::integer(14);
  s.values["events.remind_minutes"] = core::JsonValue::string("5");
  s.values["calendar.range"] = core::JsonValue::string("today_tomorrow");
  for (uint8_t id : kFundSwitchIds)
    s.values["fund.sources." + std::to_string(id) + ".enabled"] =
        core::JsonValue::boolean(!(id == 60 || id == 62 || id == 63 || id == 70 || id == 77));
  return s;
}

std::string compact(const core::JsonValue& v) {
  std::string s;
  core::json_write_value(v, s, false, 0);
  return s;
}

TEST(AppFundFrame, FirstFramePatchesAndCommandsInOrder) {
  HeldHub h;
  Settings s = defaults();
  FundFrameInputs in;
  in.settings = s.reader();
  in.panels = {
      {1, "chart", true}, {2, "calendar", true}, {3, "crypto_derivs", true}, {4, "chart", false}, {5, "news", true}};
  in.country = 840;
  FundFrameState st;
  FundFrameOutput out;
  app_fund_frame_step(st, h.hub.get(), in, out);
  ASSERT_EQ(out.patches.size(), 3u);
  EXPECT_EQ(out.patches[0].panel, 1u);
  EXPECT_EQ(compact(out.patches[0].patch),
            "{\"events\":{\"show\":true,\"importance\":\"big\",\"future\":\"24h\",\"upcoming_line\":true,"
            "\"cluster_px\":12.0,\"lane_px\":14.0}}");
  EXPECT_EQ(compact(out.patches[1].patch), "{\"range\":\"today_tomorrow\"}");
  EXPECT_EQ(compact(out.patches[2].patch), "{\"restricted\":[62]}");
  const auto cmds = h.drain();
  ASSERT_EQ(cmds.size(), 20u);
  const auto& rem = std::get<fund::CmdSetReminders>(cmds[0]);
  EXPECT_EQ(rem.lead_count, 1);
  EXPECT_EQ(rem.leads[0], 5);
  EXPECT_EQ(rem.result_alerts, 1);
  EXPECT_EQ(rem.lowest_importance, 3);
  for (size_t i = 0; i < 19; ++i) {
    const auto& c = std::get<fund::CmdSetSourceEnabled>(cmds[i + 1]);
    EXPECT_EQ(c.source, kFundSwitchIds[i]);
    EXPECT_EQ(c.on, s.values["fund.sources." + std::to_string(kFundSwitchIds[i]) + ".enabled"].b ? 1 : 0);
  }
  // The same settings next frame send nothing; a second chart sends everything again.
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_TRUE(out.patches.empty());
  EXPECT_TRUE(h.drain().empty());
  in.panels.push_back({6, "chart", true});
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(out.patches.size(), 4u);
  EXPECT_EQ(h.drain().size(), 20u);
  // A layout opened with as many panels as before: the new calendar still gets the range,
  // and a panel whose object comes to life later gets its settings then.
  in.panels[1] = {7, "calendar", true};
  app_fund_frame_step(st, h.hub.get(), in, out);
  ASSERT_EQ(out.patches.size(), 4u);
  EXPECT_EQ(out.patches[1].panel, 7u);
  EXPECT_EQ(compact(out.patches[1].patch), "{\"range\":\"today_tomorrow\"}");
  h.drain();
  in.panels[3].live = true;
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(out.patches.size(), 5u);
  h.drain();
}

// Only a user in the United States is told Hyperliquid is not offered; the sources left out
// at start reach the derivatives panel apart, as left out, whatever the country.
TEST(AppFundFrame, RestrictedListByCountry) {
  const struct {
    uint16_t country;
    std::vector<uint8_t> dropped;
    const char* patch;
  } cases[] = {
      {0, {62, 63}, R"({"restricted":[],"left_out":[62,63]})"},
      {840, {62, 63}, R"({"restricted":[62],"left_out":[62,63]})"},
      {826, {62, 63}, R"({"restricted":[],"left_out":[62,63]})"},
      {0, {}, R"({"restricted":[]})"},
      {840, {}, R"({"restricted":[62]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fund_restricted_sources(c.country), c.country == 840 ? std::vector<uint8_t>{62} : std::vector<uint8_t>{})
        << c.country;
    HeldHub h;
    Settings s = defaults();
    FundFrameInputs in;
    in.settings = s.reader();
    in.panels = {{3, "crypto_derivs", true}};
    in.country = c.country;
    in.dropped = c.dropped;
    FundFrameState st;
    FundFrameOutput out;
    app_fund_frame_step(st, h.hub.get(), in, out);
    ASSERT_EQ(out.patches.size(), 1u) << c.country;
    EXPECT_EQ(compact(out.patches[0].patch), c.patch) << c.country;
    // The left-out list is part of what the change key watches.
    in.dropped = {63};
    app_fund_frame_step(st, h.hub.get(), in, out);
    ASSERT_EQ(out.patches.size(), 1u) << c.country;
    EXPECT_NE(compact(out.patches[0].patch).find(R"("left_out":[63])"), std::string::npos) << c.country;
    // A panel made anew (the saved layout holds no left-out list) is told again, also when
    // the number of panels stays the same.
    in.panels = {{4, "crypto_derivs", true}};
    app_fund_frame_step(st, h.hub.get(), in, out);
    ASSERT_EQ(out.patches.size(), 1u) << c.country;
    EXPECT_EQ(out.patches[0].panel, 4u) << c.country;
    EXPECT_NE(compact(out.patches[0].patch).find(R"("left_out":[63])"), std::string::npos) << c.country;
    app_fund_frame_step(st, h.hub.get(), in, out);
    EXPECT_TRUE(out.patches.empty()) << c.country;
  }
}

TEST(AppFundFrame, SettingsReadings) {
  struct Case {
    const char* remind;
    std::vector<uint8_t> leads;
  } cases[] = {{"off", {}}, {"15", {15}}, {"1", {1}}, {"5", {5}}, {"weird", {5}}};
  for (const auto& c : cases) EXPECT_EQ(fund_reminder_leads(c.remind), c.leads) << c.remind;
  Settings s = defaults();
  s.values["events.cluster_px"] = core::JsonValue::string("12");
  s.values["events.lane_px"] = core::JsonValue::floating(20.5);
  s.values["events.show"] = core::JsonValue::string("yes");
  EXPECT_EQ(compact(fund_events_object(s.reader())),
            "{\"show\":false,\"importance\":\"big\",\"future\":\"24h\",\"upcoming_line\":true,\"cluster_px\":12.0,"
            "\"lane_px\":20.5}");
  // Without a hub nothing is patched.
  FundFrameState st;
  FundFrameOutput out;
  FundFrameInputs in;
  in.settings = s.reader();
  in.panels = {{1, "chart", true}};
  app_fund_frame_step(st, nullptr, in, out);
  EXPECT_TRUE(out.patches.empty());
}

// A command the hub refuses is not lost: the whole set goes again once there is room.
TEST(AppFundFrame, RefusedCommandsAreSentAgain) {
  HeldHub h;
  for (int i = 0; i < 250; ++i) ASSERT_TRUE(fund::fund_hub_post(*h.hub, fund::CmdRemindMe{1}));
  Settings s = defaults();
  FundFrameInputs in;
  in.settings = s.reader();
  FundFrameState st;
  FundFrameOutput out;
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(h.drain().size(), 256u);  // 250 and the first 6 of the set
  app_fund_frame_step(st, h.hub.get(), in, out);
  const auto again = h.drain();
  ASSERT_EQ(again.size(), 20u);
  EXPECT_TRUE(std::holds_alternative<fund::CmdSetReminders>(again[0]));
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_TRUE(h.drain().empty());
}

// An event reader made while the hub's queue is full is not left without events: each
// query asks for its view again until the hub takes the request, answers "busy" until the
// hub has published its set, and then reads that set.
TEST(AppFundEvents, AReaderStartedWhileTheHubIsBusyAsksAgain) {
  HeldHub h;
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(fund::fund_hub_post(*h.hub, fund::CmdRemindMe{1}));
  auto source = fund_event_source(h.hub);
  ASSERT_TRUE(source) << "a busy hub still gives a reader";
  const std::vector<core::FundKey> keys = {{840, 0, core::FundKeyKind::Country}};
  EXPECT_FALSE(source->query(kT0, kT0 + kSec, keys)) << "no view yet: a failure the strategy asks again after";
  EXPECT_EQ(h.drain().size(), 256u);  // the queue held only the earlier commands
  // Room in the queue: the request goes, but the view holds nothing until the hub has
  // published the store into it; an empty answer would be kept by a strategy test for the
  // whole window it asked about, so the source still answers "busy".
  EXPECT_FALSE(source->query(kT0 - kSec, kT0 + kSec, keys)) << "an unpublished view answered as an empty store";
  std::shared_ptr<fund::EventBuffer> buffer;
  for (auto& c : h.drain())
    if (auto* w = std::get_if<fund::CmdWatchEvents>(&c)) buffer = w->buffer;
  ASSERT_TRUE(buffer) << "the reader asked again for its view";
  auto set = std::make_shared<fund::FundEventSet>();
  core::FundEvent e{};
  e.id = 42;
  e.time_ns = kT0;
  e.known_ns = kT0 - kSec;
  e.subject_kind = static_cast<uint8_t>(core::FundKeyKind::Country);
  e.subject_key = 840;
  set->events.push_back(e);
  spsc::TripleWriter<fund::EventSetRef> writer(buffer);
  writer.back_mut() = fund::EventSetRef{set, 1};
  writer.publish();
  const auto got = source->query(kT0 - kSec, kT0 + kSec, keys);
  ASSERT_TRUE(got) << got.error();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].id, 42u);
  EXPECT_TRUE(h.drain().empty()) << "one view is asked for once granted";
}

TEST(AppFundFrame, AlertsReachTheRulesInRingOrder) {
  HeldHub h;
  FundFrameState st;
  FundFrameOutput out;
  FundFrameInputs in;
  app_fund_frame_step(st, h.hub.get(), in, out);  // the reader starts here
  {
    std::lock_guard l(h.hub->alert_writer->mutex);
    h.hub->alert_writer->writer.stage(core::fund_alert_new(kT0, 1, 1, 3, 5, "US CPI in 5 m 0 s"));
    core::FundAlert bad = core::fund_alert_new(kT0, 2, 2, 3, 255, "x");
    bad.text[0] = '\xff';
    h.hub->alert_writer->writer.stage(bad);
    h.hub->alert_writer->writer.publish();
  }
  app_fund_frame_step(st, h.hub.get(), in, out);
  ASSERT_EQ(out.alert_texts.size(), 2u);
  EXPECT_EQ(out.alert_texts[0], "US CPI in 5 m 0 s");
  EXPECT_EQ(out.alert_texts[1], "");
  EXPECT_EQ(*fund_remind_me(*h.hub, 77), "We will remind you 5 minutes before.");
  bool seen = false;
  for (const auto& c : h.drain())
    if (const auto* r = std::get_if<fund::CmdRemindMe>(&c)) seen = r->event_id == 77;
  EXPECT_TRUE(seen);
}

struct Feeds final : fund::FundFeedList {
  std::vector<uint64_t> builtin;
  std::vector<std::string> own;
  std::vector<uint64_t> selected_builtin_feeds() const override { return builtin; }
  std::vector<std::string> own_feed_addresses() const override { return own; }
};

core::Instrument instrument(uint32_t id, const char* symbol, core::AssetClass cls) {
  core::Instrument i;
  i.id = id;
  i.symbol = *core::symbol_from_text(symbol);
  i.asset_class = cls;
  return i;
}

TEST(AppFundInterest, PanelKindsFeedsOptionsAndWatchKeys) {
  HeldHub h;
  Settings s = defaults();
  Feeds a, b;
  a.builtin = {1, 0, 7};
  a.own = {"https://www.coindesk.com/arc/outboundfeeds/rss/", "https://My.Blog.example/feed"};
  b.builtin = {1};
  b.own = {"not an address"};
  FundFrameInputs in;
  in.settings = s.reader();
  in.panels = {{1, "news", true, &a}, {2, "news", true, &b}, {3, "positioning", false}, {4, "watchlist", true}};
  s.values["fund.options_feed_url"] = core::JsonValue::string("  https://flow.example/v1  ");
  for (int i = 0; i < 70; ++i)
    in.instruments.push_back(instrument(i + 1, ("T" + std::to_string(i)).c_str(), core::AssetClass::Equity));
  in.instruments.push_back(instrument(100, "BTC-USD", core::AssetClass::CryptoSpot));
  in.instruments.push_back(instrument(101, "PF_XBTUSD", core::AssetClass::CryptoPerp));
  FundFrameState st;
  FundFrameOutput out;
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(fund::fund_wanted_kinds().load(), fund::kWantNews | fund::kWantPositioning | fund::kWantCharts);
  const auto [feeds, gen] = fund::fund_news_feeds();
  ASSERT_EQ(feeds.size(), 4u);
  EXPECT_EQ(feeds[0].name, "Cointelegraph");
  EXPECT_EQ(feeds[1].name, "CoinDesk");
  EXPECT_EQ(feeds[2].name, "my.blog.example");
  EXPECT_EQ(feeds[3].name, "My feed");
  const auto [opt, ogen] = fund::fund_options_feed();
  ASSERT_TRUE(opt);
  EXPECT_EQ(opt->address, "https://flow.example/v1");
  EXPECT_EQ(opt->name, "flow.example");
  EXPECT_TRUE(out.toasts.empty());
  const auto tickers = fund::fund_watch_read(fund::fund_watch_tickers());
  ASSERT_EQ(tickers.size(), 64u);
  EXPECT_EQ(tickers[0], core::ticker_key_u64("T0"));
  EXPECT_EQ(fund::fund_watch_read(fund::fund_watch_assets()), std::vector<uint64_t>{core::ticker_key_u64("BTC")});

  // Nothing changed: the generations stay.
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(fund::fund_news_feeds().second, gen);
  EXPECT_EQ(fund::fund_options_feed().second, ogen);
  // A public plain-http address replaces the valid one: absent, and the toast once.
  s.values["fund.options_feed_url"] = core::JsonValue::string("http://flow.example/v1");
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_FALSE(fund::fund_options_feed().first);
  ASSERT_EQ(out.toasts.size(), 1u);
  EXPECT_EQ(out.toasts[0], kOptionsFeedRefused);
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_TRUE(out.toasts.empty());
  // Address and name pasted with Unicode spaces around them (no-break, ideographic, em).
  s.values["fund.options_feed_url"] = core::JsonValue::string("\xC2\xA0https://flow.example/v2\xE3\x80\x80");
  s.values["fund.options_feed_name"] = core::JsonValue::string(
      "\xE2\x80\x83"
      "Flow\xC2\xA0");
  app_fund_frame_step(st, h.hub.get(), in, out);
  ASSERT_TRUE(fund::fund_options_feed().first);
  EXPECT_EQ(fund::fund_options_feed().first->address, "https://flow.example/v2");
  EXPECT_EQ(fund::fund_options_feed().first->name, "Flow");
  EXPECT_TRUE(out.toasts.empty());
  s.values.erase("fund.options_feed_name");
  // No panels and no connection: the mask and the tables empty again.
  in.panels.clear();
  in.instruments.clear();
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(fund::fund_wanted_kinds().load(), 0u);
  EXPECT_TRUE(fund::fund_watch_read(fund::fund_watch_tickers()).empty());
  EXPECT_TRUE(fund::fund_news_feeds().first.empty());
}

// The watch lists are published whenever they change, also when their texts run together
// the same way, and a new App publishes what it follows on its first frame.
TEST(AppFundInterest, WatchListsThatReadAlikeAreStillPublished) {
  HeldHub h;
  Settings s = defaults();
  FundFrameInputs in;
  in.settings = s.reader();
  in.instruments = {instrument(1, "AA", core::AssetClass::Equity), instrument(2, "L", core::AssetClass::Equity)};
  FundFrameState st;
  FundFrameOutput out;
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(fund::fund_watch_read(fund::fund_watch_tickers()),
            (std::vector<uint64_t>{core::ticker_key_u64("AA"), core::ticker_key_u64("L")}));
  in.instruments = {instrument(1, "A", core::AssetClass::Equity), instrument(2, "AL", core::AssetClass::Equity)};
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(fund::fund_watch_read(fund::fund_watch_tickers()),
            (std::vector<uint64_t>{core::ticker_key_u64("A"), core::ticker_key_u64("AL")}));
  // A second window run without a data connection clears what the first one followed.
  FundFrameState next;
  in.instruments.clear();
  app_fund_frame_step(next, h.hub.get(), in, out);
  EXPECT_TRUE(fund::fund_watch_read(fund::fund_watch_tickers()).empty());
}

TEST(AppFundQueries, SubscribeUpdateUnsubscribe) {
  HeldHub h;
  FundPanelQueries qs;
  auto q = std::make_shared<core::FundQuery>();
  q->time_to = 100;
  qs.sync(*h.hub, 1, q, nullptr);
  qs.sync(*h.hub, 1, q, nullptr);  // the same query: nothing
  auto changed = std::make_shared<core::FundQuery>(*q);
  changed->limit = 1024;
  qs.sync(*h.hub, 1, changed, nullptr);
  qs.sync(*h.hub, 2, q, nullptr);
  qs.keep_only(*h.hub, {2});
  qs.sync(*h.hub, 2, nullptr, nullptr);
  EXPECT_EQ(qs.size(), 0u);
  const auto cmds = h.drain();
  ASSERT_EQ(cmds.size(), 5u);
  EXPECT_EQ(std::get<fund::CmdSubscribe>(cmds[0]).id, 1u);
  EXPECT_EQ(std::get<fund::CmdUpdateQuery>(cmds[1]).query->limit, 1024u);
  EXPECT_EQ(std::get<fund::CmdSubscribe>(cmds[2]).id, 2u);
  EXPECT_EQ(std::get<fund::CmdUnsubscribe>(cmds[3]).id, 1u);
  EXPECT_EQ(std::get<fund::CmdUnsubscribe>(cmds[4]).id, 2u);
  EXPECT_EQ(qs.fresh(1), nullptr);
}

// The status bar's query follows the clock: an hour on, its window is placed around the
// new time (an hour back, 14 days ahead); within the hour nothing is sent. A refused
// update is sent again next frame.
TEST(AppFundFrame, TheMainQueryWindowMovesOnWithTheClock) {
  HeldHub h;
  Settings s = defaults();
  FundFrameInputs in;
  in.settings = s.reader();
  core::Instrument btc;
  btc.id = 3;
  btc.asset_class = core::AssetClass::CryptoSpot;
  btc.symbol = *core::symbol_from_text("BTCUSDT");
  in.instruments = {btc};
  FundFrameState st;
  FundFrameOutput out;
  const auto windows = [&] {
    std::vector<std::pair<int64_t, int64_t>> w;
    for (const auto& c : h.drain()) {
      if (const auto* s = std::get_if<fund::CmdSubscribe>(&c)) w.emplace_back(s->query->time_from, s->query->time_to);
      if (const auto* u = std::get_if<fund::CmdUpdateQuery>(&c)) w.emplace_back(u->query->time_from, u->query->time_to);
    }
    return w;
  };
  constexpr int64_t kHour = 3600 * kSec, kDay = 24 * kHour;
  const auto around = [&](int64_t t) { return std::pair<int64_t, int64_t>{t - kHour, t + 14 * kDay}; };
  struct Step {
    int64_t now;
    std::vector<std::pair<int64_t, int64_t>> sent;
  } steps[] = {
      {kT0, {around(kT0)}},
      {kT0 + 59 * 60 * kSec, {}},
      {kT0 + kHour, {around(kT0 + kHour)}},
      {kT0 + kHour + 1, {}},
      {kT0 + 3 * kDay + 5 * kSec, {around(kT0 + 3 * kDay + 5 * kSec)}},
      {kT0 + 3 * kDay + 10 * kSec, {}},
      {kT0 + 2 * kDay, {around(kT0 + 2 * kDay)}},  // the clock set back a day
  };
  for (const auto& step : steps) {
    in.now_ns = step.now;
    app_fund_frame_step(st, h.hub.get(), in, out);
    EXPECT_EQ(windows(), step.sent) << (step.now - kT0) / kSec << " s on";
  }
  // A full queue refuses the update: the next frame sends it.
  while (h.hub->queue.push(fund::FundCommand{fund::CmdUnsubscribe{999}})) {
  }
  in.now_ns = kT0 + 5 * kDay;
  app_fund_frame_step(st, h.hub.get(), in, out);
  (void)h.drain();
  app_fund_frame_step(st, h.hub.get(), in, out);
  EXPECT_EQ(windows(), (std::vector<std::pair<int64_t, int64_t>>{around(kT0 + 5 * kDay)}));
}

// A panel is asked at most every 250 ms; a clock set back asks at once.
TEST(AppFundQueries, PanelsAreAskedAtMostEveryQuarterSecond) {
  FundPanelQueries qs;
  constexpr int64_t kMs = 1'000'000;
  struct Ask {
    uint64_t panel;
    int64_t at;
    bool due;
  } asks[] = {{1, kT0, true},
              {1, kT0 + 100 * kMs, false},
              {2, kT0 + 100 * kMs, true},
              {1, kT0 + 249 * kMs, false},
              {1, kT0 + 250 * kMs, true},
              {1, kT0 + 251 * kMs, false},
              {1, kT0 - kSec, true},
              {2, kT0 + 200 * kMs, false}};
  for (const auto& a : asks) EXPECT_EQ(qs.ask_due(a.panel, a.at), a.due) << a.panel << " at " << (a.at - kT0) / kMs;
}

// A hub result as the panels read it: titles and links by offset into the copied texts,
// the values and flags passed on, the next big event's first title line as the banner.
TEST(AppFundQueries, ResultsBecomeSnapshots) {
  core::FundQueryResult r;
  core::FundEvent a;
  a.time_ns = kT0;
  a.id = 11;
  a.kind = 2;
  a.importance = 3;
  a.flags = 0x0002 | 0x0100;
  a.actual = 250;
  a.expected = core::kFundNone;
  a.source = 4;
  core::fund_result_push(r, a, "Fed interest-rate decision", "https://www.federalreserve.gov/", "");
  core::FundEvent b = a;
  b.id = 12;
  b.time_ns = kT0 + kSec;
  core::fund_result_push(r, b, "Jobs\nreport", "", "");
  r.has_next_big = true;
  r.next_big = r.events[1];
  sdk::FundSnapshot s;
  s.banner = "stale";
  fund_snapshot_from_result(r, s);
  ASSERT_EQ(s.events.size(), 2u);
  const auto text = [&](uint32_t at, uint32_t len) { return s.text.substr(at, len); };
  EXPECT_EQ(text(s.events[0].title_at, s.events[0].title_len), "Fed interest-rate decision");
  EXPECT_EQ(text(s.events[0].detail_at, s.events[0].detail_len), "https://www.federalreserve.gov/");
  EXPECT_EQ(s.events[0].key, 11u);
  EXPECT_EQ(s.events[0].time_ns, kT0);
  EXPECT_EQ(s.events[0].flags, 0x02);
  EXPECT_EQ(s.events[0].actual, 250);
  EXPECT_EQ(s.events[0].expected, sdk::kFundNoValue);
  EXPECT_EQ(s.events[0].source, 4u);
  EXPECT_EQ(s.events[1].detail_len, 0u);
  EXPECT_EQ(s.banner.value_or(""), "Jobs");
  EXPECT_EQ(s.banner_ns, kT0 + kSec);
  // A record whose texts lie outside the result keeps empty texts; no next big event, no banner.
  r.events[1].text_off = uint32_t(r.text.size()) + 5;
  r.has_next_big = false;
  fund_snapshot_from_result(r, s);
  EXPECT_EQ(s.events[1].title_len, 0u);
  EXPECT_FALSE(s.banner);
}

TEST(AppFundBoot, CountryAndDroppedSources) {
  EXPECT_EQ(fund_country("gb", nullptr, nullptr, nullptr), 826);
  EXPECT_EQ(fund_country(" GBR ", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(fund_country("", nullptr, nullptr, "en_GB.UTF-8"), 826);
  EXPECT_EQ(fund_country("", "", "de_DE@euro", "en_GB.UTF-8"), 276);
  EXPECT_EQ(fund_country("", nullptr, nullptr, "zh_TW.UTF-8"), 0);
  EXPECT_EQ(fund_country("", nullptr, nullptr, "C"), 0);
  // A no-break or em space is white space: a setting of one alone is empty, so the
  // computer's region counts; around the letters it is trimmed.
  EXPECT_EQ(fund_country("\u00A0", nullptr, nullptr, "en_GB.UTF-8"), 826);
  EXPECT_EQ(fund_country("\u2003", nullptr, nullptr, "de_DE.UTF-8"), 276);
  EXPECT_EQ(fund_country("\u00A0gb\u2003", nullptr, nullptr, nullptr), 826);
  EXPECT_EQ(fund_country("\f", nullptr, nullptr, "en_GB.UTF-8"), 826);
  EXPECT_EQ(fund_identity("  me@example.org ").contact, "me@example.org");
  EXPECT_EQ(fund_identity("").contact, "support@ostrevo.app");
  EXPECT_EQ(fund_identity("\xc2\xa0me@example.org\xe3\x80\x80\f").contact, "me@example.org");
  EXPECT_EQ(fund_identity("\xc2\xa0\xe2\x80\x83").contact, "support@ostrevo.app") << "white space only is none";

  FundBootInputs off;
  off.fund_off = true;
  EXPECT_FALSE(fund_boot_start(std::move(off)).hub);

  FundBootInputs in;
  in.fetch = false;
  in.clock = std::make_shared<fund::ManualClock>(kT0);
  in.country = "US";
  in.sources.push_back(std::make_unique<fund::test::FakeSource>(fund::test::FakeSpec{.id = 62}));
  in.sources.push_back(
      std::make_unique<fund::test::FakeSource>(fund::test::FakeSpec{.id = 5, .hosts = {"api.hyperliquid.xyz"}}));
  in.sources.push_back(std::make_unique<fund::test::FakeSource>(fund::test::FakeSpec{.id = 1}));
  const FundBootResult r = fund_boot_start(std::move(in));
  ASSERT_TRUE(r.hub);
  EXPECT_EQ(r.country, 840);
  EXPECT_EQ(r.dropped, (std::vector<uint8_t>{62, 5}));
  EXPECT_EQ(r.hub->thread_names(), std::vector<std::string>{"qx-fund-store"});
  fund::fund_hub_stop(*r.hub);
}

// The built-in calendar through a running hub: the main instrument's next big event for
// the status bar, and automation's events in [from, to] inclusive. Nothing is fetched
// over the network.
TEST(AppFundHub, NextBigEventAndAutomationEvents) {
  auto clock = std::make_shared<fund::ManualClock>(kT0);
  auto transport = std::make_shared<fund::test::RecordingTransport>(clock);
  FundBootInputs in;
  in.clock = clock;
  in.transport = transport;
  // The calendar alone: the program's own list would reach the outside services once the
  // stepped clock passed their staggered first runs.
  in.sources.push_back(std::make_unique<fund::CalendarSource>());
  const FundBootResult boot = fund_boot_start(std::move(in));
  ASSERT_TRUE(boot.hub);
  core::Instrument ins;
  ins.id = 7;
  ins.asset_class = core::AssetClass::Equity;
  ins.symbol = *core::symbol_from_text("AAPL");
  FundFrameInputs fi;
  fi.instruments = {ins};
  fi.now_ns = kT0;
  fi.wake = spsc::WakeSignal::create();
  FundFrameState st;
  FundFrameOutput out;
  auto source = fund_event_source(boot.hub);
  ASSERT_TRUE(source);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!st.next_big && std::chrono::steady_clock::now() < until) {
    if (clock->now_ns() < kT0 + 86400 * kSec) clock->advance(50'000'000);
    app_fund_frame_step(st, boot.hub.get(), fi, out);
    std::this_thread::yield();
  }
  ASSERT_TRUE(st.next_big);
  const int64_t fomc = fund::decision_time({2027, 1, 27}, fund::DecisionTable::Fomc);
  EXPECT_EQ(st.next_big->time_ns, fomc);
  EXPECT_EQ(st.next_big->title, "Fed interest-rate decision");
  EXPECT_TRUE(transport->snapshot().empty());

  const std::vector<core::FundKey> keys = {{840, 0, core::FundKeyKind::Country}};
  std::expected<std::vector<core::FundEvent>, std::string> got;
  const auto until2 = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    got = source->query(fomc, fomc, keys);
  } while (got && got->empty() && std::chrono::steady_clock::now() < until2);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].id, fund::decision_key_id("fed", "2027-01-27", 1));
  EXPECT_TRUE(source->query(fomc + 1, fomc + 1000, keys)->empty());
  EXPECT_EQ(source->query(fomc - 1000, fomc - 1, keys)->size(), 0u);
  fund::fund_hub_stop(*boot.hub);
}

}  // namespace
}  // namespace qx::app

// The program's own list: every outside service, the built-in calendar first, whatever
// the token says (a blank one is none).
TEST(AppFundBoot, TheProgramsSourcesAreEveryServiceWithTheCalendarFirst) {
  for (const char* token : {"", "   ", " my-token "}) {
    const auto sources = qx::app::fund_build_sources(token);
    ASSERT_EQ(sources.size(), 21u) << '"' << token << '"';
    EXPECT_EQ(sources.front()->id(), qx::fund::CalendarSource().id());
    std::set<uint8_t> ids;
    for (const auto& s : sources) ids.insert(s->id());
    EXPECT_EQ(ids.size(), sources.size()) << "each service once";
  }
}

// The program's own sources through the boot with every address on one loopback server:
// the boot leaves out the two derivatives sources it may not run here (Hyperliquid, and
// dYdX whose venue this build does not enable), and the hub runs each source it keeps until
// that source delivers, none showing unexpected data, and asks nothing of those left out.
TEST(AppFundBoot, TheHubRunsEverySourceTheBootKeeps) {
  namespace ft = qx::fund::test;
  ft::TempDir dir;
  qx::net::test::Process server({ft::python(), ft::tool("src/fund/tests/fund_server.py"), dir.file("port"),
                                 dir.file("log.jsonl"), ft::data_path("e2e/routes.json")},
                                dir.file("server.out"));
  const std::string port = qx::net::test::wait_file_line(dir.file("port"));
  ASSERT_FALSE(port.empty());
  const std::string base = "http://127.0.0.1:" + port;
  ft::Panels panels(0x3F);
  qx::fund::fund_watch_publish(qx::fund::fund_watch_tickers(), {"EXMP"});
  qx::fund::fund_watch_publish(qx::fund::fund_watch_assets(), {"BTC", "ETH"});
  ASSERT_TRUE(qx::fund::fund_news_feeds_try_publish({{"Desk", base + "/user/feed.xml"}}));
  ASSERT_TRUE(qx::fund::fund_options_feed_try_publish(qx::fund::OptionsFeed{base + "/options/prints", "mine"}));

  constexpr int64_t kSec = 1'000'000'000;
  constexpr int64_t kStart = 1'768'608'000 * kSec;  // 2026-01-17 00:00 UTC, the fixtures' day
  auto clock = std::make_shared<qx::fund::ManualClock>(kStart);
  auto transport = std::make_shared<ft::RecordingTransport>(clock);
  qx::app::FundBootInputs in;
  in.clock = clock;
  in.transport = transport;
  in.data_folder = dir.path();
  in.contact = "trader@example.org";
  in.cftc_token = "tok";
  in.one_server = base;
  qx::net::set_host_policy(qx::net::host_policy);  // as the program's start does
  qx::app::FundBootResult boot = qx::app::fund_boot_start(std::move(in));
  ASSERT_TRUE(boot.hub) << boot.error;
  EXPECT_EQ(boot.dropped, (std::vector<uint8_t>{62, 63}));
  std::set<uint8_t> kept;
  for (const auto& s : qx::app::fund_build_sources("tok"))
    if (s->id() != 62 && s->id() != 63) kept.insert(s->id());
  ASSERT_EQ(kept.size(), 19u);
  for (uint8_t id : {60, 70, 77}) ASSERT_TRUE(boot.hub->set_source_enabled(id, true));
  auto view = boot.hub->watch_events();
  ASSERT_TRUE(view);

  std::set<uint8_t> delivered;
  // The clock moves on only once the hub has done what fell due, however slow the machine.
  ft::HeldHub held(*view, *clock, kStart, kept.size(), 2, {60, 70, 77});
  ASSERT_TRUE(ft::wait_started(held)) << "the hub did not start: " << ft::hub_due_text(held);
  bool hung = false;
  const auto step = [&](int64_t ns) {
    if (hung) return;
    clock->advance(ns);
    if (!ft::wait_settled(held)) {
      hung = true;
      ADD_FAILURE() << "the hub did not settle at " << (clock->now_ns() - kStart) / kSec
                    << " s: " << ft::hub_due_text(held);
    }
    for (const qx::core::FundEvent& e : view->set().events) delivered.insert(e.source);
  };
  // Staggered first runs and the host's budget, then on through the day until all delivered.
  for (int i = 0; i < 90; ++i) step(2 * kSec);
  while (!hung && delivered.size() < kept.size() && clock->now_ns() < kStart + 86'400 * kSec) step(20 * 60 * kSec);
  ASSERT_FALSE(hung);
  std::map<uint8_t, std::string> errors;
  for (const qx::fund::SourceStatus& s : view->sources()) errors[s.id] = std::string(s.error());
  EXPECT_EQ(errors.size(), kept.size());
  for (uint8_t id : kept) {
    EXPECT_TRUE(delivered.contains(id)) << "source " << int(id) << " delivered nothing: " << errors[id];
    EXPECT_FALSE(errors[id].starts_with("unexpected data")) << int(id) << ": " << errors[id];
  }
  EXPECT_FALSE(delivered.contains(62));
  EXPECT_FALSE(delivered.contains(63));
  for (const auto& c : transport->snapshot()) {
    EXPECT_TRUE(c.url.starts_with(base)) << c.url;
    EXPECT_EQ(c.url.find("/info"), std::string::npos) << c.url;
    EXPECT_EQ(c.url.find("/v4/"), std::string::npos) << c.url;
  }
  qx::fund::fund_hub_stop(*boot.hub);
  boot.hub.reset();
  qx::fund::fund_news_feeds_try_publish({});
  qx::fund::fund_options_feed_try_publish(std::nullopt);
  qx::fund::fund_watch_publish(qx::fund::fund_watch_tickers(), {});
  qx::fund::fund_watch_publish(qx::fund::fund_watch_assets(), {});
}

TEST(FundBoot, TheTokenSettingLosesWhiteSpaceOfAnyKind) {
  // The futures-positioning source is the 18th; its one header carries the token.
  const auto sources = qx::app::fund_build_sources("\u00A0tok\u3000 ");
  const qx::fund::FundPlan p = sources[17]->build_requests(0);
  ASSERT_FALSE(p.requests.empty());
  ASSERT_EQ(p.requests[0].headers.size(), 1u);
  EXPECT_EQ(p.requests[0].headers[0].value, "tok");
}
