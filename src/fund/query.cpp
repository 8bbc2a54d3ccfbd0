// The store query: one pass for the known-window ids, one for candidates (positions,
// not records), a stable sort of positions, the limit window around now. Over the
// store's index (kept versions and positions in time order), a query without an as-of
// time or a known-window reads only its time window's candidates, and sorted by time,
// only those from the limit's edges inward.
#include "fund/query.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace qx::fund {

namespace {

// An open-addressing map from event id to a 32-bit value, reused between runs of a thread.
// Every id is a key (0 included); a slot is in use when it carries the current run's
// epoch, so a reset clears nothing but the epoch and no id stands for a free slot.
class IdMap {
 public:
  void reset(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap <<= 1;
    if (slots_.size() < cap) {
      slots_.assign(cap, Slot{});
      epoch_ = 0;
    }
    if (++epoch_ == 0) {
      std::fill(slots_.begin(), slots_.end(), Slot{});
      epoch_ = 1;
    }
    mask_ = slots_.size() - 1;
  }
  struct Slot {
    uint64_t key = 0;
    uint32_t value = 0;
    uint32_t epoch = 0;  // 0 never marks a slot in use
    uint16_t revision = 0;
  };
  // The slot of an id and whether it was new.
  std::pair<Slot*, bool> slot(uint64_t id) {
    size_t i = home(id);
    while (slots_[i].epoch == epoch_) {
      if (slots_[i].key == id) return {&slots_[i], false};
      i = (i + 1) & mask_;
    }
    slots_[i].key = id;
    slots_[i].epoch = epoch_;
    return {&slots_[i], true};
  }
  bool in_use(const Slot& s) const { return s.epoch == epoch_; }
  const std::vector<Slot>& slots() const { return slots_; }
  bool contains(uint64_t id) const {
    size_t i = home(id);
    while (slots_[i].epoch == epoch_) {
      if (slots_[i].key == id) return true;
      i = (i + 1) & mask_;
    }
    return false;
  }

 private:
  size_t home(uint64_t id) const { return static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 20) & mask_; }
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  uint32_t epoch_ = 0;
};

// A passed event's sort fields; the array position makes the order total, so that any
// sort gives the order of a stable sort by (key, time, id).
struct SortEntry {
  int64_t key;
  int64_t time;
  uint64_t id;
  uint32_t pos;
  friend bool operator<(const SortEntry& a, const SortEntry& b) {
    if (a.key != b.key) return a.key < b.key;
    if (a.time != b.time) return a.time < b.time;
    if (a.id != b.id) return a.id < b.id;
    return a.pos < b.pos;
  }
};

struct Scratch {
  IdMap known;
  IdMap latest;
  std::vector<uint32_t> cand;
  std::vector<uint64_t> kept;  // bit per event position: the version kept for its id
  std::vector<SortEntry> passed;
};

bool texts_inside(const core::FundEvent& e, std::string_view arena) {
  return uint64_t{e.text_off} + e.title_len + e.link_len <= arena.size();
}

int64_t sort_value(const core::FundEvent& e, uint8_t key, std::string_view text) {
  switch (key) {
    case 1:
      return e.importance;
    case 2:
      return e.source;
    case 3:
      return e.country;
    case 4: {
      if (e.actual == core::kFundNone || e.expected == core::kFundNone) return 0;
      int64_t d;
      if (__builtin_sub_overflow(e.actual, e.expected, &d)) return 0;
      return d;
    }
    case 5: {
      const std::string_view t = core::fund_event_title(e, text);
      return t.empty() ? 0 : static_cast<unsigned char>(t[0]);
    }
    default:
      return e.time_ns;
  }
}

}  // namespace

std::string_view event_title_link(const core::FundEvent& e, std::string_view text_arena) {
  if (!texts_inside(e, text_arena)) return {};
  return text_arena.substr(e.text_off, size_t{e.title_len} + e.link_len);
}

std::string_view event_body(const core::FundEvent& e, std::string_view body_arena) {
  if (e.body_len == 0 || uint64_t{e.body_off} + e.body_len > body_arena.size()) return {};
  return body_arena.substr(e.body_off, e.body_len);
}

bool fund_query_less(const core::FundEvent& a, const core::FundEvent& b, uint8_t sort_key, std::string_view text) {
  const int64_t ka = sort_value(a, sort_key, text), kb = sort_value(b, sort_key, text);
  if (ka != kb) return ka < kb;
  if (a.time_ns != b.time_ns) return a.time_ns < b.time_ns;
  return a.id < b.id;
}

namespace {

// Whether a candidate may be the next big event, its time aside.
bool big_fits(const core::FundQuery& q, const core::FundEvent& e) {
  if (e.importance < 3 || (e.flags & 0x0006) != 0 || e.kind == 5) return false;
  const bool any_source = q.source_set[0] == 0 && q.source_set[1] == 0;
  if (!any_source && !(e.source < 128 && (q.source_set[e.source / 64] >> (e.source % 64)) & 1)) return false;
  if (q.subjects.empty()) return true;
  for (const auto& k : q.subjects)
    if (static_cast<uint8_t>(k.kind) == e.subject_kind && k.a == e.subject_key && (k.b == 0 || k.b == e.subject_key2))
      return true;
  return false;
}

// The events a run puts in order: sc.passed holds the ranks lo to hi - 1 of the sorted
// passed events (and may hold more); truncated when more passed than the limit takes.
struct Selection {
  const core::FundEvent* big = nullptr;
  size_t lo = 0, hi = 0;
  bool truncated = false;
};

// The window of ranks the limit takes when sc.passed holds every passed event.
void limit_window(const std::vector<SortEntry>& passed, uint8_t key, const core::FundQuery& q, size_t u, int64_t ref,
                  Selection& sel) {
  const size_t n = passed.size();
  sel.lo = 0;
  sel.hi = n;
  sel.truncated = n > u;
  if (n <= u) return;
  if (key == 0 && !q.descending) {
    size_t w = 0;
    for (const SortEntry& p : passed) w += p.time < ref;
    sel.hi = w < u / 2 ? u : w + u - u / 2;
    sel.hi = std::min(sel.hi, n);
    sel.lo = sel.hi >= u ? sel.hi - u : 0;
  } else if (q.descending) {
    sel.lo = n - u;
  } else {
    sel.hi = u;
  }
}

// Every event, one pass for the known-window ids and one for the candidates.
void select_plain(std::span<const core::FundEvent> events, std::string_view text, const core::FundQuery& q, int64_t ref,
                  uint8_t key, size_t u, Scratch& sc, Selection& sel) {
  const int64_t upper = q.as_of_ns != 0 ? q.as_of_ns : std::numeric_limits<int64_t>::max();
  const bool known_window = q.known_from_ns > 0;
  if (known_window) {
    sc.known.reset(events.size());
    for (const auto& e : events)
      if (e.known_ns >= q.known_from_ns && e.known_ns <= upper) sc.known.slot(e.id);
  }

  sc.cand.clear();
  if (q.latest_only) sc.latest.reset(events.size());
  for (uint32_t i = 0; i < events.size(); ++i) {
    const core::FundEvent& e = events[i];
    if (e.known_ns > upper) continue;
    if (known_window) {
      if (!sc.known.contains(e.id)) continue;
      if (!q.latest_only && e.known_ns < q.known_from_ns) continue;
    }
    if (!q.latest_only) {
      sc.cand.push_back(i);
      continue;
    }
    // Per id the greatest revision; a later version only with a strictly greater one.
    auto [slot, fresh] = sc.latest.slot(e.id);
    if (fresh || e.revision > slot->revision) {
      slot->value = i;
      slot->revision = e.revision;
    }
  }
  if (q.latest_only) {
    // The kept versions are met in array order, so the records are read in sequence.
    sc.kept.assign((events.size() + 63) / 64, 0);
    for (const auto& sl : sc.latest.slots())
      if (sc.latest.in_use(sl)) sc.kept[sl.value / 64] |= uint64_t{1} << (sl.value % 64);
    for (size_t w = 0; w < sc.kept.size(); ++w)
      for (uint64_t bits = sc.kept[w]; bits != 0; bits &= bits - 1)
        sc.cand.push_back(static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(bits))));
  }

  sc.passed.clear();
  for (uint32_t pos : sc.cand) {
    const core::FundEvent& e = events[pos];
    if (e.time_ns > ref && (sel.big == nullptr || e.time_ns < sel.big->time_ns) && big_fits(q, e)) sel.big = &e;
    if (core::fund_event_matches(q, e, core::fund_event_title(e, text)))
      sc.passed.push_back({sort_value(e, key, text), e.time_ns, e.id, pos});
  }
  limit_window(sc.passed, key, q, u, ref, sel);
}

// Over the index: the candidates in time order, only those of the time window. Sorted
// by time, the limit's ranks are reached from the window's edges (or from the reference
// time) inward, and the walk stops once it holds the limit and the last time it took
// is complete; other sort keys read the whole time window.
void select_indexed(std::span<const core::FundEvent> events, std::string_view text, const FundQueryIndex& ix,
                    const core::FundQuery& q, int64_t ref, uint8_t key, size_t u, Scratch& sc, Selection& sel) {
  const auto& times = ix.times;
  const auto& order = ix.order;
  const auto candidate = [&](uint32_t p) { return !q.latest_only || ((ix.kept[p / 64] >> (p % 64)) & 1) != 0; };
  const auto at = [&](int64_t t) {
    return static_cast<size_t>(std::lower_bound(times.begin(), times.end(), t) - times.begin());
  };
  // The next big event: the first fitting candidate after the reference time (of equal
  // times the lowest position, the one a pass in array order meets first).
  const size_t after = static_cast<size_t>(std::upper_bound(times.begin(), times.end(), ref) - times.begin());
  for (size_t j = after; j < order.size(); ++j) {
    const uint32_t p = order[j];
    if (candidate(p) && big_fits(q, events[p])) {
      sel.big = &events[p];
      break;
    }
  }

  const size_t a = at(q.time_from);
  const size_t b = std::max(a, at(q.time_to));
  sc.passed.clear();
  const auto passes = [&](size_t j) {
    const uint32_t p = order[j];
    return candidate(p) && core::fund_event_matches(q, events[p], core::fund_event_title(events[p], text));
  };
  const auto take = [&](size_t j) {
    const core::FundEvent& e = events[order[j]];
    sc.passed.push_back({sort_value(e, key, text), e.time_ns, e.id, order[j]});
  };
  // Takes passed events from one end in one direction until it holds u of them and the
  // time of the last one taken is complete; false when it stopped before the end.
  const auto walk = [&](size_t from, size_t to, bool down) {
    size_t count = 0;
    int64_t last = 0;
    for (size_t j = from; j != to;) {
      const size_t here = down ? --j : j++;
      if (!passes(here)) continue;
      if (count >= u && times[here] != last) return std::pair{count, false};
      take(here);
      ++count;
      last = times[here];
    }
    return std::pair{count, true};
  };
  if (key != 0) {
    for (size_t j = a; j < b; ++j)
      if (passes(j)) take(j);
    limit_window(sc.passed, key, q, u, ref, sel);
    return;
  }
  if (q.descending) {
    // The last u ranks, reversed.
    const auto [m, whole] = walk(b, a, true);
    sel.truncated = !whole || m > u;
    sel.lo = m > u ? m - u : 0;
    sel.hi = m;
    return;
  }
  // Before the reference time the latest u, from it on the earliest u.
  const size_t split = std::clamp(at(ref), a, b);
  const auto [past, past_whole] = walk(split, a, true);
  const auto [future, future_whole] = walk(split, b, false);
  const size_t m = past + future;
  sel.truncated = !past_whole || !future_whole || m > u;
  if (!sel.truncated) {
    sel.lo = 0;
    sel.hi = m;
  } else if (past_whole && past < u / 2) {
    sel.lo = 0;
    sel.hi = u;
  } else {
    sel.hi = past + (future_whole ? std::min(u - u / 2, future) : u - u / 2);
    sel.lo = sel.hi - u;
  }
}

void run(std::span<const core::FundEvent> events, std::string_view text, std::string_view body,
         const FundQueryIndex* index, const core::FundQuery& q, int64_t now, core::FundQueryResult& r) {
  thread_local Scratch sc;
  r.events.clear();
  r.text.clear();
  r.bodies.clear();
  r.has_next_big = false;
  r.next_big = core::FundEvent{};

  const int64_t ref = q.as_of_ns != 0 ? q.as_of_ns : now;
  const uint8_t key = q.sort_key <= 5 ? q.sort_key : 0;
  const size_t u = q.limit == 0 ? 4096 : q.limit;
  Selection sel;
  if (index != nullptr && index->covered == events.size() && q.as_of_ns == 0 && q.known_from_ns <= 0)
    select_indexed(events, text, *index, q, ref, key, u, sc, sel);
  else
    select_plain(events, text, q, ref, key, u, sc, sel);

  // Only the ranks that are taken are put in order: the limit picks a range of the
  // ascending order (its end, reversed, when descending).
  const auto first = sc.passed.begin();
  const auto lo = first + static_cast<std::ptrdiff_t>(sel.lo);
  const auto hi = first + static_cast<std::ptrdiff_t>(sel.hi);
  if (sel.lo > 0) std::nth_element(first, lo, sc.passed.end());
  if (sel.hi < sc.passed.size()) std::nth_element(lo, hi, sc.passed.end());
  std::sort(lo, hi);
  if (q.descending) std::reverse(lo, hi);
  r.events.reserve(sel.hi - sel.lo);
  for (auto it = lo; it != hi; ++it) {
    const core::FundEvent& e = events[it->pos];
    const std::string_view tl = event_title_link(e, text);
    const std::string_view title = tl.substr(0, std::min<size_t>(tl.size(), e.title_len));
    const std::string_view link = tl.size() > title.size() ? tl.substr(title.size()) : std::string_view();
    core::fund_result_push(r, e, title, link, q.with_bodies ? event_body(e, body) : std::string_view());
  }
  if (sel.big != nullptr) {
    const core::FundEvent& big = *sel.big;
    const std::string_view tl = event_title_link(big, text);
    const std::string_view title = tl.substr(0, std::min<size_t>(tl.size(), big.title_len));
    const std::string_view link = tl.size() > title.size() ? tl.substr(title.size()) : std::string_view();
    // The next big event's texts follow those of the events, so it is pushed and taken back off.
    core::fund_result_push(r, big, title, link, {});
    r.next_big = r.events.back();
    r.next_big.body_off = 0;
    r.events.pop_back();
    r.has_next_big = true;
  }
  r.now = now;
  r.as_of_ns = q.as_of_ns;
  r.truncated = sel.truncated;
}

// The id map of the index: an id's slot, found or claimed.
FundQueryIndex::IdSlot& id_slot(FundQueryIndex& ix, uint64_t id) {
  const size_t mask = ix.ids.size() - 1;
  size_t i = static_cast<size_t>((id * 0x9E3779B97F4A7C15ull) >> 20) & mask;
  while (ix.ids[i].kept_plus_one != 0 && ix.ids[i].id != id) i = (i + 1) & mask;
  return ix.ids[i];
}

void id_map_reserve(FundQueryIndex& ix, size_t n) {
  size_t cap = ix.ids.empty() ? 64 : ix.ids.size();
  while (cap < n * 2) cap <<= 1;
  if (cap == ix.ids.size()) return;
  std::vector<FundQueryIndex::IdSlot> old(cap);
  old.swap(ix.ids);
  for (const auto& s : old)
    if (s.kept_plus_one != 0) id_slot(ix, s.id) = s;
}

}  // namespace

void fund_query_run(std::span<const core::FundEvent> events, std::string_view text, std::string_view body,
                    const core::FundQuery& q, int64_t now, core::FundQueryResult& r) {
  run(events, text, body, nullptr, q, now, r);
}

void fund_query_run(std::span<const core::FundEvent> events, std::string_view text, std::string_view body,
                    const FundQueryIndex& index, const core::FundQuery& q, int64_t now, core::FundQueryResult& r) {
  run(events, text, body, &index, q, now, r);
}

void fund_query_index_update(FundQueryIndex& ix, std::span<const core::FundEvent> events) {
  if (events.size() < ix.covered) ix = FundQueryIndex{};
  const size_t from = ix.covered, n = events.size();
  if (from == n) return;
  ix.kept.resize((n + 63) / 64, 0);
  id_map_reserve(ix, ix.ids_used + (n - from));
  for (size_t p = from; p < n; ++p) {
    const core::FundEvent& e = events[p];
    FundQueryIndex::IdSlot& slot = id_slot(ix, e.id);
    if (slot.kept_plus_one == 0) {
      slot.id = e.id;
      ++ix.ids_used;
    } else {
      const uint32_t k = slot.kept_plus_one - 1;
      if (e.revision <= events[k].revision) continue;
      ix.kept[k / 64] &= ~(uint64_t{1} << (k % 64));
    }
    slot.kept_plus_one = static_cast<uint32_t>(p + 1);
    ix.kept[p / 64] |= uint64_t{1} << (p % 64);
  }
  // The new positions in time order, merged in from the back behind the earlier ones
  // (which come first on equal times: their positions are lower).
  std::vector<std::pair<int64_t, uint32_t>> fresh;
  fresh.reserve(n - from);
  for (size_t p = from; p < n; ++p) fresh.emplace_back(events[p].time_ns, static_cast<uint32_t>(p));
  std::sort(fresh.begin(), fresh.end());
  size_t i = from, j = fresh.size(), out = n;
  ix.times.resize(n);
  ix.order.resize(n);
  while (j > 0) {
    if (i > 0 && ix.times[i - 1] > fresh[j - 1].first) {
      --i;
      --out;
      ix.times[out] = ix.times[i];
      ix.order[out] = ix.order[i];
    } else {
      --j;
      --out;
      ix.times[out] = fresh[j].first;
      ix.order[out] = fresh[j].second;
    }
  }
  ix.covered = n;
}

}  // namespace qx::fund
