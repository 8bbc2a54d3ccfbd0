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
class IdMap {
 public:
  void reset(size_t n) {
    size_t cap = 16;
    while (cap < n * 2) cap <<= 1;
    if (keys_.size() < cap) {
      keys_.assign(cap, 0);
      vals_.assign(cap, 0);
    } else {
      cap = keys_.size();
      std::fill(keys_.begin(), keys_.end(), 0);
    }
    mask_ = cap - 1;
  }
  // The value slot of an id (ids are never 0; 0 marks a free slot) and whether it was new.
  std::pair<uint32_t*, bool> slot(uint64_t id) {
    const uint64_t k = id == 0 ? 1 : id;  // a broken record's id 0 shares slot 1's key space
    size_t i = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    while (keys_[i] != 0) {
      if (keys_[i] == k) return {&vals_[i], false};
      i = (i + 1) & mask_;
    }
    keys_[i] = k;
    return {&vals_[i], true};
  }
  bool contains(uint64_t id) const {
    const uint64_t k = id == 0 ? 1 : id;
    size_t i = static_cast<size_t>((k * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
    while (keys_[i] != 0) {
      if (keys_[i] == k) return true;
      i = (i + 1) & mask_;
    }
    return false;
  }

 private:
  std::vector<uint64_t> keys_;
  std::vector<uint32_t> vals_;
  size_t mask_ = 0;
};

struct Scratch {
  IdMap known;
  IdMap latest;
  std::vector<uint32_t> cand;
  std::vector<uint32_t> passed;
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
    auto [slot, fresh] = sc.latest.slot(e.id);
    if (fresh) {
      *slot = static_cast<uint32_t>(sc.cand.size());
      sc.cand.push_back(i);
    } else if (e.revision > events[sc.cand[*slot]].revision) {
      sc.cand[*slot] = i;
    }
  }

  const bool any_source = q.source_set[0] == 0 && q.source_set[1] == 0;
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
    if (core::fund_event_matches(q, e, event_title(e, text))) sc.passed.push_back(pos);
  }

  const uint8_t key = q.sort_key <= 5 ? q.sort_key : 0;
  if (sc.passed.size() >= 2) {
    std::stable_sort(sc.passed.begin(), sc.passed.end(), [&](uint32_t a, uint32_t b) {
      return fund_query_less(events[a], events[b], key, text);
    });
  }
  if (q.descending) std::reverse(sc.passed.begin(), sc.passed.end());

  const size_t n = sc.passed.size();
  const size_t u = q.limit == 0 ? 4096 : q.limit;
  size_t start = 0, end = n;
  if (n > u) {
    if (key == 0 && !q.descending) {
      const size_t w = static_cast<size_t>(
          std::partition_point(sc.passed.begin(), sc.passed.end(),
                               [&](uint32_t p) { return events[p].time_ns < ref; }) -
          sc.passed.begin());
      end = w < u / 2 ? u : w + u - u / 2;
      end = std::min(end, n);
      start = end >= u ? end - u : 0;
    } else {
      end = u;
    }
  }
  r.events.reserve(end - start);
  for (size_t i = start; i < end; ++i) {
    const core::FundEvent& e = events[sc.passed[i]];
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
