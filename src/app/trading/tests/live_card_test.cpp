// The live trading window's cards without a window: the limit box reader
// against a Python Decimal reference written from the rules, the blocks the
// limits card sends, the turn-on rule, the report and state texts, the money
// text at its edges, and the 80 ms refresh over scripted session views.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "app/trading/live_card.hpp"
#include "app/trading/tests/run_python.hpp"
#include "sdk/panels/dom/dom_captions.hpp"

namespace qx::app {
namespace {

std::string run_python(const std::string& program, const std::string& input) {
  return test::run_python(program, input, "qx_live_card");
}

std::string hex(std::string_view s) {
  return test::hex_text(s);
}

std::string ours(std::string_view text, uint8_t decimals, int64_t min_unit) {
  const auto r = parse_limit_text(text, decimals, min_unit);
  return r ? std::to_string(*r) : std::string(r.error());
}

// A limit box read by the rules: trim Unicode white space, a leading minus is below
// zero, digits around at most one point, extra decimals cut, at most 18 decimals
// and 64 bits, and a positive text cut to nothing is the smallest unit.
constexpr const char* kLimitReference = R"PY(
import sys
from decimal import Decimal, getcontext
getcontext().prec = 200
SPACE = ''.join(chr(c) for c in [9, 10, 11, 12, 13, 32, 0x85, 0xA0, 0x1680] + list(range(0x2000, 0x200B)) +
                [0x2028, 0x2029, 0x202F, 0x205F, 0x3000])
def parse(text, d, m):
    t = text.strip(SPACE)
    if t == '':
        return '0'
    if t.startswith('-'):
        return 'it is below zero'
    whole, dot, frac = t.partition('.')
    if whole == '' and frac == '':
        return 'it is not a number'
    if any(c not in '0123456789' for c in whole + frac):
        return 'it is not a number'
    if d > 18:
        return 'it is too large'
    frac = frac[:d]
    v = Decimal(whole or '0') + (Decimal('0.' + frac) if frac else Decimal(0))
    v = int(v.scaleb(d))
    if v > 2**63 - 1:
        return 'it is too large'
    if v == 0 and any(c in '123456789' for c in t):
        return str(m)
    return str(v)
for line in sys.stdin:
    h, d, m = line.split()
    text = '' if h == '-' else bytes.fromhex(h).decode('utf-8')
    print(parse(text, int(d), int(m)))
)PY";

TEST(LimitText, AgreesWithPythonDecimalOnTheRulesCasesAndASeededSet) {
  struct Case {
    std::string text;
    uint8_t decimals;
    int64_t min_unit;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"", 8, 1, "0"},
      {"0", 8, 1, "0"},
      {"0.00", 2, 1, "0"},
      {"  12.5  ", 4, 1, "125000"},
      {"5.", 2, 1, "500"},
      {".5", 2, 1, "50"},
      {"0.0001", 2, 1, "1"},
      {"0.0001", 2, 7, "7"},
      {"1.23456789", 6, 1, "1234567"},
      {"-1", 2, 1, "it is below zero"},
      {"-abc", 2, 1, "it is below zero"},
      {"+1", 2, 1, "it is not a number"},
      {"1,5", 2, 1, "it is not a number"},
      {"1e3", 2, 1, "it is not a number"},
      {".", 2, 1, "it is not a number"},
      {"1.2.3", 2, 1, "it is not a number"},
      {"99999999999999999999", 0, 1, "it is too large"},
      {"1", 19, 1, "it is too large"},
      {"", 19, 1, "0"},
      {"9223372036854775807", 0, 1, "9223372036854775807"},
      {"9223372036854775808", 0, 1, "it is too large"},
      {"92233720368.54775807", 8, 1, "9223372036854775807"},
      {"92233720368.54775808", 8, 1, "it is too large"},
      {"\xC2\xA0"
       "10\xE3\x80\x80",
       8, 1, "1000000000"},
      {"500", 6, 1, "500000000"},
      {"000000000000000000000000001", 0, 1, "1"},
  };
  std::ostringstream input;
  std::vector<std::string> got;
  for (const Case& c : cases) {
    EXPECT_EQ(ours(c.text, c.decimals, c.min_unit), c.want) << "'" << c.text << "' at " << int(c.decimals);
    input << hex(c.text) << ' ' << int(c.decimals) << ' ' << c.min_unit << '\n';
    got.push_back(ours(c.text, c.decimals, c.min_unit));
  }
  std::mt19937_64 rng(20261228);
  const std::vector<std::string> pieces = {"0", "1", "5", "9", "00", "12",       "999999999",    ".",  "-",
                                           "+", " ", ",", "e", "x",  "\xC2\xA0", "\xE2\x80\x89", "\t", "7"};
  for (int k = 0; k < 3000; ++k) {
    std::string t;
    const int n = int(rng() % 7);
    for (int i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
    const uint8_t d = uint8_t(rng() % 21);
    const int64_t m = int64_t(rng() % 5) + 1;
    input << hex(t) << ' ' << int(d) << ' ' << m << '\n';
    got.push_back(ours(t, d, m));
  }
  std::istringstream ref(run_python(kLimitReference, input.str()));
  std::string line;
  size_t i = 0;
  for (; std::getline(ref, line); ++i) {
    ASSERT_LT(i, got.size());
    EXPECT_EQ(got[i], line) << "case " << i;
  }
  EXPECT_EQ(i, got.size()) << "the reference needs /usr/bin/python3";
}

TEST(LimitsCard, DefaultsAndTheBlocksSent) {
  EXPECT_EQ(default_limit_texts(8), (std::array<std::string, 4>{"10", "0.5", "500", "50000"}));
  EXPECT_EQ(default_limit_texts(0), (std::array<std::string, 4>{"10", "1", "500", "50000"}));
  const auto blocks = limit_blocks_from_texts(default_limit_texts(8), 8);
  ASSERT_TRUE(blocks);
  EXPECT_EQ(blocks->account, (std::array<int64_t, 4>{1'000'000'000, 50'000'000, 500'000'000, 5}));
  EXPECT_EQ(blocks->route, (std::array<int64_t, 5>{50'000'000'000, 1'000'000'000'000, 200, 120, 50}));
  // The day's value saturates; a box that does not read sends nothing.
  const auto big = limit_blocks_from_texts({"1", "1", "1", "9000000000000"}, 8);
  ASSERT_TRUE(big);
  EXPECT_EQ(big->route[1], INT64_MAX);
  EXPECT_FALSE(limit_blocks_from_texts({"1", "x", "1", "1"}, 8));
  EXPECT_FALSE(limit_blocks_from_texts({"1", "1", "-1", "1"}, 8));
  const auto zeros = limit_blocks_from_texts({"", "0", "0.00", "0"}, 8);
  ASSERT_TRUE(zeros) << "zeros are accepted; the session then reports the limits as not set";
  EXPECT_EQ(zeros->account[0], 0);
}

// A count of one orders in doubt is written in the singular; the line keeps its "(s)" otherwise.
TEST(AccountLine, OrdersInDoubt) {
  const char* tail = " in doubt: waiting for the broker to say (they are never sent again).";
  EXPECT_EQ(orders_in_doubt_text(1), std::string("1 order") + tail);
  EXPECT_EQ(orders_in_doubt_text(2), std::string("2 order(s)") + tail);
  EXPECT_EQ(orders_in_doubt_text(12), std::string("12 order(s)") + tail);
}

TEST(TurnOnCard, LimitsBoxAndTypedName) {
  struct Case {
    bool limits, box;
    const char* typed;
    bool allowed;
  };
  const Case cases[] = {
      {true, true, "SIM-1", true},         {true, true, " sim-1 ", true}, {true, true, "\tSim-1\xC2\xA0", true},
      {true, true, "SIM-12", false},       {true, true, "SIM 1", false},  {true, true, "", false},
      {true, false, "SIM-1", false},       {false, true, "SIM-1", false}, {false, false, " sim-1 ", false},
      {true, true, "S\xC3\x8dM-1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(turn_on_allowed(c.limits, c.box, c.typed), c.allowed) << c.limits << c.box << " '" << c.typed << "'";
}

// The session's side of the two commands as it publishes them: turning off also
// disarms, and only an enabled account arms.
struct FakeSessionFlags {
  CardFlags flags;
  std::vector<std::pair<uint8_t, bool>> sent;
  int unkills = 0;
  void take(const CardPress& p) {
    if (p.unkill) {
      ++unkills;
      flags.killed = false;
    }
    if (!p.command) return;
    const auto c = p.command;
    sent.push_back(*c);
    if (c->first == 3) {
      flags.enabled = c->second;
      if (!c->second) flags.armed = false;
    } else if (c->first == 4) {
      flags.armed = c->second && flags.enabled;
    }
  }
};

TEST(TurnOnCard, EveryStepOfTurningOnArmingAndTurningOffOverAFakeSession) {
  // The turn-on button over limits x box x typed name.
  const char* names[] = {" sim-1 ", "SIM-1", "SIM-12", "SIM 1", ""};
  for (const bool limits : {false, true})
    for (const bool box : {false, true})
      for (const char* name : names) {
        AccountCard card;
        card.understood = box;
        card.confirm_text = name;
        const CardFlags f{limits, false, false};
        const bool want = limits && box && (std::string_view(name) == " sim-1 " || std::string_view(name) == "SIM-1");
        EXPECT_EQ(card_button_enabled(CardButton::TurnOn, card, f), want) << limits << box << " '" << name << "'";
        FakeSessionFlags s{f, {}, 0};
        s.take(card_button_press(CardButton::TurnOn, card, s.flags));
        EXPECT_EQ(s.flags.enabled, want) << "a disabled button sends nothing";
      }

  // The cards' states in order, each press with what it sends and where it leads.
  using B = CardButton;
  struct Step {
    B press;
    std::optional<std::pair<uint8_t, bool>> sends;
    bool enabled, armed, confirming;
  };
  const std::pair<uint8_t, bool> on{3, true}, off{3, false}, arm{4, true}, disarm{4, false};
  const Step steps[] = {
      {B::ArmOpen, std::nullopt, false, false, false},   // off: "Switch live trading on..." is disabled
      {B::ArmNow, std::nullopt, false, false, false},    // not shown
      {B::TurnOn, on, true, false, false},               // enabled, not armed
      {B::TurnOn, std::nullopt, true, false, false},     // no longer shown
      {B::ArmOpen, std::nullopt, true, false, true},     // confirming
      {B::ArmCancel, std::nullopt, true, false, false},  // back to enabled
      {B::ArmOpen, std::nullopt, true, false, true},
      {B::ArmNow, arm, true, true, false},            // armed
      {B::ArmOpen, std::nullopt, true, true, false},  // not shown while armed
      {B::Disarm, disarm, true, false, false},        // back to enabled
      {B::ArmOpen, std::nullopt, true, false, true},
      {B::ArmNow, arm, true, true, false},
      {B::TurnOff, off, false, false, false},  // turning off disarms
      {B::Disarm, std::nullopt, false, false, false},
      {B::TurnOn, on, true, false, false},  // the box and the name are kept
  };
  AccountCard card;
  card.understood = true;
  card.confirm_text = " sim-1 ";
  FakeSessionFlags s{{true, false, false, false}, {}, 0};
  size_t i = 0;
  for (const Step& st : steps) {
    const size_t before = s.sent.size();
    s.take(card_button_press(st.press, card, s.flags));
    const std::optional<std::pair<uint8_t, bool>> sent =
        s.sent.size() > before ? std::optional(s.sent.back()) : std::nullopt;
    EXPECT_EQ(sent, st.sends) << "step " << i;
    EXPECT_EQ(s.flags.enabled, st.enabled) << "step " << i;
    EXPECT_EQ(s.flags.armed, st.armed) << "step " << i;
    EXPECT_EQ(card.arm_confirm_open, st.confirming) << "step " << i;
    ++i;
  }
  // An arming the session does not take (not enabled) leaves the cards on what it publishes.
  AccountCard stale;
  stale.arm_confirm_open = true;
  FakeSessionFlags lost{{true, false, false, false}, {}, 0};
  lost.take(card_button_press(CardButton::ArmNow, stale, lost.flags));
  EXPECT_FALSE(lost.flags.armed);
  EXPECT_FALSE(stale.arm_confirm_open);
  EXPECT_TRUE(card_button_shown(CardButton::ArmOpen, stale, lost.flags));
  EXPECT_FALSE(card_button_enabled(CardButton::ArmOpen, stale, lost.flags));

  // The kill card: "Unkill..." only on a killed account, "No" keeps it killed, "Yes, unkill" unkills once.
  AccountCard kill;
  FakeSessionFlags k{{true, true, true, false}, {}, 0};
  EXPECT_FALSE(card_button_shown(CardButton::UnkillOpen, kill, k.flags)) << "not killed";
  k.flags.killed = true;
  const std::pair<B, bool> presses[] = {
      {B::UnkillYes, false}, {B::UnkillOpen, true}, {B::UnkillNo, false}, {B::UnkillOpen, true}, {B::UnkillYes, false}};
  for (const auto& [press, confirming] : presses) {
    k.take(card_button_press(press, kill, k.flags));
    EXPECT_EQ(kill.unkill_confirm_open, confirming) << int(press);
  }
  EXPECT_EQ(k.unkills, 1);
  EXPECT_FALSE(k.flags.killed);
  EXPECT_TRUE(k.sent.empty()) << "the unkill is no command of the cards";
  EXPECT_FALSE(card_button_shown(CardButton::UnkillOpen, kill, k.flags));
}

TEST(ReportTexts, EveryKindByTheTable) {
  using oms::live::LiveEvent;
  auto ev = [](uint8_t kind, uint64_t id = 0, uint16_t code = 0, int64_t a = 0, int64_t b = 0, uint8_t arg = 0) {
    LiveEvent e;
    e.kind = kind;
    e.order_id = id;
    e.value16 = code;
    e.v1 = a;
    e.v2 = b;
    e.arg = arg;
    return e;
  };
  struct Case {
    LiveEvent e;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {ev(0, 0x1'0000'0007), "order 7 sent"},
      {ev(1, 7), "order 7 working at the broker"},
      {ev(2, 7, 104), "order 7 refused by the broker (code 104)"},
      {ev(3, 7, 9), "order 7 refused after it was accepted (code 9)"},
      {ev(4, 7, 1, 150, -20, 1), "order 7 filled 150 at -20 (late) (price repaired)"},
      {ev(4, 7, 0, 150, 6400), "order 7 filled 150 at 6400"},
      {ev(5, 7), "order 7 cancelled"},
      {ev(6, 7), "cancel of order 7 too late"},
      {ev(7, 7), "order 7 changed"},
      {ev(8, 7), "change of order 7 refused"},
      {ev(9), std::nullopt},
      {ev(11), std::nullopt},
      {ev(12, 7), "order 7 : no answer, asking the broker (never resent)"},
      {ev(13, 7), "order 7 confirmed absent at the broker"},
      {ev(14, 7), "order 7 filled past its size"},
      {ev(15), "an order from outside this app was found"},
      {ev(16), "an order from an earlier run or a close-out was adopted"},
      {ev(17), std::nullopt},
      {ev(19, uint64_t(-3), 0, 5), "position corrected from -3 to 5 (the broker's count wins)"},
      {ev(20, 0, 0), "Alert"},
      {ev(20, 0, 12), "Alert"},
      {ev(20, 0, 5), "The app is behind the broker's messages"},
      {ev(20, 0, 11), "The broker's position replaced ours after a check"},
      {ev(21), std::nullopt},
      {ev(22, 0), "kill switch: everything cancelled"},
      {ev(22, 3), "kill switch: 3 orders not confirmed yet"},
      {ev(23, 0, 0, 0, 0, 4), "broker connection: Live"},
      {ev(24), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(live_report_text(c.e), c.want) << int(c.e.kind);
  for (uint8_t k = 0; k < 30; ++k)
    EXPECT_EQ(report_is_toasted(k), k == 2 || k == 3 || k == 6 || k == 8 || k == 12 || k == 20) << int(k);
}

// The arming summary gives the size limits as they apply to the window's first
// instrument, at its size decimals; without one at the limits' own 8 decimals.
TEST(LiveCard, ArmSummaryShowsTheLimitsInForceOnTheFirstInstrument) {
  core::Instrument btc;
  btc.qty_exp = 5;
  core::Instrument whole;
  whole.qty_exp = 0;
  struct Case {
    const core::Instrument* first;
    int64_t position, order;
    std::string sizes;
  };
  const Case cases[] = {
      {&btc, 1'000'000'000, 50'000'000, "position up to 10, order up to 0.5"},
      {&btc, 123'456'789, 1'000, "position up to 1.23456, order up to 0.00001"},  // down to a unit, at least one
      {&whole, 250'000'000, 1, "position up to 2, order up to 1"},
      {nullptr, 1'000'000'000, 50'000'000, "position up to 10, order up to 0.5"},
      {nullptr, 1, 0, "position up to 0.00000001, order up to 0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(arm_summary_text("SIM-broker", c.position, c.order, 500'000'000, 25'000'000'000, c.first),
              "  SIM-broker: " + c.sizes + ", stop after losing $500.00, order value up to $25000.00")
        << c.sizes;
}

TEST(StateTexts, OrdersBadgesAndConnection) {
  EXPECT_EQ(live_order_state_text(5), "UNKNOWN - asking the broker");
  EXPECT_EQ(live_order_state_text(2), "part filled");
  EXPECT_EQ(live_order_state_text(8), "refused");
  for (uint8_t s = 0; s < 9; ++s) EXPECT_EQ(live_order_cancellable(s), s == 0 || s == 1 || s == 2 || s == 4 || s == 5);
  EXPECT_EQ(account_badge(true, true).text, "KILLED");
  EXPECT_EQ(account_badge(false, true).text, "LIVE");
  EXPECT_EQ(account_badge(false, false).text, "SIM");
  EXPECT_EQ(account_badge(false, false).role, TextRole::Amber);
  EXPECT_EQ(connection_state_text(2).text, "disconnected");
  EXPECT_EQ(connection_state_text(2).role, TextRole::Red);
  EXPECT_EQ(connection_state_text(4).text, "Live");
  EXPECT_EQ(connection_state_text(3).text, "checking orders and positions with the broker");
  // The countdown shows for the whole wait, its last millisecond included.
  EXPECT_EQ(reconnect_countdown_text(true, 2500), "(back in 2.5 s)");
  EXPECT_EQ(reconnect_countdown_text(true, 0), "(back in 0.0 s)");
  EXPECT_EQ(reconnect_countdown_text(false, 0), std::nullopt);
  EXPECT_EQ(broker_state_name(6), "LoggedOutElsewhere");
  core::Instrument btc;
  btc.qty_exp = 8;
  btc.price_exp = 2;
  EXPECT_EQ(live_quantity_text(&btc, 150'000'000), "1.5");
  EXPECT_EQ(live_price_text(&btc, 6'401'250), "64012.50");
  EXPECT_EQ(live_price_text(nullptr, 12), "12");
  btc.tick_units = INT64_MAX;
  EXPECT_EQ(live_price_text(&btc, 2), "") << "an overflowing price shows nothing";
}

TEST(StateTexts, EveryConnectionStateHasItsLine) {
  // A killed account's locked connection reads as disconnected, like every state but the three named ones.
  struct Case {
    uint8_t state;
    std::string_view text;
    TextRole role;
  };
  const Case cases[] = {
      {0, "disconnected", TextRole::Red}, {1, "connecting", TextRole::Amber},
      {2, "disconnected", TextRole::Red}, {3, "checking orders and positions with the broker", TextRole::Amber},
      {4, "Live", TextRole::Green},       {5, "disconnected", TextRole::Red},
      {6, "disconnected", TextRole::Red}, {7, "disconnected", TextRole::Red},
      {8, "disconnected", TextRole::Red}, {200, "disconnected", TextRole::Red},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(connection_state_text(c.state).text, c.text) << int(c.state);
    EXPECT_EQ(connection_state_text(c.state).role, c.role) << int(c.state);
  }
}

// The money text never wraps at the 64-bit ends (a = |amount| + 5000 in 64 bits would).
TEST(MoneyText, RoundsAtHalfACentAndHoldsAtTheEnds) {
  constexpr const char* kReference = R"PY(
import sys
from decimal import Decimal
for line in sys.stdin:
    v = int(line)
    a = abs(v) + 5000
    sign = '-$' if v < 0 and abs(v) >= 5000 else '$'
    print('%s%d.%02d' % (sign, a // 1000000, (a // 10000) % 100))
)PY";
  const int64_t values[] = {0,          4'999,     -4'999,    5'000,         -5'000,           1'234'567,
                            -1'234'567, INT64_MAX, INT64_MIN, INT64_MIN + 1, INT64_MAX - 4'999};
  std::ostringstream input;
  for (int64_t v : values) input << v << '\n';
  std::istringstream ref(run_python(kReference, input.str()));
  std::string line;
  size_t i = 0;
  for (; std::getline(ref, line) && i < std::size(values); ++i)
    EXPECT_EQ(sdk::dollars_text(values[i]), line) << values[i];
  EXPECT_EQ(i, std::size(values));
  EXPECT_EQ(sdk::dollars_text(-4'999), "$0.00");
  EXPECT_EQ(sdk::dollars_text(-5'000), "-$0.01");
}

// Views scripted as a session would publish them: a copy at most every 80 ms,
// each toast-worthy report once, the quiet kinds never, the notices once.
TEST(ViewRefresh, CopiesEvery80MsAndToastsEachReportOnce) {
  AccountCard card;
  int reads = 0;
  BrokerView next;
  auto read = [&] {
    ++reads;
    return next;
  };
  auto report = [](uint8_t kind, uint64_t id) {
    oms::live::HistoryEntry h;
    h.event.kind = kind;
    h.event.order_id = id;
    return h;
  };
  // Newest first, numbered up to activity_last.
  next.status.activity = {report(2, 3), report(4, 2), report(0, 1)};
  next.status.activity_last = 3;
  // A broker message comes already written with its account's name, so it is said as it came.
  next.status.notices = {{"Sim: the kill switch was pressed, so nothing was put back.", 50}};
  EXPECT_EQ(refresh_account_view(card, "Sim", 1'000'000'000, read),
            (std::vector<std::string>{"Sim: order 3 refused by the broker (code 0)",
                                      "Sim: the kill switch was pressed, so nothing was put back."}));
  EXPECT_EQ(reads, 1);
  // 50 ms later: nothing copied, nothing said.
  next.status.activity.insert(next.status.activity.begin(), report(8, 4));
  next.status.activity_last = 4;
  EXPECT_TRUE(refresh_account_view(card, "Sim", 1'050'000'000, read).empty());
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(refresh_account_view(card, "Sim", 1'080'000'000, read).empty()) << "80 ms is not more than 80 ms";
  // Past 80 ms: only what is new.
  EXPECT_EQ(refresh_account_view(card, "Sim", 1'090'000'000, read),
            (std::vector<std::string>{"Sim: change of order 4 refused"}));
  EXPECT_EQ(reads, 2);
  // The list cut to its newest entries still toasts nothing twice.
  next.status.activity.resize(1);
  EXPECT_TRUE(refresh_account_view(card, "Sim", 1'200'000'000, read).empty());
  EXPECT_EQ(card.last_report_seen, 4u);
  EXPECT_EQ(card.view.status.activity.size(), 1u);
}

// A protection change's end reaches the account view as the worker publishes it: the change
// under way is said when it starts, and its outcome once, when the change has ended.
TEST(ViewRefresh, AProtectionOutcomeIsSaidOnceWhenTheChangeEnds) {
  AccountCard card;
  BrokerView next;
  auto read = [&] { return next; };
  oms::live::LiveRoute route;
  oms::live::ProtectionJob job;
  job.job_id = 3;
  job.instrument_id = 1;
  job.started_ns = 2'000;
  job.phase = oms::live::ProtectionPhase::TakeOld;
  route.protection_jobs.push_back(job);
  exec::protection_notices(route, next.status.notices);
  EXPECT_EQ(refresh_account_view(card, "Sim", 1'000'000'000, read),
            (std::vector<std::string>{"Updating protection: taking the old order away first."}));
  // The change ends in a later pass of the worker.
  route.protection_jobs.clear();
  oms::live::ProtectionOutcome done;
  done.text = "Sim: the stop and the target now rest as one linked pair.";
  done.job_id = 3;
  done.instrument_id = 1;
  done.success = 1;
  done.done_ns = 9'000;
  route.outcome_ring.push_back(done);
  exec::protection_notices(route, next.status.notices);
  EXPECT_EQ(refresh_account_view(card, "Sim", 1'100'000'000, read),
            (std::vector<std::string>{"Sim: the stop and the target now rest as one linked pair."}));
  EXPECT_TRUE(refresh_account_view(card, "Sim", 1'200'000'000, read).empty()) << "said once";
}

// A press that sends something is answered in the next frame's copy, not up to 80 ms
// later; a press that sends nothing keeps the 80 ms rhythm. Otherwise the card still
// draws the old buttons: after "Arm now" the stale "Switch live trading on..." opens
// the arming question again, and the next disarm shows "Arm now" with no question.
TEST(ViewRefresh, APressThatSendsIsShownByTheNextFramesCopy) {
  CardFlags published{true, true, false, false};  // what the session says: limits set, on
  int reads = 0;
  auto read = [&] {
    ++reads;
    BrokerView v;
    v.status.limits_set = published.limits_set;
    v.status.enabled = published.enabled;
    v.status.armed = published.armed;
    v.killed = published.killed;
    return v;
  };
  auto shown = [](const AccountCard& c) {
    return CardFlags{c.view.status.limits_set != 0, c.view.status.enabled != 0, c.view.status.armed != 0,
                     c.view.killed};
  };
  auto press = [&](AccountCard& c, CardButton b) {
    const CardPress p = card_button_press(b, c, shown(c));
    if (p.command && p.command->first == 4) published.armed = p.command->second;
    if (p.unkill) published.killed = false;
  };
  constexpr int64_t kFrame = 16'000'000;
  int64_t now = 1'000'000'000;
  AccountCard card;
  (void)refresh_account_view(card, "Sim", now, read);
  ASSERT_EQ(reads, 1);

  press(card, CardButton::ArmOpen);  // only the card's own question: nothing new to copy
  (void)refresh_account_view(card, "Sim", now += kFrame, read);
  EXPECT_EQ(reads, 1);
  press(card, CardButton::ArmNow);
  (void)refresh_account_view(card, "Sim", now += kFrame, read);
  EXPECT_EQ(reads, 2) << "copied in the frame after the press";
  EXPECT_TRUE(card.view.status.armed);
  EXPECT_FALSE(card_button_shown(CardButton::ArmOpen, card, shown(card))) << "no stale button to press again";
  press(card, CardButton::ArmOpen);
  EXPECT_FALSE(card.arm_confirm_open);

  press(card, CardButton::Disarm);
  (void)refresh_account_view(card, "Sim", now += kFrame, read);
  EXPECT_EQ(reads, 3);
  EXPECT_TRUE(card_button_shown(CardButton::ArmOpen, card, shown(card)));
  EXPECT_FALSE(card_button_shown(CardButton::ArmNow, card, shown(card))) << "arming asks again";

  // The unkill: copied at once as well.
  published.killed = true;
  (void)refresh_account_view(card, "Sim", now += 100'000'000, read);
  ASSERT_EQ(reads, 4);
  press(card, CardButton::UnkillOpen);
  (void)refresh_account_view(card, "Sim", now += kFrame, read);
  EXPECT_EQ(reads, 4);
  press(card, CardButton::UnkillYes);
  (void)refresh_account_view(card, "Sim", now += kFrame, read);
  EXPECT_EQ(reads, 5);
  EXPECT_FALSE(card.view.killed);
  EXPECT_FALSE(card_button_shown(CardButton::UnkillOpen, card, shown(card)));
}

TEST(OrderRoutes, TradingPanelsAndThePairsReplacedStop) {
  for (const char* k : {"dom", "chart", "fills", "orders", "balances", "positions"}) EXPECT_TRUE(trading_panel_kind(k));
  for (const char* k : {"watchlist", "news", "tape", "heatmap", ""}) EXPECT_FALSE(trading_panel_kind(k)) << k;
  auto order = [](uint64_t id, uint32_t inst, uint8_t state, uint8_t foreign, uint64_t link, uint8_t role) {
    exec::LiveStatusOrder o;
    o.client_order_id = id;
    o.instrument = inst;
    o.state = state;
    o.foreign = foreign;
    o.list_id = link;
    o.role = role;
    o.child = role != 0;
    return o;
  };
  const std::vector<exec::LiveStatusOrder> orders = {
      order(1, 5, 1, 0, 0, 2),  // another instrument
      order(2, 7, 1, 1, 0, 2),  // from outside
      order(3, 7, 1, 0, 9, 2),  // a leg of a pair
      order(4, 7, 6, 0, 0, 2),  // filled
      order(5, 7, 1, 0, 0, 3),  // a target
      order(6, 7, 1, 0, 0, 2), order(7, 7, 1, 0, 0, 2),
  };
  EXPECT_EQ(find_pair_replace_order(orders, 7), 6u);
  EXPECT_EQ(find_pair_replace_order(orders, 5), 1u);
  EXPECT_FALSE(find_pair_replace_order(orders, 8));
}

}  // namespace
}  // namespace qx::app

namespace qx::app {
namespace {

// A position line: today is the day's realised money plus the open result, saturating
// at the 64-bit ends; the average is rounded to a whole tick, halves away from zero; a
// position whose automation is paused says so after the figures.
TEST(LivePositionLine, TodayIsRealisedPlusOpen) {
  core::Instrument btc;
  btc.id = 1;
  btc.symbol = *core::symbol_from_text("BTC-USD");
  btc.price_exp = 2;
  btc.tick_units = 1;
  btc.qty_exp = 3;
  struct Case {
    bool listed;
    int64_t position;
    double average;
    int64_t realised, open;
    const char* line;
    bool automation_paused = false;
  };
  const Case cases[] = {
      {true, 1500, 6401249.5, 2'000'000, -500'000,
       "BTC-USD: position 1.5  average 64012.50  today $1.50 (open -$0.50)"},
      {true, -2000, 0.0, 0, 1'234'567, "BTC-USD: position -2  average -  today $1.23 (open $1.23)"},
      {true, 1, 10.49, INT64_MAX, 1, "BTC-USD: position 0.001  average 0.10  today $9223372036854.78 (open $0.00)"},
      {false, -7, 12.5, INT64_MIN, -1, "?: position -7  average 13  today -$9223372036854.78 (open $0.00)"},
      {false, 3, -4.0, -4'000'000, 0, "?: position 3  average -  today -$4.00 (open $0.00)"},
      {true, 1500, 6401249.5, 0, 0,
       "BTC-USD: position 1.5  average 64012.50  today $0.00 (open $0.00)  [automation paused]", true},
  };
  for (const Case& c : cases) {
    exec::LiveStatusPosition p;
    p.position = c.position;
    p.avg_price = c.average;
    p.realised_today = c.realised;
    p.unrealised = c.open;
    p.instrument = 1;
    p.automation_paused = c.automation_paused;
    EXPECT_EQ(live_position_line(c.listed ? &btc : nullptr, p), c.line);
  }
  // Every position of the session is a line, a flat one closed today with its result too.
  std::vector<exec::LiveStatusPosition> list(2);
  list[0].instrument = 1, list[0].position = 0, list[0].realised_today = 2'500'000;
  list[1].instrument = 9, list[1].position = 4, list[1].avg_price = 3;
  EXPECT_EQ(live_position_lines(list, {btc}),
            (std::vector<std::string>{"BTC-USD: position 0  average -  today $2.50 (open $0.00)",
                                      "?: position 4  average 3  today $0.00 (open $0.00)"}));
  EXPECT_EQ(live_position_lines({}, {btc}), std::vector<std::string>{"No positions."});
}

}  // namespace
}  // namespace qx::app
