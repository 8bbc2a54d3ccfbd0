// Options flow and the user's options feed: sweeps, blocks and unusual volume by the
// table of edge cases, the event texts, the three answer forms, print checks, dedup,
// the newest-first answer, balances, and every body read back by Python's json.
#include <gtest/gtest.h>

#include <fstream>

#include "fund/shared.hpp"
#include "fund/sources/flow.hpp"
#include "fund/sources/options_feed.hpp"
#include "fund/sources/tests/source_helpers.hpp"

namespace qx::fund {
namespace {

// One millisecond in nanoseconds, the unit of the print times.
constexpr int64_t kMs = 1'000'000;
constexpr int64_t kT0 = 1'737'127'800'000 * kMs;  // 2025-01-17 15:30 UTC

// Builds a SPY 450 print that expires on the day of kT0. A null exchange leaves the field unset,
// which is not the same as an empty name. The multiplier keeps its default of 100, so the premium
// is contracts × price × 100.
OptionsPrint print(int64_t t, int64_t contracts, double price, const char* exchange, PrintSide side = PrintSide::Buy,
                   OptionRight right = OptionRight::Call) {
  OptionsPrint p;
  p.underlying = "SPY";
  p.expiry = "2025-01-17";
  p.strike = 450;
  p.time_ns = t;
  p.contracts = contracts;
  p.price = price;
  if (exchange != nullptr) p.exchange = exchange;
  p.side = side;
  p.right = right;
  return p;
}

// Joins the labels in the order they were returned, each closed by ";". An empty string therefore
// means the print gave no record, and comparing strings checks order as well as content.
std::string classes(const std::vector<FlowPrint>& v) {
  std::string out;
  for (const FlowPrint& r : v) out += std::string(flow_class_label(r.cls)) + ";";
  return out;
}

TEST(FundOptionsFlow, SweepsBlocksUnusual) {
  // One print and the labels that this print alone must return. dt is in nanoseconds after kT0, so
  // a bare 10 is 10 ns, well inside the 1 ms sweep window.
  struct Step {
    int64_t dt;
    int64_t contracts;
    double price;
    const char* exchange;
    PrintSide side;
    const char* want;
  };
  // The rows sit on the limits. A gap of exactly 1 ms sweeps and 1 ns more does not. 10 contracts
  // at 100 make 10 × 100 × 100 = 100,000, a block by premium; 500 contracts at price 0 are a block
  // by size alone; 499 contracts worth 99,999.99 miss both. In the last row C comes within 1 ms of
  // A and B but finds no partner, because the sweep used up their entries.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"two exchanges 1 ms apart sweep",
       {{0, 10, 1, "A", PrintSide::Buy, ""}, {kMs, 10, 1, "B", PrintSide::Buy, "sweep;"}}},
      {"1 ms and 1 ns apart do not", {{0, 10, 1, "A", PrintSide::Buy, ""}, {kMs + 1, 10, 1, "B", PrintSide::Buy, ""}}},
      {"same exchange no sweep, blocks stay",
       {{0, 600, 1, "A", PrintSide::Buy, "block;"}, {10, 600, 1, "A", PrintSide::Buy, "block;"}}},
      {"other side does not sweep", {{0, 10, 1, "A", PrintSide::Buy, ""}, {10, 10, 1, "B", PrintSide::Sell, ""}}},
      {"unknown sweeps with unknown",
       {{0, 10, 1, "A", PrintSide::Unknown, ""}, {10, 10, 1, "B", PrintSide::Unknown, "sweep;"}}},
      {"no exchange never sweeps but blocks",
       {{0, 10, 1, "A", PrintSide::Buy, ""}, {10, 500, 0, nullptr, PrintSide::Buy, "block;"}}},
      {"a sweep is never a block",
       {{0, 600, 1, "A", PrintSide::Buy, "block;"}, {10, 600, 1, "B", PrintSide::Buy, "sweep;"}}},
      {"premium 100,000 is a block", {{0, 10, 100, "A", PrintSide::Buy, "block;"}}},
      {"499 and 99,999.99 is not", {{0, 499, 99999.99 / 49900, "A", PrintSide::Buy, ""}}},
      {"after a sweep a new window",
       {{0, 10, 1, "A", PrintSide::Buy, ""},
        {10, 10, 1, "B", PrintSide::Buy, "sweep;"},
        {kMs / 2, 10, 1, "C", PrintSide::Buy, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row gets its own flow, since window entries and day volume would otherwise carry over
    // into the next row.
    OptionsFlow f;
    for (const Step& s : c.steps)
      EXPECT_EQ(classes(f.add_print(print(kT0 + s.dt, s.contracts, s.price, s.exchange, s.side))), s.want);
  }

  // The sweep record sums the print and its same-side window entries.
  OptionsFlow f;
  // Three prints within 2 ns: buy 10 at 1.0 on A, sell 5 at 9.0 on A, buy 30 at 2.0 on B. The sell
  // is there to show what a buy sweep leaves out.
  f.add_print(print(kT0, 10, 1.0, "A"));
  f.add_print(print(kT0 + 1, 5, 9.0, "A", PrintSide::Sell));
  const auto sw = f.add_print(print(kT0 + 2, 30, 2.0, "B"));
  ASSERT_EQ(sw.size(), 1u);
  // 10 + 30 contracts; the 5 sold are not part of the sweep.
  EXPECT_EQ(sw[0].contracts, 40);
  EXPECT_DOUBLE_EQ(sw[0].premium, 1000 + 6000);
  // The price is an average weighted by size: 7,000 of premium over 40 × 100 units gives 1.75, not
  // the 1.5 of a plain mean.
  EXPECT_DOUBLE_EQ(sw[0].price, 7000.0 / 4000.0);
  EXPECT_EQ(sw[0].exchanges, 2u);
  // Volume is the contract's running total over both sides, 10 + 5 + 30, so it can exceed the size
  // of the sweep.
  EXPECT_EQ(sw[0].volume, 45);
  // The sell entry stayed in the window: a sell on another exchange sweeps with it.
  EXPECT_EQ(classes(f.add_print(print(kT0 + 3, 1, 1.0, "C", PrintSide::Sell))), "sweep;");

  // Unusual volume: once per contract and day, after the block of the same print.
  struct Oi {
    // No value means the open interest is unknown; zero is a reported figure. Neither is flagged,
    // even at a total of 700. A total of 500 against 400 is flagged, while 499 against 100 is not,
    // so being a multiple of the open interest is not enough without sufficient volume.
    std::optional<int64_t> oi;
    int64_t first, second;
    const char* want_second;
  } ois[] = {{400, 100, 400, "unusual volume;"},
             {100, 100, 399, ""},
             {0, 100, 600, "block;"},
             {std::nullopt, 100, 600, "block;"},
             {400, 100, 600, "block;unusual volume;"}};
  for (const Oi& o : ois) {
    // The prints have no exchange, so no sweep can form, and the price of 0.01 keeps the premium
    // low: 600 contracts are worth $600. A block in this table therefore comes from size alone.
    OptionsFlow g;
    OptionsPrint a = print(kT0, o.first, 0.01, nullptr);
    // Only the first print carries the open interest. The second is still flagged, so the flow has
    // to remember the figure for the contract between prints.
    a.open_interest = o.oi;
    g.add_print(a);
    EXPECT_EQ(classes(g.add_print(print(kT0 + 1, o.second, 0.01, nullptr))), o.want_second) << o.second;
    if (std::string(o.want_second).find("unusual") != std::string::npos) {
      // 1,000 contracts at 0.001 are worth $100, so the block again comes from size, and the
      // volume flag does not repeat.
      EXPECT_EQ(classes(g.add_print(print(kT0 + 2, 1000, 0.001, nullptr))), "block;");  // flagged already
    }
  }

  // The 20,001st contract drops the first, and another UTC day empties the state.
  OptionsFlow h;
  // Lowering the limit to 3 lets four contracts exercise the eviction.
  h.max_contracts = 3;
  for (int i = 0; i < 4; ++i) {
    OptionsPrint p = print(kT0, 100, 0.01, nullptr);
    // The strike is part of what identifies a contract, so each pass adds a new one.
    p.strike = 100 + i;
    h.add_print(p);
  }
  EXPECT_EQ(h.contract_count(), 3u);
  // Dropping a contract leaves the totals of its underlying alone: four prints of 100 × 0.01 × 100
  // = $100 still add up to $400, though three contracts remain.
  EXPECT_EQ(h.underlying_totals().at("SPY").calls, 400.0);
  // 86,400,000 ms is one day. The put is worth 1 × 1 × 100 = $100, and the calls of the day before
  // must be gone from the totals when it is added.
  h.add_print(print(kT0 + 86'400'000 * kMs, 1, 1, nullptr, PrintSide::Buy, OptionRight::Put));
  EXPECT_EQ(h.contract_count(), 1u);
  EXPECT_EQ(h.underlying_totals().at("SPY").calls, 0.0);
  EXPECT_EQ(h.underlying_totals().at("SPY").puts, 100.0);
}

TEST(FundOptionsFlow, TextsAndEvents) {
  // Strikes are kept in whole thousandths, which removes float noise: 0.1 + 0.2 is slightly above
  // 0.3 but becomes 300. 1e16 in thousandths would be 1e19, more than an int64 holds, so the
  // result stops at the int64 maximum, whose text rounds to 9223372036854776.
  struct S {
    int64_t milli;
    const char* text;
  } strikes[] = {{450000, "450"},
                 {452500, "452.5"},
                 {125, "0.125"},
                 {strike_milli_of(0.1 + 0.2), "0.3"},
                 // a strike past the float's whole digits (a feed's 1e16) keeps no bare "." that the
                 // event's JSON body could not hold
                 {strike_milli_of(1e16), "9223372036854776"}};
  for (const S& s : strikes) EXPECT_EQ(strike_text(s.milli), s.text);
  // The label checks the shape and the month, not the calendar: day 99 passes through and signed
  // parts such as "+3" are read as numbers. A month of 13 or -1, or other separators, returns the
  // input unchanged.
  struct E {
    const char* in;
    const char* out;
  } expiries[] = {{"2025-01-07", "7 Jan 2025"}, {"2025-01-99", "99 Jan 2025"}, {"2025-13-01", "2025-13-01"},
                  {"2025/01/17", "2025/01/17"}, {"2025-+3-+4", "4 Mar 2025"},  {"2025--1-01", "2025--1-01"}};
  for (const E& e : expiries) EXPECT_EQ(expiry_label(e.in), e.out);
  // The unit is chosen before rounding, so 999.6 becomes "$1000" and not "$1k", and 99,960 becomes
  // "$100k". For negative amounts the size picks the unit and the sign follows the dollar:
  // "$-1.5k".
  struct M {
    double v;
    const char* text;
  } money[] = {{0, "$0"},         {999.6, "$1000"}, {1234, "$1.2k"},  {99960, "$100k"},
               {150000, "$150k"}, {1e6, "$1M"},     {2.5e9, "$2.5B"}, {-1500, "$-1.5k"}};
  for (const M& m : money) EXPECT_EQ(format_money_short(m.v), m.text) << m.v;

  FlowPrint p;
  p.underlying = "SPY";
  p.expiry = "2025-01-17";
  p.strike_milli = 450000;
  p.time_ns = kT0;
  p.contracts = 1200;
  p.premium = 1'400'000;
  // 1,200 contracts × 100 make 120,000 units, so the price is 11.666…, which the body below writes
  // with four decimals.
  p.price = 1'400'000 / 120000.0;
  p.volume = 1500;
  p.exchanges = 3;
  p.side = PrintSide::Buy;
  p.cls = FlowClass::Sweep;
  // The second time is 5 ns later than the print, so the id check below can tell the two apart:
  // the id must use the print's own time.
  const FlowEvent e = flow_print_event(p, kT0 + 5);
  // The title holds two lines: the contract first, then what happened. The id is built from the
  // first line.
  EXPECT_EQ(e.title, "SPY 450 call 17 Jan 2025\nsweep: 1200 contracts, $1.4M, bought");
  // The text is compared byte for byte, so member order and number formats count: the premium has
  // two decimals, the strike is a bare number, and a missing open interest is written as null and
  // not left out.
  EXPECT_EQ(e.body,
            "{\"underlying\":\"SPY\",\"expiry\":\"2025-01-17\",\"strike\":450,\"right\":\"call\",\"side\":\"buy\","
            "\"contracts\":1200,\"price\":11.6667,\"premium\":1400000.00,\"volume\":1500,\"open_interest\":null,"
            "\"exchanges\":3}");
  // The id hashes class, contract label, print time, contracts, side and exchange count, joined by
  // "|". Changing a part or its format gives known prints new ids.
  EXPECT_EQ(e.event.id,
            core::fund_event_id(77, 14, "2|SPY 450 call 17 Jan 2025|" + std::to_string(kT0) + "|1200|buy|3"));
  // The actual value is the premium in cents: $1,400,000 × 100.
  EXPECT_EQ(e.event.actual, 140'000'000);
  EXPECT_EQ(e.event.importance, 3);
  EXPECT_EQ(e.event.flags, 0x0082);
  EXPECT_EQ(e.event.series, 2u);
  EXPECT_EQ(e.event.subject_key, core::ticker_key_u64("SPY"));
  FlowPrint far = p;
  // Checks the clamped strike in the JSON body too, where it must stand as a complete number
  // directly before the next comma.
  far.strike_milli = strike_milli_of(1e16);
  EXPECT_NE(flow_print_event(far, kT0).body.find(",\"strike\":9223372036854776,\"right\""), std::string::npos);
  // Importance follows the premium: 2 begins at exactly 250,000 and still holds at 999,999.99; a
  // dollar below 250,000 gives 1. The 1.4 million above gave 3.
  for (const auto& [prem, imp] : std::vector<std::pair<double, int>>{{250000, 2}, {999999.99, 2}, {249999, 1}}) {
    p.premium = prem;
    EXPECT_EQ(flow_print_event(p, 0).event.importance, imp) << prem;
  }
  // One side has to exceed the other by more than a quarter to lead: 125 against 100 is still
  // even, 125.01 is not. Two zeros count as even, so a ratio must not be taken by dividing
  // blindly.
  struct B {
    double calls, puts;
    const char* lean;
  } leans[] = {{125, 100, "calls and puts about even"},
               {125.01, 100, "more calls than puts"},
               {0, 0, "calls and puts about even"},
               {10, 100, "more puts than calls"}};
  for (const B& b : leans) {
    const FlowEvent be = flow_balance_event({"SPY", b.calls, b.puts}, kT0, kT0);
    EXPECT_TRUE(be.title.ends_with(std::string("(") + b.lean + ")")) << be.title;
    // kT0 is 15:30 UTC, so taking off 15 h 30 min leaves midnight: a balance is dated to the start
    // of its UTC day, not to the moment it was worked out.
    EXPECT_EQ(be.event.time_ns, kT0 - 15 * 3600'000 * kMs - 30 * 60'000 * kMs);
    EXPECT_EQ(be.event.series, 4u);
  }
}

TEST(FundOptionsFeed, AnswerForms) {
  // Blank bodies are an empty success. One readable line is enough for a set of lines to succeed:
  // "{broken" is skipped, the blank line is not counted, and the two others are kept. A document
  // with a line break right after its opening brace is not taken for the prints form; it is read
  // line by line, and as no line parses, it fails.
  struct Case {
    // The escapes spell a byte order mark and Unicode spaces and line separators. They have to be
    // trimmed from both ends like ASCII blanks, also around a single line.
    std::string body;
    std::string error;  // empty: success
    // Counts JSON values of whatever kind, so 42 and {} are included although neither can be a
    // print.
    size_t values;
    uint32_t skipped;
  } cases[] = {
      {"", "", 0, 0},
      {" \n\t ", "", 0, 0},
      {"\xEF\xBB\xBF", "", 0, 0},
      {"[]", "", 0, 0},
      {"{\"prints\":[]}", "", 0, 0},
      {"{ \"prints\":[{},{}]}", "", 2, 0},
      {"{\"prints\":42}", "no prints in the feed", 0, 0},
      {"[1,2] x", "the feed is not JSON", 0, 0},
      {"{\"a\":1}", "", 1, 0},
      {"42", "", 1, 0},
      {"{\n\"prints\": []\n}", "the feed is not JSON", 0, 0},
      {"{\"a\":1}\r\n{broken\n\n[2]", "", 2, 1},
      {"\xff", "the feed is not text", 0, 0},
      {"\xE2\x80\xA8[]\xE2\x80\x83", "", 0, 0},
      {"\xEF\xBB\xBF\xC2\x85{\"prints\":[{}]}\xE1\x9A\x80\n", "", 1, 0},
      {"{\"a\":1}\xE2\x81\x9F\n\xE2\x80\xAF[2]", "", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    uint32_t skipped = 0;
    // This first reader splits the answer into JSON values without asking whether they are prints.
    const auto v = options_feed_values(c.body, &skipped);
    if (c.error.empty()) {
      ASSERT_TRUE(v.has_value()) << v.error();
      EXPECT_EQ(v->size(), c.values);
      EXPECT_EQ(skipped, c.skipped);
    } else {
      // Stops here if the call succeeded, since error() below needs a failed result.
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error(), c.error);
    }
    // The answer's own reader agrees: none of these values is a print, so each counts.
    std::vector<FeedPrint> prints;
    uint32_t unusable = 0;
    const auto r = options_feed_prints(c.body, prints, &unusable);
    // Both readers must accept or refuse the same bodies, with the same message.
    ASSERT_EQ(r.has_value(), c.error.empty());
    if (!r) EXPECT_EQ(r.error(), c.error);
    // Here unusable values and unreadable lines share one count: the body with "{broken" gives 2 +
    // 1 = 3.
    if (r) EXPECT_EQ(unusable, c.values + c.skipped);
    EXPECT_TRUE(prints.empty());
  }
}

TEST(FundOptionsFeed, PrintChecks) {
  // A complete print with awkward but valid texts: a padded lower-case ticker, a capitalised right
  // and the time as a string of milliseconds. It lacks its braces so that extra members can be put
  // in front.
  const std::string good =
      R"("underlying":" spy ","expiry":"2025-01-17","right":"Put","size":12,"price":1.25,"strike":450,"t_ms":"1737127800000")";
  struct Case {
    std::string extra;  // replaces or adds members (later members do not override: the first counts)
    // When false the print must be refused as a whole. A strike of 0 or a size of 0.9 does that,
    // while a price of 0 is accepted.
    bool ok;
    // Names which of the assertions further down apply. A new label needs its own branch there,
    // otherwise the row checks little more than the ticker.
    const char* check;
  } cases[] = {
      {"", true, "SPY put 12 t0"},
      {R"("underlying":"ABCDEFGHI",)", false, ""},
      {R"("expiry":"2025-1-17",)", false, ""},
      {R"("size":0.9,)", false, ""},
      {R"("size":"12",)", true, "SPY put 12 t0"},
      {R"("price":0,)", true, "SPY put 12 t0"},
      {R"("strike":0,)", false, ""},
      {R"("right":"p",)", true, "SPY put 12 t0"},
      {R"("right":"puts",)", false, ""},
      {R"("t_ns":1.5e18,)", true, "SPY put 12 t1.5e18"},
      {R"("t_ns":1.5,)", true, "SPY put 12 t0"},
      {R"("side":"ASK",)", true, "side buy"},
      {R"("side":"bid",)", true, "side sell"},
      {R"("side":"mid",)", true, "side unknown"},
      {R"("multiplier":0.5,)", true, "mult 1"},
      {R"("multiplier":20000,)", true, "mult 10000"},
      {R"("exchange":"  ",)", true, "no exchange"},
      {R"("oi":400.7,)", true, "oi 400"},
      {R"("oi":"  12 ",)", true, "oi 12"},
      {R"("oi":-3,)", true, "no oi"},
      {R"("oi":-0.5,)", true, "no oi"},
      {R"("oi":"abc",)", true, "no oi"},
      // No-break and em spaces are white space like blanks.
      {"\"underlying\":\"\u00A0spy\u2003\",", true, "SPY put 12 t0"},
      {"\"expiry\":\"\u20032025-01-17\u00A0\",", true, "SPY put 12 t0"},
      {"\"right\":\"\u00A0Put\u2003\",", true, "SPY put 12 t0"},
      {"\"side\":\"\u00A0bid\u2003\",", true, "side sell"},
      {"\"exchange\":\"\u00A0\u2003\",", true, "no exchange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extra);
    // The extra members go before the good ones because the first of two equal names wins. Each
    // extra must end in its own comma to keep the JSON valid.
    const auto v = core::json_parse("{" + c.extra + good + "}");
    ASSERT_TRUE(v.has_value());
    const auto p = options_feed_print(*v);
    ASSERT_EQ(p.has_value(), c.ok);
    if (!c.ok) continue;
    const std::string check = c.check;
    EXPECT_EQ(p->print.underlying, "SPY");
    if (check == "SPY put 12 t0") {
      EXPECT_EQ(p->print.right, OptionRight::Put);
      EXPECT_EQ(p->print.contracts, 12);
      // The row with a t_ns of 1.5 ends up here too: such a value is passed over as a time and
      // t_ms is used instead.
      EXPECT_EQ(p->print.time_ns, kT0);
      // The feed text names no multiplier in these rows, so this is the default.
      EXPECT_EQ(p->print.multiplier, 100u);
    }
    // A plausible t_ns wins over the t_ms that is also present, and its exponent form is accepted.
    if (check == "SPY put 12 t1.5e18") EXPECT_EQ(p->print.time_ns, 1'500'000'000'000'000'000);
    if (check == "side buy") EXPECT_EQ(p->print.side, PrintSide::Buy);
    if (check == "side sell") EXPECT_EQ(p->print.side, PrintSide::Sell);
    if (check == "side unknown") EXPECT_EQ(p->print.side, PrintSide::Unknown);
    // Multipliers are held within 1 to 10,000 and not refused: 0.5 becomes 1 and 20,000 becomes
    // 10,000.
    if (check == "mult 1") EXPECT_EQ(p->print.multiplier, 1u);
    if (check == "mult 10000") EXPECT_EQ(p->print.multiplier, 10000u);
    // A blank name has to become no exchange. Kept as a name, it could count as a second exchange
    // and make a false sweep.
    if (check == "no exchange") EXPECT_FALSE(p->print.exchange.has_value());
    // Fractions are cut off, not rounded: 400.7 gives 400.
    if (check == "oi 400") EXPECT_EQ(p->print.open_interest, 400);
    if (check == "oi 12") EXPECT_EQ(p->print.open_interest, 12);
    // Negative or unreadable figures make the open interest unknown without refusing the print.
    // -0.5 must be caught before it is cut, or it would turn into a real 0.
    if (check == "no oi") EXPECT_FALSE(p->print.open_interest.has_value());
  }
  // With no numeric time, "t" is read as ISO text, here without seconds and with blanks around it.
  const auto t = core::json_parse(R"({"t":" 2025-01-17T15:30Z "})");
  EXPECT_EQ(print_time_ns(*t), kT0);
  const auto wide = core::json_parse("{\"t\":\"\u00A02025-01-17T15:30Z\u2003\"}");
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(print_time_ns(*wide), kT0);
}

// The answers of a feed on one day: fixtures in the three forms, dedup across answers,
// balances only on change, a reset by a new address, and the newest-first answer read
// oldest first.
TEST(FundOptionsFeed, Polling) {
  OptionsFeedSource s;
  // The published feed is shared by the whole process, so the test clears what an earlier one may
  // have set. Without a feed the source asks for nothing and looks again after 60 s.
  fund_options_feed_try_publish(std::nullopt);
  FundPlan p = s.build_requests(kT0);
  EXPECT_TRUE(p.requests.empty());
  EXPECT_EQ(p.next_due_ns, kT0 + 60'000 * kMs);
  ASSERT_TRUE(fund_options_feed_try_publish(OptionsFeed{"http://127.0.0.1:9/prints", "mine"}));
  p = s.build_requests(kT0);
  ASSERT_EQ(p.requests.size(), 1u);
  EXPECT_EQ(p.requests[0].url, "http://127.0.0.1:9/prints");
  // With a feed set the wait drops from 60 s to 5 s.
  EXPECT_EQ(p.next_due_ns, kT0 + 5'000 * kMs);
  // Kept as a variable because the lambda below captures it by reference: assigning a new request
  // later changes what the next runs parse.
  FundRequest req = p.requests[0];

  std::string bodies;
  // Parses a fixture with the one shared source, so seen prints and totals build up from call to
  // call and the order of the runs matters. The body of each event is collected for the Python
  // check at the end.
  const auto run = [&](const std::string& fixture) {
    core::FundBatch b;
    EXPECT_TRUE(s.parse(req, test::answer(test::read_data("options/" + fixture)), kT0 + 60'000 * kMs, b).has_value());
    for (const core::FundEvent& e : b.events) bodies += std::string(b.body).substr(e.body_off, e.body_len) + "\n";
    return b;
  };
  core::FundBatch a = run("lines.jsonl");
  EXPECT_EQ(a.skipped, 2u);  // a broken line and a print without a strike
  test::expect_golden("options/lines.golden.jsonl", test::dump_batch(a));
  core::FundBatch again = run("lines.jsonl");
  EXPECT_TRUE(again.events.empty());  // every print seen, totals unchanged
  core::FundBatch doc = run("document.json");
  test::expect_golden("options/document.golden.jsonl", test::dump_batch(doc));
  core::FundBatch newest_first = run("newest_first.json");
  test::expect_golden("options/newest_first.golden.jsonl", test::dump_batch(newest_first));
  size_t sweeps = 0;
  // Series 2 marks a sweep; the comparison adds 1 for each match.
  for (const core::FundEvent& e : newest_first.events) sweeps += e.series == 2;
  EXPECT_EQ(sweeps, 1u);  // read oldest first, the two exchanges 0.4 ms apart sweep

  // A new address starts afresh: the same prints are new again.
  ASSERT_TRUE(fund_options_feed_try_publish(OptionsFeed{"http://127.0.0.1:9/prints2", "mine"}));
  // The time is the same kT0 at which the last request was made, so the changed address also has
  // to lift the 5 s wait. at(0) throws if no request came.
  req = s.build_requests(kT0).requests.at(0);
  // As many events as the first run gave means that both the seen prints and the totals were
  // emptied.
  EXPECT_EQ(run("lines.jsonl").events.size(), a.events.size());
  fund_options_feed_try_publish(std::nullopt);

  // The process id keeps test processes that run at the same time from writing to one file.
  const std::string path = ::testing::TempDir() + "/options_bodies_" + std::to_string(::getpid()) + ".jsonl";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path, std::ios::binary) << bodies;
  int status = -1;
  // json.loads raises on a bad line, which shows as a non-zero status; the printed count then
  // proves that no body was lost or split over two lines.
  const std::string out = test::run_capture(
      test::python() + " -c \"import json,sys; print(sum(1 for l in open(sys.argv[1]) if json.loads(l)))\" " + path,
      &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, std::to_string(test::lines_of(bodies).size()) + "\n");
}

// Each fixture read from a fresh state against the reference's events, field by field.
TEST(FundOptionsFeed, AgainstReference) {
  for (const char* fixture : {"lines.jsonl", "document.json", "newest_first.json"}) {
    SCOPED_TRACE(fixture);
    ASSERT_TRUE(fund_options_feed_try_publish(OptionsFeed{std::string("http://127.0.0.1:9/") + fixture, "ref"}));
    // Made inside the loop so that prints seen in one fixture cannot hide those of the next.
    OptionsFeedSource s;
    const FundRequest req = s.build_requests(kT0).requests.at(0);
    // The same moment goes to the parser and to the reference script, so results that depend on
    // the clock can be compared.
    const int64_t now = kT0 + 60'000 * kMs;
    core::FundBatch b;
    ASSERT_TRUE(s.parse(req, test::answer(test::read_data(std::string("options/") + fixture)), now, b).has_value());
    int status = -1;
    const auto lines = test::lines_of(
        test::run_capture(test::python() + " " + test::tool("src/fund/sources/tests/options_ref.py") + " " +
                              test::data_path(std::string("options/") + fixture) + " " + std::to_string(now),
                          &status));
    ASSERT_EQ(status, 0);
    // Has to hold before the loop, which uses one index for both lists.
    ASSERT_EQ(lines.size(), b.events.size());
    for (size_t i = 0; i < lines.size(); ++i) {
      SCOPED_TRACE(lines[i]);
      const auto ref = core::json_parse(lines[i]);
      ASSERT_TRUE(ref.has_value());
      const core::FundEvent& e = b.events[i];
      const auto num = [&](std::string_view k) { return *core::json_as_i64(*core::json_object_get(*ref, k)); };
      // The id travels as a string because it is unsigned 64-bit: its upper half would not fit the
      // int64 that the helper above reads.
      EXPECT_EQ(std::stoull(core::json_object_get(*ref, "id")->s), e.id);
      EXPECT_EQ(num("time_ns"), e.time_ns);
      EXPECT_EQ(num("actual"), e.actual);
      EXPECT_EQ(num("importance"), e.importance);
      EXPECT_EQ(num("series"), e.series);
      EXPECT_EQ(core::json_object_get(*ref, "title")->s, std::string_view(b.text).substr(e.text_off, e.title_len));
      // Bodies have their own buffer and offsets, separate from the text that holds titles.
      EXPECT_EQ(core::json_object_get(*ref, "body")->s, std::string_view(b.body).substr(e.body_off, e.body_len));
    }
  }
  fund_options_feed_try_publish(std::nullopt);
}

TEST(FundOptionsFeed, SeenIdsAndTheNewest20000) {
  fund_options_feed_try_publish(OptionsFeed{"http://127.0.0.1:9/many", "many"});
  OptionsFeedSource s;
  const FundRequest req = s.build_requests(kT0).requests.at(0);
  // One print worth 1 × 0.01 × 100 = $1, so the balance in dollars equals the number of prints
  // counted. It has no exchange and a small size, so it gives no sweep or block to blur the event
  // counts.
  const auto line = [](int i, int64_t t) {
    return "{\"underlying\":\"Q\",\"expiry\":\"2025-01-17\",\"right\":\"c\",\"size\":1,\"price\":0.01,\"strike\":1,"
           "\"t_ns\":" +
           std::to_string(t) + ",\"id\":\"" + std::to_string(i) + "\"}\n";
  };
  std::string body;
  // The prints are 1 ns apart, which makes their age order clear: ids 0 to 4 are the oldest five.
  for (int i = 0; i < 20005; ++i) body += line(i, kT0 + i);
  core::FundBatch b;
  ASSERT_TRUE(s.parse(req, test::answer(body), kT0, b).has_value());
  EXPECT_EQ(b.skipped, 0u);  // the five oldest are left out without counting
  // The newest count: a balance of 20,000 prints of $1.
  ASSERT_EQ(b.events.size(), 1u);
  // 20,000 prints of $1 are 2,000,000 cents; counting all 20,005 would give 2,000,500.
  EXPECT_EQ(b.events[0].actual, 2'000'000);
  // Ids 5..20004 are seen; 30,001 more ids forget the first of them.
  for (const auto& [from, to] : {std::pair{20005, 40005}, std::pair{40005, 50006}}) {
    // The 30,001 ids are split into 20,000 and 10,001 because one answer has room for 20,000; sent
    // together, the surplus would be left out. With ids 5 to 20004 that makes 50,001.
    core::FundBatch c;
    body.clear();
    for (int i = from; i < to; ++i) body += line(i, kT0 + 1);
    ASSERT_TRUE(s.parse(req, test::answer(body), kT0, c).has_value());
    EXPECT_EQ(c.skipped, 0u);
  }
  core::FundBatch d;
  ASSERT_TRUE(s.parse(req, test::answer(line(5, kT0 + 2) + line(6, kT0 + 2)), kT0, d).has_value());
  ASSERT_EQ(d.events.size(), 1u);  // id 5 is new again (its balance moved), id 6 is still known
  fund_options_feed_try_publish(std::nullopt);
}

// Prints older than the newest 20,000 are left out without counting, the failed ones
// among them too: only failures that stand among the newest, or have no time to place
// them, count as skipped. The same in each form an answer takes.
TEST(FundOptionsFeed, FailedPrintsOlderThanTheNewest20000AreNotCounted) {
  // A negative t leaves the time out and a size of 0 makes the print fail. blanks puts a space
  // after each comma: the JSON means the same but its bytes differ, so a reader that relies on the
  // compact layout is tested against the spaced one.
  const auto print = [](int64_t t, int size, const std::string& id, bool blanks) {
    const std::string sep = blanks ? ", " : ",";
    return "{\"underlying\":\"Q\"" + sep + "\"expiry\":\"2025-01-17\"" + sep + "\"right\":\"c\"" + sep +
           "\"size\":" + std::to_string(size) + sep + "\"price\":0.01" + sep + "\"strike\":1" +
           (t >= 0 ? sep + "\"t_ns\":" + std::to_string(kT0 + t) : std::string()) + sep + "\"id\":\"" + id + "\"}";
  };
  // The same elements are sent as compact lines, as spaced lines and as one array, and the counts
  // have to match in all three.
  enum class Form { CompactLines, SpacedLines, Array };
  for (const Form form : {Form::CompactLines, Form::SpacedLines, Form::Array}) {
    SCOPED_TRACE(int(form));
    std::vector<std::string> elements;
    // 20,005 prints at +10 .. +20014: the newest 20,000 start at +15.
    for (int i = 0; i < 20005; ++i) elements.push_back(print(10 + i, 1, std::to_string(i), form == Form::SpacedLines));
    const bool spaced = form == Form::SpacedLines;
    // The failed prints are added at the end, out of time order, so the cut has to go by their
    // times and not by their place in the answer.
    elements.push_back(print(1, 0, "old", spaced));       // older than every classified print
    elements.push_back(print(12, 0, "cut", spaced));      // among the five left out
    elements.push_back(print(15, 0, "edge", spaced));     // as old as the oldest classified: counts
    elements.push_back(print(30000, 0, "new", spaced));   // among the newest: counts
    elements.push_back(print(-1, 0, "no time", spaced));  // no time to place it: counts
    std::string body = form == Form::Array ? "[" : "";
    for (size_t i = 0; i < elements.size(); ++i)
      body += (i > 0 ? (form == Form::Array ? "," : "\n") : "") + elements[i];
    if (form == Form::Array) body += "]";
    fund_options_feed_try_publish(OptionsFeed{"http://127.0.0.1:9/failed", "failed"});
    OptionsFeedSource s;
    const FundRequest req = s.build_requests(kT0).requests.at(0);
    core::FundBatch b;
    ASSERT_TRUE(s.parse(req, test::answer(body), kT0, b).has_value());
    // "edge", "new" and "no time" count. "old" at +1 and "cut" at +12 lie before +15, where the
    // newest 20,000 begin, and are left out silently.
    EXPECT_EQ(b.skipped, 3u);
    ASSERT_EQ(b.events.size(), 1u);
    // Failed prints take no place among the 20,000: "new" at +30000 is later than every good
    // print, yet the balance still holds 20,000 × $1.
    EXPECT_EQ(b.events[0].actual, 2'000'000);
    // Within the limit every failed print counts, as before.
    core::FundBatch few;
    // A second source, so that nothing remembered from the large answer affects the small one.
    OptionsFeedSource t;
    const FundRequest again = t.build_requests(kT0).requests.at(0);
    ASSERT_TRUE(
        t.parse(again, test::answer(print(1, 0, "a", spaced) + "\n" + print(5, 1, "b", spaced)), kT0, few).has_value());
    // The failed print at +1 is older than the good one at +5, but with far fewer than 20,000
    // prints there is no cut-off, so it counts.
    EXPECT_EQ(few.skipped, 1u);
  }
  fund_options_feed_try_publish(std::nullopt);
}

}  // namespace
}  // namespace qx::fund
