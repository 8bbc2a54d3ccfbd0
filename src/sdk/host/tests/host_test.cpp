// The panel host against a real engine, with chosen engine calls refused,
// held or thrown: updates against new subscriptions, supersede, records in
// position order, removal in flight, retries, patches and the render-pass upkeep.
#include "sdk/host/host.hpp"

#include <gtest/gtest.h>

#include "sdk/host/tests/injected_engine.hpp"
#include "sdk/host/tests/test_panel.hpp"

namespace qx::sdk {
namespace {

using test::EngineRig;
using test::eventually;
using test::Gate;
using test::TestPanel;

int64_t g_now = 1'000'000'000;
int64_t fake_clock() {
  return g_now;
}

core::JsonValue patch(std::string_view text) {
  return *core::json_parse(text);
}

struct Rig {
  EngineRig engine;
  std::shared_ptr<AsyncCtl> ctl = std::make_shared<AsyncCtl>(engine.api);
  TestPanel* panel = nullptr;
  std::unique_ptr<PanelHost> host;

  explicit Rig(std::string_view settings = R"({"instrument":1})", std::shared_ptr<BackgroundSource> source = nullptr) {
    auto p = std::make_unique<TestPanel>();
    EXPECT_FALSE(p->apply_settings_json(patch(settings)).has_value());
    panel = p.get();
    auto h = panel_host_new(std::move(p), ctl, spsc::WakeSignal::create(), std::move(source), &fake_clock);
    EXPECT_TRUE(h.has_value());
    host = std::move(*h);
  }
  ~Rig() {
    host.reset();
    barrier();
    std::vector<std::shared_ptr<CtlLaneState>> states;
    for (CtlLane l : {CtlLane::Order, CtlLane::Ctl, CtlLane::Hist}) states.push_back(ctl->lane_state(l));
    ctl.reset();
    for (auto& s : states) EXPECT_TRUE(ctl_wait_ended(*s, std::chrono::seconds(20)));
  }
  // Every ctl job posted so far has run.
  void barrier() {
    auto h = ctl_post<int>(
        *ctl, CtlLane::Ctl, [](engine::EngineApi&) { return 1; }, +[] { return 0; });
    EXPECT_TRUE(eventually([&] { return h.ready(); }));
  }
  // Waits for every reply on its way, then collects once.
  void settle() {
    barrier();
    panel_host_collect_replies(*host);
  }
  size_t live() { return engine.real->subscription_count(); }
  std::vector<uint64_t> ids() {
    std::vector<uint64_t> out;
    for (auto& r : host->records) out.push_back(r.view ? r.id : 0);
    return out;
  }
};

TEST(PanelHost, BuildSubscribesEveryNeedAndUnchangedNeedsPostNothing) {
  Rig r(R"({"instrument":2,"compare":[3]})");
  PanelHost& h = *r.host;
  ASSERT_EQ(h.records.size(), 2u);
  EXPECT_EQ(r.live(), 2u);
  EXPECT_EQ(r.panel->attached, (std::vector<std::pair<uint64_t, bool>>{{0, true}, {1, true}}));
  EXPECT_EQ(h.primary.id, 2u);
  EXPECT_EQ(h.primary.venue, h.instruments[1].venue);
  EXPECT_EQ(h.primary.point_value, h.instruments[1].point_value);
  EXPECT_EQ(h.request_state, RequestState::NoSource);
  EXPECT_TRUE(h.request_refresh);
  h.changed = false;
  h.primary.id = 99;  // not refreshed when nothing changed
  for (int i = 0; i < 3; ++i) {
    panel_host_collect_replies(h);
    panel_host_reconcile(h);
  }
  EXPECT_FALSE(h.changed);
  EXPECT_EQ(h.primary.id, 99u);
  EXPECT_EQ(h.subscribes_started + h.updates_started, 0u);
  EXPECT_EQ(r.ctl->counter(kCtlCtlPosted), 0u);
}

// The panel keeps a copy of the subscriptions its host holds: handed over when the host
// is built and whenever an installed or removed record changes them, not on a quiet frame.
TEST(PanelHost, ThePanelIsHandedTheHostsSubscriptionsWhenTheyChange) {
  Rig r(R"({"instrument":2,"compare":[3]})");
  PanelHost& h = *r.host;
  using Subs = std::vector<PanelSubscription>;
  ASSERT_EQ(r.panel->subscription_lists.size(), 1u);
  EXPECT_EQ(r.panel->subscription_lists[0], (Subs{{2, h.records[0].id}, {3, h.records[1].id}}));
  for (int i = 0; i < 3; ++i) {
    panel_host_collect_replies(h);
    panel_host_reconcile(h);
  }
  EXPECT_EQ(r.panel->subscription_lists.size(), 1u);
  // A third position arrives: the list grows once its record is in.
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[3,4]})")).has_value());
  r.settle();
  ASSERT_EQ(h.records.size(), 3u);
  EXPECT_EQ(r.panel->subscription_lists.back(),
            (Subs{{2, h.records[0].id}, {3, h.records[1].id}, {4, h.records[2].id}}));
  // Another instrument for the chart: its new subscription replaces the old one.
  const size_t before = r.panel->subscription_lists.size();
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"instrument":1,"compare":[]})")).has_value());
  r.settle();
  ASSERT_EQ(h.records.size(), 1u);
  EXPECT_GT(r.panel->subscription_lists.size(), before);
  EXPECT_EQ(r.panel->subscription_lists.back(), (Subs{{1, h.records[0].id}}));
  EXPECT_EQ(h.subscriptions, r.panel->subscription_lists.back());
}

TEST(PanelHost, BuildFailureClosesWhatItMade) {
  EngineRig engine;
  auto ctl = std::make_shared<AsyncCtl>(engine.api);
  engine.api->script(test::kSubscribe, test::Step{});
  engine.api->script(test::kSubscribe, test::fail(core::ApiError::too_many_views()));
  auto p = std::make_unique<TestPanel>();
  p->compare = {2};
  auto h = panel_host_new(std::move(p), ctl, spsc::WakeSignal::create());
  ASSERT_FALSE(h.has_value());
  EXPECT_EQ(panel_error_text(h.error()), "engine error: TooManyViews");
  EXPECT_EQ(engine.real->subscription_count(), 0u);
}

TEST(PanelHost, BarTypeChangeResubscribesAndKeepsTheOldRecordUntilTheNewArrives) {
  Rig r;
  PanelHost& h = *r.host;
  const uint64_t old_id = h.records[0].id;
  Gate gate;
  r.engine.api->script(test::kSubscribe, test::hold(gate));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"bars":300})")).has_value());
  EXPECT_EQ(h.subscribes_started, 1u);
  EXPECT_EQ(h.updates_started, 0u);
  EXPECT_EQ(h.in_flight, 1u);
  gate.wait_entered();
  panel_host_collect_replies(h);
  EXPECT_EQ(h.records[0].id, old_id);  // still drawn from the old record
  std::vector<const engine::EngineView*> views;
  panel_host_views(h, views);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_NE(views[0], nullptr);
  h.changed = false;
  gate.release();
  r.settle();
  EXPECT_NE(h.records[0].id, old_id);
  EXPECT_EQ(h.in_flight, 0u);
  EXPECT_TRUE(h.changed);
  r.barrier();
  EXPECT_EQ(r.live(), 1u);  // the old subscription was closed
  EXPECT_EQ(r.panel->attached.back(), (std::pair<uint64_t, bool>{0, true}));
}

// While the old record of a changed need is still drawn, the panel knows its views are
// not the new need's data; it learns the new record is in when it is installed. An
// update that keeps the stream says nothing.
TEST(PanelHost, ThePanelKnowsWhileItsViewsAnswerAnOldNeed) {
  Rig r;
  PanelHost& h = *r.host;
  using A = std::vector<std::pair<size_t, bool>>;
  EXPECT_EQ(r.panel->answering, A{}) << "first records answer their needs";
  Gate gate;
  r.engine.api->script(test::kSubscribe, test::hold(gate));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"bars":300})")).has_value());
  gate.wait_entered();
  panel_host_collect_replies(h);
  EXPECT_EQ(r.panel->answering, (A{{0, false}})) << "the old record is drawn meanwhile";
  gate.release();
  r.settle();
  EXPECT_EQ(r.panel->answering, (A{{0, false}, {0, true}}));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"ticks":2})")).has_value());
  r.settle();
  EXPECT_EQ(r.panel->answering.size(), 2u) << "an update keeps the stream and its data";
}

TEST(PanelHost, SameKindSetAndBarsUpdatesUnlessAResubscriptionIsOnItsWay) {
  Rig r;
  PanelHost& h = *r.host;
  const uint64_t id = h.records[0].id;
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"ticks":5})")).has_value());
  EXPECT_EQ(h.updates_started, 1u);
  EXPECT_EQ(h.subscribes_started, 0u);
  EXPECT_EQ(h.handles[0].kind, SubscriptionHandle::Kind::Update);
  r.settle();
  EXPECT_EQ(h.handles[0].kind, SubscriptionHandle::Kind::None);
  EXPECT_EQ(h.records[0].id, id);
  EXPECT_EQ(r.engine.api->calls(test::kUpdate), 1u);

  // While a resubscription is on its way, the same kind of change resubscribes again.
  Gate gate;
  r.engine.api->script(test::kSubscribe, test::hold(gate));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"bars":120})")).has_value());
  gate.wait_entered();
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"ticks":6})")).has_value());
  EXPECT_EQ(h.updates_started, 1u);
  EXPECT_EQ(h.subscribes_started, 2u);
  gate.release();
  r.settle();
  EXPECT_EQ(h.records.size(), 1u);
  EXPECT_EQ(h.in_flight, 0u);
  r.barrier();
  EXPECT_EQ(r.live(), 1u);
}

// Two resubscriptions in quick succession: a queued first job never reaches
// the engine; a first job already in the engine has its late record closed.
TEST(PanelHost, ANewerRequestSupersedesTheOlderOne) {
  {
    Rig r;
    PanelHost& h = *r.host;
    Gate gate;
    auto blocker = ctl_post<int>(
        *r.ctl, CtlLane::Ctl,
        [&](engine::EngineApi&) {
          gate.wait();
          return 0;
        },
        +[] { return 0; });
    gate.wait_entered();
    ASSERT_TRUE(panel_host_sync(h, patch(R"({"bars":120})")).has_value());
    ASSERT_TRUE(panel_host_sync(h, patch(R"({"bars":180})")).has_value());
    gate.release();
    r.settle();
    EXPECT_EQ(r.engine.api->calls(test::kSubscribe), 2u);  // the build's and the second's
    EXPECT_EQ(r.ctl->counter(kCtlSuperseded), 1u);
    EXPECT_EQ(h.needs[0].chart.spec.param, 180u);
    r.barrier();
    EXPECT_EQ(r.live(), 1u);
  }
  {
    Rig r;
    PanelHost& h = *r.host;
    Gate gate;
    r.engine.api->script(test::kSubscribe, test::hold(gate));
    ASSERT_TRUE(panel_host_sync(h, patch(R"({"bars":120})")).has_value());
    gate.wait_entered();
    ASSERT_TRUE(panel_host_sync(h, patch(R"({"bars":180})")).has_value());
    const uint64_t released = r.ctl->counter(kCtlReleased);
    gate.release();
    r.settle();
    EXPECT_EQ(r.engine.api->calls(test::kSubscribe), 3u);
    EXPECT_EQ(r.ctl->counter(kCtlReleased), released + 1);  // the late record, closed at once
    EXPECT_EQ(h.records.size(), 1u);
    r.barrier();
    EXPECT_EQ(r.live(), 1u);
  }
}

// A compare instrument appends a position under a synthetic key; positions
// whose replies come early wait until every earlier position has its record.
TEST(PanelHost, RecordsInstallStrictlyInPositionOrderWithRetryAfterAFailedSubscribe) {
  Rig r;
  PanelHost& h = *r.host;
  r.engine.api->script(test::kSubscribe, test::fail(core::ApiError::timeout()));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[2,3]})")).has_value());
  ASSERT_EQ(h.handles.size(), 3u);
  EXPECT_NE(h.handles[1].key & kSyntheticKeyBit, 0u);
  EXPECT_NE(h.handles[2].key & kSyntheticKeyBit, 0u);
  EXPECT_EQ(h.subscribes_started, 2u);
  r.settle();
  // Position 1 was refused, position 2 arrived: it waits for position 1.
  EXPECT_EQ(h.records.size(), 1u);
  ASSERT_EQ(h.waiting.size(), 1u);
  EXPECT_EQ(h.waiting[0].first, 2u);
  EXPECT_EQ(h.error_text, "engine error: Timeout");
  EXPECT_TRUE(h.retries[1].failed);

  // Nothing is retried before the back-off has passed.
  panel_host_reconcile(h);
  EXPECT_EQ(h.subscribes_started, 2u);
  g_now += kRetryFirstNs;
  panel_host_reconcile(h);
  EXPECT_EQ(h.subscribes_started, 3u);
  h.changed = false;
  r.settle();
  EXPECT_EQ(h.records.size(), 3u);  // both installed in the same frame, in order
  EXPECT_TRUE(h.waiting.empty());
  EXPECT_TRUE(h.changed);
  EXPECT_EQ(h.error_text, "");
  EXPECT_EQ(h.failed_positions, 0u);
  r.barrier();
  EXPECT_EQ(r.live(), 3u);
}

TEST(PanelHost, RetriesBackOffAndAskForTheNewNeedAtOnce) {
  Rig r;
  PanelHost& h = *r.host;
  for (int i = 0; i < 3; ++i) r.engine.api->script(test::kSubscribe, test::fail(core::ApiError::too_many_views()));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[2]})")).has_value());
  r.settle();
  EXPECT_EQ(h.retries[1].backoff_ns, kRetryFirstNs);
  g_now += kRetryFirstNs;
  panel_host_reconcile(h);
  r.settle();
  EXPECT_EQ(h.retries[1].backoff_ns, 2 * kRetryFirstNs);
  g_now += kRetryFirstNs;  // half the new back-off: not yet
  panel_host_reconcile(h);
  EXPECT_EQ(h.subscribes_started, 2u);
  // A changed need is asked for at once, beyond the records too.
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[4]})")).has_value());
  EXPECT_EQ(h.subscribes_started, 3u);
  EXPECT_EQ(h.needs[1].instruments, std::vector<uint32_t>{4});
  r.settle();
  EXPECT_TRUE(h.retries[1].failed);  // the third refusal
  g_now += kRetryMaxNs;
  panel_host_reconcile(h);
  r.settle();
  ASSERT_EQ(h.records.size(), 2u);
  EXPECT_EQ(h.error_text, "");
}

// While a chart's subscription for another symbol is on its way, the old symbol's view
// is not handed out: the panel already reads the new symbol's scales. An option change
// of the same symbol keeps drawing the view it has.
TEST(PanelHost, TheOldSymbolsViewIsNotDrawnWhileTheNewOneIsOnItsWay) {
  Rig r;
  PanelHost& h = *r.host;
  std::vector<const engine::EngineView*> views;
  panel_host_views(h, views);
  ASSERT_EQ(views.size(), 1u);
  ASSERT_NE(views[0], nullptr);
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"instrument":2})")).has_value());
  panel_host_views(h, views);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0], nullptr) << "the old symbol's view under the new symbol";
  r.settle();
  panel_host_views(h, views);
  EXPECT_NE(views[0], nullptr) << "the new symbol's view once it arrived";
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"ticks":4})")).has_value());
  panel_host_views(h, views);
  EXPECT_NE(views[0], nullptr) << "same instrument and bars: still drawn";
  r.settle();
}

// A chart switched to another symbol whose subscription fails must not keep
// drawing the old symbol: the panel's stream is taken away and the error shown.
TEST(PanelHost, AFailedResubscriptionStopsShowingTheOldStream) {
  Rig r;
  PanelHost& h = *r.host;
  r.engine.api->script(test::kSubscribe, test::fail(core::ApiError::unknown_view(core::ViewId{5})));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"instrument":2})")).has_value());
  r.settle();
  EXPECT_EQ(h.error_text, "engine error: UnknownView(ViewId(5))");
  EXPECT_EQ(r.panel->attached.back(), (std::pair<uint64_t, bool>{0, false}));
  std::vector<const engine::EngineView*> views;
  panel_host_views(h, views);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0], nullptr);
  r.barrier();
  EXPECT_EQ(r.live(), 0u);
  EXPECT_EQ(h.in_flight, 1u);
  // An option change now resubscribes: the stale record cannot be updated.
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"ticks":3})")).has_value());
  EXPECT_EQ(h.updates_started, 0u);
  EXPECT_EQ(h.subscribes_started, 2u);
  r.settle();
  EXPECT_EQ(h.error_text, "");
  EXPECT_EQ(r.panel->attached.back(), (std::pair<uint64_t, bool>{0, true}));
  panel_host_views(h, views);
  EXPECT_NE(views[0], nullptr);
  r.barrier();
  EXPECT_EQ(r.live(), 1u);
}

TEST(PanelHost, AFailedUpdateIsShownAndRetriedAsANewSubscription) {
  Rig r;
  PanelHost& h = *r.host;
  r.engine.api->script(test::kUpdate, test::fail(core::ApiError::timeout()));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"ticks":4})")).has_value());
  EXPECT_EQ(h.updates_started, 1u);
  r.settle();
  EXPECT_EQ(h.error_text, "engine error: Timeout");
  std::vector<const engine::EngineView*> views;
  panel_host_views(h, views);
  EXPECT_NE(views[0], nullptr);  // same instrument and bars: still drawn
  g_now += kRetryFirstNs;
  panel_host_reconcile(h);
  EXPECT_EQ(h.subscribes_started, 1u);
  r.settle();
  EXPECT_EQ(h.error_text, "");
  r.barrier();
  EXPECT_EQ(r.live(), 1u);
}

// A subscription whose engine call throws ends the ctl lane: that request
// stays pending (the panel shows no answer for it, and polling it never
// blocks); the next request answers EngineStopped at once, shown by the panel.
TEST(PanelHost, AThrowingEngineCallEndsTheCtlLaneAndTheNextRequestShowsIt) {
  Rig r;
  PanelHost& h = *r.host;
  r.engine.api->script(test::kSubscribe, test::throws());
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[2]})")).has_value());
  ASSERT_TRUE(ctl_wait_ended(*r.ctl->lane_state(CtlLane::Ctl), std::chrono::seconds(20)));
  panel_host_collect_replies(h);
  EXPECT_FALSE(h.handles[1].subscribe.ready());
  EXPECT_EQ(h.error_text, "");
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[2,3]})")).has_value());
  EXPECT_EQ(h.subscribes_started, 2u);
  EXPECT_TRUE(h.handles[2].subscribe.ready());  // answered at once
  panel_host_collect_replies(h);
  EXPECT_EQ(h.error_text, "engine error: EngineStopped");
  EXPECT_FALSE(h.handles[1].subscribe.ready());
  EXPECT_EQ(h.records.size(), 1u);
  // The order lane still runs.
  OrderWatch w;
  order_watch_post(w, *r.ctl, oms::MsgCancelAll{}, "Cancel all orders");
  std::vector<OrderRefusal> out;
  EXPECT_TRUE(eventually([&] {
    order_watch_poll(w, out);
    return w.pending.empty();
  }));
}

TEST(PanelHost, RemovingPositionsInFlightForgetsThemAndClosesWhatWaits) {
  Rig r;
  PanelHost& h = *r.host;
  Gate gate;
  r.engine.api->script(test::kSubscribe, test::hold(gate));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[2,3]})")).has_value());
  gate.wait_entered();
  // The third need goes while the second has no record yet.
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[2]})")).has_value());
  EXPECT_EQ(h.handles.size(), 2u);
  gate.release();
  r.settle();
  EXPECT_EQ(h.records.size(), 2u);
  r.barrier();
  EXPECT_EQ(r.live(), 2u);  // the third's subscription, if made, was superseded and closed
  // A reply waiting for an earlier position is closed when its position goes.
  r.engine.api->script(test::kSubscribe, test::fail(core::ApiError::timeout()));
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[2,3,4]})")).has_value());
  r.settle();
  EXPECT_EQ(h.waiting.size(), 1u);
  ASSERT_TRUE(panel_host_sync(h, patch(R"({"compare":[2]})")).has_value());
  EXPECT_TRUE(h.waiting.empty());
  EXPECT_EQ(h.failed_positions, 0u);
  EXPECT_EQ(h.error_text, "");
  r.barrier();
  EXPECT_EQ(r.live(), 2u);
}

TEST(PanelHost, PatchesAreCheckedBeforeTheyStay) {
  Rig r;
  PanelHost& h = *r.host;
  const std::string before = core::json_to_string(h.panel->settings_to_json());
  const struct {
    const char* patch;
    const char* want;
  } refused[] = {
      {R"({"instrument":42})", "engine error: UnknownInstrument(InstrumentId(42))"},
      {R"({"compare":[2,9]})", "engine error: UnknownInstrument(InstrumentId(9))"},
      {R"({"bars":-1})", "invalid settings: bars must be an integer in 0..=4294967295"},
      {"[]", "invalid settings: chart settings must be an object"},
  };
  for (const auto& c : refused) {
    auto res = panel_host_sync(h, patch(c.patch));
    ASSERT_FALSE(res.has_value()) << c.patch;
    EXPECT_EQ(panel_error_text(res.error()), c.want);
    EXPECT_EQ(core::json_to_string(h.panel->settings_to_json()), before);
    EXPECT_EQ(h.subscribes_started + h.updates_started, 0u);
    EXPECT_EQ(h.records.size(), 1u);
  }
}

TEST(PanelHost, ZoneOverrideAndPlaceholder) {
  Rig r;
  PanelHost& h = *r.host;
  const struct {
    uint16_t kind;
    int16_t offset;
    bool changes;
  } steps[] = {
      {kNoZoneOverride, 0, false},
      {5, 60, true},
      {5, 120, false},
      {1, 120, true},
      {1, 180, true},
      {1, 180, false},
      {0, 0, true},
      {kNoZoneOverride, 0, true},
  };
  for (const auto& s : steps) {
    h.changed = false;
    panel_host_set_zone_override(h, s.kind, s.offset);
    EXPECT_EQ(h.changed, s.changes) << s.kind << " " << s.offset;
    if (s.kind != kNoZoneOverride && s.changes) {
      EXPECT_EQ(static_cast<uint16_t>(h.primary.session.tz), s.kind);
      EXPECT_EQ(h.primary.session.offset, s.offset);
    }
  }
  // No needs at all: the placeholder with id 0.
  r.panel->instrument = 77;  // unknown: placeholder with that id
  r.host->instruments.clear();
  panel_host_reconcile(h);
  EXPECT_EQ(h.primary.id, 77u);
  EXPECT_EQ(h.primary.point_value, 1000000);
  EXPECT_EQ(h.primary.price_exp, 2);
  EXPECT_EQ(h.primary.qty_exp, 8);
  EXPECT_EQ(h.primary.session.days, 127);
}

class FakeSource final : public BackgroundSource {
 public:
  std::vector<std::string> log;
  uint64_t start(const BackgroundRequest& r, std::shared_ptr<spsc::WakeSignal> wake) override {
    log.push_back("start " + std::to_string(r.instrument) + (wake ? " wake" : ""));
    return 7;
  }
  void change(uint64_t token, const BackgroundRequest& r) override {
    log.push_back("change " + std::to_string(token) + " " + std::to_string(r.instrument));
  }
  void end(uint64_t token) override { log.push_back("end " + std::to_string(token)); }
};

TEST(PanelHost, BackgroundRequestRefreshesEvery250MsOrWhenAsked) {
  auto source = std::make_shared<FakeSource>();
  {
    Rig r(R"({"instrument":1})", source);
    PanelHost& h = *r.host;
    EXPECT_EQ(h.request_state, RequestState::Idle);
    r.panel->wants = BackgroundRequest{1, 0, 3600};
    const int64_t t0 = 5'000'000'000;
    const struct {
      int64_t at;
      std::optional<uint32_t> wants;
      bool sync;
      const char* want_log;  // the newest entry, or "" when nothing happened
    } frames[] = {
        {t0, 1, false, "start 1 wake"},
        {t0 + 100'000'000, 2, false, ""},
        {t0 + 249'999'999, 2, false, ""},
        {t0 + 250'000'000, 2, false, "change 7 2"},
        {t0 + 260'000'000, 3, true, "change 7 3"},
        {t0 + 600'000'000, std::nullopt, false, "end 7"},
    };
    for (const auto& f : frames) {
      const size_t n = source->log.size();
      r.panel->wants = f.wants ? std::optional(BackgroundRequest{*f.wants, 0, 3600}) : std::nullopt;
      if (f.sync) {
        ASSERT_TRUE(panel_host_sync(h, patch("{}")).has_value());
      }
      panel_host_refresh_request(h, f.at);
      if (std::string_view(f.want_log).empty()) {
        EXPECT_EQ(source->log.size(), n) << f.at;
      } else {
        ASSERT_EQ(source->log.size(), n + 1) << f.at;
        EXPECT_EQ(source->log.back(), f.want_log);
      }
    }
    r.panel->wants = BackgroundRequest{4, 0, 1};
    panel_host_refresh_request(h, t0 + 1'000'000'000);
    EXPECT_EQ(h.request_state, RequestState::Active);
  }
  EXPECT_EQ(source->log.back(), "end 7");  // dropping the host ends its request
}

TEST(PanelHost, SwitchTimingEndsOnCompletionOrAfterFourSeconds) {
  for (bool completes : {true, false}) {
    Rig r;
    PanelHost& h = *r.host;
    h.switch_timing = true;
    ASSERT_TRUE(panel_host_sync(h, patch(R"({"instrument":2})")).has_value());
    ASSERT_TRUE(h.switch_needs.has_value());
    EXPECT_EQ(h.switch_needs->first.instruments[0], 1u);
    EXPECT_EQ(h.switch_needs->second.instruments[0], 2u);
    EXPECT_EQ(panel_host_switch_tick(h, 10'000'000'000, false), std::nullopt);
    EXPECT_EQ(h.switch_started, 10'000'000'000);
    // A second target restarts only the target's time.
    ASSERT_TRUE(panel_host_sync(h, patch(R"({"instrument":3})")).has_value());
    EXPECT_EQ(h.switch_needs->first.instruments[0], 1u);
    EXPECT_EQ(h.switch_target_set, 0);
    EXPECT_EQ(panel_host_switch_tick(h, 11'000'000'000, false), std::nullopt);
    if (completes) {
      EXPECT_EQ(panel_host_switch_tick(h, 12'500'000'000, true), 2'500'000'000);
    } else {
      EXPECT_EQ(panel_host_switch_tick(h, 14'999'999'999, false), std::nullopt);
      EXPECT_TRUE(h.switch_needs.has_value());
      EXPECT_EQ(panel_host_switch_tick(h, 15'000'000'000, false), std::nullopt);
    }
    EXPECT_FALSE(h.switch_needs.has_value());
    r.settle();
  }
}

TEST(PanelHost, PositionsFrom63OnShareTheLastInFlightBit) {
  Rig r(R"({"instrument":1,"extra":70})");
  PanelHost& h = *r.host;
  ASSERT_EQ(h.records.size(), 71u);
  r.panel->dom_ids.assign(70, 0);
  r.panel->dom_ids[62] = 2;  // position 63
  r.panel->dom_ids[69] = 3;  // position 70
  panel_host_reconcile(h);
  EXPECT_EQ(h.in_flight, uint64_t{1} << 63);
  EXPECT_EQ(h.subscribes_started, 2u);
  r.settle();
  EXPECT_EQ(h.in_flight, 0u);
  EXPECT_EQ(h.records[70].view->handle, h.records[70].id);
  r.barrier();
  EXPECT_EQ(r.live(), 71u);
}

TEST(PanelHost, DroppingTheHostClosesItsSubscriptions) {
  Rig r(R"({"instrument":1,"compare":[2,3]})");
  EXPECT_EQ(r.live(), 3u);
  Gate gate;
  r.engine.api->script(test::kSubscribe, test::hold(gate));
  ASSERT_TRUE(panel_host_sync(*r.host, patch(R"({"bars":300})")).has_value());
  gate.wait_entered();
  r.host.reset();
  gate.release();
  r.barrier();
  r.barrier();
  EXPECT_EQ(r.live(), 0u);
  // Nothing of the host stays filed in the control maps.
  auto& shared = *r.ctl->shared();
  {
    std::lock_guard g(shared.generations_lock);
    EXPECT_TRUE(shared.generations.empty());
  }
  std::lock_guard g(shared.pending_lock);
  EXPECT_TRUE(shared.pending.empty());
}

TEST(OrderWatch, RefusalsAndFailuresReachTheUser) {
  Rig r;
  OrderWatch w;
  order_watch_post(w, *r.ctl, oms::MsgFlatten{0}, "Close position");
  order_watch_post(w, *r.ctl, oms::MsgCancelAll{}, "Cancel all orders");
  std::vector<OrderRefusal> out;
  ASSERT_TRUE(eventually([&] {
    order_watch_poll(w, out);
    return w.pending.empty();
  }));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].action, "Close position");
  ASSERT_TRUE(out[0].reject.has_value());
  EXPECT_EQ(out[0].reject->reason, oms::RejectReason::UnknownInstrument);

  r.engine.api->script(test::kOrder, test::fail(core::ApiError::timeout()));
  order_watch_post(w, *r.ctl, oms::MsgFlatten{1}, "Close position");
  out.clear();
  ASSERT_TRUE(eventually([&] {
    order_watch_poll(w, out);
    return w.pending.empty();
  }));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].error.has_value());
  EXPECT_EQ(core::api_error_text(*out[0].error), "Timeout");
}

}  // namespace
}  // namespace qx::sdk
