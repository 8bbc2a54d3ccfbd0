// Funding and leverage: funding, open interest and basis per venue and coin, the day's
// forced closes, and what each venue's state means for the page.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/helpers.hpp"
#include "fund_ui/kinds.hpp"

namespace qx::fund_ui {

namespace {

// A venue the page can name in its notices and sources line; id is what the restricted, left_out,
// off and failing lists are searched for.
struct Venue {
  std::string_view name;
  uint8_t id;
  std::string_view terms;
};
// The order here is the order of the notices and of the names in the sources line. Table rows do
// not depend on it: they take their names from fund_source_name.
constexpr Venue kVenues[] = {
    {"Kraken Futures", 60, "Kraken's public market data, for your own use."},
    {"Hyperliquid", 62, "Hyperliquid's terms exclude people in the United States."},
    {"dYdX", 63, "dYdX's public indexer; it publishes no data terms."},
};

// Decimal fixed point to double: raw 12345 with exp10 -2 gives 123.45. Callers test for kFundNone
// first, since that marker would otherwise be scaled like a number.
double number(int64_t raw, int8_t exp10) {
  return static_cast<double>(raw) * std::pow(10.0, exp10);
}

// "+0.0100%": the value times 100 with `decimals`, "+" when positive.
std::string percent(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, v > 0 ? "+%.*f%%" : "%.*f%%", decimals, v * 100);
  return buf;
}

struct Point {
  int64_t time;
  double value;
};
// A basis sample of a dated future, with the expiry that decides which contract a row shows.
struct Dated {
  int64_t time;
  double value;
  int64_t expiry;
};
// What one market of one source has reported: its open interest samples, its newest basis, and the
// funding events on either side of now. last and next point into answer.events, so a Row must not
// outlive that vector or a change to it.
struct Row {
  std::optional<Point> basis;
  std::string coin;
  std::vector<Point> oi;
  std::vector<Dated> dated;
  const core::FundEvent* last = nullptr;
  const core::FundEvent* next = nullptr;
  uint8_t source = 0;
};

// The funding period in hours sits above the low 24 bits of series. A zero there is read as one
// hour, which also keeps the divisions by it defined.
int interval_hours(const core::FundEvent& e) {
  const int h = static_cast<int>(e.series >> 24);
  return h == 0 ? 1 : h;
}

// The entry with the largest time (of equal times the later one) satisfying `ok`.
template <class T, class F>
const T* newest(const std::vector<T>& v, F ok) {
  // The result points into v, or is null when nothing passes ok.
  const T* best = nullptr;
  for (const T& x : v)
    if (ok(x) && (!best || x.time >= best->time)) best = &x;
  return best;
}

std::string price_text(double p) {
  char buf[64];
  // Prices from 1000 up are rounded to whole units, those from 1 up get two decimals and smaller
  // ones four, so 0.01234 reads 0.0123.
  if (std::fabs(p) >= 1000) return sdk::grouped_int_text(static_cast<int64_t>(std::llround(p)));
  std::snprintf(buf, sizeof buf, std::fabs(p) >= 1 ? "%.2f" : "%.4f", p);
  return buf;
}

}  // namespace

std::string compact_dollars(double v) {
  const double a = std::fabs(v);
  // Written as a negated comparison so that NaN, as well as an amount under half a dollar, gives
  // $0.
  if (!(a >= 0.5)) return "$0";
  char buf[64];
  // The unit is chosen by magnitude before rounding: 2,340,000 becomes $2.3M.
  if (a >= 1e9)
    std::snprintf(buf, sizeof buf, "$%.1fB", v / 1e9);
  else if (a >= 1e6)
    std::snprintf(buf, sizeof buf, "$%.1fM", v / 1e6);
  else if (a >= 1e3)
    std::snprintf(buf, sizeof buf, "$%.1fK", v / 1e3);
  else
    std::snprintf(buf, sizeof buf, "$%.1f", v);
  return buf;
}

FundPage CryptoDerivsPanel::build_page() const {
  FundPage pg;
  pg.title = "Funding and leverage";
  pg.empty_text = "Waiting for the first numbers from the exchanges.";
  pg.columns = {
      {"Coin", 0.6f, 0, false},           {"Venue", 1.4f, 0, false},           {"Funding / 8 h", 1.3f, 0, true},
      {"Per year", 1.0f, 0, true},        {"Predicted next", 1.4f, 560, true}, {"Open interest", 1.5f, 0, true},
      {"1 h", 0.8f, 620, true},           {"24 h", 0.8f, 620, true},           {"Basis", 0.9f, 500, true},
      {"Dated, a year", 1.0f, 720, true}, {"Next funding", 1.2f, 460, true}};
  const auto restricted_id = [&](uint8_t id) {
    return std::find(restricted.begin(), restricted.end(), id) != restricted.end();
  };
  // A source this program does not run is neither offered nor switched off: it goes unnamed.
  const auto run_here = [&](uint8_t id) {
    // Restricted wins over left_out, so a venue on both lists is still named with its notice.
    return restricted_id(id) || std::find(left_out.begin(), left_out.end(), id) == left_out.end();
  };

  // Markets by (source, name); forced closes aside.
  std::map<std::pair<uint8_t, std::string>, Row> rows;
  std::vector<const core::FundEvent*> closes;
  for (const core::FundEvent& e : answer.events) {
    if (e.kind == kKindLiquidation) {
      closes.push_back(&e);
      continue;
    }
    const FundItem it = fund_item_from_event(e, answer);
    // The first word of the title names the market; together with the source it is the key that
    // gathers the events of one contract in one Row.
    const std::string name = it.first.substr(0, it.first.find_first_of(" \n"));
    auto [pos, added] = rows.try_emplace({e.source, name});
    Row& r = pos->second;
    if (added) {
      r.coin = fund_key_ticker_text(e.subject_key);
      r.source = e.source;
    }
    if (e.kind == kKindFunding) {
      // Future funding keeps the soonest event, past funding the latest one with an actual value;
      // a time equal to now counts as past.
      if (e.time_ns > now) {
        if (!r.next || e.time_ns < r.next->time_ns) r.next = &e;
      } else if (e.actual != core::kFundNone) {
        if (!r.last || e.time_ns > r.last->time_ns) r.last = &e;
      }
    } else if (e.kind == kKindOpenInterest && e.actual != core::kFundNone) {
      r.oi.push_back({e.time_ns, number(e.actual, e.exp10)});
    } else if (e.kind == kKindBasis && e.actual != core::kFundNone) {
      // Unit 17 marks the basis of a dated future, whose before field is used as the expiry. Other
      // units feed the plain basis, where the newest sample wins.
      if (e.unit == 17)
        r.dated.push_back({e.time_ns, number(e.actual, e.exp10), e.before});
      else if (!r.basis || e.time_ns > r.basis->time)
        r.basis = Point{e.time_ns, number(e.actual, e.exp10)};
    }
  }
  pg.subtitle = std::to_string(rows.size()) + " contracts";  // the word stays plural for one

  // The newest dated future of each (source, coin).
  std::map<std::pair<uint8_t, std::string>, std::vector<Dated>> dated;
  // Regrouped by source and coin, because a dated contract's market name can differ from that of
  // the contract whose row shows the value.
  for (const auto& [k, r] : rows)
    if (const Dated* d = newest(r.dated, [](const Dated&) { return true; })) dated[{r.source, r.coin}].push_back(*d);

  std::map<std::string, std::vector<const Row*>> groups;
  // Only markets with a funding event become table rows. One with just a dated basis still counts
  // in the subtitle and can still supply the dated column.
  for (const auto& [k, r] : rows)
    if (r.last || r.next) groups[r.coin].push_back(&r);

  bool live = false;
  // Change against the newest sample at or before now minus back, accepted only if it is at most
  // 20 minutes older than that instant. At 12:00 the 1 h column needs a sample from 10:40 to
  // 11:00; a move from 100 to 110 reads +10.00%.
  const auto oi_change = [&](const Row& r, double latest, int64_t back) -> std::string {
    const int64_t target = time_sub(now, back);
    const Point* ref = newest(r.oi, [&](const Point& p) { return p.time <= target; });
    // A reference of 0 has no meaningful change.
    if (!ref || time_sub(target, ref->time) > 1'200'000'000'000 || ref->value == 0) return "-";
    return percent((latest - ref->value) / ref->value, 2);
  };
  for (const auto& [coin, members] : groups) {
    double weighted = 0, weight = 0, oi_sum = 0;
    for (const Row* r : members) {
      FundRow row;
      std::optional<double> rate;
      // Rates are brought to one hour so that venues with different periods compare: 0.0008 for 8
      // hours is 0.0001 an hour, shown as +0.0800% per 8 h and +87.6% per year.
      if (r->last) rate = number(r->last->actual, r->last->exp10) / interval_hours(*r->last);
      const Point* latest = newest(r->oi, [](const Point&) { return true; });
      std::string pred = "-";
      if (r->next && r->next->expected != core::kFundNone)
        pred = percent(number(r->next->expected, r->next->exp10) / interval_hours(*r->next) * 8, 4);
      std::string dated_text = "-";
      const auto d = dated.find({r->source, r->coin});
      if (d != dated.end()) {
        const Dated* best = nullptr;
        // Of the dated contracts the nearest expiry wins; those without a positive expiry are
        // passed over.
        for (const Dated& x : d->second)
          if (x.expiry > 0 && (!best || x.expiry < best->expiry)) best = &x;
        if (best) dated_text = percent(best->value, 1);
      }
      std::string next_text = "-";
      if (r->next) {
        next_text = core::format_relative_duration(time_sub(r->next->time_ns, now));
        // The countdown moves with the clock, so a page that shows one must be rebuilt as seconds
        // pass.
        live = true;
      }
      // The threshold applies to the hourly rate, so the accent starts at about 0.024% per 8 h in
      // either direction.
      const FundTone rate_tone = !rate                         ? FundTone::Muted
                                 : std::fabs(*rate) >= 0.00003 ? FundTone::Accent
                                                               : FundTone::Text;
      row.cells = {{coin, FundTone::Accent},
                   {sdk::fund_source_name(r->source), FundTone::Text},
                   {rate ? percent(*rate * 8, 4) : "-", rate_tone},
                   // Per year in this order: r x 24 x 365 x 100.
                   {rate ? percent(*rate * 24 * 365, 1) : "-", FundTone::Text},
                   {pred, FundTone::Muted},
                   {latest ? compact_dollars(latest->value) : "-", FundTone::Text},
                   {latest ? oi_change(*r, latest->value, 3'600'000'000'000) : "-", FundTone::Muted},
                   {latest ? oi_change(*r, latest->value, 86'400'000'000'000) : "-", FundTone::Muted},
                   {r->basis ? percent(r->basis->value, 3) : "-", FundTone::Text},
                   {dated_text, FundTone::Text},
                   {next_text, FundTone::Muted}};
      // One of the two is set, because groups admits only such rows.
      const core::FundEvent* item = r->last ? r->last : r->next;
      FundItem it = fund_item_from_event(*item, answer);
      it.second.clear();
      row.item = std::move(it);
      pg.rows.push_back(std::move(row));
      // The open interest total takes in venues with no rate, while the weighted mean uses just
      // those with both numbers.
      if (latest) oi_sum += latest->value;
      if (rate && latest) {
        weighted += *rate * latest->value;
        weight += latest->value;
      }
    }
    // The positive weight also rules out a division by zero. With hourly rates 0.0001 on 300 and
    // 0.0002 on 100, the mean is 0.05 / 400 = 0.000125, or +0.1000% per 8 h.
    if (members.size() > 1 && weight > 0) {
      const double mean = weighted / weight;
      FundRow all;
      all.cells = {{coin, FundTone::Accent},
                   {"All venues", FundTone::Muted},
                   {percent(mean * 8, 4), FundTone::Text},
                   {percent(mean * 24 * 365, 1), FundTone::Text},
                   {"", FundTone::Muted},
                   {compact_dollars(oi_sum), FundTone::Text},
                   {"", FundTone::Muted},
                   {"", FundTone::Muted},
                   {"", FundTone::Text},
                   {"", FundTone::Text},
                   {"OI-weighted", FundTone::Muted}};
      pg.rows.push_back(std::move(all));
    }
  }

  // Notices.
  bool any_on = false;
  for (const Venue& v : kVenues)
    any_on |= run_here(v.id) && !restricted_id(v.id) && !source_in(answer.off_sources, v.id);
  if (any_on)
    pg.notices.push_back(
        {"Funding is paid between longs and sellers every period; a positive rate means buyers "
         "pay sellers.",
         FundTone::Muted,
         {}});
  // A venue gets at most one notice, and the order of the tests sets which: restricted, then off,
  // then failing.
  for (const Venue& v : kVenues) {
    if (!run_here(v.id)) continue;
    if (restricted_id(v.id))
      pg.notices.push_back({std::string(v.name) + " is not offered where you live.", FundTone::Muted, {}});
    else if (source_in(answer.off_sources, v.id))
      pg.notices.push_back({"Turn on " + std::string(v.name) + ". " + std::string(v.terms), FundTone::Accent,
                            "fund.source_on " + std::to_string(v.id)});
    else if (source_in(answer.failing_sources, v.id))
      pg.notices.push_back({std::string(v.name) + ": could not be reached just now.", FundTone::Alert, {}});
  }

  // Forced closes.
  std::stable_sort(closes.begin(), closes.end(),
                   [](const core::FundEvent* a, const core::FundEvent* b) { return a->time_ns > b->time_ns; });
  // The window excludes its start and includes now, so a close exactly 60 seconds old is out.
  // Closes without an amount enter neither the sum nor the count.
  double minute = 0;
  size_t count = 0;
  for (const core::FundEvent* e : closes)
    if (e->time_ns > time_sub(now, 60'000'000'000) && e->time_ns <= now && e->actual != core::kFundNone) {
      minute += number(e->actual, e->exp10);
      ++count;
    }
  pg.footer.push_back(
      {"Forced closes, last minute: " + compact_dollars(minute) + " in " + core::count_text(count, "trade"),
       minute >= 1e6 ? FundTone::Alert : FundTone::Muted,
       {}});
  // At most the six newest are listed. Here actual carries the amount and expected the price; a
  // missing price shows as a dash, a missing amount as $0.
  for (size_t i = 0; i < closes.size() && i < 6; ++i) {
    const core::FundEvent& e = *closes[i];
    const double size = e.actual == core::kFundNone ? 0 : number(e.actual, e.exp10);
    const std::string price = e.expected == core::kFundNone ? "-" : price_text(number(e.expected, e.exp10));
    pg.footer.push_back({short_age_text(e.time_ns, now) + "   " + sdk::fund_source_name(e.source) + "   " +
                             (e.series == 1 ? "long sold" : "short bought") + "   " + compact_dollars(size) + "   at " +
                             price,
                         e.importance >= 3 ? FundTone::Alert : FundTone::Muted,
                         {}});
  }
  if (closes.empty()) pg.footer.push_back({"No forced closes seen in the last day.", FundTone::Muted, {}});
  std::string sources = "Sources: ";
  bool first = true;
  for (const Venue& v : kVenues)
    if (run_here(v.id) && !restricted_id(v.id) && !source_in(answer.off_sources, v.id)) {
      if (!first) sources += ", ";
      sources += v.name;
      first = false;
    }
  pg.footer.push_back({sources, FundTone::Muted, {}});
  // Also live while the last-minute sum is above zero, so that it drops as closes age out even
  // with no countdown shown.
  pg.live = live || minute > 0;
  return pg;
}

}  // namespace qx::fund_ui
