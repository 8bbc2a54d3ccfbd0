// The options chain window's content without a window: replies made by the reference
// script go through the chain reader and analysis, and what the window would show (rows,
// strike nearest the price, separator, tints, heat, tags, summary, payoff line) is
// compared with tools/chain_view_ref.py; then the rules the reference does not cover.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/options/chain_upkeep.hpp"
#include "app/options/chain_view.hpp"
#include "core/json.hpp"
#include "macro/quotes/analysis.hpp"
#include "macro/quotes/chain.hpp"

namespace qx::app {
namespace {
namespace fs = std::filesystem;

// Opens in binary so the bytes arrive unchanged. A file that can't be opened gives an empty
// string, not an error.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs a shell command and returns what it wrote to standard output. If the pipe can't be opened
// the result is empty, and the exit status is not passed on, so the caller has to judge by the
// text: the reference test asserts that it is not empty.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = ::popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  // The count goes to append because the buffer has no terminating zero. A count of 0, at end of
  // output or on a read error, ends the loop.
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  ::pclose(f);
  return out;
}

// One live quote in plain numbers. The reference test hands the same values to live_quote for our
// side and prints them as JSON for the script, so both sides merge identical input.
struct LiveCase {
  std::string symbol;
  double bid, close, volume, bid_size;
  int64_t refreshed_ms;
};

// One run against the script. The seed picks the generated reply, expiry is an index into the
// analysed expiries, and age_ms is how long before kNow the reply was retrieved. Filter and sort
// reach the script as plain integers, so reordering either enum changes what the script is asked
// for.
struct RefCase {
  int seed;
  size_t expiry;
  uint32_t each_side;
  RowFilter filter;
  SortMode sort;
  uint64_t preset;
  double lower, upper;
  int64_t age_ms;
  bool live;
};

// A fixed clock in milliseconds. It is passed in wherever the tested code needs the time, so ages
// and stale marks don't depend on when the test runs.
constexpr int64_t kNow = 1767571200000;

// Builds a quote holding just four figures and a time; the other slots keep their defaults, so
// merge_quote has to take those figures from the chain.
feed_schwab::OptionQuote live_quote(const LiveCase& l) {
  feed_schwab::OptionQuote q;
  // A value's slot is the position of its field number in kFields, not the number itself, hence
  // the search. A number that kFields doesn't hold would set nothing.
  const auto set = [&](int field, double v) {
    for (size_t i = 0; i < 15; ++i)
      if (feed_schwab::OptionQuote::kFields[i] == field) q.values[i] = v;
  };
  set(2, l.bid), set(7, l.close), set(8, l.volume), set(16, l.bid_size);
  q.time_ms = l.refreshed_ms;
  return q;
}

// Our side of the reference's lines.
std::vector<std::string> our_view(const macro::ChainSnapshot& snap, OptionsChainState& s,
                                  const std::map<std::string, feed_schwab::OptionQuote>& live) {
  std::vector<std::string> out;
  const macro::ChainAnalysis& a = snap.analysis;
  for (const macro::ExpiryStats& e : a.expiries)
    out.push_back("expiry " + e.expiry + " " + expiry_button_text(e.expiry, e.days_to_expiration));
  // Dereferenced without a check, so s.expiry must name an expiry of this same analysis. The
  // caller takes it from there.
  const size_t j = *chain_expiry_index(s, a);
  ChainFrame& f = s.frame;
  // Has to come before the lines below: the strikes, the row indices, the ATM index and the spot
  // they print are all read from the frame built here.
  chain_frame_build(f, snap, j, s.strikes_each_side, s.filter, s.sort, kNow);
  out.push_back("atm " + strike_text(f.strikes[f.atm].key));
  // A row index, or nothing when no separator is due. The loop prints the separator just before
  // that row.
  const auto sep = separator_row(f, s.sort);
  const double largest = rows_largest_volume(f);
  for (size_t i = 0; i < f.rows.size(); ++i) {
    if (sep && *sep == i) out.push_back("sep " + separator_text(f.spot));
    const StrikeRow& r = f.strikes[f.rows[i]];
    // The key is the strike in thousandths as a whole number, so 97.5 has the key 97500.
    const double strike = double(r.key) / 1000.0;
    // Gold needs a distance strictly below half a point: with the price at 100.3 the strike 100 is
    // marked (0.3 away) and 101 is not (0.7 away). At exactly 0.5 there is no mark.
    std::string line = "row " + strike_text(r.key) + (std::fabs(strike - f.spot) < 0.5 ? " gold" : "");
    for (const auto* c : {r.call, r.put}) {
      line += c == r.call ? " C:" : " P:";
      if (!c) {
        // A side without a contract still writes one dash per column, but no background or stale
        // mark, since there is no quote to derive them from.
        for (size_t k = 0; k < kChainColumns; ++k) line += k ? "|-" : "-";
        continue;
      }
      const auto it = live.find(c->symbol);
      // A contract without a live quote is merged with null, which leaves the chain's own figures.
      const MergedQuote q = merge_quote(*c, it == live.end() ? nullptr : &it->second);
      CellTexts cells;
      contract_cells(q, cells);
      for (size_t k = 0; k < kChainColumns; ++k) line += (k ? "|" : "") + std::string(cells[k].data());
      const double fr = heat_fraction(s.sort, q, largest);
      const bool itm = contract_in_the_money(c->call, strike, f.spot);
      line += " bg:";
      // One mark per cell. In the volume column a heat fraction above zero takes the place of the
      // in-the-money tint, even when it is too weak to show: 1/161 gives intensity 0 and prints a
      // dot, not a "t". With no heat at all the tint applies there as in the other columns.
      for (size_t k = 0; k < kChainColumns; ++k) {
        if (k == kVolColumn && fr > 0)
          line += heat_intensity(fr) > 0 ? "h" + std::to_string(heat_intensity(fr)) : ".";
        else
          line += itm ? "t" : ".";
      }
      if (contract_stale(q, f.stale, kNow)) line += " stale";
    }
    out.push_back(line);
  }
  out.push_back("visible " + std::to_string(f.visible.size()));
  const auto [first, second] = expiry_summary_lines(a.expiries[j], a.spot);
  out.push_back(first);
  out.push_back(second);
  std::string term = "term";
  for (const auto& [days, iv] : macro::chain_term_structure_points(a.expiries)) {
    char b[64];
    std::snprintf(b, sizeof b, " %lld:%.6f", (long long)days, iv);
    term += b;
  }
  out.push_back(term);
  out.push_back(payoff_card(s, snap, j).text);
  return out;
}

// The payoff card's cost per contract is written unrounded, so its last digits carry the
// rounding of the pricing arithmetic, which the reference does in its own order: the figure
// is taken out of the text and compared as a number.
std::string without_contract_cost(const std::string& text, std::vector<double>& costs) {
  std::string out;
  size_t from = 0;
  const std::string tail = "/contract)";
  // Swaps each figure for a "#" and collects its value. From "cost +1.23/share (+123.45/contract),
  // max" it keeps "cost +1.23/share (#/contract), max" and stores 123.45. The search goes on after
  // the tail, so a figure already handled is not found again.
  for (size_t end; (end = text.find(tail, from)) != std::string::npos; from = end + tail.size()) {
    // Searching backwards from the tail finds the bracket that opens this figure, not an earlier
    // one in the text.
    const size_t open = text.rfind('(', end);
    out.append(text, from, open + 1 - from);
    costs.push_back(std::strtod(text.substr(open + 1, end - open - 1).c_str(), nullptr));
    out += "#" + tail;
  }
  // The rest after the last figure, or the whole text when there was none.
  return out + text.substr(from);
}

// For each case the script generates a chain reply, our reader and analysis take it in, and both
// sides then describe the same view line by line. The text must match exactly apart from the costs
// per contract, which are compared as numbers.
TEST(ChainView, AgreesWithTheReference) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("qx_chain_ref_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string ref = std::string(QX_SOURCE_DIR) + "/tools/chain_view_ref.py";
  const RefCase cases[] = {
      {1, 1, 4, RowFilter::All, SortMode::Strike, 4, 99, 103, 100'000, false},
      {2, 0, 60, RowFilter::All, SortMode::Volume, 0, 95, 105, 130'000, true},
      {3, 2, 3, RowFilter::Itm, SortMode::OpenInterest, 1, 97.5, 102.5, 5'000, true},
      {4, 1, 12, RowFilter::Otm, SortMode::Iv, 2, 90, 110, 0, false},
      {5, 2, 8, RowFilter::All, SortMode::Strike, 4, 100, 100, 1'000, false},  // calendar on the last expiry
      {6, 0, 5, RowFilter::All, SortMode::Strike, 3, 96, 104, 121'000, true},
  };
  for (const RefCase& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    const fs::path reply = dir / ("reply" + std::to_string(c.seed) + ".json");
    const fs::path params = dir / ("params" + std::to_string(c.seed) + ".json");
    // An assert, not an expect: without a generated reply nothing further down has any input.
    ASSERT_EQ(std::system(("python3 " + ref + " gen " + std::to_string(c.seed) + " > " + reply.string()).c_str()), 0);
    auto chain = macro::option_chain_from_reply(read_all(reply), 12.0, "XYZ", kNow - c.age_ms);
    ASSERT_TRUE(chain);
    auto analysis = macro::option_chain_analyse(*chain);
    ASSERT_TRUE(analysis);
    // The analysis has to be made before this line, because the chain is moved into the snapshot
    // here and the local one must not be read afterwards.
    macro::ChainSnapshot snap{std::move(*chain), std::move(*analysis), std::nullopt};
    // Live quotes on the first few contracts of the first expiry shown: one fresh, one old.
    std::map<std::string, feed_schwab::OptionQuote> live;
    std::string live_json = "{";
    if (c.live) {
      const std::string& expiry = snap.analysis.expiries[c.expiry].expiry;
      int k = 0;
      for (const macro::OptionContract& oc : snap.chain.contracts) {
        // k counts the contracts taken, not those looked at, so the limit of six applies to the
        // chosen expiry alone.
        if (oc.expiry != expiry || k >= 6) continue;
        // Each contract gets different figures, so a mix-up between contracts shows in the text.
        // The first has bid 0.5, volume 9000 and bid size 10 and is 2 s old; the second has bid
        // 1.5, volume 9001 and bid size 11 and is 61 s old. The close lies 0.35 below the mark, or
        // at 1.0 when the contract has none.
        const LiveCase l{oc.symbol,  0.5 + k,  oc.mark ? *oc.mark - 0.35 : 1.0,
                         9000.0 + k, 10.0 + k, kNow - (k % 2 ? 61'000 : 2'000)};
        live[oc.symbol] = live_quote(l);
        char b[256];
        // Seventeen significant digits are enough for a double to read back as the same value, so
        // the script works with exactly our numbers.
        std::snprintf(b, sizeof b,
                      "%s\"%s\":{\"bid\":%.17g,\"close\":%.17g,\"volume\":%.17g,\"bid_size\":%.17g,"
                      "\"refreshed_ms\":%lld}",
                      k ? "," : "", l.symbol.c_str(), l.bid, l.close, l.volume, l.bid_size, (long long)l.refreshed_ms);
        live_json += b;
        ++k;
      }
    }
    live_json += "}";
    char p[512];
    // The object is left open after "live": on purpose. The live quotes and the closing brace are
    // added when the file is written.
    std::snprintf(p, sizeof p,
                  "{\"now_ms\":%lld,\"retrieved_ms\":%lld,\"expiry\":%zu,\"each_side\":%u,\"filter\":%d,\"sort\":%d,"
                  "\"preset\":%llu,\"lower\":%.17g,\"upper\":%.17g,\"live\":",
                  (long long)kNow, (long long)(kNow - c.age_ms), c.expiry, c.each_side, int(c.filter), int(c.sort),
                  (unsigned long long)c.preset, c.lower, c.upper);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the script opens the file.
    std::ofstream(params) << p << live_json << "}";
    OptionsChainState s;
    s.expiry = snap.analysis.expiries[c.expiry].expiry;
    s.strikes_each_side = c.each_side, s.filter = c.filter, s.sort = c.sort, s.preset = c.preset;
    s.lower = c.lower, s.upper = c.upper;
    std::string ours;
    for (const std::string& line : our_view(snap, s, live)) ours += line + "\n";
    const std::string want = run("python3 " + ref + " view " + reply.string() + " " + params.string());
    ASSERT_FALSE(want.empty());
    std::vector<double> our_costs, want_costs;
    // Fills both cost lists as a side effect, so it must run before they are compared below.
    EXPECT_EQ(without_contract_cost(ours, our_costs), without_contract_cost(want, want_costs));
    // The loop indexes both lists by the length of ours, so unequal lengths have to stop the test
    // here.
    ASSERT_EQ(our_costs.size(), want_costs.size());
    // The tolerance is relative for costs above 1 and absolute below: 5e-7 for a cost of 500, 1e-9
    // for a cost of 0.2.
    for (size_t i = 0; i < our_costs.size(); ++i)
      EXPECT_NEAR(our_costs[i], want_costs[i], 1e-9 * std::max(1.0, std::fabs(want_costs[i])));
  }
  fs::remove_all(dir);
}

// A small snapshot made by hand: a call and a put at each strike of each expiry, with no volumes,
// volatilities or Greeks. Tests add the figures they need. A NaN spot stands for an unknown price.
macro::ChainSnapshot chain_of(std::vector<double> strikes, double spot,
                              std::vector<std::string> expiries = {"2025-01-17"}) {
  macro::ChainSnapshot s;
  for (const std::string& e : expiries) {
    for (double k : strikes)
      for (bool call : {true, false}) {
        macro::OptionContract c;
        // Expiry, side and strike together make the symbol unique, as in "2025-01-17C100.000000".
        c.expiry = e, c.strike = k, c.call = call, c.symbol = e + (call ? "C" : "P") + std::to_string(k);
        s.chain.contracts.push_back(c);
      }
    macro::ExpiryStats st;
    st.expiry = e;
    // The size is read before the push, so the first expiry gets 0.1 years and the second 0.2.
    // Later expiries therefore lie further off, as the calendar in the payoff test expects.
    st.years_to_expiry = 0.1 * double(s.analysis.expiries.size() + 1);
    s.analysis.expiries.push_back(st);
  }
  s.analysis.spot = spot;
  s.chain.retrieved_at_ms = kNow;
  return s;
}

// Rows count outwards from the strike nearest the price and stop at the ends of the list. The
// frame holds them as indices into its strikes, so the test turns each one back into a strike
// before comparing.
TEST(ChainView, RowsAroundTheStrikeNearestThePrice) {
  struct Case {
    std::vector<double> strikes;
    double spot;
    uint32_t each_side;
    double atm;
    std::vector<double> rows;
  } cases[] = {
      {{100, 105, 110}, 107.5, 3, 105, {100, 105, 110}},  // two strikes 2.5 away: the first
      {{450, 455}, 452.5, 3, 450, {450, 455}},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 2.2, 2, 2, {1, 2, 3, 4}},  // ATM at index 1, N = 2: keys 0..3
      {{100}, 5000, 3, 100, {100}},
      {{100, 105, 110}, NAN, 1, 100, {100, 105}},  // unknown price: the lowest strikes
  };
  for (const Case& c : cases) {
    const auto snap = chain_of(c.strikes, c.spot);
    ChainFrame f;
    chain_frame_build(f, snap, 0, c.each_side, RowFilter::All, SortMode::Strike, kNow);
    EXPECT_EQ(double(f.strikes[f.atm].key) / 1000, c.atm) << c.spot;
    std::vector<double> rows;
    for (uint32_t r : f.rows) rows.push_back(double(f.strikes[r].key) / 1000);
    EXPECT_EQ(rows, c.rows) << c.spot;
    // Twice the rows because chain_of gives each strike both a call and a put.
    EXPECT_EQ(f.visible.size(), 2 * rows.size());
  }
  // The separator: before the first strike at or above the price, never when none is.
  auto snap = chain_of({445, 450, 455}, 451.3);
  ChainFrame f;
  chain_frame_build(f, snap, 0, 3, RowFilter::All, SortMode::Strike, kNow);
  // With the price at 451.30, 455 in row 2 is the first strike not below it.
  EXPECT_EQ(separator_row(f, SortMode::Strike), 2u);
  EXPECT_EQ(separator_text(451.3), "\xe2\x96\xb6 underlying 451.30");
  // Rows sorted by volume are not in price order, so the price has no place between them.
  EXPECT_FALSE(separator_row(f, SortMode::Volume));
  snap.analysis.spot = 450;
  // The separator is worked out from the spot kept in the frame, so a new price shows only after a
  // rebuild. At 450 the strike 450 itself counts as at or above the price, which gives row 1.
  chain_frame_build(f, snap, 0, 3, RowFilter::All, SortMode::Strike, kNow);
  EXPECT_EQ(separator_row(f, SortMode::Strike), 1u);
  // In the money is strict: at a strike equal to the price neither the call nor the put is.
  EXPECT_FALSE(contract_in_the_money(true, 450, 450));
  EXPECT_FALSE(contract_in_the_money(false, 450, 450));
  snap.analysis.spot = 500;
  chain_frame_build(f, snap, 0, 3, RowFilter::All, SortMode::Strike, kNow);
  EXPECT_FALSE(separator_row(f, SortMode::Strike));
}

TEST(ChainView, StrikeOrderBySortChoice) {
  auto snap = chain_of({100, 105, 110}, 105);
  // Sets the volume on the contract that matches both strike and side. Comparing doubles exactly
  // works here because both come from the same whole-number literals.
  const auto vol = [&](double k, bool call, double v) {
    for (auto& c : snap.chain.contracts)
      if (c.strike == k && c.call == call) c.total_volume = v;
  };
  // Calls and puts are added per strike: 100 has 50 + 10 = 60 and 105 has 40 + 15 = 55. The
  // largest sum comes first.
  vol(100, true, 50), vol(100, false, 10), vol(105, true, 40), vol(105, false, 15);
  // 110 has no put: its call alone counts.
  std::erase_if(snap.chain.contracts, [](const macro::OptionContract& c) { return c.strike == 110 && !c.call; });
  vol(110, true, 55);
  ChainFrame f;
  chain_frame_build(f, snap, 0, 3, RowFilter::All, SortMode::Volume, kNow);
  std::vector<double> rows;
  for (uint32_t r : f.rows) rows.push_back(double(f.strikes[r].key) / 1000);
  EXPECT_EQ(rows, (std::vector<double>{100, 105, 110})) << "60, 55 and 55: equal figures keep strike order";
  chain_frame_build(f, snap, 0, 3, RowFilter::All, SortMode::Iv, kNow);
  rows.clear();
  for (uint32_t r : f.rows) rows.push_back(double(f.strikes[r].key) / 1000);
  EXPECT_EQ(rows, (std::vector<double>{100, 105, 110})) << "no volatility anywhere: strike order";
}

TEST(ChainView, TagsMessagesAndAges) {
  // M marks the third Friday of the month: 17 January and 21 February 2025 are such days, 24
  // January is the fourth Friday. Other days get W.
  EXPECT_EQ(expiry_button_text("2025-01-17", 30), "01-17 M 30d");
  EXPECT_EQ(expiry_button_text("2025-01-24", 37), "01-24 W 37d");
  EXPECT_EQ(expiry_button_text("2025-02-21", 65), "02-21 M 65d");
  EXPECT_EQ(expiry_button_text("2025-01-16", 29), "01-16 W 29d") << "a Thursday";
  // Malformed dates must still give a label. A text that isn't three numbers can't be a monthly
  // date, so it falls back to W.
  EXPECT_EQ(expiry_button_text("2025", 1), "2025 W 1d");
  EXPECT_EQ(expiry_button_text("20x5-01-17", 1), "01-17 W 1d") << "no three numbers";
  EXPECT_EQ(expiry_button_text("x-y-z", 1), " W 1d");
  EXPECT_EQ(chain_message("./ES", nullptr).text,
            "Schwab has no options chain for the futures contract ./ES: its market-data service only serves chains "
            "for stocks, ETFs and indices.");
  EXPECT_EQ(chain_message("CME: /ES ", nullptr).text.substr(0, 55),
            "Schwab has no options chain for the futures contract /E");
  // The compared part runs past the colon after /ES, so a trailing space left in the name would
  // make it fail.
  EXPECT_EQ(chain_message("CME:\xc2\xa0/ES\xe3\x80\x80", nullptr).text.substr(0, 58),
            "Schwab has no options chain for the futures contract /ES: ")
      << "no-break and ideographic spaces are trimmed like any white space";
  // Two kinds of failure: an HTTP 400 is reworded as an unknown ticker, while another error is
  // shown as it came.
  const std::string http = "chain: HTTP 400 bad symbol", other = "chain: venue status FAILED";
  EXPECT_EQ(chain_message("ZZZZ\xe2\x80\x83", &http).text,
            "Schwab has no options chain for ZZZZ: the ticker is unknown or has no listed options.");
  EXPECT_EQ(chain_message("ZZZZ", &http).text,
            "Schwab has no options chain for ZZZZ: the ticker is unknown or has no listed options.");
  EXPECT_EQ(chain_message("ZZZZ", &other).text, other);
  EXPECT_TRUE(chain_message("ZZZZ", &other).error);
  // No error means the reply is still awaited, so this is the loading line and not a problem. The
  // empty name leaves two spaces in a row.
  EXPECT_EQ(chain_message("", nullptr).text, "Loading the  options chain from Schwab...");
  EXPECT_FALSE(chain_message("", nullptr).error);
  // Ages are cut down, not rounded: 89,999 ms is 89 s. From 90 s on whole minutes are shown, so 90
  // s reads as 1 min. A time in the future counts as 0 s.
  EXPECT_EQ(age_text(kNow, kNow - 75'000), "75 s ago");
  EXPECT_EQ(age_text(kNow, kNow - 89'999), "89 s ago");
  EXPECT_EQ(age_text(kNow, kNow - 90'000), "1 min ago");
  EXPECT_EQ(age_text(kNow, kNow + 5'000), "0 s ago");
  auto snap = chain_of({100}, 101.25);
  snap.chain.elapsed_ms = 312.6;
  snap.chain.retrieved_at_ms = kNow - 3'000;
  feed_schwab::SchwabStatus st;
  for (uint8_t flag : {0, 1, 2}) st.delayed = flag;
  EXPECT_EQ(chain_heading(snap, st, kNow),
            "Source: Schwab options chain fetched 3 s ago (313 ms) \xc2\xb7 refreshed every 20 s \xc2\xb7 "
            "real-time/delayed flag: not in the chain reply \xc2\xb7 underlying 101.25");
  // With the feed streaming and an option quote held, the heading also says that visible rows
  // update live.
  st.connection = feed_schwab::SchwabConnection::Streaming;
  st.option_quotes["X"] = {};
  st.delayed = 1;
  EXPECT_NE(chain_heading(snap, st, kNow).find(" \xc2\xb7 visible rows update live \xc2\xb7 DELAYED (as Schwab"),
            std::string::npos);
}

TEST(ChainView, CellsColoursAndHoverCard) {
  macro::OptionContract c;
  c.symbol = "SPY   250117C00450000", c.mark = 2.00, c.total_volume = 1234.4, c.open_interest = 30000;
  c.volatility = 18.25, c.delta = 0.51234, c.rho = 0.1;
  feed_schwab::OptionQuote live;
  for (size_t i = 0; i < 15; ++i) {
    if (feed_schwab::OptionQuote::kFields[i] == 7) live.values[i] = 2.35;
    if (feed_schwab::OptionQuote::kFields[i] == 16) live.values[i] = 12;
  }
  // One millisecond over a minute old. The quote counts as stale further down although the frame's
  // own stale flag is passed as false.
  live.time_ms = kNow - 60'001;
  CellTexts cells;
  contract_cells(merge_quote(c, &live), cells);
  // Change is the mark less the previous close: 2.00 - 2.35. The mark comes from the chain and the
  // close from the live quote, so this also checks the merge.
  EXPECT_STREQ(cells[4].data(), "-0.35");
  EXPECT_STREQ(cells[5].data(), "1234");
  EXPECT_STREQ(cells[7].data(), "18.2") << "the binary value of 18.25 lies below it";
  EXPECT_STREQ(cells[8].data(), "0.512");
  EXPECT_STREQ(cells[12].data(), "12");
  EXPECT_STREQ(cells[13].data(), "-");
  EXPECT_TRUE(contract_stale(merge_quote(c, &live), false, kNow));
  feed_schwab::OptionQuote no_close;
  contract_cells(merge_quote(c, &no_close), cells);
  // Without a close there is no change to work out. The cell then says "n/a", where other absent
  // figures show a dash.
  EXPECT_STREQ(cells[4].data(), "n/a");
  contract_cells(merge_quote(c, nullptr), cells);
  EXPECT_STREQ(cells[4].data(), "n/a");
  EXPECT_STREQ(cells[12].data(), "-");
  const MergedQuote q = merge_quote(c, nullptr);
  EXPECT_EQ(heat_intensity(heat_fraction(SortMode::OpenInterest, q, 1)), 160);
  // A volume equal to the largest gives the fraction 1 and so the intensity 160.
  EXPECT_EQ(heat_intensity(heat_fraction(SortMode::Volume, q, 1234.4)), 160);
  EXPECT_EQ(heat_intensity(1.0 / 161), 0) << "below 1/160 no heat at all";
  // The fraction times 160 would be 320; the result is capped at 255 to fit a colour byte.
  EXPECT_EQ(heat_intensity(2.0), 255);
  EXPECT_EQ(heat_intensity(NAN), 0);
  EXPECT_EQ(heat_fraction(SortMode::Strike, q, 1), 0);
  // Each channel is scaled by alpha / 255 and rounded: 76 * 40 / 255 = 11.9 gives 12, 141 * 40 /
  // 255 = 22.1 gives 22, and 255 gives 40. At full alpha the colour stays as it is.
  EXPECT_EQ(premultiplied({0x4C, 0x8D, 0xFF, 255}, 40), (ChainRgba{12, 22, 40, 40}));
  EXPECT_EQ(premultiplied({0x26, 0xC6, 0xA0, 255}, 255), (ChainRgba{0x26, 0xC6, 0xA0, 255}));
  const auto lines = chain_hover_card_lines(c.symbol, q, kNow - 95'000, kNow);
  ASSERT_EQ(lines.size(), 6u);
  // Read from the symbol itself: root, date as yymmdd, C or P, then the strike in thousandths, so
  // 00450000 is 450.
  EXPECT_EQ(lines[0], "SPY Jan 17 '25 450 C");
  EXPECT_EQ(lines[1], "bid - / ask - / last - / mark 2.00");
  EXPECT_EQ(lines[2], "volume 1234, open interest 30000, IV 18.25%");
  EXPECT_EQ(lines[3], "delta 0.5123 gamma - theta - vega - rho 0.1000");
  EXPECT_EQ(lines[4], "from the chain fetched 1 min ago");
}

// The Vol heat's scale is the chain reply's largest volume of the rows: a live volume
// above it colours its own cell fully without moving the scale of the others.
TEST(ChainView, TheHeatScaleIsTheReplysLargestVolume) {
  macro::OptionContract a, b, hidden, nan_volume;
  a.total_volume = 100, b.total_volume = 40, hidden.total_volume = 900, nan_volume.total_volume = NAN;
  ChainFrame f;
  f.strikes = {{1000, &a, &b}, {2000, &hidden, nullptr}, {3000, nullptr, &nan_volume}};
  // Strike index 1, with the volume 900, is left out of the rows and so must not set the scale.
  f.rows = {0, 2};
  EXPECT_EQ(rows_largest_volume(f), 100);
  f.rows = {2};
  EXPECT_EQ(rows_largest_volume(f), 1) << "at least 1; a NaN never wins";
}

TEST(ChainView, SummaryAndGreeksLines) {
  macro::ExpiryStats e;
  e.call_volume = 0, e.put_volume = 20117, e.call_open_interest = 88410, e.put_open_interest = 93002;
  auto [first, second] = expiry_summary_lines(e, 452.31);
  // A call volume of 0 can't be divided by, so the volume ratio is a dash. Open interest gives
  // 93002 / 88410 = 1.05.
  EXPECT_EQ(first, "Calls vol 0 OI 88410 \xc2\xb7 Puts vol 20117 OI 93002 \xc2\xb7 P/C vol - OI 1.05");
  EXPECT_EQ(second, "Expected move: straddle n/a \xc2\xb7 1\xcf\x83 n/a \xc2\xb7 ATM IV -%");
  e.straddle = 8.42, e.one_sigma_move = 7.95, e.atm_iv = 18.3;
  // The percentage is the straddle over the price: 8.42 / 452.31 = 1.9%.
  EXPECT_EQ(expiry_summary_lines(e, 452.31).second,
            "Expected move: straddle 8.42 (1.9%) \xc2\xb7 1\xcf\x83 \xc2\xb1"
            "7.95 \xc2\xb7 ATM IV 18.3%");
  macro::ChainAnalysis a;
  a.rate_used = 4.25, a.rate_source = "venue";
  // The checks are indexed by kind. The first figure here is the contract count in the line and
  // the second the median difference, 0.0123 printed as 0.012.
  a.checks[size_t(macro::CheckKind::Price)] = {812, 0.0123, 0, 0};
  a.checks[size_t(macro::CheckKind::Delta)].median_abs = 0.00123;
  a.checks[size_t(macro::CheckKind::Gamma)].median_abs = 0.000045;
  a.checks[size_t(macro::CheckKind::Vega)].median_abs = 0.0101;
  a.checks[size_t(macro::CheckKind::Theta)].median_abs = 0.0042;
  // Gamma gets five decimals where the other Greeks get four: 0.000045 would otherwise read as
  // 0.0000.
  EXPECT_EQ(greeks_line(a),
            "Schwab Greeks vs Black-Scholes at Schwab's IV (812 contracts, rate 4.25% venue): median |diff| delta "
            "0.0012, gamma 0.00005, vega 0.0101, theta 0.0042; model price vs mid 0.012");
}

TEST(ChainView, PayoffCard) {
  OptionsChainState s;
  // The defaults lie 2% either side of the price, rounded to whole numbers: 99.274 gives 99 and
  // 103.326 gives 103.
  payoff_default_strikes(s, 101.3);
  EXPECT_EQ(s.lower, 99);
  EXPECT_EQ(s.upper, 103);
  s.lower = 0, s.upper = 0;
  payoff_default_strikes(s, 125.0);  // 122.5 and 127.5: halves away from zero
  EXPECT_EQ(s.lower, 123);
  EXPECT_EQ(s.upper, 128);
  // A click fills the lower strike when it is not set, else the upper one.
  s.lower = 0;
  // With lower at 0 the first click sets it to 455. The next two both go to upper, so 440 replaces
  // 460 even though it lies below the lower strike.
  payoff_strike_click(s, 455);
  payoff_strike_click(s, 460);
  payoff_strike_click(s, 440);
  EXPECT_EQ(s.lower, 455);
  EXPECT_EQ(s.upper, 440);
  // The calendar needs a next expiry: on the last one there is no strategy.
  const auto snap = chain_of({95, 100, 105}, 100, {"2025-01-17", "2025-02-21"});
  s.preset = 4, s.lower = 100, s.upper = 105;
  EXPECT_EQ(payoff_card(s, snap, 1).text, kNoProfileText);
  EXPECT_NE(payoff_card(s, snap, 0).text.find("calendar 100: cost "), std::string::npos);
  // Cost per share to the cent, per contract the product unrounded, both signed.
  macro::OptionStrategy st;
  st.label = "call vertical 1/2", st.value_now = 1.2345, st.max_pnl = 1, st.min_pnl = -2;
  // 1.2345 * 100 is 123.44999999999999 in doubles, and the text keeps all those digits. This is
  // the figure that the reference test compares as a number.
  EXPECT_EQ(payoff_text(st),
            "call vertical 1/2: cost +1.23/share (+123.44999999999999/contract), max gain 1.00, max loss -2.00 "
            "(spot -20%..+20%), breakevens none. Black-Scholes at Schwab's recorded smile; model values, not quotes.");
  struct CostCase {
    double per_share;
    const char* per_contract;
  };
  // Zero gets a plus sign, and a very small cost is written out in decimals, not with an exponent.
  for (const CostCase& c : {CostCase{-0.5, "(-50/contract)"}, CostCase{0.0, "(+0/contract)"},
                            CostCase{0.0001, "(+0.01/contract)"}, CostCase{2.5e-9, "(+0.00000025/contract)"}}) {
    st.value_now = c.per_share;
    EXPECT_NE(payoff_text(st).find(c.per_contract), std::string::npos) << payoff_text(st);
  }
  st.break_evens = {98.123, 101.5};
  EXPECT_NE(payoff_text(st).find("breakevens 98.12, 101.50."), std::string::npos);
}

TEST(ChainView, RequestsAndOpening) {
  OptionsChainState s;
  s.contract = "SPY   250117C00450000";
  // Opening also clears the expiry and the selected contract, since both belong to the chain shown
  // before.
  chain_open(s, "SPY");
  EXPECT_TRUE(s.open);
  EXPECT_EQ(s.underlying, "SPY");
  EXPECT_EQ(s.edit, "SPY");
  EXPECT_FALSE(s.expiry);
  EXPECT_FALSE(s.contract) << "no contract selected";
  // A true result also records the time and the underlying. The two steps below are measured from
  // this one.
  EXPECT_TRUE(chain_request_step(s, 1'000));
  EXPECT_FALSE(chain_request_step(s, 1'000 + kChainRequestEveryNs)) << "20 s exactly is not enough";
  EXPECT_TRUE(chain_request_step(s, 1'001 + kChainRequestEveryNs));
  s.expiry = "2025-01-17";
  chain_set_underlying(s, "QQQ");
  EXPECT_FALSE(s.expiry);
  // Only 999 ns after the last request, so it is the changed underlying that lets it through, not
  // the timer.
  EXPECT_TRUE(chain_request_step(s, 2'000 + kChainRequestEveryNs)) << "a new underlying asks at once";
  EXPECT_EQ(s.last_requested, "QQQ");
  // Every text whose body shows the futures message is held back, and only those.
  for (const char* text : {"/ES", "", "./ES", "SCHWAB:/ES", "CME:\xc2\xa0/ES", " /ES", "CME: ./NQ "}) {
    chain_set_underlying(s, text);
    EXPECT_FALSE(chain_request_step(s, 5 * kChainRequestEveryNs)) << text;
    // A text held back must not be recorded as asked. The request stays due and last_requested
    // keeps its old value.
    EXPECT_TRUE(chain_request_due(s, 5 * kChainRequestEveryNs)) << "still due next frame";
    EXPECT_EQ(s.last_requested, "QQQ") << text;
    // The empty text is held back too, but its body shows the loading line and not the futures
    // message.
    if (*text) EXPECT_TRUE(chain_message(text, nullptr).error) << text;
  }
  // A futures name needs the slash in front, after any venue prefix and dot. A slash at the end or
  // a prefix alone doesn't hold the request back.
  for (const char* text : {"SPX", "$SPX", "CME:ES", "ES/"}) {
    chain_set_underlying(s, text);
    EXPECT_TRUE(chain_request_step(s, 5 * kChainRequestEveryNs)) << text;
    EXPECT_EQ(s.last_requested, text);
    EXPECT_FALSE(chain_message(text, nullptr).error) << text;
  }
  // The text is cut at the colon, trimmed and put in upper case. The tab before the colon shows
  // that trimming comes after the cut.
  for (const char* typed : {"  spy:x ", "\xC2\xA0spy", "spy\xE2\x80\xAF", "\xE3\x80\x80Spy\t:qqq"})
    EXPECT_EQ(chain_underlying_text(typed), "SPY") << typed;
  // Eleven favourites: ten buttons, no recent contract.
  std::set<std::string> favs;
  // Starting at 10 keeps the numbers at two digits, so the set's text order is also number order
  // and the tenth name is F19.
  for (int i = 0; i < 11; ++i) favs.insert("F" + std::to_string(10 + i));
  const auto buttons = contract_buttons({"R1"}, favs);
  ASSERT_EQ(buttons.size(), 10u);
  EXPECT_EQ(buttons.back(), "F19");
  // Favourites come first and recent contracts follow. A contract in both lists appears twice.
  EXPECT_EQ(contract_buttons({"R1", "F10"}, {"F10"}), (std::vector<std::string>{"F10", "R1", "F10"}));
}

TEST(ChainView, StreamedContracts) {
  // 121 strikes with both sides: 242 visible, the first 200 in row order are streamed.
  std::vector<double> strikes;
  for (int i = 0; i < 121; ++i) strikes.push_back(400 + i);
  // The price falls on the middle strike, index 60, so 60 on each side takes in all 121.
  const auto snap = chain_of(strikes, 460);
  ChainFrame f;
  chain_frame_build(f, snap, 0, 60, RowFilter::All, SortMode::Strike, kNow);
  ASSERT_EQ(f.visible.size(), 242u);
  std::vector<std::string> watched;
  // True means the list changed and the feed must be told; the new list is left in watched.
  EXPECT_TRUE(chain_watch_update(watched, f.visible));
  ASSERT_EQ(watched.size(), kStreamedContractsMax);
  EXPECT_EQ(watched.front(), *f.visible.front());
  EXPECT_EQ(watched.back(), *f.visible[199]);
  EXPECT_FALSE(chain_watch_update(watched, f.visible)) << "unchanged: the feed is not asked again";
  EXPECT_TRUE(chain_watch_update(watched, {})) << "the window closed";
  EXPECT_TRUE(watched.empty());
  // Row filters by the call side.
  chain_frame_build(f, snap, 0, 3, RowFilter::Itm, SortMode::Strike, kNow);
  // Three on each side of 460 gives 457 to 463. Calls are in the money at 457, 458 and 459; 460 is
  // not below the price, so it goes to the other filter.
  EXPECT_EQ(f.rows.size(), 3u);
  chain_frame_build(f, snap, 0, 3, RowFilter::Otm, SortMode::Strike, kNow);
  EXPECT_EQ(f.rows.size(), 4u) << "457..463 with the price at 460: 460 and up";
}

TEST(ChainUpkeep, BrokerSymbolsOnScreen) {
  shell::DockLayout l;
  const auto sym = [](const char* t) { return *core::symbol_from_text(t); };
  l.instruments = {{sym("AAPL"), core::VenueCode::Schwab},
                   {sym("SPY   250117C00450000"), core::VenueCode::Schwab},
                   {sym("SPY   250117P00440000"), core::VenueCode::Schwab},
                   {sym("BTC-USD"), core::VenueCode::Coinbase},
                   {sym("MSFT"), core::VenueCode::Schwab}};
  // The instrument setting counts from 1, so 1 is AAPL and 5 is MSFT. Chart_type is written only
  // when given, which leaves some charts without the setting.
  const auto panel = [](const char* kind, uint64_t id, int instrument, const char* chart_type) {
    shell::DockPanel p;
    p.kind = kind, p.id = id;
    core::json_object_insert(p.settings, "instrument", core::JsonValue::integer(instrument));
    if (chart_type) core::json_object_insert(p.settings, "chart_type", core::JsonValue::string(chart_type));
    return p;
  };
  l.root = shell::DockNode::tabs(
      {panel("dom", 1, 1, nullptr), panel("chart", 2, 2, nullptr), panel("chart", 3, 3, "candles"),
       panel("dom", 4, 4, nullptr), panel("chart", 5, 5, "resting_orders"), panel("chart", 6, 1, nullptr)},
      1);
  const PanelBrokerSymbols got = panel_broker_symbols(l);
  // AAPL comes from its DOM and MSFT from the resting-orders chart, so that chart type needs a
  // book as well.
  EXPECT_EQ(got.books, (std::set<std::string>{"AAPL", "MSFT"})) << "a candle chart and another venue's DOM add none";
  // The root comes from the two SPY contracts, one on a chart without a type and one on a candle
  // chart.
  EXPECT_EQ(got.roots, (std::vector<std::string>{"SPY"})) << "two contracts of one root, once; a stock chart none";
}

TEST(ChainUpkeep, ClockLabelAndRoots) {
  EXPECT_EQ(clock_label("utc", 0), "UTC");
  // Offsets are in minutes and shown in hours: 330 / 60 = 5.5.
  EXPECT_EQ(clock_label("UTC", 330), "local, UTC+5.5") << "only lower-case utc matches";
  EXPECT_EQ(clock_label("local", 0), "local, UTC+0");
  EXPECT_EQ(clock_label("local", -300), "local, UTC-5");
  EXPECT_EQ(clock_label("x", 345), "local, UTC+5.75");
  EXPECT_EQ(clock_label("local", std::nullopt), "local");
  EXPECT_EQ(clock_label("exchange", 0), "exchange time (each symbol's own zone)");
  EXPECT_EQ(clock_label("custom", 0), "custom offset");
  // The computer's own offset, under fixed zones.
  const char* old = std::getenv("TZ");
  // Copied because the pointer from getenv may no longer be valid once setenv has changed the
  // variable.
  const std::string saved = old ? old : "";
  // In Etc zone names the sign is reversed: Etc/GMT+5 lies five hours behind UTC, hence -300.
  for (const auto& [zone, minutes] : {std::pair{"Asia/Kolkata", 330}, {"Etc/GMT+5", -300}, {"UTC", 0}}) {
    ::setenv("TZ", zone, 1);
    EXPECT_EQ(local_utc_offset_minutes(), minutes) << zone;
  }
  ::setenv("TZ", "Asia/Kolkata", 1);
  EXPECT_EQ(clock_label("local", local_utc_offset_minutes()), "local, UTC+5.5");
  // The variable belongs to the whole process, so it is put back, or removed if it was not set,
  // for the tests that run after this one.
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  std::map<std::string, int64_t> asked;
  // Each root returned is recorded in the map with the time given. One that is not yet due keeps
  // its old time, which is why SPY is due again 1 ns after the refused call.
  EXPECT_EQ(option_roots_due(asked, {"AAPL", "SPY"}, 0), (std::vector<std::string>{"AAPL", "SPY"}));
  EXPECT_TRUE(option_roots_due(asked, {"SPY"}, kRootRequestEveryNs).empty()) << "120 s exactly is not enough";
  EXPECT_EQ(option_roots_due(asked, {"SPY"}, kRootRequestEveryNs + 1), (std::vector<std::string>{"SPY"}));
  // Published contracts: replaced when the board holds another map, kept otherwise.
  auto book = std::make_shared<macro::ChainBook>();
  auto snap = std::make_shared<macro::ChainSnapshot>(chain_of({450}, 451));
  book->snapshots["SPY"] = snap;
  std::shared_ptr<const macro::ChainBook> last;
  publish_chain_contracts(last, book);
  // Compares the pointers, not the contents: last now holds the very map that was published.
  EXPECT_EQ(last, book);
  // The lookup takes only the root, so it reads what publish_chain_contracts stored and not the
  // book made here.
  ASSERT_TRUE(option_contracts_of_root("SPY"));
  ASSERT_EQ(option_contracts_of_root("SPY")->size(), 2u);
  EXPECT_EQ(option_contracts_of_root("SPY")->front().strike, 450);
  EXPECT_FALSE(option_contracts_of_root("QQQ"));
}

}  // namespace
}  // namespace qx::app
