// The store query: one pass for the known-window ids, one for candidates (positions,
// not records), a stable sort of positions, the limit window around now.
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
      const std::string_view t = event_title(e, text);
      return t.empty() ? 0 : static_cast<unsigned char>(t[0]);
    }
    default:
      return e.time_ns;
  }
}

}  // namespace

std::string_view event_title(const core::FundEvent& e, std::string_view text_arena) {
  if (!texts_inside(e, text_arena)) return {};
  return text_arena.substr(e.text_off, e.title_len);
}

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

void fund_query_run(std::span<const core::FundEvent> events, std::string_view text, std::string_view body,
                    const core::FundQuery& q, int64_t now, core::FundQueryResult& r) {
  thread_local Scratch sc;
  r.events.clear();
  r.text.clear();
  r.bodies.clear();
  r.has_next_big = false;
  r.next_big = core::FundEvent{};

  const int64_t upper = q.as_of_ns != 0 ? q.as_of_ns : std::numeric_limits<int64_t>::max();
  const int64_t ref = q.as_of_ns != 0 ? q.as_of_ns : now;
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

  const bool any_source = q.source_set[0] == 0 && q.source_set[1] == 0;
  const uint8_t key = q.sort_key <= 5 ? q.sort_key : 0;
  const core::FundEvent* big = nullptr;
  sc.passed.clear();
  for (uint32_t pos : sc.cand) {
    const core::FundEvent& e = events[pos];
    if (e.importance >= 3 && e.time_ns > ref && (e.flags & 0x0006) == 0 && e.kind != 5 &&
        (big == nullptr || e.time_ns < big->time_ns)) {
      bool ok = any_source || (e.source < 128 && (q.source_set[e.source / 64] >> (e.source % 64)) & 1);
      if (ok && !q.subjects.empty()) {
        ok = false;
        for (const auto& k : q.subjects)
          if (static_cast<uint8_t>(k.kind) == e.subject_kind && k.a == e.subject_key &&
              (k.b == 0 || k.b == e.subject_key2)) {
            ok = true;
            break;
          }
      }
      if (ok) big = &e;
    }
    if (core::fund_event_matches(q, e, event_title(e, text)))
      sc.passed.push_back({sort_value(e, key, text), e.time_ns, e.id, pos});
  }

  // Only the ranks that are taken are put in order: the limit picks a range of the
  // ascending order (its end, reversed, when descending).
  const size_t n = sc.passed.size();
  const size_t u = q.limit == 0 ? 4096 : q.limit;
  size_t lo = 0, hi = n;
  if (n > u) {
    if (key == 0 && !q.descending) {
      size_t w = 0;
      for (const SortEntry& p : sc.passed) w += p.time < ref;
      hi = w < u / 2 ? u : w + u - u / 2;
      hi = std::min(hi, n);
      lo = hi >= u ? hi - u : 0;
    } else if (q.descending) {
      lo = n - u;
    } else {
      hi = u;
    }
  }
  auto first = sc.passed.begin();
  if (lo > 0) std::nth_element(first, first + static_cast<std::ptrdiff_t>(lo), sc.passed.end());
  if (hi < n)
    std::nth_element(first + static_cast<std::ptrdiff_t>(lo), first + static_cast<std::ptrdiff_t>(hi), sc.passed.end());
  std::sort(first + static_cast<std::ptrdiff_t>(lo), first + static_cast<std::ptrdiff_t>(hi));
  if (q.descending) std::reverse(first + static_cast<std::ptrdiff_t>(lo), first + static_cast<std::ptrdiff_t>(hi));
  const size_t start = lo, end = hi;
  r.events.reserve(end - start);
  for (size_t i = start; i < end; ++i) {
    const core::FundEvent& e = events[sc.passed[i].pos];
    const std::string_view tl = event_title_link(e, text);
    const std::string_view title = tl.substr(0, std::min<size_t>(tl.size(), e.title_len));
    const std::string_view link = tl.size() > title.size() ? tl.substr(title.size()) : std::string_view();
    core::fund_result_push(r, e, title, link, q.with_bodies ? event_body(e, body) : std::string_view());
  }
  if (big != nullptr) {
    const std::string_view tl = event_title_link(*big, text);
    const std::string_view title = tl.substr(0, std::min<size_t>(tl.size(), big->title_len));
    const std::string_view link = tl.size() > title.size() ? tl.substr(title.size()) : std::string_view();
    // The next big event's texts follow those of the events, so it is pushed and taken back off.
    core::fund_result_push(r, *big, title, link, {});
    r.next_big = r.events.back();
    r.next_big.body_off = 0;
    r.events.pop_back();
    r.has_next_big = true;
  }
  r.now = now;
  r.as_of_ns = q.as_of_ns;
  r.truncated = n > u;
}

}  // namespace qx::fund
