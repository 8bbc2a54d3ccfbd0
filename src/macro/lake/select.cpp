/*
 * Picks, from a mixed batch of observations, the rows that were visible at a cutoff under a chosen
 * mode. Rows are grouped by source and series key, checked, filtered by time, then sorted so that
 * the last candidate of each period is the winner. A group with a bad row or contradictory
 * revisions yields no positions, only an entry in the problem list, while the other groups still
 * go through. The two public selectors share this one pass: one returns positions plus problems,
 * the other copies rows out and fails if there is any problem.
 */
#include "macro/lake/select.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace qx::macro {

namespace {

uint64_t bits_of(double v) {
  return std::bit_cast<uint64_t>(v);
}

// Orders the kinds of publication for ties on time. The sort is ascending and the last row wins,
// so a higher rank is preferred: 2 beats 1, and 1 beats 3.
int evidence_rank(uint8_t p) {
  switch (p) {
    case 3:
      return 0;
    case 1:
      return 1;
    case 2:
      return 2;
    default:
      return 3;
  }
}

std::string_view text_of(const SharedText& t) {
  return t ? std::string_view(*t) : std::string_view();
}

// The row order of a period's candidates, ascending.
bool row_before(const MacroObservation& a, const MacroObservation& b) {
  if (a.period_start != b.period_start) return a.period_start < b.period_start;
  if (a.vintage_at != b.vintage_at) return a.vintage_at < b.vintage_at;
  if (a.published_at != b.published_at) return a.published_at < b.published_at;
  if (a.ingested_at != b.ingested_at) return a.ingested_at < b.ingested_at;
  const int ra = evidence_rank(a.publication), rb = evidence_rank(b.publication);
  if (ra != rb) return ra < rb;
  // Rows sharing one origin object skip the text comparison, since their checksum and url are
  // necessarily equal.
  if (a.origin != b.origin) {
    const std::string_view none;
    const std::string_view ca = a.origin ? std::string_view(a.origin->checksum) : none;
    const std::string_view cb = b.origin ? std::string_view(b.origin->checksum) : none;
    if (ca != cb) return ca < cb;
    const std::string_view ua = a.origin ? std::string_view(a.origin->url) : none;
    const std::string_view ub = b.origin ? std::string_view(b.origin->url) : none;
    if (ua != ub) return ua < ub;
  }
  // Comparing bit patterns keeps the ordering strict even for NaN, which compares false with <
  // both ways. It also tells 0.0 from -0.0.
  const uint64_t va = bits_of(a.value), vb = bits_of(b.value);
  if (va != vb) return va < vb;
  if (a.status != b.status) return a.status < b.status;
  return a.quality < b.quality;
}

// Holds views into the rows' own strings, so a key is usable only while the input rows live. Text
// that leaves select is copied into std::string.
struct GroupKey {
  std::string_view source;
  std::string_view key;
  bool operator==(const GroupKey&) const = default;
};
struct GroupHash {
  size_t operator()(const GroupKey& k) const {
    return std::hash<std::string_view>()(k.key) * 31 ^ std::hash<std::string_view>()(k.source);
  }
};

struct Group {
  GroupKey id;
  std::vector<size_t> positions;
  bool spoiled = false;
  ObservationIssue issue = ObservationIssue::MissingProvenance;
  size_t first_invalid = SIZE_MAX;
};

std::optional<ObservationIssue> origin_issue(const ObservationOrigin* o) {
  if (!o || is_blank(o->source) || is_blank(o->url) || is_blank(o->checksum))
    return ObservationIssue::MissingProvenance;
  if (url_has_credentials(o->url)) return ObservationIssue::CredentialInUrl;
  return std::nullopt;
}

// The first failing test decides the issue, so the order of the tests is part of the result.
std::optional<ObservationIssue> row_issue(const MacroObservation& r) {
  if (is_blank(text_of(r.series_key))) return ObservationIssue::MissingProvenance;
  // Status 0 means a finite value is present; any other status must carry NaN, so a number can't
  // hide behind it.
  if (r.status == 0) {
    if (!std::isfinite(r.value)) return ObservationIssue::NonFinite;
  } else if (!std::isnan(r.value)) {
    return ObservationIssue::InvalidStatus;
  }
  if (r.publication == 3 && (r.quality & kQualityLatestVintage) == 0) return ObservationIssue::InvalidStatus;
  if (r.period_end < r.period_start) return ObservationIssue::InvalidTime;
  // A row can't be ingested before it was published or before its vintage, though equal instants
  // pass. Publication 1 is stricter: published 100 with ingested 105 is rejected, as the two must
  // match.
  if (r.ingested_at < r.published_at || r.ingested_at < r.vintage_at ||
      (r.publication == 1 && r.published_at != r.ingested_at))
    return ObservationIssue::InvalidTime;
  if (r.published_at < r.period_end) return ObservationIssue::PublishedBeforePeriodEnd;
  return std::nullopt;
}

struct Selected {
  AsOfSelection selection;
  size_t first_invalid = SIZE_MAX;
  ObservationIssue first_issue = ObservationIssue::ConflictingRevision;
};

Selected select(std::span<const MacroObservation> rows, int64_t cutoff, uint8_t mode) {
  Selected out;
  std::unordered_map<GroupKey, size_t, GroupHash> index;
  std::vector<Group> groups;
  const ObservationOrigin* last_origin = nullptr;
  std::optional<ObservationIssue> last_origin_issue;
  bool have_origin = false;
  const std::string* last_key = nullptr;
  const ObservationOrigin* last_group_origin = nullptr;
  size_t last_group = SIZE_MAX;
  for (size_t i = 0; i < rows.size(); ++i) {
    const MacroObservation& r = rows[i];
    const ObservationOrigin* o = r.origin.get();
    size_t gi;
    // Fast path for runs of rows sharing the same key and origin objects: equal pointers mean the
    // same group, so no hashing is needed. A null key goes through the map.
    if (last_group != SIZE_MAX && r.series_key.get() == last_key && o == last_group_origin && last_key) {
      gi = last_group;
    } else {
      const GroupKey k{o ? std::string_view(o->source) : std::string_view(), text_of(r.series_key)};
      // The map stores the index the new group is about to get, so the push_back must follow at
      // once.
      auto [it, fresh] = index.try_emplace(k, groups.size());
      if (fresh) groups.push_back(Group{k, {}, false, {}, SIZE_MAX});
      gi = it->second;
      last_group = gi;
      last_key = r.series_key.get();
      last_group_origin = o;
    }
    // The origin verdict is reused while the pointer repeats. The flag is needed because a null
    // origin on the first row would otherwise equal the initial null and skip its check.
    if (!have_origin || o != last_origin) {
      last_origin = o;
      last_origin_issue = origin_issue(o);
      have_origin = true;
    }
    std::optional<ObservationIssue> issue = last_origin_issue;
    if (!issue) issue = row_issue(r);
    // Remembers the earliest bad row across the groups, in input order, for the checked selector.
    if (issue && out.first_invalid == SIZE_MAX) {
      out.first_invalid = i;
      out.first_issue = *issue;
    }
    Group& g = groups[gi];
    if (g.spoiled) continue;
    // Validity is tested before the cutoff, so a bad row spoils its group even if it lies after
    // the cutoff.
    if (issue) {
      g.spoiled = true;
      g.issue = *issue;
      g.positions.clear();
      g.positions.shrink_to_fit();
      continue;
    }
    if (observation_counts(r, cutoff, mode)) g.positions.push_back(i);
  }
  std::vector<size_t> order(groups.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorting by source, then key, makes the output order independent of the hash map and of the
  // order in which groups appeared.
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Group &x = groups[a], &y = groups[b];
    if (x.id.source != y.id.source) return x.id.source < y.id.source;
    return x.id.key < y.id.key;
  });
  std::vector<size_t> kept;
  for (size_t gi : order) {
    Group& g = groups[gi];
    if (g.spoiled) {
      out.selection.problems.push_back(
          {std::string(g.id.source), std::string(g.id.key), observation_issue_name(g.issue)});
      continue;
    }
    auto& p = g.positions;
    std::stable_sort(p.begin(), p.end(), [&](size_t a, size_t b) { return row_before(rows[a], rows[b]); });
    kept.clear();
    bool conflict = false;
    // Each pass handles one period: s to e is the run of candidates with equal period_start,
    // already sorted oldest revision first.
    for (size_t s = 0; s < p.size();) {
      size_t e = s + 1;
      while (e < p.size() && rows[p[e]].period_start == rows[p[s]].period_start) ++e;
      // Neighbours are enough, because rows with equal vintage and publication instants sit side
      // by side. Two such rows with values 1.5 and 1.6 conflict; exact repeats don't, and a later
      // vintage is simply a revision.
      for (size_t k = s + 1; k < e; ++k) {
        const MacroObservation &a = rows[p[k - 1]], &b = rows[p[k]];
        if (a.vintage_at == b.vintage_at && a.published_at == b.published_at &&
            (a.status != b.status || a.quality != b.quality ||
             (a.status == 0 && b.status == 0 && bits_of(a.value) != bits_of(b.value))))
          conflict = true;
      }
      // The last row wins. If its status isn't 0 the period is left out, with no fallback: vintage
      // 10 with value 2.0, then vintage 20 with status 1, gives nothing for that period.
      if (rows[p[e - 1]].status == 0) kept.push_back(p[e - 1]);
      s = e;
    }
    // One conflicting period drops the whole series, including periods already in kept.
    if (conflict) {
      out.selection.problems.push_back({std::string(g.id.source), std::string(g.id.key),
                                        observation_issue_name(ObservationIssue::ConflictingRevision)});
      continue;
    }
    out.selection.positions.insert(out.selection.positions.end(), kept.begin(), kept.end());
  }
  return out;
}

}  // namespace

const char* availability_mode_text(uint8_t mode) {
  switch (mode) {
    case 1:
      return "available as-of (public releases and closes)";
    case 2:
      return "LATEST VINTAGE (revision-biased)";
    default:
      return "recorded as-of";
  }
}

// Status and quality keep the struct's defaults, and nothing is validated here; observation_check
// does that. Each call allocates its own key string, so rows built this way don't share key
// pointers.
MacroObservation observation_new(std::string_view series_key, int64_t period_start, int64_t period_end,
                                 int64_t published_at, int64_t ingested_at, int64_t vintage_at, double value,
                                 SharedOrigin origin, uint8_t publication) {
  MacroObservation r;
  r.series_key = std::make_shared<const std::string>(series_key);
  r.period_start = period_start;
  r.period_end = period_end;
  r.published_at = published_at;
  r.ingested_at = ingested_at;
  r.vintage_at = vintage_at;
  r.value = value;
  r.origin = std::move(origin);
  r.publication = publication;
  return r;
}

// Tests the origin first, as select does, so both report the same issue for a row.
std::optional<ObservationIssue> observation_check(const MacroObservation& row) {
  if (auto o = origin_issue(row.origin.get())) return o;
  return row_issue(row);
}

// Take a row published and of vintage 10, ingested at 50, with cutoff 20. Mode 1 accepts it unless
// its publication is 3, mode 2 accepts it, and the default rejects it because it had not yet been
// recorded. Mode 2 also ignores the vintage, so later revisions count.
bool observation_counts(const MacroObservation& r, int64_t cutoff, uint8_t mode) {
  if (r.period_start > cutoff || r.published_at > cutoff) return false;
  switch (mode) {
    case 1:
      return r.vintage_at <= cutoff && r.publication != 3;
    case 2:
      return true;
    default:
      return r.vintage_at <= cutoff && r.ingested_at <= cutoff;
  }
}

AsOfSelection macro_select_as_of(std::span<const MacroObservation> rows, int64_t cutoff, uint8_t mode) {
  return select(rows, cutoff, mode).selection;
}

// All or nothing: a problem in one group fails the call. The rows returned are copies, ordered by
// source, key and period.
std::expected<std::vector<MacroObservation>, ObservationIssue> macro_select_as_of_checked(
    std::span<const MacroObservation> rows, int64_t cutoff, uint8_t mode) {
  Selected s = select(rows, cutoff, mode);
  // With no invalid row seen, the problem can only be a conflict. Otherwise the earliest invalid
  // row's issue is reported, even if conflicts exist too.
  if (!s.selection.problems.empty())
    return std::unexpected(s.first_invalid == SIZE_MAX ? ObservationIssue::ConflictingRevision : s.first_issue);
  std::vector<MacroObservation> out;
  out.reserve(s.selection.positions.size());
  for (size_t p : s.selection.positions) out.push_back(rows[p]);
  return out;
}

}  // namespace qx::macro
