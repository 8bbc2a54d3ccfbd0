// Session-profile columns of charts and volume-profile views on a real shard:
// per-session sets and composites against a plain tally of the trades, the
// sessions kept as views come and go, and the earlier sessions asked of the
// history loader.
#include "engine/views/profile_sets.hpp"

#include <gtest/gtest.h>

#include <map>

#include "engine/cmd/subscription.hpp"
#include "engine/shard/catch_up.hpp"
#include "engine/shard/tests/fixture.hpp"
#include "engine/views/shard_views.hpp"
#include "engine/views/volume.hpp"

namespace qx::engine {
namespace {

constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kDay0 = 19'700;  // a UTC day index (a Tuesday)

using Tally = std::map<int64_t, std::pair<int64_t, int64_t>>;  // price -> sell, buy

struct Trade {
  int64_t t, price, qty;
  uint8_t side;  // 1 buyer, 2 seller aggressor
};

// n trades on UTC day d, seeded.
std::vector<Trade> day_trades(int64_t d, int n, uint32_t seed) {
  std::vector<Trade> out;
  for (int k = 0; k < n; ++k) {
    seed = seed * 1'103'515'245u + 12'345u;
    out.push_back({d * kDayNs + 3'600'000'000'000 + int64_t{k} * 1'000'000'000,
                   1'000 + static_cast<int64_t>((seed >> 16) % 9), 1 + static_cast<int64_t>((seed >> 8) % 5),
                   static_cast<uint8_t>(1 + (seed >> 20) % 2)});
  }
  return out;
}

void tally_add(Tally& t, const std::vector<Trade>& trades) {
  for (const Trade& x : trades) (x.side == 1 ? t[x.price].second : t[x.price].first) += x.qty;
}

Tally rows_of(const ProfileColumn& c) {
  Tally t;
  for (const ProfileRow& r : c.rows) t[r.price] = {r.cell.sell_volume, r.cell.buy_volume};
  return t;
}

void apply(ShardState& s, const std::vector<Trade>& trades, uint64_t& id) {
  for (const Trade& x : trades)
    shard_apply_event(
        s, test::event(1, core::MarketEventKind::Trade, x.side, x.t, x.price, x.qty, ++id, core::kFlagEndOfBatch), 0);
}

// Applies n_days days of trades from kDay0 on; the tally of each day, newest first.
std::vector<Tally> apply_days(ShardState& s, int64_t n_days, int trades_per_day, uint32_t seed, uint64_t& id) {
  std::vector<Tally> days;
  for (int64_t d = 0; d < n_days; ++d) {
    const std::vector<Trade> trades = day_trades(kDay0 + d, trades_per_day, static_cast<uint32_t>(d) + seed);
    apply(s, trades, id);
    Tally t;
    tally_add(t, trades);
    days.insert(days.begin(), t);
  }
  return days;
}

// The newest n tallies merged.
Tally merged(const std::vector<Tally>& days, size_t n) {
  Tally m;
  for (size_t k = 0; k < n; ++k)
    for (const auto& [price, v] : days[k]) {
      m[price].first += v.first;
      m[price].second += v.second;
    }
  return m;
}

PanelDataNeed chart_need(std::vector<ProfileColumnRequest> columns) {
  PanelDataNeed n = test::view_need(NeedKind::Chart);
  n.chart.spec = {0, 60, 0};
  n.chart.bar_count = 100;
  n.chart.columns = std::move(columns);
  return n;
}

const ChartSnapshot& publish(ShardState& s, spsc::TripleReader<ViewSlot>& reader) {
  for (int i = 0; i < 1'000 && !s.instruments[0].bar_series.empty() && s.instruments[0].bar_series[0].busy; ++i)
    shard_catch_up_series(s, engine_now_ns);
  shard_schedule_views(s, true, engine_now_ns());
  return std::get<ChartSnapshot>(reader.triple_read_latest().content);
}

VolumeAggregate* volume_of(const InstrumentState& inst) {
  for (const auto& a : inst.aggregates)
    if (auto* v = dynamic_cast<VolumeAggregate*>(a.get())) return v;
  return nullptr;
}

// A per-session scope of 3 makes three columns, the newest session first; a
// composite of 3 is the three sessions merged; both equal a tally of the trades.
TEST(ProfileSets, PerSessionColumnsAndCompositeMatchTheTradesOfEachSession) {
  ShardState s = test::make_shard(1, 1);
  using S = ProfileScope;
  PanelDataNeed need = chart_need({{S::SessionsBack, 3, 0, 0}, {S::PerSession, 3, 0, 0}, {S::Session, 1, 0, 0}});
  auto reader = view_subscribe(s, need, 1, nullptr);
  ASSERT_TRUE(reader.has_value());
  uint64_t id = 0;
  const std::vector<Tally> days = apply_days(s, 4, 25, 7, id);  // newest first
  const ChartSnapshot& c = publish(s, *reader);
  ASSERT_EQ(c.columns.size(), 5u);
  const Tally three = merged(days, 3);
  struct Want {
    S scope;
    uint16_t index, sessions;
    const Tally* rows;
  };
  const Want want[] = {{S::SessionsBack, 0, 3, &three},
                       {S::PerSession, 0, 1, &days[0]},
                       {S::PerSession, 1, 1, &days[1]},
                       {S::PerSession, 2, 1, &days[2]},
                       {S::Session, 0, 1, &days[0]}};
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(c.columns[i].request.scope, want[i].scope);
    EXPECT_EQ(c.columns[i].session_index, want[i].index);
    EXPECT_EQ(c.columns[i].sessions, want[i].sessions);
    EXPECT_EQ(rows_of(c.columns[i]), *want[i].rows);
  }
  EXPECT_EQ(c.header.flags & (kHeaderPartial | kHeaderLoading), 0);
}

// A chart opened after the trades shows what the order flow holds: the
// current session and the one earlier session it keeps by default; the third
// column stays empty and, with no loader, is not shown partial.
TEST(ProfileSets, AChartOpenedLaterTakesTheSessionsTheOrderFlowHolds) {
  ShardState s = test::make_shard(1, 1);
  uint64_t id = 0;
  std::vector<Tally> days = apply_days(s, 3, 20, 3, id);  // newest first
  ASSERT_EQ(s.instruments[0].flow.archive.size(), 1u);
  auto reader = view_subscribe(
      s, chart_need({{ProfileScope::PerSession, 3, 0, 0}, {ProfileScope::SessionsBack, 2, 0, 0}}), 1, nullptr);
  ASSERT_TRUE(reader.has_value());
  const ChartSnapshot& c = publish(s, *reader);
  ASSERT_EQ(c.columns.size(), 4u);
  EXPECT_EQ(rows_of(c.columns[0]), days[0]);
  EXPECT_EQ(rows_of(c.columns[1]), days[1]);
  EXPECT_TRUE(c.columns[2].rows.empty());
  EXPECT_EQ(rows_of(c.columns[3]), merged(days, 2));
  EXPECT_EQ(c.header.flags & (kHeaderPartial | kHeaderLoading), 0);

  // Trades after the fill land in the current session's column.
  const std::vector<Trade> more = day_trades(kDay0 + 2, 30, 77);
  std::vector<Trade> later(more.begin() + 20, more.end());
  for (Trade& t : later) t.t += 1'000'000'000'000;
  apply(s, later, id);
  tally_add(days[0], later);
  EXPECT_EQ(rows_of(publish(s, *reader).columns[0]), days[0]);
}

// Two charts wanting 5 and 2 sessions: removing the 5 drops what the
// instrument keeps to one earlier session; removing both stops the feeding.
TEST(ProfileSets, SessionsKeptFollowTheViewsThatRemain) {
  ShardState s = test::make_shard(1, 1);
  uint64_t id = 0;
  InstrumentState& inst = s.instruments[0];
  ASSERT_TRUE(view_subscribe(s, chart_need({{ProfileScope::SessionsBack, 5, 0, 0}}), 1, nullptr).has_value());
  ASSERT_TRUE(view_subscribe(s, chart_need({{ProfileScope::PerSession, 2, 0, 0}}), 2, nullptr).has_value());
  EXPECT_EQ(inst.flow.keep, 4u);  // told before any trade
  for (int64_t d = 0; d < 7; ++d) apply(s, day_trades(kDay0 + d, 5, static_cast<uint32_t>(d)), id);
  VolumeAggregate* v = volume_of(inst);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->held(), 5u);
  EXPECT_EQ(profile_uses_previous(v->uses()), 4);
  EXPECT_EQ(inst.flow.archive.size(), 4u);

  ASSERT_TRUE(subscription_remove(s, 1).has_value());
  ASSERT_EQ(volume_of(inst), v);
  EXPECT_EQ(profile_uses_previous(v->uses()), 1);
  EXPECT_EQ(v->kept(), 2u);
  EXPECT_EQ(v->held(), 2u);
  EXPECT_EQ(v->day(1), kDay0 + 5);
  EXPECT_EQ(inst.flow.archive.size(), 1u);
  EXPECT_EQ(inst.flow.keep, 1u);

  ASSERT_TRUE(subscription_remove(s, 2).has_value());
  EXPECT_EQ(volume_of(inst), nullptr);
  apply(s, day_trades(kDay0 + 7, 5, 9), id);  // nothing left to feed
  EXPECT_TRUE(inst.aggregates.empty());
}

// An update that keeps a per-session set keeps its one aggregate and uses.
TEST(ProfileSets, UpdateKeepsTheSharedUsesBalanced) {
  ShardState s = test::make_shard(1, 1);
  PanelDataNeed a = chart_need({{ProfileScope::PerSession, 4, 0, 0}});
  auto made = subscription_create(s, {.view = 1, .need = a, .pairs = {{1, 0}}});
  ASSERT_TRUE(made.has_value());
  PanelDataNeed b = chart_need({{ProfileScope::PerSession, 4, 0, 0}, {ProfileScope::Session, 1, 0, 0}});
  ASSERT_TRUE(subscription_update(s, 1, {{1, 0}}, b).has_value());
  const VolumeAggregate* v = volume_of(s.instruments[0]);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->uses().session, 1u);
  ASSERT_EQ(v->uses().sets.size(), 1u);
  EXPECT_EQ(v->uses().sets[0], (std::pair<uint16_t, uint32_t>{4, 1}));
  ASSERT_TRUE(subscription_remove(s, 1).has_value());
  EXPECT_EQ(volume_of(s.instruments[0]), nullptr);
}

class Sink final : public HistorySink {
 public:
  explicit Sink(bool accept) : accept_(accept) {}
  bool send_history(HistoryRequest&& r) override {
    if (r.kind != kHistorySessions) return false;  // the series' own requests are not looked at here
    sent.push_back(r);
    return accept_;
  }
  std::vector<HistoryRequest> sent;

 private:
  bool accept_;
};

// The trading days before `day` by a plain weekday walk (Monday to Friday).
std::vector<int64_t> weekdays_before(int64_t day, size_t n) {
  std::vector<int64_t> out;
  for (int64_t d = day - 1; out.size() < n; --d)
    if ((d + 3) % 7 < 5) out.push_back(d);  // 1970-01-01 was a Thursday
  return out;
}

// A four-session set on a Monday asks for the three trading days before it
// (Friday, Thursday, Wednesday); the column shows loading while the loader
// works, partial when the request could not go, and neither without a loader.
TEST(ProfileSets, EarlierSessionsAreAskedOverTheWeekend) {
  int64_t monday = kDay0;
  while ((monday + 3) % 7 != 0) ++monday;
  core::SessionSpec week;
  week.days = 0x1f;
  EXPECT_EQ(session_history_days(week, monday, 3), weekdays_before(monday, 3));
  EXPECT_EQ(session_history_days(week, monday + 1, 2), weekdays_before(monday + 1, 2));

  struct Case {
    const char* name;
    int loader;  // 0 none, 1 accepts, 2 refuses
    uint16_t flags;
  };
  const Case cases[] = {
      {"loader answers later", 1, kHeaderLoading},
      {"send fails", 2, kHeaderPartial},
      {"no loader", 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ShardState s = test::make_shard(1, 1);
    auto sink = std::make_shared<Sink>(k.loader == 1);
    if (k.loader != 0) s.history_tx = sink;
    InstrumentState& inst = s.instruments[0];
    inst.instrument.session = week;
    inst.session_known = 1;
    inst.session_day = monday;
    auto reader = view_subscribe(s, chart_need({{ProfileScope::PerSession, 4, 0, 0}}), 1, nullptr);
    ASSERT_TRUE(reader.has_value());
    const VolumeAggregate* v = volume_of(inst);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(inst.flow.keep, 3u);
    if (k.loader != 0) {
      ASSERT_EQ(sink->sent.size(), 1u);
      const HistoryRequest& r = sink->sent[0];
      EXPECT_EQ(r.kind, kHistorySessions);
      EXPECT_EQ(r.sessions, 3);
      EXPECT_EQ(r.to_ns, monday * kDayNs);
      EXPECT_EQ(r.days, weekdays_before(monday, 3));  // the sessions before Monday's, newest first
    }
    EXPECT_EQ(v->loaded_from_day(), weekdays_before(monday, 3).back());
    EXPECT_EQ(inst.session_history_requested, k.loader == 1 ? 1 : 0);
    EXPECT_EQ(v->loading(), k.loader == 1);
    const ChartSnapshot& c = publish(s, *reader);
    ASSERT_EQ(c.columns.size(), 4u);
    EXPECT_EQ(c.header.flags & (kHeaderLoading | kHeaderPartial), k.flags);

    // A second set asks nothing new while a load is under way or the days were asked.
    ASSERT_TRUE(view_subscribe(s, chart_need({{ProfileScope::PerSession, 3, 0, 0}}), 2, nullptr).has_value());
    EXPECT_EQ(sink->sent.size(), k.loader == 0 ? 0u : 1u);
  }
}

}  // namespace
}  // namespace qx::engine
