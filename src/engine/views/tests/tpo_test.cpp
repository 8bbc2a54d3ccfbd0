// TPO views over the sessions an instrument keeps.
#include "engine/views/tpo.hpp"

#include <gtest/gtest.h>

namespace qx::engine {
namespace {

constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kMin = 60'000'000'000;

uint64_t letters_of(const bars::TpoView& v) {
  uint64_t n = 0;
  for (const bars::TpoViewRow& r : v.rows) n += r.count;
  return n;
}

TEST(TpoView, SessionsSeparateOrMerged) {
  TpoNeed need;
  need.period_minutes = 30;
  need.sessions = 3;
  TpoAggregate agg(core::SessionSpec{}, need);  // whole UTC days
  EXPECT_TRUE(agg.serves(need));
  TpoNeed other = need;
  other.ticks_per_row = 4;
  EXPECT_FALSE(agg.serves(other));
  // Day 0: two periods at one price; day 1: one period at two prices.
  agg.on_session_trade(10 * kMin, 100, 1, 1);
  agg.on_session_trade(40 * kMin, 100, 1, 1);
  agg.on_session_trade(kDay + 5 * kMin, 100, 1, 1);
  agg.on_session_trade(kDay + 6 * kMin, 101, 1, 1);
  ASSERT_EQ(agg.history().size(), 1u);

  TpoSnapshot out;
  tpo_build(&agg, need, 9, out);
  ASSERT_EQ(out.sessions.size(), 2u);  // three asked, two held
  EXPECT_EQ(letters_of(out.sessions[0]), 2u);
  EXPECT_EQ(out.sessions[0].session_day, 0);
  EXPECT_EQ(letters_of(out.sessions[1]), 2u);
  EXPECT_EQ(out.sessions[1].session_day, 1);
  EXPECT_EQ(out.period_ns, 30 * kMin);
  EXPECT_EQ(out.period_count, 1u);
  EXPECT_EQ(out.instrument_id, 9u);

  // Nothing of the current session is still being fetched: the view is complete.
  EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), kHeaderComplete);

  need.merge = 1;
  tpo_build(&agg, need, 9, out);
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_EQ(letters_of(out.sessions[0]), 4u);

  // A merged view has no letters, also when it shows the current session alone.
  for (const uint16_t sessions : {uint16_t{1}, uint16_t{2}}) {
    need.sessions = sessions;
    tpo_build(&agg, need, 9, out);
    ASSERT_EQ(out.sessions.size(), 1u);
    const bars::TpoView& v = out.sessions[0];
    EXPECT_TRUE(v.letters.empty()) << sessions;
    EXPECT_EQ(letters_of(v), sessions == 1 ? 2u : 4u);
    for (const bars::TpoViewRow& r : v.rows) {
      EXPECT_EQ(r.first_letter, 0u) << sessions;
      EXPECT_EQ(r.placed, 0u) << sessions;
    }
    EXPECT_EQ(v.session_day, 1);
    EXPECT_TRUE(v.has_poc);
  }
  need.sessions = 3;

  // Flags as (loading, nothing older can come, sessions asked) -> header bits.
  struct Case {
    bool loading, exhausted;
    uint16_t sessions, want;
  };
  for (const Case c : {Case{false, false, 2, kHeaderComplete}, Case{false, false, 3, kHeaderComplete},
                       Case{false, true, 3, kHeaderComplete}, Case{true, false, 3, kHeaderFilling},
                       Case{true, false, 2, 0}, Case{true, true, 3, 0}, Case{true, true, 1, 0}}) {
    agg.set_loading(c.loading);
    agg.set_history_exhausted(c.exhausted);
    need.sessions = c.sessions;
    tpo_build(&agg, need, 9, out);
    EXPECT_EQ(out.header.flags & (kHeaderComplete | kHeaderFilling), c.want) << c.loading << c.exhausted << c.sessions;
  }

  agg.on_reset();
  EXPECT_TRUE(agg.history().empty());
  tpo_build(nullptr, need, 9, out);
  EXPECT_TRUE(out.sessions.empty());
}

// A profile keeps as many ended sessions as its views ask for (sessions - 1,
// at most 250), newest first; raising the wish keeps more from then on.
// A session roll starts the new session's profile before its first trade
// and keeps the ended one in the history.
TEST(TpoView, SessionRollStartsTheNewSessionBeforeItsTrades) {
  TpoNeed need;
  need.sessions = 2;
  TpoAggregate agg(core::SessionSpec{}, need);
  agg.on_session_trade(kMin, 100, 1, 1);
  agg.on_session_roll(1, kDay, 2 * kDay);
  EXPECT_EQ(agg.current().session_day, 1);
  EXPECT_TRUE(agg.current().letters.empty());
  ASSERT_EQ(agg.history().size(), 1u);
  EXPECT_EQ(agg.history()[0].session_day, 0);
  agg.on_session_trade(kDay + kMin, 101, 1, 1);
  EXPECT_EQ(agg.current().letters.size(), 1u);
  EXPECT_EQ(agg.history().size(), 1u);
}

// The initial balance is the price range of as many opening periods as the view asks
// for, and each count is a profile of its own. One trade in each of the first four
// half hours, at 100, 106, 94 and 120.
TEST(TpoView, InitialBalanceSpansTheRequestsOpeningPeriods) {
  struct Case {
    uint8_t ib_periods;
    uint64_t has_ib;
    int64_t low, high;
  };
  for (const Case c :
       {Case{0, 0, 0, 0}, Case{1, 1, 100, 100}, Case{2, 1, 100, 106}, Case{3, 1, 94, 106}, Case{255, 1, 94, 120}}) {
    TpoNeed need;
    need.ib_periods = c.ib_periods;
    TpoAggregate agg(core::SessionSpec{}, need);
    EXPECT_TRUE(agg.serves(need));
    TpoNeed other = need;
    other.ib_periods = static_cast<uint8_t>(c.ib_periods + 1);
    EXPECT_FALSE(agg.serves(other));
    const int64_t prices[] = {100, 106, 94, 120};
    for (int64_t k = 0; k < 4; ++k) agg.on_session_trade(k * 30 * kMin + kMin, prices[k], 1, 1);
    TpoSnapshot out;
    tpo_build(&agg, need, 9, out);
    ASSERT_EQ(out.sessions.size(), 1u);
    const bars::TpoView& v = out.sessions[0];
    EXPECT_EQ(v.has_ib, c.has_ib) << int(c.ib_periods);
    if (c.has_ib) EXPECT_EQ((std::pair{v.ib_low, v.ib_high}), (std::pair{c.low, c.high})) << int(c.ib_periods);
  }
}

TEST(TpoView, EndedSessionsKeptAsAsked) {
  struct Case {
    uint16_t sessions;
    size_t kept_after_six_days;
  };
  for (const Case c : {Case{1, 0}, Case{2, 1}, Case{4, 3}, Case{300, 5}}) {
    TpoNeed need;
    need.sessions = c.sessions;
    TpoAggregate agg(core::SessionSpec{}, need);
    EXPECT_EQ(agg.history_limit(), std::min<size_t>(c.sessions, 250) - 1);
    for (int64_t day = 0; day < 6; ++day) agg.on_session_trade(day * kDay + kMin, 100 + day, 1, 1);
    ASSERT_EQ(agg.history().size(), c.kept_after_six_days) << c.sessions;
    for (size_t i = 0; i < agg.history().size(); ++i)
      EXPECT_EQ(agg.history()[i].session_day, 4 - static_cast<int64_t>(i));
    EXPECT_EQ(agg.current().session_day, 5);
    EXPECT_EQ(agg.current().letters.size(), 1u);  // a session not kept is emptied
  }
  TpoNeed need;
  TpoAggregate agg(core::SessionSpec{}, need);
  agg.on_session_trade(kMin, 100, 1, 1);
  agg.keep(2);
  agg.keep(1);  // a smaller wish never lowers it
  for (int64_t day = 1; day < 4; ++day) agg.on_session_trade(day * kDay + kMin, 100, 1, 1);
  EXPECT_EQ(agg.history().size(), 2u);
}

}  // namespace
}  // namespace qx::engine
