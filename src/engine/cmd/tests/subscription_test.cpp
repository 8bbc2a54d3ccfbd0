// Views created, updated and removed on a shard by command.
#include "engine/cmd/subscription.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "../../shard/tests/fixture.hpp"
#include "engine/shard/catch_up.hpp"

namespace qx::engine {
namespace {

using K = core::MarketEventKind;

std::string text(const ApiResult<void>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}
std::string text(const ApiResult<ViewReader>& r) {
  return r ? "ok" : core::api_error_text(r.error());
}

SubscriptionRequest request(uint64_t view, NeedKind kind, InstrumentPairs pairs) {
  SubscriptionRequest r;
  r.view = view;
  r.need.kind = kind;
  r.need.dom.rows = 20;
  r.need.chart.spec = BarSpec{0, 60, 0};
  r.need.footprint.spec = BarSpec{0, 60, 0};
  r.pairs = std::move(pairs);
  return r;
}

TEST(Subscriptions, RefusedCreatesLeaveTheShardAsItWas) {
  ShardState s = test::make_shard(1, 3);
  EXPECT_EQ(text(subscription_create(s, request(1, NeedKind::Dom, {}))),
            "Invalid(\"a subscription needs at least one instrument\")");
  // The instruments are looked up before the request is checked.
  SubscriptionRequest bad = request(1, NeedKind::Dom, {{2, 0}, {9, 0}});
  bad.need.dom.rows = 0;
  EXPECT_EQ(text(subscription_create(s, bad)), "UnknownInstrument(InstrumentId(9))");
  bad.pairs = {{2, 0}};
  EXPECT_EQ(text(subscription_create(s, bad)), "Invalid(\"a DOM needs at least one row\")");
  SubscriptionRequest chart = request(1, NeedKind::Chart, {{1, 0}});
  chart.need.chart.spec = BarSpec{5, 0, 0};
  EXPECT_EQ(text(subscription_create(s, chart)), "Invalid(\"invalid bar spec\")");
  EXPECT_TRUE(s.pipelines.empty());
  for (const InstrumentState& inst : s.instruments) EXPECT_TRUE(inst.bar_series.empty());
  EXPECT_EQ(text(subscription_remove(s, 42)), "UnknownView(ViewId(42))");
}

TEST(Subscriptions, HeatViewsShareTheSamplerAndTheLastOneDropsIt) {
  ShardState s = test::make_shard(1, 2);
  SubscriptionRequest with = request(1, NeedKind::Heat, {{1, 0}});
  with.need.heat.period_ns = 1'000'000'000;
  ASSERT_EQ(text(subscription_create(s, std::move(with))), "ok");
  ASSERT_TRUE(s.instruments[0].heat);
  const HeatHandle* sampler = s.instruments[0].heat.get();
  EXPECT_EQ(text(subscription_create(s, request(2, NeedKind::Heat, {{1, 0}}))), "ok");
  EXPECT_EQ(s.instruments[0].heat.get(), sampler);
  EXPECT_EQ(text(subscription_create(s, request(3, NeedKind::Heat, {{2, 0}}))),
            "Invalid(\"heat subscription without its sampler\")");
  ASSERT_EQ(text(subscription_remove(s, 1)), "ok");
  EXPECT_EQ(s.instruments[0].heat.get(), sampler);
  ASSERT_EQ(text(subscription_remove(s, 2)), "ok");
  EXPECT_FALSE(s.instruments[0].heat);
  EXPECT_TRUE(s.pipelines.empty());
}

TEST(Subscriptions, UpdateKeepsKindAndInstrumentSet) {
  ShardState s = test::make_shard(1, 3);
  ASSERT_EQ(text(subscription_create(s, request(7, NeedKind::Tape, {{1, 0}, {2, 0}}))), "ok");
  PanelDataNeed watch;
  watch.kind = NeedKind::Watchlist;
  EXPECT_EQ(text(subscription_update(s, 7, {{3, 0}}, watch)), "Invalid(\"update must keep the subscription kind\")");
  PanelDataNeed tape;
  tape.kind = NeedKind::Tape;
  EXPECT_EQ(text(subscription_update(s, 7, {{1, 0}, {2, 0}, {3, 0}}, tape)),
            "Invalid(\"update must keep the instrument set\")");
  EXPECT_EQ(text(subscription_update(s, 7, {{2, 0}, {4, 0}}, tape)), "UnknownInstrument(InstrumentId(4))");
  EXPECT_EQ(text(subscription_update(s, 8, {{2, 0}, {1, 0}}, tape)), "UnknownView(ViewId(8))");
  tape.tape.row_limit = 50;
  EXPECT_EQ(text(subscription_update(s, 7, {{2, 0}, {1, 0}}, tape)), "ok");
  ASSERT_EQ(s.pipelines.size(), 1u);
  EXPECT_EQ(s.pipelines[0].slots, (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(s.pipelines[0].need.tape.row_limit, 50u);
}

TEST(Subscriptions, ChartUpdateOfTheSameBarTypeKeepsItsSeriesAndReader) {
  ShardState s = test::make_shard(1, 1);
  auto reader = subscription_create(s, request(3, NeedKind::Chart, {{1, 0}}));
  ASSERT_TRUE(reader.has_value());
  InstrumentState& inst = s.instruments[0];
  ASSERT_EQ(inst.bar_series.size(), 1u);
  EXPECT_EQ(inst.series_use[0].users, 1u);
  PanelDataNeed next = request(3, NeedKind::Chart, {}).need;
  next.chart.columns = {ProfileColumnRequest{ProfileScope::Session, 1, 0, 0}};
  ASSERT_EQ(text(subscription_update(s, 3, {{1, 0}}, next)), "ok");
  ASSERT_EQ(inst.bar_series.size(), 1u);
  EXPECT_EQ(inst.series_use[0].users, 1u);
  EXPECT_EQ(s.pipelines[0].need.chart.columns.size(), 1u);
  // The view's reader sees the rebuilt view.
  for (int k = 0; k < 3; ++k)
    shard_apply_event(s, test::event(1, K::Trade, 1, 1'000'000'000 + k, 100, 1, k + 1, core::kFlagEndOfBatch), 0);
  do shard_catch_up_series(s, engine_now_ns);  // built in time slices
  while (s.series_catch_up_pending);
  shard_schedule_views(s, true, engine_now_ns());
  reader->refresh();
  EXPECT_TRUE(std::holds_alternative<ChartSnapshot>(reader->front().content));
  // A new bar type takes a new series; the old one goes idle.
  next.chart.spec = BarSpec{1, 10, 0};
  ASSERT_EQ(text(subscription_update(s, 3, {{1, 0}}, next)), "ok");
  ASSERT_EQ(inst.bar_series.size(), 2u);
  EXPECT_EQ(inst.series_use[0].users, 0u);
  EXPECT_GT(inst.series_use[0].last_used_ns, 0);
  EXPECT_EQ(inst.series_use[1].users, 1u);
  ASSERT_EQ(text(subscription_remove(s, 3)), "ok");
  EXPECT_EQ(inst.series_use[1].users, 0u);
}

TEST(Subscriptions, DomColumnChangeKeepsThePipelineAndRowsRebuildIt) {
  ShardState s = test::make_shard(1, 1);
  ASSERT_TRUE(subscription_create(s, request(5, NeedKind::Dom, {{1, 0}})).has_value());
  const DomState* before = &std::get<DomState>(s.pipelines[0].state);
  s.pipelines[0].publishes = 77;
  PanelDataNeed cols = s.pipelines[0].need;
  cols.dom.columns = kDomColIcebergs;
  ASSERT_EQ(text(subscription_update(s, 5, {{1, 0}}, cols)), "ok");
  EXPECT_EQ(&std::get<DomState>(s.pipelines[0].state), before);
  EXPECT_EQ(s.pipelines[0].publishes, 77u);
  EXPECT_EQ(s.pipelines[0].need.dom.columns, kDomColIcebergs);
  PanelDataNeed rows = cols;
  rows.dom.rows = 40;
  ASSERT_EQ(text(subscription_update(s, 5, {{1, 0}}, rows)), "ok");
  EXPECT_NE(s.pipelines[0].publishes, 77u);
  EXPECT_EQ(s.pipelines[0].need.dom.rows, 40u);
}

TEST(Subscriptions, CreateWhoseRequesterGaveUpLeavesNoView) {
  ShardState s = test::make_shard(1, 1);
  auto gone = reply_new<ApiResult<ViewReader>>();
  EXPECT_FALSE(gone->wait_for(std::chrono::nanoseconds(0)));  // the requester's deadline passed
  shard_exec_local(s, std::make_unique<SubscribeCommand>(request(9, NeedKind::Chart, {{1, 0}}), gone));
  EXPECT_TRUE(s.pipelines.empty());
  EXPECT_EQ(s.instruments[0].series_use[0].users, 0u);
  auto here = reply_new<ApiResult<ViewReader>>();
  shard_exec_local(s, std::make_unique<SubscribeCommand>(request(9, NeedKind::Chart, {{1, 0}}), here));
  EXPECT_EQ(s.pipelines.size(), 1u);
  auto stopped = reply_new<ApiResult<void>>();
  UnsubscribeCommand(9, stopped).complete_stopped();
  std::lock_guard g(stopped->lock);
  EXPECT_EQ(text(*stopped->answer), "EngineStopped");
}

}  // namespace
}  // namespace qx::engine

namespace qx::engine {
namespace {

// The window a view's market refresh follows, written from the rule: a DOM
// waits max(minimum, W) with W = 30 s up to a 30 000 ms pulled/stacked window
// and that window beyond; a tape always 30 s; other kinds none.
int64_t window_model(NeedKind kind, uint32_t dom_window_ms, int64_t minimum) {
  if (kind == NeedKind::Tape) return 30'000'000'000;
  if (kind != NeedKind::Dom) return 0;
  const int64_t w = dom_window_ms <= 30'000 ? 30'000'000'000 : int64_t{dom_window_ms} * 1'000'000;
  return std::max(minimum, w);
}

TEST(Subscriptions, InterestAndPerInstrumentValuesFollowCreateAndUpdate) {
  // The interest masks of each kind.
  const std::pair<NeedKind, uint8_t> masks[] = {{NeedKind::Dom, 125},  {NeedKind::Tape, 81},  {NeedKind::Watchlist, 89},
                                                {NeedKind::Heat, 144}, {NeedKind::Chart, 82}, {NeedKind::Footprint, 82},
                                                {NeedKind::Tpo, 82}};
  ShardState views = test::make_shard(1, 1);
  for (const auto& [kind, mask] : masks) {
    SubscriptionRequest r = request(views.pipelines.size() + 1, kind, {{1, 0}});
    r.need.tpo.sessions = 1;
    r.need.heat.period_ns = 1'000'000'000;
    r.market_refresh_ns = 45'000'000'000;
    ASSERT_EQ(text(subscription_create(views, r)), "ok") << int(kind);
    EXPECT_EQ(views.pipelines.back().watch_mask, mask) << int(kind);
    EXPECT_EQ(views.pipelines.back().market_refresh_ns, window_model(kind, 0, r.market_refresh_ns)) << int(kind);
  }

  // The engine's floor of a DOM's refresh holds when the request names none.
  ShardState floored = test::make_shard(1, 1);
  floored.limits.view_refresh_floor_ns = 45'000'000'000;
  ASSERT_EQ(text(subscription_create(floored, request(1, NeedKind::Dom, {{1, 0}}))), "ok");
  EXPECT_EQ(floored.pipelines.back().market_refresh_ns, 45'000'000'000);

  // A DOM's window through updates: in place (columns only) and rebuilt.
  struct Step {
    uint32_t window_ms;
    uint32_t columns;
    uint16_t rows;
    uint32_t value;
  };
  const int64_t minimum = 40'000'000'000;
  ShardState s = test::make_shard(1, 2);
  SubscriptionRequest dom = request(3, NeedKind::Dom, {{2, 11}});
  dom.need.dom.refresh_window_ms = 60'000;
  dom.market_refresh_ns = minimum;
  ASSERT_EQ(text(subscription_create(s, dom)), "ok");
  EXPECT_EQ(s.pipelines[0].values, std::vector<uint32_t>{11});
  EXPECT_EQ(s.pipelines[0].market_refresh_ns, window_model(NeedKind::Dom, 60'000, minimum));
  for (const Step& st : {Step{60'000, kDomColIcebergs, 20, 12}, Step{0, kDomColIcebergs, 40, 13},
                         Step{90'000, 0, 40, 14}, Step{10, 0, 30, 15}}) {
    PanelDataNeed n = s.pipelines[0].need;
    n.dom.refresh_window_ms = st.window_ms;
    n.dom.columns = st.columns;
    n.dom.rows = st.rows;
    ASSERT_EQ(text(subscription_update(s, 3, {{2, st.value}}, n)), "ok");
    EXPECT_EQ(s.pipelines[0].values, std::vector<uint32_t>{st.value});
    EXPECT_EQ(s.pipelines[0].market_refresh_ns, window_model(NeedKind::Dom, st.window_ms, minimum)) << st.window_ms;
  }

  // A watchlist keeps each instrument's value in the order of the latest pairs.
  SubscriptionRequest list = request(4, NeedKind::Watchlist, {{1, 7}, {2, 9}});
  ASSERT_EQ(text(subscription_create(s, list)), "ok");
  EXPECT_EQ(s.pipelines[1].values, (std::vector<uint32_t>{7, 9}));
  ASSERT_EQ(text(subscription_update(s, 4, {{2, 4}, {1, 5}}, list.need)), "ok");
  EXPECT_EQ(s.pipelines[1].values, (std::vector<uint32_t>{4, 5}));
  EXPECT_EQ(s.pipelines[1].slots.size(), 2u);
  // A refused update changes neither.
  EXPECT_EQ(text(subscription_update(s, 4, {{2, 1}}, list.need)), "Invalid(\"update must keep the instrument set\")");
  EXPECT_EQ(s.pipelines[1].values, (std::vector<uint32_t>{4, 5}));
}

// Aggregates a view reads on its instrument (TPO profiles, session profiles,
// since-a-time profiles) are shared by identity and go with the last view
// reading them; an update that keeps the identity keeps the aggregate.
TEST(Subscriptions, SharedAggregatesGoWithTheirLastView) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  auto tpo = [](uint32_t minutes, uint16_t sessions) {
    SubscriptionRequest r = request(0, NeedKind::Tpo, {{1, 0}});
    r.need.tpo.period_minutes = minutes;
    r.need.tpo.sessions = sessions;
    return r;
  };
  auto profile = [](ProfileScope scope, int64_t start) {
    SubscriptionRequest r = request(0, NeedKind::VolumeProfile, {{1, 0}});
    r.need.profile.column.scope = scope;
    r.need.profile.column.start_ns = start;
    return r;
  };
  auto create = [&](uint64_t view, SubscriptionRequest r) {
    r.view = view;
    ASSERT_EQ(text(subscription_create(s, std::move(r))), "ok") << view;
  };
  create(1, tpo(30, 1));
  create(2, tpo(30, 3));  // the same identity: one profile
  create(3, tpo(15, 1));
  create(4, profile(ProfileScope::Session, 0));
  SubscriptionRequest chart = request(0, NeedKind::Chart, {{1, 0}});
  chart.need.chart.columns = {{ProfileScope::Session, 1, 0, 0}};
  create(5, chart);
  create(6, profile(ProfileScope::SinceTime, 1'000));
  create(7, profile(ProfileScope::SinceTime, 1'000));
  EXPECT_EQ(inst.aggregates.size(), 3u);  // two TPO profiles, one set of session profiles
  ASSERT_EQ(inst.anchored_profiles.size(), 1u);
  EXPECT_EQ(inst.anchored_profiles[0]->users, 2u);
  const TpoAggregate* shared = s.pipelines[0].tpo;
  EXPECT_EQ(s.pipelines[1].tpo, shared);

  // Updating view 2 rebuilds it on the same profile.
  PanelDataNeed more = s.pipelines[1].need;
  more.tpo.sessions = 5;
  ASSERT_EQ(text(subscription_update(s, 2, {{1, 0}}, more)), "ok");
  EXPECT_EQ(s.pipelines[1].tpo, shared);
  EXPECT_EQ(inst.aggregates.size(), 3u);

  struct Step {
    uint64_t view;
    size_t aggregates, anchored;
  };
  // Every volume-profile view reads the session profiles, the since-a-time ones too.
  for (const Step& st :
       {Step{1, 3, 1}, Step{2, 2, 1}, Step{3, 1, 1}, Step{4, 1, 1}, Step{5, 1, 1}, Step{6, 1, 1}, Step{7, 0, 0}}) {
    ASSERT_EQ(text(subscription_remove(s, st.view)), "ok");
    EXPECT_EQ(inst.aggregates.size(), st.aggregates) << st.view;
    EXPECT_EQ(inst.anchored_profiles.size(), st.anchored) << st.view;
  }
  // A later view of a dropped identity starts a fresh profile.
  create(8, tpo(30, 1));
  EXPECT_EQ(inst.aggregates.size(), 1u);
}

// DOM views of one pulled/stacked window share the instrument's tracker of
// that window (windows below 8 ms count as 8); the last one drops it.
TEST(Subscriptions, DomsShareThePulledStackedTrackerOfTheirWindow) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  auto dom = [&](uint64_t view, uint32_t window) {
    SubscriptionRequest r = request(view, NeedKind::Dom, {{1, 0}});
    r.need.dom.refresh_window_ms = window;
    ASSERT_EQ(text(subscription_create(s, std::move(r))), "ok") << view;
  };
  auto windows = [&] {
    std::vector<uint32_t> w;
    for (const PullStackTrack& t : inst.pullstacks) w.push_back(t.tracker.window_ms);
    return w;
  };
  dom(1, 0);  // no tracking
  EXPECT_TRUE(inst.pullstacks.empty());
  dom(2, 3);
  dom(3, 8);
  dom(4, 60'000);
  EXPECT_EQ(windows(), (std::vector<uint32_t>{8, 60'000}));
  // A column change keeps the tracker; a new window moves the view to another one.
  PanelDataNeed n = s.pipelines[3].need;
  n.dom.columns = kDomColPullA;
  ASSERT_EQ(text(subscription_update(s, 4, {{1, 0}}, n)), "ok");
  EXPECT_EQ(windows(), (std::vector<uint32_t>{8, 60'000}));
  n.dom.refresh_window_ms = 2'000;
  ASSERT_EQ(text(subscription_update(s, 4, {{1, 0}}, n)), "ok");
  EXPECT_EQ(windows(), (std::vector<uint32_t>{8, 2'000}));
  ASSERT_EQ(text(subscription_remove(s, 2)), "ok");
  EXPECT_EQ(windows(), (std::vector<uint32_t>{8, 2'000}));
  ASSERT_EQ(text(subscription_remove(s, 3)), "ok");
  EXPECT_EQ(windows(), (std::vector<uint32_t>{2'000}));
  ASSERT_EQ(text(subscription_remove(s, 4)), "ok");
  EXPECT_TRUE(inst.pullstacks.empty());

  // The engine's two tracker settings reach every tracker the shard makes.
  s.limits.pullstack_distance = 300;
  s.limits.pullstack_entries = 64;
  dom(5, 250);
  ASSERT_EQ(inst.pullstacks.size(), 1u);
  EXPECT_EQ(inst.pullstacks[0].tracker.max_distance, 300);
  EXPECT_EQ(inst.pullstacks[0].tracker.slot_count, 64u);
}

}  // namespace
}  // namespace qx::engine

namespace qx::engine {
namespace {

// Each ladder shows the pulled/stacked sizes of its own window: a plain list
// of the level changes, summed over the eight window/8 buckets up to the
// ladder's market time, must equal its columns. Windows 3 and 8 share one
// tracker and read alike; the 500 ms ladder sees older changes too.
TEST(Subscriptions, DomsReadThePulledStackedTrackerOfTheirOwnWindow) {
  ShardState s = test::make_shard(1, 1);
  InstrumentState& inst = s.instruments[0];
  constexpr int64_t kMid = 1'000;
  auto dom = [&](uint64_t view, uint32_t window, int64_t anchor) {
    SubscriptionRequest r = request(view, NeedKind::Dom, {{1, 0}});
    r.need.dom.refresh_window_ms = window;
    r.need.dom.anchor_mode = AnchorMode::Fixed;
    r.need.dom.fixed_price = anchor;
    r.need.dom.rows = 30;
    r.need.dom.columns = kDomColPullA | kDomColPullB;
    auto made = subscription_create(s, std::move(r));
    EXPECT_TRUE(made.has_value()) << view;
    return std::move(*made);
  };
  std::vector<ViewReader> readers;
  const uint32_t windows[] = {8, 500, 3, 0};
  for (size_t i = 0; i < 4; ++i) readers.push_back(dom(i + 1, windows[i], kMid + static_cast<int64_t>(i)));
  ASSERT_EQ(inst.pullstacks.size(), 2u);

  // A book around kMid, then random level changes over about 1.2 s.
  const int64_t t0 = 1'700'000'000'000'000'000;
  shard_apply_event(s, test::event(1, K::SnapshotBegin, 0, t0, 0, 0), 0);
  std::map<std::pair<uint8_t, int64_t>, int64_t> size;
  for (int64_t k = 1; k <= 15; ++k) {
    shard_apply_event(s, test::event(1, K::BookLevel, 0, t0, kMid - k, 10, 0, core::kFlagSnapshot), 0);
    shard_apply_event(s, test::event(1, K::BookLevel, 1, t0, kMid + k, 10, 0, core::kFlagSnapshot), 0);
    size[{0, kMid - k}] = size[{1, kMid + k}] = 10;
  }
  shard_apply_event(s, test::event(1, K::SnapshotEnd, 0, t0, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
  struct Change {
    int64_t time;
    uint8_t side;
    int64_t price, delta;
  };
  std::vector<Change> changes;
  std::mt19937_64 rng(17);
  int64_t t = t0;
  for (int i = 0; i < 600; ++i) {
    t += 1 + static_cast<int64_t>(rng() % 4'000'000);
    const uint8_t side = rng() & 1;
    const int64_t price =
        side == 0 ? kMid - 2 - static_cast<int64_t>(rng() % 12) : kMid + 2 + static_cast<int64_t>(rng() % 12);
    const int64_t next = static_cast<int64_t>(rng() % 40);
    int64_t& now = size[{side, price}];
    if (next != now) changes.push_back({t, side, price, next - now});
    now = next;
    shard_apply_event(s, test::event(1, K::BookLevel, side, t, price, next, 0, core::kFlagEndOfBatch), 0);
  }
  shard_schedule_views(s, true, engine_now_ns());

  auto model = [&](uint32_t window, int64_t market_time, uint8_t side, int64_t price) {
    const int64_t bucket_ns = int64_t{window} * 125'000;
    const int64_t now = market_time / bucket_ns;
    std::array<int64_t, 2> pulled_stacked{};
    for (const Change& c : changes)
      if (c.side == side && c.price == price && now - c.time / bucket_ns <= 7 && c.time / bucket_ns <= now)
        pulled_stacked[c.delta > 0] += c.delta > 0 ? c.delta : -c.delta;
    return pulled_stacked;
  };
  std::vector<std::vector<std::array<int64_t, 4>>> columns(readers.size());
  for (size_t i = 0; i < readers.size(); ++i) {
    const auto* d = std::get_if<DomSnapshot>(&readers[i].triple_read_latest().content);
    ASSERT_NE(d, nullptr);
    const uint32_t window = windows[i] == 0 ? 0 : std::max<uint32_t>(windows[i], 8);
    ASSERT_EQ(d->rows.size(), 30u);
    for (const DomRow& row : d->rows) {
      std::array<int64_t, 4> want{};
      if (window != 0)
        for (uint8_t side = 0; side < 2; ++side) {
          const auto ps = model(window, d->header.market_time_ns, side, row.price);
          want[2 * side] = ps[0];
          want[2 * side + 1] = ps[1];
        }
      const std::array<int64_t, 4> got{row.pull_stack[0], row.pull_stack[1], row.pull_stack[2], row.pull_stack[3]};
      EXPECT_EQ(got, want) << "view " << i + 1 << " price " << row.price;
      columns[i].push_back(got);
    }
  }
  // The two windows give different columns over the same prices (rows of
  // views 1 and 2 are one price apart).
  bool differ = false;
  for (size_t r = 0; r + 1 < 30; ++r) differ |= columns[0][r] != columns[1][r + 1];
  EXPECT_TRUE(differ);

  // The tracker goes with its last view; the watched price range is the
  // union of the remaining ladders, empty without any.
  ASSERT_EQ(text(subscription_remove(s, 2)), "ok");
  EXPECT_EQ(inst.pullstacks.size(), 1u);
  EXPECT_EQ(inst.pullstacks[0].tracker.window_ms, 8u);
  ASSERT_EQ(text(subscription_remove(s, 1)), "ok");
  ASSERT_EQ(inst.pullstacks.size(), 1u);  // view 3 (window 3) still reads it
  const DomState v3 = std::get<DomState>(s.pipelines[0].state), v4 = std::get<DomState>(s.pipelines[1].state);
  ASSERT_LE(v3.visible_low, v3.visible_high);
  ASSERT_NE(v3.visible_low, v4.visible_low);
  EXPECT_EQ(inst.watched_lo, std::min(v3.visible_low, v4.visible_low));
  EXPECT_EQ(inst.watched_hi, std::max(v3.visible_high, v4.visible_high));
  ASSERT_EQ(text(subscription_remove(s, 3)), "ok");
  EXPECT_TRUE(inst.pullstacks.empty());
  EXPECT_EQ(inst.watched_lo, v4.visible_low);
  EXPECT_EQ(inst.watched_hi, v4.visible_high);
  ASSERT_EQ(text(subscription_remove(s, 4)), "ok");
  EXPECT_EQ(inst.watched_lo, 1);
  EXPECT_EQ(inst.watched_hi, 0);
}

}  // namespace
}  // namespace qx::engine

namespace qx::engine {
namespace {

class LoaderStub final : public HistorySink {
 public:
  explicit LoaderStub(bool accept) : accept_(accept) {}
  bool send_history(HistoryRequest&& r) override {
    sent.push_back(r);
    return accept_;
  }
  std::vector<HistoryRequest> sent;

 private:
  bool accept_;
};

// Sessions 09:00-17:00 UTC every day.
ShardState session_shard() {
  ShardInstrumentSpec sp{test::instrument(1), {}};
  sp.instrument.session = core::SessionSpec{core::ZoneKind::Utc, 0, 540, 1'020, 0};
  sp.config.book.order_capacity = 1 << 10;
  auto s = shard_state_new(0, 1, {sp}, ShardLimits{}, oms::oms_state_new(oms::OmsLimits{}, 0));
  EXPECT_TRUE(s.has_value());
  return std::move(*s);
}

TEST(TpoProfiles, PeriodsPerSessionAndReferencePrice) {
  struct Case {
    uint16_t open, close;
    uint32_t minutes, periods;
  };
  for (const Case c : {Case{540, 1'020, 30, 17}, Case{0, 0, 30, 49}, Case{1'320, 120, 60, 5}, Case{600, 620, 60, 1},
                       Case{600, 600, 60, 25}, Case{1'500, 1'500, 1, 2}, Case{0, 1'440, 0, 1'441}}) {
    const core::SessionSpec spec{core::ZoneKind::Utc, 0, c.open, c.close, 0};
    EXPECT_EQ(tpo_session_periods(spec, c.minutes), c.periods) << c.open << "-" << c.close << "/" << c.minutes;
  }
  ShardState s = session_shard();
  InstrumentState& inst = s.instruments[0];
  EXPECT_FALSE(tpo_reference_price(inst).has_value());
  const int64_t t = 1'700'000'000'000'000'000;
  shard_apply_event(s, test::event(1, K::Trade, 1, t, 1'234, 1, 1, core::kFlagEndOfBatch), 0);
  EXPECT_EQ(tpo_reference_price(inst), 1'234);  // no book: the last trade
  shard_apply_event(s, test::event(1, K::SnapshotBegin, 0, t, 0, 0), 0);
  shard_apply_event(s, test::event(1, K::BookLevel, 0, t, 999, 5, 0, core::kFlagSnapshot), 0);
  shard_apply_event(s, test::event(1, K::SnapshotEnd, 0, t, 0, 0, 0, core::kFlagSnapshot | core::kFlagEndOfBatch), 0);
  EXPECT_EQ(tpo_reference_price(inst), 999);  // one side: its best
  shard_apply_event(s, test::event(1, K::BookLevel, 1, t, 1'002, 5, 0, core::kFlagEndOfBatch), 0);
  EXPECT_EQ(tpo_reference_price(inst), 1'000);  // the mid, truncating
}

// A new TPO profile starts from the sessions the tapes hold: the letters of
// each session, per row, equal a plain list of (row, period) pairs of the
// in-session trades. A view keeping no earlier session shows only today; one
// asking for more than the tapes hold asks the loader, or is complete when
// there is none.
TEST(TpoProfiles, NewProfilesStartFromTheTapes) {
  ShardState s = session_shard();
  InstrumentState& inst = s.instruments[0];
  constexpr int64_t kDayNs = 86'400'000'000'000, kMinNs = 60'000'000'000;
  const int64_t day0 = 19'675;                              // 2023-11-14
  using Letters = std::map<int64_t, std::vector<int64_t>>;  // row price -> periods, ascending
  struct Session {
    Letters by_ticks[2];  // 1 and 3 ticks per row
  };
  std::map<int64_t, Session> model;
  std::mt19937_64 rng(23);
  uint64_t id = 1;
  for (int64_t day = day0; day <= day0 + 1; ++day) {
    std::vector<int64_t> times;  // 08:00-18:00 the first day, 08:00-17:00 today
    for (int i = 0; i < 300; ++i)
      times.push_back(day * kDayNs + 8 * 60 * kMinNs +
                      static_cast<int64_t>(rng() % ((day == day0 ? 10 : 9) * 60)) * kMinNs +
                      static_cast<int64_t>(rng() % 1'000));
    std::sort(times.begin(), times.end());
    for (const int64_t t : times) {
      const int64_t price = 1'000 + static_cast<int64_t>(rng() % 25);
      shard_apply_event(s,
                        test::event(1, K::Trade, static_cast<uint8_t>(1 + (rng() & 1)), t, price,
                                    1 + static_cast<int64_t>(rng() % 5), id++, core::kFlagEndOfBatch),
                        0);
      const int64_t start = day * kDayNs + 540 * kMinNs;
      if (t < start || t >= day * kDayNs + 1'020 * kMinNs) continue;  // out of session
      const int64_t period = (t - start) / (30 * kMinNs);
      for (int k = 0; k < 2; ++k) {
        const int64_t ticks = k == 0 ? 1 : 3;
        std::vector<int64_t>& periods = model[day].by_ticks[k][price / ticks * ticks];
        if (periods.empty() || periods.back() != period) periods.push_back(period);
      }
    }
  }
  ASSERT_EQ(inst.session_day, day0 + 1);
  auto tpo = [&](uint64_t view, uint32_t ticks, uint16_t sessions, uint32_t minutes = 30) {
    SubscriptionRequest r = request(view, NeedKind::Tpo, {{1, 0}});
    r.need.tpo.period_minutes = minutes;
    r.need.tpo.ticks_per_row = ticks;
    r.need.tpo.sessions = sessions;
    auto made = subscription_create(s, std::move(r));
    EXPECT_TRUE(made.has_value()) << view;
    return std::move(*made);
  };
  auto letters = [](const bars::TpoView& v) {
    Letters out;
    for (const bars::TpoViewRow& row : v.rows)
      for (uint32_t i = 0; i < row.count; ++i) out[row.price].push_back(v.letters[row.first_letter + i]);
    return out;
  };
  ViewReader two = tpo(1, 1, 2);  // today and yesterday
  ViewReader one = tpo(2, 3, 1);  // today only, rows of 3 ticks
  {
    const auto& snap = std::get<TpoSnapshot>(two.triple_read_latest().content);
    ASSERT_EQ(snap.sessions.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(snap.sessions[i].session_day, day0 + static_cast<int64_t>(i));
      EXPECT_EQ(letters(snap.sessions[i]), model[day0 + static_cast<int64_t>(i)].by_ticks[0]) << i;
    }
    // The earlier session's value area was recorded up to its last period.
    ASSERT_FALSE(snap.sessions[0].va_records.empty());
    EXPECT_EQ(snap.sessions[0].va_records.back().period + 1, snap.sessions[0].periods);
    EXPECT_EQ(snap.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderComplete);
    const auto& today = std::get<TpoSnapshot>(one.triple_read_latest().content);
    ASSERT_EQ(today.sessions.size(), 1u);
    EXPECT_EQ(today.sessions[0].session_day, day0 + 1);
    EXPECT_EQ(letters(today.sessions[0]), model[day0 + 1].by_ticks[1]);
    EXPECT_TRUE(s.pipelines[1].tpo->history().empty());
  }

  // More sessions than held: with a loader the profile asks for them (and
  // shows as loading); without one, or when the send fails, it is complete.
  auto loader = std::make_shared<LoaderStub>(true);
  s.history_tx = loader;
  ViewReader four = tpo(3, 1, 4);  // raises the (30, 1) profile to 3 earlier sessions
  EXPECT_EQ(s.pipelines[2].tpo, s.pipelines[0].tpo);
  EXPECT_EQ(s.pipelines[0].tpo->history_limit(), 3u);
  ASSERT_EQ(loader->sent.size(), 1u);
  EXPECT_EQ(loader->sent[0].kind, kHistoryTpoPeriods);
  EXPECT_EQ(loader->sent[0].period_minutes, 30u);
  EXPECT_EQ(loader->sent[0].ticks_per_row, 1u);
  EXPECT_EQ(loader->sent[0].sessions, 3u);
  EXPECT_EQ(loader->sent[0].to_ns, inst.session_start_ns);
  EXPECT_EQ(std::get<TpoSnapshot>(four.triple_read_latest().content).header.flags & (kHeaderComplete | kHeaderFilling),
            kHeaderFilling);
  (void)tpo(4, 1, 5);  // a load is under way: nothing more is asked
  EXPECT_EQ(loader->sent.size(), 1u);
  // Periods past 65 535 minutes are the profile of 65 535, as the request carries it.
  (void)tpo(5, 1, 3, 70'000);
  ASSERT_EQ(loader->sent.size(), 2u);
  EXPECT_EQ(loader->sent[1].period_minutes, 65'535u);
  EXPECT_TRUE(s.pipelines[4].tpo->serves(TpoNeed{65'535, 1, 2}));

  s.history_tx = std::make_shared<LoaderStub>(false);
  ViewReader refused = tpo(6, 2, 3);
  s.history_tx = nullptr;
  ViewReader alone = tpo(7, 4, 3);
  for (ViewReader* r : {&refused, &alone}) {
    const auto& snap = std::get<TpoSnapshot>(r->triple_read_latest().content);
    EXPECT_EQ(snap.sessions.size(), 2u);  // what the tapes held
    EXPECT_EQ(snap.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderComplete);
  }
}

}  // namespace
}  // namespace qx::engine
