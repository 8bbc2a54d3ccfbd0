/*
 * Reads the newest state of a view's parts and hands the reader one snapshot. A view with one part
 * gets that part's front slot as it stands; with several, view_read_latest refreshes them all,
 * folds the headers of the non-empty ones and rebuilds the combined snapshot held in the view.
 * That snapshot and the frame counter change only on reads that find a fresh part, so an idle poll
 * does no merging. The extrapolated clock works from a header alone, and series lists are filled
 * separately, by id.
 */
#include "core/view.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace qx::core {

namespace {

[[noreturn]] void view_panic(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::fflush(stderr);
  std::abort();
}

bool is_empty(const ViewSnapshot& s) {
  return s.content.index() == 0;
}

// Folds `other` into `acc` (the first non-empty part's header); words 0, 1
// and 9a stay with the first part (word 1 is set to the frame afterwards).
void fold_header(ViewHeader& acc, const ViewHeader& other, bool& word8_all_nonzero) {
  // Each word takes its own maximum, so words 4 and 5 of the result may come from different parts.
  for (int w = 2; w <= 6; ++w) acc.words[w] = std::max(acc.words[w], other.words[w]);
  // Zero counts as unset: parts holding 0, 50 and 30 give 30.
  if (other.words[7] != 0 && (acc.words[7] == 0 || other.words[7] < acc.words[7])) acc.words[7] = other.words[7];
  // The maximum is kept while folding; the caller replaces it with 0 if even one part held 0.
  if (other.words[8] == 0) word8_all_nonzero = false;
  acc.words[8] = std::max(acc.words[8], other.words[8]);
  uint64_t sum = uint64_t{acc.word9b} + other.word9b;
  acc.word9b = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
  acc.word10 |= other.word10;
}

void combine_kind3(View& v, std::span<const ViewSnapshot* const> slots) {
  ViewKind3* out = std::get_if<ViewKind3>(&v.combined.content);
  // A combined snapshot already of kind 3 is refilled in place, which keeps the capacity of its
  // lists.
  if (out == nullptr) out = &v.combined.content.emplace<ViewKind3>();
  out->entries.clear();
  out->records.clear();
  out->record_capacity = 0;
  for (double& t : out->totals) t = 0;
  const ViewKind3* parts[kViewMaxParts];
  size_t n = 0;
  for (const ViewSnapshot* s : slots) {
    const ViewKind3* k = std::get_if<ViewKind3>(&s->content);
    if (k == nullptr) continue;
    parts[n++] = k;
    out->record_capacity = std::max(out->record_capacity, k->record_capacity);
    out->entries.insert(out->entries.end(), k->entries.begin(), k->entries.end());
    for (int i = 0; i < 6; ++i) out->totals[i] += k->totals[i];
    out->extra[0] = k->extra[0];
    out->extra[1] = k->extra[1];
  }
  // Each part's records are newest first: repeatedly take the newest head.
  size_t next[kViewMaxParts] = {};
  // The limit is the largest capacity among the parts, not their sum: capacities 100 and 50 give
  // at most 100 records.
  while (out->records.size() < out->record_capacity) {
    size_t best = n;
    for (size_t i = 0; i < n; ++i) {
      if (next[i] >= parts[i]->records.size()) continue;
      if (best == n) {
        best = i;
        continue;
      }
      const ViewTimedRecord& a = parts[i]->records[next[i]];
      const ViewTimedRecord& b = parts[best]->records[next[best]];
      // Strict comparisons leave a full tie with the earlier part.
      if (a.time > b.time || (a.time == b.time && a.tie_break < b.tie_break)) best = i;
    }
    if (best == n) break;
    out->records.push_back(parts[best]->records[next[best]++]);
  }
}

void combine_kind4(View& v, std::span<const ViewSnapshot* const> slots) {
  ViewKind4* out = std::get_if<ViewKind4>(&v.combined.content);
  if (out == nullptr) out = &v.combined.content.emplace<ViewKind4>();
  out->records.clear();
  for (const ViewSnapshot* s : slots) {
    if (const ViewKind4* k = std::get_if<ViewKind4>(&s->content))
      out->records.insert(out->records.end(), k->records.begin(), k->records.end());
  }
  auto by_instrument = [](const StreamRecord& a, const StreamRecord& b) { return a.instrument < b.instrument; };
  auto& r = out->records;
  // Both branches are stable, so records of one instrument stay in part order. The insertion sort
  // needs no buffer, while std::stable_sort may allocate one.
  if (r.size() <= 20) {
    for (size_t i = 1; i < r.size(); ++i) {
      StreamRecord x = r[i];
      size_t j = i;
      while (j > 0 && by_instrument(x, r[j - 1])) {
        r[j] = r[j - 1];
        --j;
      }
      r[j] = x;
    }
  } else {
    std::stable_sort(r.begin(), r.end(), by_instrument);
  }
}

}  // namespace

int64_t view_market_now(const ViewHeader& h, int64_t wall_now_ns) {
  const int64_t published = static_cast<int64_t>(h.words[4]);
  const int64_t market = static_cast<int64_t>(h.words[5]);
  int64_t elapsed;
  // On overflow the wrapped result has no usable sign, so the comparison decides between the
  // largest elapsed time and none.
  if (__builtin_sub_overflow(wall_now_ns, published, &elapsed)) elapsed = wall_now_ns > published ? INT64_MAX : 0;
  if (elapsed < 0) elapsed = 0;
  // The product can exceed 64 bits, hence the 128-bit arithmetic. At speed 2000, 3 s elapsed moves
  // the market clock by 6 s.
  __int128 scaled = static_cast<__int128>(elapsed) * h.word9a / 1000;
  __int128 now = static_cast<__int128>(market) + scaled;
  if (now > INT64_MAX) return INT64_MAX;
  if (now < INT64_MIN) return INT64_MIN;
  return static_cast<int64_t>(now);
}

const ViewHeader* view_header(const ViewSnapshot& s) {
  return std::visit(
      [](const auto& k) -> const ViewHeader* {
        if constexpr (std::is_same_v<std::decay_t<decltype(k)>, ViewEmpty>)
          return nullptr;
        else
          return &k.header;
      },
      s.content);
}

ViewHeader* view_header(ViewSnapshot& s) {
  return const_cast<ViewHeader*>(view_header(static_cast<const ViewSnapshot&>(s)));
}

View view_new(ViewId id, std::vector<ViewPart> parts, std::shared_ptr<spsc::WakeSignal> signal) {
  // The fixed arrays used while combining hold kViewMaxParts entries and rely on this upper bound.
  if (parts.empty() || parts.size() > kViewMaxParts) view_panic("a view has 1..=64 parts");
  View v;
  v.id = id;
  v.parts = std::move(parts);
  v.signal = std::move(signal);
  return v;
}

ViewRead view_read_latest(View& v) {
  if (v.parts.empty()) return {&v.combined, false};
  if (v.parts.size() == 1) {
    const bool fresh = v.parts[0].refresh();
    return {&v.parts[0].front(), fresh};
  }
  bool any = false;
  // The |= does not short-circuit, so every part is refreshed even after a fresh one is found.
  for (ViewPart& p : v.parts) any |= p.refresh();
  if (!any) return {&v.combined, false};
  v.frame += 1;

  // At most 64 parts: a fixed array keeps this allocation-free.
  const ViewSnapshot* slot_array[kViewMaxParts];
  size_t n = 0;
  for (ViewPart& p : v.parts)
    if (!is_empty(p.front())) slot_array[n++] = &p.front();
  if (n == 0) {
    v.combined.content.emplace<ViewEmpty>();
    return {&v.combined, true};
  }
  // A copy, so that folding leaves the part's own slot unchanged.
  ViewHeader header = *view_header(*slot_array[0]);
  bool word8_all_nonzero = header.words[8] != 0;
  for (size_t i = 1; i < n; ++i) fold_header(header, *view_header(*slot_array[i]), word8_all_nonzero);
  if (!word8_all_nonzero) header.words[8] = 0;
  header.words[1] = v.frame;

  const std::span<const ViewSnapshot* const> slots(slot_array, n);
  // The first non-empty part decides the kind. The folded header is stored after the switch
  // because the default branch overwrites the whole content, header included.
  switch (view_kind(*slot_array[0])) {
    case 3:
      combine_kind3(v, slots);
      break;
    case 4:
      combine_kind4(v, slots);
      break;
    default:
      v.combined.content = slot_array[0]->content;
      break;  // deep copy
  }
  *view_header(v.combined) = header;
  return {&v.combined, true};
}

// Looks at the current front slots without refreshing them. With parts empty, full, full, a call
// from 0 with n = 1 returns 2.
size_t view_skip_nonempty(View& v, size_t from, size_t n) {
  for (size_t i = from; i < v.parts.size(); ++i) {
    if (is_empty(v.parts[i].front())) continue;
    if (n == 0) return i;
    --n;
  }
  return v.parts.size();
}

const ViewHeader* view_next_header(View& v, size_t from) {
  size_t i = view_skip_nonempty(v, from, 0);
  return i < v.parts.size() ? view_header(v.parts[i].front()) : nullptr;
}

void series_list_put_point(SeriesList& list, uint32_t id, int64_t t, double v) {
  OutputSeries* s = nullptr;
  for (OutputSeries& x : list.series) {
    if (x.id == id) {
      s = &x;
      break;
    }
  }
  if (s == nullptr) {
    s = &list.series.emplace_back();
    s->id = id;
  }
  // Only the last point is compared; a point with an earlier time is appended as it comes, without
  // sorting.
  if (!s->points.empty() && s->points.back().time == t)
    s->points.back().value = v;
  else
    s->points.push_back(SeriesPoint{t, v});
}

}  // namespace qx::core
