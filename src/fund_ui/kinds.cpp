// The eight kinds' settings, commands and queries; their pages are in pages.cpp.
#include "fund_ui/kinds.hpp"

#include <algorithm>
#include <cmath>

#include "core/utf8.hpp"
#include "fund_ui/calendar.hpp"

namespace qx::fund_ui {

namespace {

// Windows near the ends of the time range saturate rather than wrap.
int64_t sat_add(int64_t a, int64_t b) {
  int64_t r = 0;
  // An addition can overflow upward only when b is positive, so the sign of b picks the end to
  // stop at.
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// The shared base of the queries below: latest_only is set for all of them, while subjects and
// source_set keep their defaults until a caller narrows them.
core::FundQuery window(int64_t from, int64_t to, uint32_t kinds, uint32_t limit, bool newest_first, bool bodies) {
  core::FundQuery q;
  q.time_from = from;
  q.time_to = to;
  q.kind_mask = kinds;
  q.limit = limit;
  q.latest_only = true;
  q.descending = newest_first;
  q.with_bodies = bodies;
  return q;
}

// A whole number (an integer or a float without fraction) in lo..=hi.
std::optional<int64_t> whole_in(const core::JsonValue& v, int64_t lo, int64_t hi) {
  if (!v.is_number()) return std::nullopt;
  const auto i = core::json_as_i64(v);
  if (!i || *i < lo || *i > hi) return std::nullopt;
  return i;
}

// The index found is cast to the matching enum by the callers, and N follows the table's length. A
// value that is not text gives null just like an unknown word.
template <size_t N>
std::optional<uint8_t> text_index(const core::JsonValue& v, const std::string_view (&texts)[N]) {
  if (!v.is_string()) return std::nullopt;
  for (size_t i = 0; i < N; ++i)
    if (v.s == texts[i]) return static_cast<uint8_t>(i);
  return std::nullopt;
}

// Positions in these tables are the stored values: the enums and the plain indexes floor and form
// are used as subscripts. Reordering a table without its enum would change what a saved word
// means.
constexpr std::string_view kReports[] = {"auto", "disaggregated", "tff", "legacy"};
constexpr std::string_view kShows[] = {"all", "sweeps", "blocks", "unusual"};
constexpr double kFloors[] = {0, 50000, 250000, 1000000};
constexpr std::string_view kEarningsRanges[] = {"week", "two_weeks", "month", "quarter"};
// Paired by position with kEarningsRanges, so month, at index 2, looks 31 days ahead.
constexpr int kEarningsDays[] = {8, 15, 31, 91};
constexpr std::string_view kForms[] = {"all", "8-K", "10", "4", "13"};

core::JsonValue str(std::string_view s) {
  return core::json_string_value(s);
}

}  // namespace

// Auto counts as not Everyone, so the first toggle leaves it for Everyone. After that the toggle
// swaps Symbol and Everyone and does not come back to Auto; the settings can still set it.
Who who_toggled(Who w) {
  return w == Who::Everyone ? Who::Symbol : Who::Everyone;
}

// Auto is resolved by the context: an equity shows its symbol, any other asset class does not.
bool shows_symbol(Who w, const core::Instrument& c) {
  return w == Who::Symbol || (w == Who::Auto && c.asset_class == core::AssetClass::Equity);
}

// On-chain.
core::FundQuery OnchainPanel::build_query(int64_t now) const {
  // Both ends are rounded to the hour, so calls within the same hour build the same window. At
  // 10:40 it runs from 10:00 three days back to 11:00 thirty days ahead; the extra hour keeps the
  // end beyond the unrounded instant.
  return window(floor_hour(sat_add(now, -(3 * kDay))), sat_add(floor_hour(sat_add(now, 30 * kDay)), kHour),
                kind_bit(kKindOnchain) | kind_bit(kKindSentiment), 3000, false, false);
}

// Positioning.
void PositioningPanel::write_settings(core::JsonValue& o) const {
  core::json_object_insert(o, "report", str(kReports[static_cast<uint8_t>(report)]));
}
std::optional<std::string> PositioningPanel::read_settings(const core::JsonValue& o) {
  const core::JsonValue* v = first_member(o, "report");
  // A missing key is no error: the current report stays.
  if (!v) return std::nullopt;
  if (!v->is_string()) return std::string("report must be text");
  const auto i = text_index(*v, kReports);
  if (!i) return std::string("report must be auto, disaggregated, tff or legacy");
  report = static_cast<CotReport>(*i);
  return std::nullopt;
}
bool PositioningPanel::run_command(std::string_view id) {
  if (id != "positioning.report_next") return false;
  // Steps through the four reports and wraps: legacy is 3, and (3 + 1) % 4 is 0, auto.
  report = static_cast<CotReport>((static_cast<uint8_t>(report) + 1) % 4);
  return true;
}
core::FundQuery PositioningPanel::build_query(int64_t now) const {
  // Reaches back a little over a year and ends at the next full hour.
  return window(floor_hour(sat_add(now, -(380 * kDay))), sat_add(floor_hour(now), kHour), kind_bit(kKindCot), 6000,
                false, true);
}

// Crypto derivatives.
void CryptoDerivsPanel::write_settings(core::JsonValue& o) const {
  core::JsonValue a = core::JsonValue::array();
  for (uint8_t s : restricted) a.arr.push_back(core::JsonValue::integer(s));
  core::json_object_insert(o, "restricted", std::move(a));
  // The sources left out at start are the application's to say, at every start: they are
  // not saved with the layout.
}
std::optional<std::string> CryptoDerivsPanel::read_settings(const core::JsonValue& o) {
  // Both lists are read before either is taken, so a bad one changes neither.
  std::optional<std::vector<uint8_t>> lists[2];
  // Slot k of lists belongs to names[k]. The optional tells a missing key, which keeps the current
  // list, from an empty list, which clears it.
  const char* names[2] = {"restricted", "left_out"};
  for (size_t k = 0; k < 2; ++k) {
    const core::JsonValue* v = first_member(o, names[k]);
    if (!v) continue;
    if (!v->is_array()) return std::string(names[k]) + " must be a list";
    std::vector<uint8_t> list;
    for (const core::JsonValue& e : v->arr) {
      // The range is checked before the cast to uint8_t; otherwise 256 would turn into source 0.
      const auto i = whole_in(e, 0, 255);
      if (!i) return std::string(names[k]) + " holds source numbers";
      list.push_back(static_cast<uint8_t>(*i));
    }
    lists[k] = std::move(list);
  }
  if (lists[0]) restricted = std::move(*lists[0]);
  if (lists[1]) left_out = std::move(*lists[1]);
  return std::nullopt;
}
core::FundQuery CryptoDerivsPanel::build_query(int64_t now) const {
  // At 10:40 this spans 08:00 of the day before to 13:00 today.
  core::FundQuery q =
      window(floor_hour(sat_add(now, -(26 * kHour))), sat_add(floor_hour(now), 3 * kHour),
             kind_bit(kKindFunding) | kind_bit(kKindOpenInterest) | kind_bit(kKindBasis) | kind_bit(kKindLiquidation),
             6000, false, false);
  // BTC and ETH are asked for whatever the context is; the context's own crypto keys are added
  // behind them.
  q.subjects = {{core::ticker_key_u64("BTC"), 0, core::FundKeyKind::CryptoAsset},
                {core::ticker_key_u64("ETH"), 0, core::FundKeyKind::CryptoAsset}};
  // Comparing a and b is enough to find a duplicate, since everything already in subjects is of
  // the CryptoAsset kind. The loop walks the context's keys, not subjects, so appending does not
  // disturb it.
  for (const core::FundKey& k : core::instrument_fund_keys(context))
    if (k.kind == core::FundKeyKind::CryptoAsset &&
        std::none_of(q.subjects.begin(), q.subjects.end(),
                     [&](const core::FundKey& x) { return x.a == k.a && x.b == k.b; }))
      q.subjects.push_back(k);
  return q;
}

// News.
void NewsPanel::write_settings(core::JsonValue& o) const {
  core::json_object_insert(o, "scope", str(all ? "all" : "mine"));
  core::JsonValue p = core::JsonValue::array();
  for (uint8_t i : presets) p.arr.push_back(core::JsonValue::integer(i));
  core::json_object_insert(o, "presets", std::move(p));
  core::JsonValue f = core::JsonValue::array();
  for (const std::string& a : custom_feeds) f.arr.push_back(str(a));
  core::json_object_insert(o, "custom_feeds", std::move(f));
}
std::optional<std::string> NewsPanel::read_settings(const core::JsonValue& o) {
  // The three keys are read into copies and stored together at the end, so a bad custom_feeds
  // cannot leave a new scope behind.
  bool na = all;
  std::vector<uint8_t> np = presets;
  std::vector<std::string> nf = custom_feeds;
  if (const core::JsonValue* v = first_member(o, "scope")) {
    if (!v->is_string()) return std::string("scope must be text");
    if (v->s == "mine")
      na = false;
    else if (v->s == "all")
      na = true;
    else
      return std::string("scope must be mine or all");
  }
  if (const core::JsonValue* v = first_member(o, "presets")) {
    if (!v->is_array()) return std::string("presets must be a list");
    // A list that is present replaces the old one instead of adding to it, so an empty list
    // selects no presets.
    np.clear();
    for (const core::JsonValue& e : v->arr) {
      const auto i = whole_in(e, 0, 2);
      if (!i) return std::string("a preset is 0, 1 or 2");
      // Repeats are dropped and the first position counts: [2, 0, 2] becomes 2, 0.
      if (std::find(np.begin(), np.end(), *i) == np.end()) np.push_back(static_cast<uint8_t>(*i));
    }
  }
  if (const core::JsonValue* v = first_member(o, "custom_feeds")) {
    if (!v->is_array()) return std::string("custom_feeds must be a list");
    nf.clear();
    for (const core::JsonValue& e : v->arr) {
      if (!e.is_string()) return std::string("a feed address is text");
      if (!e.s.starts_with("https://") && !e.s.starts_with("http://"))
        return std::string("a feed address starts with https://");
      nf.push_back(e.s);
    }
  }
  all = na;
  presets = std::move(np);
  custom_feeds = std::move(nf);
  return std::nullopt;
}
bool NewsPanel::run_command(std::string_view id) {
  if (id == "news.scope_toggle") {
    all = !all;
    return true;
  }
  // The prefix includes its space and is 10 characters long, which is the count cut off next.
  // False means that the id is not a command of this panel, or that its number cannot be used.
  if (!id.starts_with("news.feed ")) return false;
  std::string_view rest = core::trim_unicode_white(id.substr(10));  // white space of any kind
  // One plus sign is allowed, so "+1" means 1. A lone "+" is refused by the empty test, and in
  // "++1" the second plus fails the digit test.
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return false;
  // Leading zeros do not make a number larger; a value past 2 stays past it (no wrap-around).
  uint64_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return false;
    // Capping at 3 keeps the product small however many digits follow: "12" goes 1, then 12 capped
    // to 3, and is refused, while "002" stays 2.
    n = std::min<uint64_t>(n * 10 + static_cast<uint64_t>(c - '0'), 3);
  }
  if (n > 2) return false;
  // Toggles the preset: a selected one is removed, another goes to the end of the list. One erase
  // is enough because neither the reader nor this command adds a number twice.
  const auto it = std::find(presets.begin(), presets.end(), static_cast<uint8_t>(n));
  if (it != presets.end())
    presets.erase(it);
  else
    presets.push_back(static_cast<uint8_t>(n));
  return true;
}
core::FundQuery NewsPanel::build_query(int64_t now) const {
  core::FundQuery q = window(floor_hour(sat_add(now, -(3 * kDay))), sat_add(floor_hour(now), kHour),
                             kind_bit(kKindSpeech) | kind_bit(kKindNews), 300, true, false);
  // With scope all, subjects keeps its default; with mine, it holds the keys of the current
  // context.
  if (!all) q.subjects = core::instrument_fund_keys(context);
  return q;
}
std::vector<uint64_t> NewsPanel::selected_builtin_feeds() const {
  // The range constructor widens each uint8_t to uint64_t.
  return {presets.begin(), presets.end()};
}
std::vector<std::string> NewsPanel::own_feed_addresses() const {
  return custom_feeds;
}

// Options flow.
void OptionsFlowPanel::write_settings(core::JsonValue& o) const {
  core::json_object_insert(o, "who", str(who_text(who)));
  core::json_object_insert(o, "show", str(kShows[static_cast<uint8_t>(show)]));
  // The amount is saved, not its index: floor 2 is written as 250000. The subscript needs floor to
  // stay within 0 to 3.
  core::json_object_insert(o, "min_premium", core::JsonValue::floating(kFloors[floor]));
}
std::optional<std::string> OptionsFlowPanel::read_settings(const core::JsonValue& o) {
  // Values are collected in locals and stored only after every key has passed.
  Who nw = who;
  FlowShow ns = show;
  uint8_t nf = floor;
  if (auto err = read_who(o, nw)) return err;
  if (const core::JsonValue* v = first_member(o, "show")) {
    const auto i = text_index(*v, kShows);
    if (!i) return std::string("show must be all, sweeps, blocks or unusual");
    ns = static_cast<FlowShow>(*i);
  }
  if (const core::JsonValue* v = first_member(o, "min_premium")) {
    if (!v->is_number()) return std::string("min_premium must be a number");
    // Integers and floats sit in different members of the JSON value, so the right one has to be
    // picked before comparing.
    const double d = v->is_int() ? static_cast<double>(v->i) : v->f;
    bool ok = false;
    // An amount less than 1 away from a step is taken as that step: 49999.5 gives index 1, while
    // 49999 is refused. The steps lie far apart, so at most one can match, and NaN matches none.
    for (uint8_t i = 0; i < 4; ++i)
      if (std::fabs(d - kFloors[i]) < 1) {
        nf = i;
        ok = true;
      }
    if (!ok) return std::string("min_premium must be 0, 50000, 250000 or 1000000");
  }
  who = nw;
  show = ns;
  floor = nf;
  return std::nullopt;
}
bool OptionsFlowPanel::run_command(std::string_view id) {
  // Each of the three commands changes one setting; floor and show wrap from 3 to 0.
  if (id == "options_flow.floor_next")
    floor = static_cast<uint8_t>((floor + 1) % 4);
  else if (id == "options_flow.who_toggle")
    who = who_toggled(who);
  else if (id == "options_flow.show_next")
    show = static_cast<FlowShow>((static_cast<uint8_t>(show) + 1) % 4);
  else
    return false;
  return true;
}
core::FundQuery OptionsFlowPanel::build_query(int64_t now) const {
  core::FundQuery q = window(floor_hour(sat_add(now, -(kDay))), sat_add(floor_hour(now), kHour), kind_bit(kKindOptions),
                             300, true, true);
  q.subjects = who_keys(who, context);
  // Source 77 is bit 13 of word 1, since 77 / 64 is 1 and 77 % 64 is 13.
  q.source_set[77 / 64] = uint64_t{1} << (77 % 64);  // the user's own options feed
  return q;
}

// Earnings.
void EarningsPanel::write_settings(core::JsonValue& o) const {
  core::json_object_insert(o, "who", str(who_text(who)));
  core::json_object_insert(o, "range", str(kEarningsRanges[static_cast<uint8_t>(range)]));
}
std::optional<std::string> EarningsPanel::read_settings(const core::JsonValue& o) {
  Who nw = who;
  EarningsRange nr = range;
  // A bad who returns before range is looked at; both are stored together below.
  if (auto err = read_who(o, nw)) return err;
  if (const core::JsonValue* v = first_member(o, "range")) {
    const auto i = text_index(*v, kEarningsRanges);
    if (!i) return std::string("range must be week, two_weeks, month or quarter");
    nr = static_cast<EarningsRange>(*i);
  }
  who = nw;
  range = nr;
  return std::nullopt;
}
bool EarningsPanel::run_command(std::string_view id) {
  if (id == "earnings.range_next")
    range = static_cast<EarningsRange>((static_cast<uint8_t>(range) + 1) % 4);
  else if (id == "earnings.who_toggle")
    who = who_toggled(who);
  else
    return false;
  return true;
}
core::FundQuery EarningsPanel::build_query(int64_t now) const {
  // The chosen range moves only the far end of the window; the look back is a fixed 130 days.
  const int64_t ahead = kEarningsDays[static_cast<uint8_t>(range)] * kDay;
  core::FundQuery q = window(floor_hour(sat_add(now, -(130 * kDay))), sat_add(floor_hour(sat_add(now, ahead)), kHour),
                             kind_bit(kKindEarnings), 2000, false, false);
  q.subjects = who_keys(who, context);
  return q;
}

// Company events.
void CompanyEventsPanel::write_settings(core::JsonValue& o) const {
  core::json_object_insert(o, "who", str(who_text(who)));
}
std::optional<std::string> CompanyEventsPanel::read_settings(const core::JsonValue& o) {
  // With a single key there is nothing to hold back, so read_who writes straight into who. That a
  // refusal stores nothing therefore rests on read_who.
  return read_who(o, who);
}
bool CompanyEventsPanel::run_command(std::string_view id) {
  // The filings panel's toggle id serves this panel too.
  if (id != "filings.who_toggle") return false;
  who = who_toggled(who);
  return true;
}
core::FundQuery CompanyEventsPanel::build_query(int64_t now) const {
  // The only one of the who-based queries here that asks for several event kinds: earnings,
  // dividends and splits from 90 days back to 30 days ahead, newest first.
  core::FundQuery q =
      window(floor_hour(sat_add(now, -(90 * kDay))), sat_add(floor_hour(sat_add(now, 30 * kDay)), kHour),
             kind_bit(kKindEarnings) | kind_bit(kKindDividend) | kind_bit(kKindSplit), 400, true, false);
  q.subjects = who_keys(who, context);
  return q;
}

// Filings.
void FilingsPanel::write_settings(core::JsonValue& o) const {
  core::json_object_insert(o, "who", str(who_text(who)));
  core::json_object_insert(o, "form", str(kForms[form]));
}
std::optional<std::string> FilingsPanel::read_settings(const core::JsonValue& o) {
  Who nw = who;
  uint8_t nf = form;
  if (auto err = read_who(o, nw)) return err;
  if (const core::JsonValue* v = first_member(o, "form")) {
    // Tested apart from the lookup to give its own message: the number 4 is refused as not text,
    // while the text "4" is a valid form.
    if (!v->is_string()) return std::string("form must be text");
    const auto i = text_index(*v, kForms);
    if (!i) return std::string("form must be all, 8-K, 10, 4 or 13");
    nf = *i;
  }
  who = nw;
  form = nf;
  return std::nullopt;
}
bool FilingsPanel::run_command(std::string_view id) {
  if (id == "filings.who_toggle")
    who = who_toggled(who);
  else if (id == "filings.form_next")
    form = static_cast<uint8_t>((form + 1) % 5);
  else
    return false;
  return true;
}
core::FundQuery FilingsPanel::build_query(int64_t now) const {
  core::FundQuery q = window(floor_hour(sat_add(now, -(30 * kDay))), sat_add(floor_hour(now), kHour),
                             kind_bit(kKindFiling), 400, true, false);
  q.subjects = who_keys(who, context);
  return q;
}

std::span<const FundPanelKind> fund_panel_kinds() {
  // Static storage keeps the returned span valid after the call. The entries tie each kind's name
  // to the factory that builds its class, and callers walk them in this order.
  static constexpr FundPanelKind kKinds[] = {
      {"calendar", &make_fund_panel<CalendarPanel>},
      {"filings", &make_fund_panel<FilingsPanel>},
      {"company_events", &make_fund_panel<CompanyEventsPanel>},
      {"earnings", &make_fund_panel<EarningsPanel>},
      {"options_flow", &make_fund_panel<OptionsFlowPanel>},
      {"news", &make_fund_panel<NewsPanel>},
      {"crypto_derivs", &make_fund_panel<CryptoDerivsPanel>},
      {"positioning", &make_fund_panel<PositioningPanel>},
      {"onchain", &make_fund_panel<OnchainPanel>},
  };
  return kKinds;
}

}  // namespace qx::fund_ui
