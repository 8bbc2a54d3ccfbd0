// A simulated day of the program's 21 sources, every one switched on and every panel open,
// with every base address on one loopback server answering from the fixtures: each source
// delivers, none reports unexpected data, the server's host never gets more than its budget
// allows, and while the panels are shut the gated sources ask nothing.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fund/hub.hpp"
#include "fund/shared.hpp"
#include "fund/sources/altme.hpp"
#include "fund/sources/cftc.hpp"
#include "fund/sources/registry.hpp"
#include "fund/sources/sec.hpp"
#include "fund/sources/tests/source_helpers.hpp"
#include "fund/tests/fake.hpp"
#include "fund/tests/settle.hpp"

namespace qx::fund {
namespace {

constexpr int64_t kSec = 1'000'000'000;
constexpr int64_t kT0 = 1'768'608'000 * kSec;  // 2026-01-17 00:00 UTC
constexpr double kLoopRate = 25.0;
constexpr double kLoopBurst = 60.0;

// A source that asks nothing and is off until switched on. One gives the loopback host the
// budget of a server that stands in for every service and never runs; another, switched
// on at the start, shows by its first run that the scheduler has placed every source from
// the clock's first time.
class QuietSource final : public FundSource {
 public:
  QuietSource(core::SourceId id, std::vector<HostLimit> limits) : id_(id), limits_(std::move(limits)) {}
  core::SourceId id() const override { return id_; }
  uint32_t period_s() const override { return 3600; }
  FundPlan build_requests(int64_t now_ns) override { return {{}, now_ns + 3600 * kSec}; }
  ParseResult parse(const FundRequest&, const FundResponse&, int64_t, core::FundBatch&) override { return {}; }
  std::string_view terms() const override { return "test"; }
  bool on_by_default() const override { return false; }
  std::vector<HostLimit> host_limits() const override { return limits_; }

 private:
  core::SourceId id_;
  std::vector<HostLimit> limits_;
};

bool gated(const std::string& url) {
  for (std::string_view p : {"/api/v2/doc/doc", "/derivatives/", "/v4/", "/info", "/api/v1/", "/api/blocks",
                             "/cgi-bin/browse-edgar", "/files/company", "/submissions/"})
    if (url.find(p) != std::string::npos) return true;
  return false;
}

class FundDay : public ::testing::Test {
 protected:
  void SetUp() override { serve("e2e/routes.json"); }
  void serve(const std::string& routes) {
    server = std::make_unique<net::test::Process>(
        std::vector<std::string>{test::python(), test::tool("src/fund/tests/fund_server.py"), dir.file("port"),
                                 dir.file("log.jsonl"), test::data_path(routes)},
        dir.file("server.out"));
    port = net::test::wait_file_line(dir.file("port"));
    ASSERT_FALSE(port.empty());
  }
  test::TempDir dir;
  std::unique_ptr<net::test::Process> server;
  std::string port;
};

TEST_F(FundDay, EverySourceDelivers) {
  const std::string base = "http://127.0.0.1:" + port;
  test::Panels panels(0x3F);
  fund_watch_publish(fund_watch_tickers(), {"EXMP"});
  fund_watch_publish(fund_watch_assets(), {"BTC", "ETH"});
  ASSERT_TRUE(fund_news_feeds_try_publish({{"Desk", base + "/user/feed.xml"}}));
  ASSERT_TRUE(fund_options_feed_try_publish(OptionsFeed{base + "/options/prints", "mine"}));

  auto clock = std::make_shared<ManualClock>(kT0);
  auto transport = std::make_shared<test::RecordingTransport>(clock);
  FundHubConfig cfg;
  cfg.clock = clock;
  cfg.transport = transport;
  cfg.identity = {"Ostrevo", "trader@example.org", "https://ostrevo.example"};
  cfg.data_folder = dir.path();
  cfg.fetch_workers = 2;
  cfg.look_every_ms = 10;  // the steps below wait for the scheduler's looks
  cfg.sources = fund_build_sources_on({std::string("tok"), std::nullopt}, base);
  ASSERT_EQ(cfg.sources.size(), 21u);
  std::vector<uint8_t> ids;
  for (const auto& s : cfg.sources) ids.push_back(s->id());
  cfg.sources.push_back(
      std::make_unique<QuietSource>(250, std::vector<HostLimit>{{"127.0.0.1", "127.0.0.1", kLoopRate, kLoopBurst}}));
  auto started = fund_hub_start(std::move(cfg));
  ASSERT_TRUE(started);
  FundHub& hub = **started;
  for (uint8_t id : {60, 62, 63, 70, 77}) ASSERT_TRUE(hub.set_source_enabled(id, true));
  auto view = hub.watch_events();
  ASSERT_TRUE(view);

  // Each step moves the clock only once the hub has done all that fell due before it, so
  // the fetches and the clock keep the same order however slow the machine is.
  test::HeldHub held(*view, *clock, kT0, ids.size() + 1, 2, {60, 62, 63, 70, 77});
  bool hung = false;
  const auto settle = [&] {
    if (hung || test::wait_settled(held)) return;
    hung = true;
    ADD_FAILURE() << "the hub did not settle at " << (clock->now_ns() - kT0) / kSec
                  << " s: " << test::hub_due_text(held);
  };
  const auto step = [&](int64_t ns) {
    clock->advance(ns);
    settle();
  };
  ASSERT_TRUE(test::wait_started(held)) << "the hub did not start: " << test::hub_due_text(held);
  for (int i = 0; i < 90; ++i) step(2 * kSec);  // the first three minutes: staggered starts, budgets
  const int64_t shut_from = clock->now_ns();
  fund_wanted_kinds().store(0);
  for (int i = 0; i < 12; ++i) step(5 * 60 * kSec);
  const int64_t shut_to = clock->now_ns();
  fund_wanted_kinds().store(0x3F);
  for (int i = 0; i < 60; ++i) step(2 * kSec);
  while (clock->now_ns() < kT0 + 86'400 * kSec) step(20 * 60 * kSec);
  settle();
  ASSERT_FALSE(hung);

  std::set<uint8_t> delivered;
  for (const core::FundEvent& e : view->set().events) delivered.insert(e.source);
  std::map<uint8_t, std::string> errors;
  for (const SourceStatus& s : view->sources()) errors[s.id] = std::string(s.error());
  for (uint8_t id : ids) {
    EXPECT_TRUE(delivered.contains(id)) << "source " << int(id) << " delivered nothing: " << errors[id];
    EXPECT_FALSE(errors[id].starts_with("unexpected data")) << int(id) << ": " << errors[id];
  }

  const auto calls = transport->snapshot();
  EXPECT_GT(calls.size(), 200u);  // the fast feeds alone ask every 15 s around their releases
  EXPECT_EQ(delivered.size(), ids.size());
  size_t n = 0, shut_asks = 0;
  for (const auto& c : calls) {
    if (c.at > shut_from + 10 * kSec && c.at < shut_to) ++shut_asks;
    ++n;
    const double t = static_cast<double>(c.at - kT0) / 1e9;
    // Requests cost 1 but Hyperliquid's, which cost 20 and more.
    EXPECT_LE(static_cast<double>(n), kLoopBurst + kLoopRate * t + 1) << c.url;
    // A source already running may finish its plan; after 10 s nothing gated goes out.
    if (c.at > shut_from + 10 * kSec && c.at < shut_to) EXPECT_FALSE(gated(c.url)) << c.url;
    EXPECT_TRUE(c.url.starts_with(base)) << c.url;
  }
  EXPECT_GT(shut_asks, 0u);  // the ungated sources went on asking
  fund_hub_stop(hub);
  started->reset();
  fund_news_feeds_try_publish({});
  fund_options_feed_try_publish(std::nullopt);
  fund_watch_publish(fund_watch_tickers(), {});
  fund_watch_publish(fund_watch_assets(), {});
}

// A service error answered with status 200: the positioning source shows it as unexpected
// data with the reader's text, the SEC source waits for a contact address, and the other
// source's events are stored all the same.
TEST_F(FundDay, OneFailingSourceHoldsNoOtherBack) {
  server.reset();
  std::filesystem::remove(dir.file("port"));
  serve("e2e/routes_broken.json");
  const std::string base = "http://127.0.0.1:" + port;
  auto clock = std::make_shared<ManualClock>(kT0);
  FundHubConfig cfg;
  cfg.clock = clock;
  cfg.transport = std::make_shared<test::RecordingTransport>(clock);
  cfg.identity = {"Ostrevo", "contact-not-set", "https://ostrevo.example"};
  cfg.data_folder = dir.path();
  cfg.fetch_workers = 1;
  cfg.sources.push_back(std::make_unique<CftcSource>(base));
  cfg.sources.push_back(std::make_unique<SecSource>(base, base, false));
  cfg.sources.push_back(std::make_unique<AltmeSource>(base));
  cfg.sources.push_back(std::make_unique<QuietSource>(251, std::vector<HostLimit>{}));
  auto started = fund_hub_start(std::move(cfg));
  ASSERT_TRUE(started);
  ASSERT_TRUE((*started)->set_source_enabled(251, true));
  auto view = (*started)->watch_events();
  ASSERT_TRUE(view);
  std::string error, sec;
  bool altme = false;
  // The clock moves a second at a time, each once the hub has done what fell due.
  test::HeldHub held(*view, *clock, kT0, 4, 1, {251});
  ASSERT_TRUE(test::wait_started(held)) << "the hub did not start: " << test::hub_due_text(held);
  for (int i = 0; i < 100 && (error.empty() || sec.empty() || !altme); ++i) {
    clock->advance(kSec);
    ASSERT_TRUE(test::wait_settled(held))
        << "the hub did not settle after " << i + 1 << " s: " << test::hub_due_text(held);
    for (const SourceStatus& s : view->sources()) {
      if (s.id == 40) error = std::string(s.error());
      if (s.id == 20) sec = std::string(s.error());
    }
    for (const core::FundEvent& e : view->set().events) altme = altme || e.source == 72;
  }
  // The hub's status keeps the first 31 bytes of the text.
  EXPECT_TRUE(error.starts_with("unexpected data: not a list")) << error;
  EXPECT_EQ(sec, "needs a contact address");
  EXPECT_TRUE(altme);
  fund_hub_stop(**started);
}

}  // namespace
}  // namespace qx::fund
