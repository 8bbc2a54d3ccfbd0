// Options flow: the prints of the trader's own options feed (big premium, sweeps, blocks,
// volume above open interest) and the day's call and put premium.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/helpers.hpp"
#include "fund_ui/kinds.hpp"

namespace qx::fund_ui {

namespace {

// Turns the JSON bodies of the answer's events into table rows and the day's premium cards. A body
// is bounds-checked and parsed whole; series 4 feeds the summaries, while other series go through
// read_print, the premium floor and the show filter before becoming a row. The notices then either
// explain how to connect a feed or offer the next filter settings, and the summary with the
// largest total fills the cards. The tables below are indexed by the panel's show and floor, so
// their order must match those settings.
constexpr std::string_view kShowLabels[] = {"all lines", "sweeps only", "blocks only", "unusual volume only"};
// Maps a FlowShow value to an event series: Sweeps (1) to 2, Blocks (2) to 3, Unusual (3) to 1.
// Entry 0 is not compared, because All is tested first.
constexpr uint32_t kShowCodes[] = {0, 2, 3, 1};
// Indexed by floor without a check, so floor must stay within 0 to 3.
constexpr double kFloorDollars[] = {0, 50000, 250000, 1000000};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The fields of one print as read from its body. Members that are missing or of the wrong type
// keep these defaults; has_oi tells an open interest of zero from none given.
struct Print {
  std::string underlying, expiry, strike, right, side;
  int64_t contracts = 0, volume = 0, open_interest = 0;
  bool has_oi = false;
  double premium = 0;
};

// Reads a number as an integer, dropping the fraction toward zero: 12.9 gives 12. Values beyond
// the 64-bit range are pinned to its ends before the cast, which would be undefined for them, and
// NaN or a non-number gives 0.
int64_t whole(const core::JsonValue& v) {
  if (v.is_int()) return v.i;
  if (!v.is_float() || std::isnan(v.f)) return 0;
  if (v.f >= 9.2233720368547758e18) return INT64_MAX;
  if (v.f <= -9.2233720368547758e18) return INT64_MIN;
  return static_cast<int64_t>(v.f);
}
double real(const core::JsonValue& v) {
  return v.is_int() ? static_cast<double>(v.i) : v.is_float() ? v.f : 0;
}

// The shortest plain decimal that reads back to the same float: a round strike such as
// 100000 reads "100000", never "1e+05". Room for the longest fixed form of any double.
std::string shortest(double d) {
  char buf[400];
  // to_chars adds no terminating zero, so the text's length comes from r.ptr. A strike of 152.50
  // reads "152.5".
  const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

Print read_print(const core::JsonValue& o) {
  Print p;
  if (!o.is_object()) return p;
  // Writes only when the member is a string, so a wrong type leaves the field empty and does not
  // reject the print.
  const auto text = [&](std::string_view k, std::string& out) {
    if (const core::JsonValue* v = first_member(o, k); v && v->is_string()) out = v->s;
  };
  text("underlying", p.underlying);
  text("expiry", p.expiry);
  text("right", p.right);
  text("side", p.side);
  // Going through a double gives one spelling for equal strikes: 150 and 150.0 both read "150".
  if (const core::JsonValue* v = first_member(o, "strike"); v && v->is_number()) p.strike = shortest(real(*v));
  if (const core::JsonValue* v = first_member(o, "contracts"); v && v->is_number()) p.contracts = whole(*v);
  if (const core::JsonValue* v = first_member(o, "premium"); v && v->is_number()) p.premium = real(*v);
  if (const core::JsonValue* v = first_member(o, "volume"); v && v->is_number()) p.volume = whole(*v);
  if (const core::JsonValue* v = first_member(o, "open_interest"); v && v->is_number()) {
    p.open_interest = whole(*v);
    p.has_oi = true;
  }
  return p;
}

// The whole text must be a number that fits an int: "08" gives 8, while "8x", an empty text and an
// overflow give none.
std::optional<int> small_number(std::string_view t) {
  int v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ec != std::errc() || r.ptr != t.data() + t.size() || t.empty()) return std::nullopt;
  return v;
}

// Shortens a year-month-day date to day and month: "2025-01-17" splits into three parts and reads
// "17 Jan". Text that does not fit this shape is returned unchanged, so the trader still sees what
// the feed sent. Parts after the third are ignored.
std::string expiry_text(const std::string& e) {
  std::vector<std::string_view> parts;
  std::string_view rest = e;
  for (;;) {
    const size_t d = rest.find('-');
    parts.push_back(rest.substr(0, d));
    if (d == std::string_view::npos) break;
    rest.remove_prefix(d + 1);
  }
  if (parts.size() < 3) return e;
  const auto m = small_number(parts[1]);
  const auto day = small_number(parts[2]);
  // The month is checked before it indexes kMonths.
  if (!m || *m < 1 || *m > 12 || !day) return e;
  return std::to_string(*day) + " " + std::string(kMonths[*m - 1]);
}

bool json_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

std::string format_premium_money(double x) {
  // The magnitude picks the unit while the sign stays with the value, so -50000 reads "$-50k".
  const double a = std::fabs(x);
  double v = x;
  const char* suffix = "";
  if (a >= 1e9) {
    v = x / 1e9;
    suffix = "B";
  } else if (a >= 1e6) {
    v = x / 1e6;
    suffix = "M";
  } else if (a >= 1000) {
    v = x / 1000;
    suffix = "k";
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "$%.0f", x);
    return buf;
  }
  char buf[64];
  // From 100 units up the decimal is dropped: 250000 becomes 250 and reads "$250k".
  if (std::fabs(v) >= 100) {
    std::snprintf(buf, sizeof buf, "$%.0f%s", v, suffix);
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.1f", v);
  std::string n = buf;
  // One decimal is kept only when it says something: 2500000 reads "$2.5M", but 50000 gives "50.0"
  // and ends as "$50k".
  if (n.ends_with(".0")) n.resize(n.size() - 2);
  return "$" + n + suffix;
}

FundPage OptionsFlowPanel::build_page() const {
  FundPage pg;
  pg.title = "Options flow";
  pg.columns = {{"When", 1.2f, 0, false},   {"Symbol", 0.8f, 0, false}, {"Contract", 2.0f, 0, false},
                {"What", 1.4f, 420, false}, {"Side", 0.7f, 520, false}, {"Size", 1.2f, 0, true},
                {"Premium", 1.0f, 0, true}};
  const sdk::CardZone zone = display_zone(context);
  struct Summary {
    std::string underlying;
    double calls = 0, puts = 0;
  };
  std::vector<Summary> summaries;
  for (const core::FundEvent& e : answer.events) {
    // Added in 64 bits so that a large offset plus length cannot wrap around and pass the bounds
    // test.
    const uint64_t end = uint64_t{e.body_off} + e.body_len;
    if (e.body_len == 0 || end > answer.bodies.size()) continue;
    const std::string_view body(answer.bodies.data() + e.body_off, e.body_len);
    size_t pos = 0;
    while (pos < body.size() && json_space(body[pos])) ++pos;
    auto v = core::json_parse_value(body, pos, 0);
    if (!v) continue;
    while (pos < body.size() && json_space(body[pos])) ++pos;
    // Anything but white space after the JSON value rejects the body, and the event is skipped.
    if (pos != body.size()) continue;
    // Series 4 holds call and put totals for the day, not a print, so it skips both filters and
    // makes no row.
    if (e.series == 4) {
      Summary s;
      if (e.subject_kind == 3) s.underlying = fund_key_ticker_text(e.subject_key);
      if (v->is_object()) {
        if (const core::JsonValue* c = first_member(*v, "calls"); c && c->is_number()) s.calls = real(*c);
        if (const core::JsonValue* p = first_member(*v, "puts"); p && p->is_number()) s.puts = real(*p);
      }
      summaries.push_back(std::move(s));
      continue;
    }
    // An empty or non-object body becomes a default print. Its premium of 0 passes only when the
    // floor is 0.
    const Print p = read_print(v->is_object() && !v->obj.empty() ? *v : core::JsonValue{});
    // The floor itself is included: a premium of exactly 50000 stays at the 50000 setting.
    if (p.premium < kFloorDollars[floor]) continue;
    if (show != FlowShow::All && e.series != kShowCodes[static_cast<uint8_t>(show)]) continue;
    const std::string_view what = e.series == 1   ? "Unusual volume"
                                  : e.series == 2 ? "Sweep"
                                  : e.series == 3 ? "Block"
                                                  : "Flow";
    // Contract counts as the feed gives them, without thousands separators.
    const std::string size = e.series == 1
                                 ? (p.has_oi && p.open_interest > 0
                                        ? std::to_string(p.volume) + " of " + std::to_string(p.open_interest) + " open"
                                        : std::to_string(p.volume))
                                 : std::to_string(p.contracts);
    FundRow row;
    // Cells are matched to columns by position, so this order must follow pg.columns.
    row.cells = {{sdk::event_time_text(e.time_ns, now, zone), FundTone::Muted},
                 {p.underlying, FundTone::Accent},
                 {p.strike + " " + p.right + " " + expiry_text(p.expiry),
                  p.right == "call" ? FundTone::Positive : FundTone::Negative},
                 {std::string(what), FundTone::Text},
                 {p.side == "unknown" ? std::string() : p.side, p.side == "sell"  ? FundTone::Negative
                                                                : p.side == "buy" ? FundTone::Positive
                                                                                  : FundTone::Muted},
                 {size, FundTone::Text},
                 {format_premium_money(p.premium), FundTone::Text}};
    row.item = fund_item_from_event(e, answer);
    pg.rows.push_back(std::move(row));
  }
  const bool off = source_in(answer.off_sources, 77);
  const bool failing = source_in(answer.failing_sources, 77);
  // Tests the events and not the rows: when the filters removed every row, the trader needs the
  // filter controls below, not the set-up help.
  if (off || answer.events.empty()) {
    pg.notices.push_back(
        {"Shows unusual options activity (big premium, sweeps, blocks, volume above open interest) "
         "worked out on this computer from an options feed you connect yourself.",
         FundTone::Muted,
         {}});
    pg.notices.push_back(
        {"No options data comes with Ostrevo, and nothing is fetched or shared by us.", FundTone::Muted, {}});
    if (off) pg.notices.push_back({"Turn on my options feed", FundTone::Accent, "fund.source_on 77"});
    pg.empty_text = off       ? "Not connected. Turn on your options feed, then set its address in Settings > Sources."
                    : failing ? "Could not read your options feed. Check its address in Settings > Sources."
                              : "Connected, waiting for the first prints from your feed.";
    pg.subtitle = "your own feed";
  } else {
    const bool symbol = shows_symbol(who, context);
    pg.notices.push_back({(symbol ? std::string(context.symbol.view()) : std::string("Everyone")) + " - " +
                              std::string(kShowLabels[static_cast<uint8_t>(show)]),
                          FundTone::Muted,
                          {}});
    // Names the setting that comes next, not the current one, wrapping after the last: blocks only
    // offers "unusual volume only", which in turn offers "all lines".
    pg.notices.push_back({"Show: " + std::string(kShowLabels[(static_cast<uint8_t>(show) + 1) % 4]), FundTone::Accent,
                          "options_flow.show_next"});
    // At the last floor the next step is "any"; testing for 3 first also keeps floor + 1 inside
    // the table. At floor 1 the offer reads "$250k".
    pg.notices.push_back(
        {"Smallest premium: " + (floor == 3 ? std::string("any") : format_premium_money(kFloorDollars[floor + 1])),
         FundTone::Accent, "options_flow.floor_next"});
    pg.notices.push_back(
        {symbol ? "Show everyone" : "Show this symbol only", FundTone::Accent, "options_flow.who_toggle"});
    if (failing)
      pg.notices.push_back({"Your feed did not answer the last time: showing what came before.", FundTone::Alert, {}});
    pg.empty_text = "No lines match. Lower the smallest premium or show all lines.";
    pg.subtitle = core::count_text(pg.rows.size(), "line") + ", your feed";
  }
  if (!summaries.empty()) {
    // Puts the largest combined premium first; equal totals keep the answer's order.
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const Summary& a, const Summary& b) { return a.calls + a.puts > b.calls + b.puts; });
    const Summary& s = summaries.front();
    // A side leads only when it exceeds the other by more than a quarter: 126 against 100 leans,
    // 125 against 100 is about even, and so are two zeros.
    const bool calls = s.calls > 1.25 * s.puts, puts = s.puts > 1.25 * s.calls;
    pg.cards = {{s.underlying + ": call premium today", format_premium_money(s.calls), "bought and sold",
                 FundTone::Positive, std::nullopt, ""},
                {s.underlying + ": put premium today", format_premium_money(s.puts), "bought and sold",
                 FundTone::Negative, std::nullopt, ""},
                {"Leaning",
                 calls  ? "More calls"
                 : puts ? "More puts"
                        : "About even",
                 "calls against puts",
                 calls  ? FundTone::Positive
                 : puts ? FundTone::Negative
                        : FundTone::Muted,
                 std::nullopt, ""}};
  }
  pg.footer = {{"Source: the options feed you set up. Worked out on this computer; nothing is sent anywhere.",
                FundTone::Muted,
                {}},
               {"Premium = price x contracts x 100. A sweep is one order filled on several exchanges within a "
                "millisecond.",
                FundTone::Muted,
                {}}};
  return pg;
}

}  // namespace qx::fund_ui
