/*
 * Keeps a bounded history for each registered series and derives factor changes and price entries
 * from those histories. The constructor registers the series its specs name. Appended rows are
 * grouped by source and key, sorted, trimmed and stored, and a refresh then rebuilds the results.
 * The refresh runs the factor checks on a short window of recent rows, builds the price entries
 * against a sorted copy of the benchmark, and ranks them last, because ranks compare finished
 * entries. Results are derived state: after a history, spec or cutoff is changed in place they
 * stay old until factor_book_refresh runs.
 */
#include "macro/factors/book.hpp"

#include <algorithm>
#include <cmath>

#include "core/helpers.hpp"
#include "macro/core/dates.hpp"
#include "macro/core/numbers.hpp"

namespace qx::macro {

namespace {

constexpr const char* kNoCloses = "no recorded closes";

// Clamps instead of overflowing. Subtracting a negative b can only overflow upwards and a positive
// b only downwards, so the sign of b picks the end. With a = INT64_MAX and b = -1 the result is
// INT64_MAX; a wrapped negative age would pass the staleness check as fresh.
int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out;
  if (__builtin_sub_overflow(a, b, &out)) return b < 0 ? INT64_MAX : INT64_MIN;
  return out;
}

// Code 3 gets its wording here; other codes take the shared publication text.
const char* book_evidence_text(uint8_t code) {
  return code == 3 ? "latest-vintage history" : publication_evidence_text(code);
}

// For the 21-session horizon and ten stored rows this reads "needs 22 rows, has 10".
std::string needs_rows(size_t need, size_t have) {
  return "needs " + core::count_text(need, "row") + ", has " + std::to_string(have);
}

}  // namespace

const char* factor_measure_text(FactorMeasure m) {
  return m == FactorMeasure::Rate ? "Rate" : "Level";
}

// The limits span more than one period, so a series is not stale merely because its next value is
// still due: Weekly allows three weeks, Quarterly 150 days. Irregular has no expected rhythm and
// so no limit, which makes factor_latest_change skip its age check unless the spec sets one.
std::optional<int64_t> factor_default_max_age(Frequency f) {
  switch (f) {
    case Frequency::Intraday:
      return 2 * kNsPerDay;
    case Frequency::Daily:
      return 7 * kNsPerDay;
    case Frequency::Weekly:
      return 21 * kNsPerDay;
    case Frequency::Monthly:
      return 75 * kNsPerDay;
    case Frequency::Quarterly:
      return 150 * kNsPerDay;
    case Frequency::Annual:
      return 450 * kNsPerDay;
    case Frequency::Irregular:
      return std::nullopt;
  }
  // Reached only by a value outside the enumerators, which is then treated like Irregular.
  return std::nullopt;
}

// Each kind reads just the fields that were filled for it: issue, the two ages, or flags. The
// other fields hold defaults and mean nothing for that kind.
std::string factor_book_error_text(const FactorBookError& e) {
  switch (e.kind) {
    case FactorBookErrorKind::MissingIdentity:
      return "MissingIdentity";
    case FactorBookErrorKind::InsufficientSamples:
      return "InsufficientSamples";
    case FactorBookErrorKind::InvalidInput:
      return std::string("InvalidInput(") + observation_issue_name(e.issue) + ")";
    case FactorBookErrorKind::NonFiniteResult:
      return "NonFiniteResult";
    case FactorBookErrorKind::Stale:
      // The division drops part days, so an age of 7.5 days against a limit of 7 is stale yet
      // prints as "7 days old, limit 7 days".
      return "stale: newest observation is " + core::count_text(uint64_t(e.age_ns / kNsPerDay), "day") +
             " old, limit " + core::count_text(uint64_t(e.max_age_ns / kNsPerDay), "day");
    case FactorBookErrorKind::QualityFlagged: {
      std::string out = "input quality flagged: ";
      const auto texts = bar_quality_texts(e.flags);
      for (size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + texts[i];
      return out;
    }
    case FactorBookErrorKind::RoleNeedsRate:
      return "RoleNeedsRate";
  }
  return "";
}

// A null origin or key becomes an empty part rather than being dereferenced. Such a row is kept by
// factor_book_append only if an identity with that empty part is registered.
SeriesIdent series_ident_of_row(const MacroObservation& row) {
  return {row.origin ? row.origin->source : std::string(), row.series_key ? *row.series_key : std::string()};
}

FactorBook factor_book_new(std::vector<FactorSpec> factors, std::vector<PriceSpec> prices, PriceSpec benchmark,
                           int64_t cutoff, uint8_t mode) {
  FactorBook b;
  b.factor_specs = std::move(factors);
  b.price_specs = std::move(prices);
  b.benchmark = std::move(benchmark);
  b.cutoff = cutoff;
  b.mode = mode;
  // Indexing the map creates an empty history, and that is what registers a series:
  // factor_book_append drops rows whose identity has no entry here. Specs naming the same source
  // and key share one history.
  for (const FactorSpec& f : b.factor_specs) b.series[{f.source, f.key}];
  for (const PriceSpec& p : b.price_specs) b.series[{p.source, p.key}];
  b.series[{b.benchmark.source, b.benchmark.key}];
  // Gives every spec its outcome or entry before any row arrives; price entries then say that
  // there are no closes.
  factor_book_refresh(b);
  return b;
}

// An unregistered series and a registered one without rows both give an empty span;
// factor_book_has_series tells them apart. The span points into the book, so it must not be used
// after that history is replaced or resized.
std::span<const MacroObservation> factor_book_series(const FactorBook& book, std::string_view source,
                                                     std::string_view key) {
  auto it = book.series.find(SeriesIdent{std::string(source), std::string(key)});
  if (it == book.series.end()) return {};
  return it->second;
}

bool factor_book_has_series(const FactorBook& book, const SeriesIdent& id) {
  return book.series.count(id) != 0;
}

// Map nodes do not move, so the pointer outlives later appends to the book. The caller must keep
// the rows oldest first and call factor_book_refresh after a change.
std::vector<MacroObservation>* factor_book_history_mut(FactorBook& book, const SeriesIdent& id) {
  auto it = book.series.find(id);
  return it == book.series.end() ? nullptr : &it->second;
}

// The rows given for a series replace its stored history; they are not joined to it. Registered
// series without rows in this call keep what they had.
void factor_book_append(FactorBook& book, std::span<const MacroObservation> rows) {
  std::map<SeriesIdent, std::vector<MacroObservation>> groups;
  // Rows of one load share their key and origin texts, and a series' rows mostly come
  // together: the identity is worked out again only when either text changes.
  const std::string* last_key = nullptr;
  // Addresses are compared, not texts. Equal texts at different addresses cost one more lookup but
  // still land in the same group.
  const ObservationOrigin* last_origin = nullptr;
  std::vector<MacroObservation>* group = nullptr;
  // Without this flag a first row whose key and origin are both null would match the initial null
  // pointers and skip its identity lookup.
  bool first = true;
  for (const MacroObservation& r : rows) {
    if (first || r.series_key.get() != last_key || r.origin.get() != last_origin) {
      first = false;
      last_key = r.series_key.get();
      last_origin = r.origin.get();
      SeriesIdent id = series_ident_of_row(r);
      // Null marks a series the book does not track, so its rows are passed over. The pointer
      // stays valid while other groups are added, since map insertion leaves existing nodes in
      // place.
      group = factor_book_has_series(book, id) ? &groups[std::move(id)] : nullptr;
    }
    if (group) group->push_back(r);
  }
  for (auto& [id, g] : groups) {
    // Stable, so several rows for one period keep the order in which they arrived.
    std::stable_sort(g.begin(), g.end(), [](const MacroObservation& a, const MacroObservation& b) {
      return a.period_start < b.period_start;
    });
    // Trimming must follow the sort, as it cuts from the front: 400 daily rows for days 0 to 399
    // leave days 80 to 399.
    if (g.size() > kBookRowsPerSeries) g.erase(g.begin(), g.end() - ptrdiff_t(kBookRowsPerSeries));
    book.series[id] = std::move(g);
  }
  factor_book_refresh(book);
}

// Checks run in a fixed order and the first failure is returned: identity, role, row validity,
// sample count, age, quality, then the result itself. A row set with several problems therefore
// reports only the earliest.
std::expected<FactorChange, FactorBookError> factor_latest_change(std::span<const MacroObservation> rows,
                                                                  const FactorSpec& spec, int64_t cutoff,
                                                                  uint8_t mode) {
  using K = FactorBookErrorKind;
  if (is_blank(spec.source) || is_blank(spec.key)) return std::unexpected(FactorBookError{K::MissingIdentity});
  const bool rate_unit = spec.unit == SeriesUnit::Percent || spec.unit == SeriesUnit::Pp ||
                         spec.unit == SeriesUnit::Bp || spec.unit == SeriesUnit::Fraction;
  // Role 2 passes with any measure and unit. Other roles need both the Rate measure and one of the
  // four units above, so a Rate in LogPercent is refused.
  if (!(spec.role == 2 || (spec.measure == FactorMeasure::Rate && rate_unit)))
    return std::unexpected(FactorBookError{K::RoleNeedsRate});
  // The caller may pass rows of several series; those of other series, or without origin or key,
  // are left out before validation and cannot fail this factor.
  std::vector<MacroObservation> mine;
  for (const MacroObservation& r : rows)
    if (r.origin && r.series_key && r.origin->source == spec.source && *r.series_key == spec.key) mine.push_back(r);
  // Validation sees the rows before the cutoff is applied, so a non-finite value dated after the
  // cutoff still makes the factor InvalidInput.
  auto sel = macro_select_as_of_checked(mine, cutoff, mode);
  if (!sel) {
    FactorBookError e{K::InvalidInput};
    e.issue = sel.error();
    return std::unexpected(e);
  }
  if (sel->size() < 2) return std::unexpected(FactorBookError{K::InsufficientSamples});
  const MacroObservation& last = (*sel)[sel->size() - 1];
  const MacroObservation& prev = (*sel)[sel->size() - 2];
  // A limit in the spec wins over the default of its frequency.
  const std::optional<int64_t> limit = spec.max_age_ns ? spec.max_age_ns : factor_default_max_age(spec.frequency);
  if (limit) {
    // Age counts from the start of the newest period, not from its end or its release. An age
    // equal to the limit still passes.
    const int64_t age = saturating_sub(cutoff, last.period_start);
    if (age > *limit) {
      FactorBookError e{K::Stale};
      e.age_ns = age;
      e.max_age_ns = *limit;
      return std::unexpected(e);
    }
  }
  // A flag on either row counts, since both values enter the difference. The default mask of 0
  // ignores quality.
  const uint32_t flags = (last.quality | prev.quality) & spec.quality_mask;
  if (flags != 0) {
    FactorBookError e{K::QualityFlagged};
    e.flags = flags;
    return std::unexpected(e);
  }
  // Two finite values can still overflow: 1.7e308 minus -1.7e308 is infinite.
  const double change = last.value - prev.value;
  if (!std::isfinite(change)) return std::unexpected(FactorBookError{K::NonFiniteResult});
  FactorChange c;
  c.formula = "latest_change/v2: " + format_shortest(last.value) + " - " + format_shortest(prev.value) +
              "; distinct observations, no time normalization; input " + factor_measure_text(spec.measure) + ", " +
              availability_mode_text(mode);
  c.origins = {prev.origin, last.origin};
  // Batches 9 and 7 give {7, 9}; two rows of batch 7 give {7}.
  c.batch_ids = {std::min(prev.batch_id, last.batch_id)};
  if (prev.batch_id != last.batch_id) c.batch_ids.push_back(std::max(prev.batch_id, last.batch_id));
  c.cutoff = cutoff;
  c.mode = mode;
  c.observations = 2;
  c.previous_period_start = prev.period_start;
  c.last_period_start = last.period_start;
  c.id = spec.source + ":" + spec.key + ":latest_change";
  c.change = change;
  c.measure = spec.measure;
  c.role = spec.role;
  c.frequency = spec.frequency;
  c.unit = spec.unit;
  return c;
}

// The benchmark rows must be sorted by period_start, because dates are found by binary search. The
// entry's own rows come from the book and are taken as oldest first. Rank is left unset here, as
// it depends on the other entries.
PriceEntry price_entry_build(const FactorBook& book, const PriceSpec& spec, std::span<const MacroObservation> bench) {
  PriceEntry e;
  e.label = spec.label;
  e.title = spec.title;
  const std::span<const MacroObservation> rows = factor_book_series(book, spec.source, spec.key);
  if (rows.empty()) {
    e.has_close = 0;
    for (auto& r : e.returns) r = std::string(kNoCloses);
    for (auto& r : e.excess) r = std::string(kNoCloses);
    e.evidence = "none";
    return e;
  }
  const MacroObservation& newest = rows.back();
  e.has_close = 1;
  e.last_close = newest.value;
  e.last_date = newest.period_start;
  e.closes = rows.size();
  e.evidence = book_evidence_text(newest.publication);
  // Matches a date exactly and never falls back to a neighbouring session, so both returns in an
  // excess cover the same dates.
  auto find_bench = [&](int64_t start) -> const MacroObservation* {
    auto it = std::lower_bound(bench.begin(), bench.end(), start,
                               [](const MacroObservation& r, int64_t s) { return r.period_start < s; });
    return it != bench.end() && it->period_start == start ? &*it : nullptr;
  };
  for (size_t k = 0; k < kPriceHorizons.size(); ++k) {
    const size_t h = kPriceHorizons[k];
    // A return over h sessions needs both end points, hence h + 1 rows. Sessions are counted in
    // rows, not calendar days.
    if (rows.size() < h + 1) {
      e.returns[k] = needs_rows(h + 1, rows.size());
      e.excess[k] = e.returns[k];
      continue;
    }
    // With 10 rows and h = 5 this is index 4, five rows before the newest at index 9.
    const MacroObservation& prior = rows[rows.size() - 1 - h];
    // Written as a negated comparison so that a NaN close is refused along with zero and negative
    // ones.
    if (!(prior.value > 0) || !std::isfinite(newest.value)) {
      e.returns[k] = std::string("non-positive or missing close");
      e.excess[k] = e.returns[k];
      continue;
    }
    const double ret = newest.value / prior.value - 1;
    e.returns[k] = ret;
    const MacroObservation* bp = find_bench(prior.period_start);
    const MacroObservation* bn = find_bench(newest.period_start);
    if (bp && bn && bp->value > 0 && std::isfinite(bn->value))
      e.excess[k] = ret - (bn->value / bp->value - 1);
    else
      e.excess[k] = std::string("benchmark lacks one of the two dates");
  }
  return e;
}

void factor_book_refresh(FactorBook& book) {
  book.factor_results.clear();
  for (size_t i = 0; i < book.factor_specs.size(); ++i) {
    const FactorSpec& f = book.factor_specs[i];
    std::span<const MacroObservation> rows = factor_book_series(book, f.source, f.key);
    // Only the tail is checked, so a malformed row older than this window cannot block the factor.
    if (rows.size() > kFactorWindowRows) rows = rows.subspan(rows.size() - kFactorWindowRows);
    FactorOutcome o;
    o.label = f.label;
    o.position = i;
    if (auto c = factor_latest_change(rows, f, book.cutoff, book.mode))
      o.result = std::move(*c);
    else
      o.result = factor_book_error_text(c.error());
    book.factor_results.push_back(std::move(o));
  }
  // Works on a sorted copy because a history can be changed through its handle, while the search
  // in price_entry_build relies on order.
  std::vector<MacroObservation> bench(factor_book_series(book, book.benchmark.source, book.benchmark.key).begin(),
                                      factor_book_series(book, book.benchmark.source, book.benchmark.key).end());
  std::stable_sort(bench.begin(), bench.end(), [](const MacroObservation& a, const MacroObservation& b) {
    return a.period_start < b.period_start;
  });
  book.entries.clear();
  for (const PriceSpec& p : book.price_specs) book.entries.push_back(price_entry_build(book, p, bench));
  // Index 2 is the 21-session horizon. Entries holding a text there are left out and keep no rank.
  std::vector<size_t> ranked;
  for (size_t i = 0; i < book.entries.size(); ++i)
    if (std::holds_alternative<double>(book.entries[i].excess[2])) ranked.push_back(i);
  // Highest excess first; equal values keep the order of the price specs.
  std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
    return total_order_key(std::get<double>(book.entries[a].excess[2])) >
           total_order_key(std::get<double>(book.entries[b].excess[2]));
  });
  for (size_t r = 0; r < ranked.size(); ++r) book.entries[ranked[r]].rank = uint32_t(r + 1);
  // An empty benchmark clears the entry, so one from an earlier refresh does not linger.
  if (!bench.empty())
    book.benchmark_entry = price_entry_build(book, book.benchmark, bench);
  else
    book.benchmark_entry.reset();
}

}  // namespace qx::macro
