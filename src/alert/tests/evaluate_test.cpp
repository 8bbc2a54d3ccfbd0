// Evaluation: the condition table, the repeat gates, expiry, notes and the hand-over.
#include <gtest/gtest.h>

#include "alert/evaluate.hpp"
#include "alert/store.hpp"

namespace qx::alert {
namespace {

// The clock of the per-frame alerts step, apart from the observations' times.
constexpr int64_t kFrameNs = 7'000'000'000'000;

constexpr int64_t kSec = 1'000'000'000;

// `dir` matters to crossing rules; the other kinds built here leave it at its default.
AlertKind fixed(AlertKindTag tag, double level, AlertDir dir = AlertDir::any) {
  AlertKind k;
  k.tag = tag;
  k.level.fixed = level;
  k.dir = dir;
  return k;
}

// A store with no folder and no delivery thread.
AlertStore store_with(std::vector<AlertRule> rules) {
  // Adding through alerts_add_rule gives the ids 1, 2, 3 and so on in list order and resets the
  // fire state. The dirty set is emptied afterwards, so a symbol found in it later was marked by
  // the code under test.
  AlertStore s;
  for (auto& r : rules) alerts_add_rule(s, std::move(r), 0);
  s.dirty.clear();
  return s;
}

AlertObservation price(std::string_view sym, double p, int64_t t) {
  AlertObservation o;
  o.kind = AlertObservationKind::price;
  o.symbol = sym;
  o.price = p;
  o.time = t;
  return o;
}

// `side` is one of the kTrade constants. Trades and prices are separate kinds of observation: a
// trade carries a price but doesn't move a price rule.
AlertObservation trade(std::string_view sym, double p, double size, uint8_t side, int64_t t) {
  AlertObservation o;
  o.kind = AlertObservationKind::trade;
  o.symbol = sym;
  o.price = p;
  o.size = size;
  o.side = side;
  o.time = t;
  return o;
}

// Feeds prices one second apart; returns the texts that fired, "" for silence.
std::vector<std::string> run_prices(AlertRule rule, const std::vector<double>& prices) {
  // The repeat gate is opened wide, so a silent step means that the condition itself was not met.
  // With one rule in the store, one text per price is enough.
  rule.trigger = AlertRepeat::every_time;
  rule.cooldown_s = 0;
  AlertStore s = store_with({std::move(rule)});
  std::vector<std::string> out;
  int64_t t = kSec;
  for (double p : prices) {
    auto f = alerts_check_and_fire(s, price("ES", p, t += kSec), kFrameNs);
    out.push_back(f.empty() ? "" : f[0].text);
  }
  return out;
}

// The first price only records where the market stands. A price exactly on the level counts as
// neither side for a crossing: 99, 100, 101 fires at 101, while 101, 100, 101 comes back to the
// side it left and stays silent.
TEST(AlertEvaluate, PriceRules) {
  using V = std::vector<std::string>;
  auto cross = [](AlertDir d) { return alert_rule_new("ES", "ES", 2, fixed(AlertKindTag::cross, 100, d)); };
  EXPECT_EQ(run_prices(cross(AlertDir::any), {99, 100, 101}), (V{"", "", "ES crossed up through 100.00 (now 101.00)"}));
  EXPECT_EQ(run_prices(cross(AlertDir::any), {101, 100, 101}), (V{"", "", ""}));
  // The rise to 101 is silent in this direction but still moves the remembered side, without which
  // the fall to 99 would be no crossing.
  EXPECT_EQ(run_prices(cross(AlertDir::down), {99, 101, 99}),
            (V{"", "", "ES crossed down through 100.00 (now 99.00)"}));
  // Already met at 105, so nothing fires until 95 has cleared the condition. The level itself
  // counts as met.
  EXPECT_EQ(run_prices(alert_rule_new("ES", "ES", 2, fixed(AlertKindTag::above, 100)), {105, 95, 100}),
            (V{"", "", "ES is at or above 100.00 (now 100.00)"}));
  EXPECT_EQ(run_prices(alert_rule_new("ES", "ES", 2, fixed(AlertKindTag::below, 100)), {95, 101, 95}),
            (V{"", "", "ES is at or below 100.00 (now 95.00)"}));

  // A rising line from 100 at t=0 to 110 at t=10 s: at t=6 s the level is 106.
  AlertKind line = fixed(AlertKindTag::cross, 0);
  // The level is worked out for the time of the observation: 100 + (110 - 100) * 6 / 10 = 106 at 6
  // s. At 4 s it is 104, so the price of 103 records the lower side and 107 then crosses.
  line.level.is_line = true;
  line.level.t0 = 0;
  line.level.p0 = 100;
  line.level.t1 = 10 * kSec;
  line.level.p1 = 110;
  AlertStore s = store_with({alert_rule_new("ES", "ES", 2, line)});
  EXPECT_TRUE(alerts_check_and_fire(s, price("ES", 103, 4 * kSec), kFrameNs).empty());
  auto f = alerts_check_and_fire(s, price("ES", 107, 6 * kSec), kFrameNs);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].text, "ES crossed up through 106.00 (now 107.00)");
  // Past the later point without extension the rule is skipped untouched.
  s.rules[0].enabled = true;
  EXPECT_TRUE(alerts_check_and_fire(s, price("ES", 1, 11 * kSec), kFrameNs).empty());
  // The side is still the upper one recorded at 6 s. Had the price of 1 been evaluated, it would
  // have changed.
  EXPECT_EQ(s.rules[0].last_side, 1);
}

// Both kinds work on bars of 60 s here, so 0 and 10 s share a bar and 60 s opens the next. The
// first half checks the bar's volume against 500; the second sums up the trades near one price.
TEST(AlertEvaluate, BarAndAtPrice) {
  AlertKind k;
  k.tag = AlertKindTag::bar;
  k.value = 500;
  AlertRule r = alert_rule_new("ES", "ES", 2, k);
  r.trigger = AlertRepeat::every_time;
  r.cooldown_s = 0;
  AlertStore s = store_with({r});
  auto bar = [&](double vol, int64_t t) {
    AlertObservation o;
    o.kind = AlertObservationKind::bar;
    o.symbol = "ES";
    o.volume = vol;
    o.time = t;
    return alerts_check_and_fire(s, o, kFrameNs).size();
  };
  EXPECT_EQ(bar(600, 0), 0u);          // first check after a reset only records
  EXPECT_EQ(bar(700, 10 * kSec), 0u);  // same bar, already met
  EXPECT_EQ(bar(600, 60 * kSec), 1u);  // a new bar already beyond fires at once
  EXPECT_EQ(bar(100, 61 * kSec), 0u);
  EXPECT_EQ(bar(550, 62 * kSec), 1u);  // not met -> met within one bar

  AlertKind ap;
  ap.tag = AlertKindTag::at_price;
  ap.metric = AlertMetric::delta;
  ap.price = 100;
  ap.tol = 0.5;
  ap.value = 5;
  AlertStore t = store_with({alert_rule_new("ES", "ES", 2, ap)});
  // Trigger and cooldown may be set in place without alerts_rules_changed, because the index
  // depends on the symbol and the kind alone.
  t.rules[0].trigger = AlertRepeat::every_time;
  t.rules[0].cooldown_s = 0;
  // The band of 0.5 around 100 includes its ends, so the buy of 4 at 100.5 counts. The print at
  // 100.6 is outside it and the one without a side adds nothing to a delta. The buy of 2 then
  // brings the sum to 4 + 2 = 6, beyond the level of 5.
  EXPECT_TRUE(alerts_check_and_fire(t, trade("ES", 100.5, 4, kTradeBuy, 0), kFrameNs).empty());
  EXPECT_TRUE(
      alerts_check_and_fire(t, trade("ES", 100.6, 9, kTradeBuy, kSec), kFrameNs).empty());  // away from the price
  EXPECT_TRUE(alerts_check_and_fire(t, trade("ES", 99.5, 3, kTradeNoSide, 2 * kSec), kFrameNs).empty());
  auto f = alerts_check_and_fire(t, trade("ES", 100, 2, kTradeBuy, 3 * kSec), kFrameNs);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].text, "ES: delta at 100.00 this bar is 6 (alert level 5)");
  EXPECT_EQ(f[0].price, 100.0);
  // A new bar starts the sum again.
  EXPECT_TRUE(alerts_check_and_fire(t, trade("ES", 100, 1, kTradeSell, 61 * kSec), kFrameNs).empty());
  // The sell of 1 counts as -1 on a sum that restarted at zero; carried over from the last bar it
  // would be 5.
  EXPECT_EQ(t.rules[0].price_sum, -1.0);
}

// A rule without a chosen side takes a print of unknown side, while the sell rule needs a known
// sell. Firings come back in rule order, which is why the sell rule's text is at index 1. A size
// of 9.99 falls short of the minimum of 10.
TEST(AlertEvaluate, LargePrintsAndScripts) {
  AlertKind lp;
  lp.tag = AlertKindTag::large_print;
  lp.min_qty = 10;
  AlertKind sell = lp;
  sell.side = AlertSide::sell;
  AlertKind sc;
  sc.tag = AlertKindTag::script;
  sc.script = "rsi";
  AlertStore s = store_with(
      {alert_rule_new("ES", "ES", 2, lp), alert_rule_new("ES", "ES", 2, sell), alert_rule_new("_global", "", 2, sc)});
  for (auto& r : s.rules) {
    r.trigger = AlertRepeat::every_time;
    r.cooldown_s = 0;
  }
  auto f = alerts_check_and_fire(s, trade("ES", 5000, 12, kTradeNoSide, kSec), kFrameNs);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].text, "ES: large print, 12 at 5,000.00");
  f = alerts_check_and_fire(s, trade("ES", 5000, 12, kTradeSell, 2 * kSec), kFrameNs);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].text, "ES: large sell print, 12 at 5,000.00");
  EXPECT_TRUE(alerts_check_and_fire(s, trade("ES", 5000, 9.99, kTradeSell, 3 * kSec), kFrameNs).empty());

  AlertObservation o;
  o.kind = AlertObservationKind::script;
  o.symbol = "NQ";
  o.script = "RSI";
  o.text = "oversold";
  // The rule names "rsi" and belongs to "_global", so it hears the script from NQ in spite of the
  // different case. The name must match as a whole: "RSI2" is another script.
  f = alerts_check_and_fire(s, o, kFrameNs);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].text, "RSI: oversold");
  o.script = "RSI2";
  EXPECT_TRUE(alerts_check_and_fire(s, o, kFrameNs).empty());
}

// An event rule has no level to cross, so each hit meets its condition and the gate alone decides.
// The cooldown ends exactly on time: 9.9 s is too early and 10 s fires. A bar length of 0 behaves
// like one second, so hits at 0, 0.5 and 1.0 s fire twice.
TEST(AlertEvaluate, RepeatGates) {
  struct Case {
    AlertRepeat trigger;
    uint32_t cooldown;
    uint32_t bar_secs;
    std::vector<double> hit_seconds;
    size_t fired;
  };
  const std::vector<Case> cases = {
      {AlertRepeat::every_time, 10, 60, {0, 9.9}, 1},      {AlertRepeat::every_time, 10, 60, {0, 10}, 2},
      {AlertRepeat::every_time, 0, 60, {0, 0, 0}, 3},      {AlertRepeat::once_per_bar, 0, 60, {0, 30, 59.9, 60}, 2},
      {AlertRepeat::once_per_bar, 0, 0, {0, 0.5, 1.0}, 2}, {AlertRepeat::once, 0, 60, {0, 1, 2}, 1},
  };
  for (const Case& c : cases) {
    AlertKind ev;
    ev.tag = AlertKindTag::event;
    AlertRule r = alert_rule_new("_global", "", 2, ev);
    r.trigger = c.trigger;
    r.cooldown_s = c.cooldown;
    r.bar_secs = c.bar_secs;
    AlertStore s = store_with({r});
    size_t n = 0;
    for (double sec : c.hit_seconds) {
      AlertObservation o;
      o.kind = AlertObservationKind::event;
      o.text = "CPI";
      // Bars are counted from time zero, not from the first hit. With 60 s bars, 1000 s is in bar
      // 16 and 1030 s in bar 17, so the hits at 0 and 30 s fire, while those at 59.9 and 60 s are
      // still in bar 17.
      o.time = 1000 * kSec + static_cast<int64_t>(sec * 1e9);
      n += alerts_check_and_fire(s, o, kFrameNs).size();
    }
    EXPECT_EQ(n, c.fired) << static_cast<int>(c.trigger) << " " << c.cooldown;
  }
}

// A "once" rule switches itself off when it fires. Replacing it resets the fire state, so a price
// below the level is needed again before 110 can fire. The count of firings is no part of that
// reset and goes on to 2.
TEST(AlertEvaluate, OnceRuleSwitchedOnAgainFiresAgain) {
  AlertStore s = store_with({alert_rule_new("ES", "ES", 2, fixed(AlertKindTag::above, 100))});
  alerts_check_and_fire(s, price("ES", 90, kSec), kFrameNs);
  ASSERT_EQ(alerts_check_and_fire(s, price("ES", 110, 2 * kSec), kFrameNs).size(), 1u);
  EXPECT_FALSE(s.rules[0].enabled);
  EXPECT_EQ(s.rules[0].fired, 1u);
  AlertRule again = s.rules[0];
  again.enabled = true;
  alerts_replace_rule(s, again);
  alerts_check_and_fire(s, price("ES", 90, 3 * kSec), kFrameNs);
  EXPECT_EQ(alerts_check_and_fire(s, price("ES", 110, 4 * kSec), kFrameNs).size(), 1u);
  EXPECT_EQ(s.rules[0].fired, 2u);
}

// Expiry is noticed by the check itself, since alerts_upkeep is not called here. The second rule
// has not fired at 6 s, so the dirty mark on ES comes from the expiry.
TEST(AlertEvaluate, ExpiryNotesAndTheSentList) {
  AlertRule expired = alert_rule_new("ES", "ES", 2, fixed(AlertKindTag::above, 100));
  expired.expires_ns = 5 * kSec;
  AlertRule noted = alert_rule_new("ES", "ES", 2, fixed(AlertKindTag::cross, 100));
  noted.note = "look at ES";
  noted.channels.sound = false;
  AlertStore s = store_with({expired, noted});
  s.webhook_url = "https://example.invalid/hook";  // no delivery thread: the job is refused
  alerts_check_and_fire(s, price("ES", 90, 6 * kSec), kFrameNs);
  EXPECT_EQ(s.rules[0].stopped, "Expired");
  EXPECT_FALSE(s.rules[0].enabled);
  EXPECT_EQ(s.dirty.count("ES"), 1u);
  auto f = alerts_check_and_fire(s, price("ES", 110, 7 * kSec), kFrameNs);
  ASSERT_EQ(f.size(), 1u);
  // The user's note replaces the generated text, while the title still describes the condition.
  EXPECT_EQ(f[0].text, "look at ES");
  EXPECT_EQ(f[0].title, "ES price crosses 100.00");
  ASSERT_EQ(s.fired.size(), 2u);
  // The sound is left out because the rule turned it off, and there is no phone push because no
  // address is set. The webhook is listed even though its job was refused; the refusal gets an
  // entry of its own.
  EXPECT_EQ(s.fired[0].sent, "toast, desktop, webhook");
  EXPECT_FALSE(s.fired[0].problem);
  EXPECT_TRUE(s.fired[1].problem);
  EXPECT_EQ(s.fired[1].text, "Not delivered: webhook: delivery is not running, not sent");
  // The firing keeps the observation's time; the problem is stamped with the frame's clock.
  EXPECT_EQ(s.fired[0].ts, 7 * kSec);
  EXPECT_EQ(s.fired[1].ts, kFrameNs);
  // With a delivery thread taking jobs, a refused job found the queue full.
  s.link = std::make_shared<AlertDeliveryLink>();
  // The link is filled in by hand and no thread runs: it claims a living receiver and has its
  // single place taken, so the next job finds no room.
  s.link->receiver_alive = true;
  s.link->capacity = 1;
  s.link->jobs.emplace_back();
  // Switching the rule on in place resets nothing: the side seen at 7 s is kept, so the price has
  // to go below 100 before it can cross upwards again.
  s.rules[1].enabled = true;  // a "once" rule switched on again
  alerts_check_and_fire(s, price("ES", 90, 8 * kSec), kFrameNs);
  alerts_check_and_fire(s, price("ES", 110, 19 * kSec), kFrameNs);
  ASSERT_EQ(s.fired.size(), 4u);
  EXPECT_EQ(s.fired[3].text, "Not delivered: webhook: too many waiting, dropped");
  EXPECT_EQ(s.fired[3].ts, kFrameNs);
}

// A `last_side` of 0 means that no side has been recorded yet. A price for another symbol and a
// trade for the same one must both leave it so.
TEST(AlertEvaluate, OtherSymbolsAndKindsAreUntouched) {
  AlertStore s = store_with({alert_rule_new("ES", "ES", 2, fixed(AlertKindTag::cross, 100))});
  alerts_check_and_fire(s, price("NQ", 90, kSec), kFrameNs);
  alerts_check_and_fire(s, trade("ES", 90, 1, kTradeBuy, kSec), kFrameNs);
  EXPECT_EQ(s.rules[0].last_side, 0);
  // Bar numbers round down. Plain integer division would put -1 ns into bar 0, together with the
  // first minute after zero.
  EXPECT_EQ(alert_bar_number(-1, 60), -1);
  EXPECT_EQ(alert_bar_number(60 * kSec, 60), 1);
}

// Observations reach the rules of their symbol through the store's index: in rule
// order, after rules were added, removed, re-keyed or edited in place.
TEST(AlertEvaluate, TheSymbolIndexFollowsTheRules) {
  auto every = [](AlertRule r) {
    r.trigger = AlertRepeat::every_time;
    r.cooldown_s = 0;
    return r;
  };
  AlertKind script;
  script.tag = AlertKindTag::script;
  // The ids are 1 to 5 in list order: ES price, NQ price, global script, ES script, ES price. The
  // expected lists below are written in these ids, since positions move when a rule is removed.
  AlertStore s =
      store_with({every(alert_rule_new("ES", "A", 2, fixed(AlertKindTag::above, 100))),
                  every(alert_rule_new("NQ", "B", 2, fixed(AlertKindTag::above, 100))),
                  every(alert_rule_new("_global", "G", 2, script)), every(alert_rule_new("ES", "C", 2, script)),
                  every(alert_rule_new("ES", "D", 2, fixed(AlertKindTag::above, 100)))});
  auto ids = [](const std::vector<AlertFiring>& f) {
    std::vector<uint64_t> v;
    for (const AlertFiring& x : f) v.push_back(x.rule_id);
    return v;
  };
  AlertObservation sig;
  sig.kind = AlertObservationKind::script;
  sig.symbol = "ES";
  sig.script = "RSI";
  sig.text = "up";
  sig.time = kSec;
  // The global script rule sits between the symbol's own rules.
  EXPECT_EQ(ids(alerts_check_and_fire(s, sig, kFrameNs)), (std::vector<uint64_t>{3, 4}));
  sig.symbol = "NQ";
  EXPECT_EQ(ids(alerts_check_and_fire(s, sig, kFrameNs)), (std::vector<uint64_t>{3}));
  sig.symbol = "_global";
  // The rule is reachable here both as a global script rule and as one of the symbol's own, yet it
  // must fire once.
  EXPECT_EQ(ids(alerts_check_and_fire(s, sig, kFrameNs)), (std::vector<uint64_t>{3}));
  alerts_check_and_fire(s, price("ES", 90, kSec), kFrameNs);
  EXPECT_EQ(ids(alerts_check_and_fire(s, price("ES", 110, 2 * kSec), kFrameNs)), (std::vector<uint64_t>{1, 5}));

  // Re-keyed in place and announced.
  s.rules[0].symbol = "NQ";
  alerts_rules_changed(s);
  alerts_check_and_fire(s, price("NQ", 90, 3 * kSec), kFrameNs);
  // Rule 1 was left in the met state by ES at 110 and took that along to NQ, so the price of 90 is
  // what lets it fire again.
  EXPECT_EQ(ids(alerts_check_and_fire(s, price("NQ", 110, 4 * kSec), kFrameNs)), (std::vector<uint64_t>{1, 2}));
  // Edited in place without a word: the symbol's stale entry is noticed.
  s.rules[4].symbol = "YM";
  alerts_check_and_fire(s, price("ES", 90, 5 * kSec), kFrameNs);
  // The index still lists rule 5 under ES because the version did not move, so the rule's own
  // symbol has to be compared as well. What ES has left is a script rule, which ignores prices.
  EXPECT_TRUE(alerts_check_and_fire(s, price("ES", 110, 6 * kSec), kFrameNs).empty());
  // Removed and added: positions move.
  alerts_remove_rule(s, 1);
  // One rule gone and one added bring the size back to 5 with no check in between, so the size
  // can't betray the change; the version does. The new rule gets id 6, since the id of a removed
  // rule is not given out again.
  const uint64_t e = alerts_add_rule(s, every(alert_rule_new("NQ", "E", 2, fixed(AlertKindTag::above, 100))), 0);
  alerts_check_and_fire(s, price("NQ", 90, 7 * kSec), kFrameNs);
  EXPECT_EQ(ids(alerts_check_and_fire(s, price("NQ", 110, 8 * kSec), kFrameNs)), (std::vector<uint64_t>{2, e}));
  // An expired global script rule stops at any symbol's observation, as before.
  s.rules[1].expires_ns = 9 * kSec;
  // The time equals the expiry, which already counts as expired. A price can't fire a script rule,
  // so the expiry test has to come before the kinds are compared.
  alerts_check_and_fire(s, price("YM", 1, 9 * kSec), kFrameNs);
  EXPECT_EQ(s.rules[1].stopped, "Expired");
}

}  // namespace
}  // namespace qx::alert
