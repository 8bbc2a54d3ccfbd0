/*
 * Tracks iceberg marks by price and side and picks the few to display. icemarks_changed_levels
 * compares a book with the levels seen before and lists those that differ, in the form
 * icemarks_update takes; that folds them into the marks, and icemarks_rebuild ages, fades and
 * ranks the marks into a display list. Rebuilding also writes to the marks (what is hidden, shown
 * and highlighted since when), so its result depends on earlier calls, and the times given to both
 * must come from one clock.
 */
#include "core/icemarks.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "core/detail/int_math.hpp"

namespace qx::core {

namespace {

using detail::floor_div;
using detail::sat_add;
using detail::sat_mul;
using detail::sat_sub;

constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kFadeInNs = 800'000'000;
constexpr int64_t kShownRefreshNs = 1'499'999'999;  // a grown size shows after at most 1.5 s
constexpr int64_t kKeepShownNs = 9'999'999'999;     // a shown mark may be replaced after 10 s

// floor(price / scale) × scale, saturating at the ends of the range.
int64_t bucket(int64_t price, uint32_t scale) {
  // Rounds down for negative prices too: -7 at scale 5 gives -10, where plain division would give
  // -5.
  return sat_mul(floor_div(price, scale), scale);
}

// Starts a mark afresh at its price and side. The shown values follow at once, no fade-in is due,
// and any place on display is given up.
void reset_mark(IcebergMark& m, int64_t size, int64_t measure, uint32_t refills, int64_t now) {
  m.measure = measure;
  m.size = size;
  m.shown_size = size;
  m.refills = refills;
  m.shown_refills = refills;
  m.first_seen = now;
  m.last_change = now;
  m.shown_at = now;
  m.visible_since = 0;
  m.highlighted_since = 0;
  m.hidden = 0;
}

void apply_side(IcebergMarks& im, int64_t price, uint8_t side, int64_t size, int64_t measure, uint32_t refills,
                int64_t now) {
  for (IcebergMark& m : im.marks) {
    if (m.price != price || m.side != side) continue;
    // One value falling alone is no restart. With 5 refills and size 100 held, 2 and 40 reset the
    // mark, while 2 and 120 leave 5 refills and raise the size to 120.
    if (refills < m.refills && size < m.size) {
      // Both fell: a new hidden order has started at this level.
      reset_mark(m, size, measure, refills, now);
      return;
    }
    // Must run before the maxima below, which would hide the growth. A larger measure alone does
    // not renew the mark's age.
    if (size > m.size || refills > m.refills) m.last_change = now;
    m.refills = std::max(m.refills, refills);
    m.measure = std::max(m.measure, measure);
    m.size = std::max(m.size, size);
    return;
  }
  if (im.marks.size() >= kIcebergMaxMarks) {
    size_t oldest = 0;
    for (size_t i = 1; i < im.marks.size(); ++i)
      if (im.marks[i].last_change < im.marks[oldest].last_change) oldest = i;
    // The last mark fills the gap, so the list's order carries no meaning.
    im.marks[oldest] = im.marks.back();
    im.marks.pop_back();
  }
  IcebergMark m;
  m.price = price;
  m.side = side;
  reset_mark(m, size, measure, refills, now);
  im.marks.push_back(m);
}

// A candidate's strength: (refills, size) compared as a pair.
struct Key {
  // Field order decides the comparison: refills first, size only on a tie, so {3, 10} beats {2,
  // 500}.
  uint32_t refills;
  int64_t size;
  friend auto operator<=>(const Key&, const Key&) = default;
};

// Doubles both fields, stopping at their maxima. Against {2, 60} a rival must reach {4, 120}: {4,
// 100} fails, but {5, 1} passes on refills alone.
Key doubled(Key k) {
  Key d;
  d.refills = k.refills > UINT32_MAX / 2 ? UINT32_MAX : k.refills * 2;
  d.size = sat_mul(k.size, 2);
  return d;
}

struct Candidate {
  // Points into im.marks, so the list must not grow or shrink while candidates are in use.
  IcebergMark* mark;
  Key key;
  IcebergDisplay display;
};

// Stronger first, then more recent change, then lower price.
bool before(const Candidate& a, const Candidate& b) {
  if (a.key != b.key) return a.key > b.key;
  if (a.display.last_change != b.display.last_change) return a.display.last_change > b.display.last_change;
  return a.display.price < b.display.price;
}

}  // namespace

void icemarks_update(IcebergMarks& im, const IcebergUpdate* updates, size_t count, uint32_t scale, int64_t now) {
  // Scale 0 cannot be divided by; the marks stay as they are and the updates are ignored.
  if (scale == 0) return;
  if (scale != im.scale) {
    const uint32_t old = im.scale;
    im.scale = scale;
    if (old == 0) {
      im.marks.clear();
    } else {
      // Re-bucket; marks that now share price and side merge into the first.
      size_t kept = 0;
      for (size_t i = 0; i < im.marks.size(); ++i) {
        // A copy, because the list is compacted in place; kept never passes i, so no unread mark
        // is overwritten.
        IcebergMark m = im.marks[i];
        m.price = bucket(m.price, scale);
        IcebergMark* into = nullptr;
        for (size_t j = 0; j < kept; ++j) {
          if (im.marks[j].price == m.price && im.marks[j].side == m.side) {
            into = &im.marks[j];
            break;
          }
        }
        if (into == nullptr) {
          im.marks[kept++] = m;
          continue;
        }
        // Maxima, not sums: 3 and 4 refills merge to 4. The first mark also keeps its own shown
        // values and its place on display.
        into->refills = std::max(into->refills, m.refills);
        into->measure = std::max(into->measure, m.measure);
        into->size = std::max(into->size, m.size);
        into->last_change = std::max(into->last_change, m.last_change);
        into->first_seen = std::min(into->first_seen, m.first_seen);
      }
      im.marks.resize(kept);
    }
  }
  for (size_t i = 0; i < count; ++i) {
    const IcebergUpdate& u = updates[i];
    // Prices are matched as given, not bucketed here, so they must already fit the scale. Zero
    // refills skip a side without clearing its mark.
    if (u.bid_refills != 0) apply_side(im, u.price, 0, u.bid_size, u.bid_measure, u.bid_refills, now);
    if (u.ask_refills != 0) apply_side(im, u.price, 1, u.ask_size, u.ask_measure, u.ask_refills, now);
  }
}

void icemarks_changed_levels(IcebergLevelsSeen& seen, std::vector<IcebergUpdate>& book, int64_t low, int64_t high,
                             uint32_t scale, std::vector<IcebergUpdate>& changed) {
  changed.clear();
  if (scale != seen.scale) {
    // With nothing remembered, the whole book counts as changed.
    seen.levels.clear();
    seen.scale = scale;
  }
  const auto by_price = [](const IcebergUpdate& a, const IcebergUpdate& b) { return a.price < b.price; };
  std::sort(book.begin(), book.end(), by_price);
  // high is taken as the lower edge of its bucket: for 100 at scale 10, levels up to 109 are
  // inside.
  const int64_t top = sat_add(high, int64_t{scale} - 1);
  const auto outside = [&](const IcebergUpdate& u) { return u.price < low || u.price > top; };
  const auto same = [](const IcebergUpdate& a, const IcebergUpdate& b) {
    return a.bid_size == b.bid_size && a.bid_measure == b.bid_measure && a.bid_refills == b.bid_refills &&
           a.ask_size == b.ask_size && a.ask_measure == b.ask_measure && a.ask_refills == b.ask_refills;
  };
  // One merge of two price-ordered lists: the book's levels replace the seen ones
  // inside its prices, the seen ones outside stay.
  seen.next.clear();
  size_t i = 0;
  for (const IcebergUpdate& u : book) {
    // A seen level inside the range but absent from the book is forgotten without being reported;
    // if it returns, it counts as changed.
    for (; i < seen.levels.size() && seen.levels[i].price < u.price; ++i)
      if (outside(seen.levels[i])) seen.next.push_back(seen.levels[i]);
    const bool known = i < seen.levels.size() && seen.levels[i].price == u.price;
    if (!known || !same(seen.levels[i], u)) changed.push_back(u);
    if (known) ++i;
    seen.next.push_back(u);
  }
  for (; i < seen.levels.size(); ++i)
    if (outside(seen.levels[i])) seen.next.push_back(seen.levels[i]);
  // seen.levels stays in price order, which the next merge relies on.
  seen.levels.swap(seen.next);
}

void icemarks_rebuild(IcebergMarks& im, const IcebergSettings& settings, int64_t now,
                      std::vector<IcebergDisplay>& out) {
  out.clear();
  if (settings.enabled != 1) return;
  const int64_t w = sat_mul(settings.window_ms, 1'000'000);
  const int64_t age_limit = sat_add(w, kSecond);
  const uint32_t min_refills = settings.min_refills == 0 ? 1 : settings.min_refills;

  std::array<Candidate, kIcebergMaxMarks> cands;
  size_t n = 0;
  for (IcebergMark& m : im.marks) {
    const int64_t age = sat_sub(now, m.last_change);
    if (age > age_limit || m.refills < min_refills || m.size < settings.min_size) {
      // Losing the highlight here makes a returning mark compete as a newcomer.
      m.hidden = 1;
      m.highlighted_since = 0;
      continue;
    }
    // Only a mark that was hidden fades in; one that qualifies at its first rebuild appears at
    // full opacity.
    if (m.hidden) {
      m.hidden = 0;
      m.visible_since = now;
    }
    int64_t opacity = 255;
    if (age > w) {
      // Linear fade-out over the second after the window.
      __int128 fade = static_cast<__int128>(age - w) * 255 / kSecond;
      // Half a second past the window, fade is 127 and opacity 128. It stops at 1, so a listed
      // mark is never fully transparent.
      opacity = fade >= 254 ? 1 : 255 - static_cast<int64_t>(fade);
    }
    if (m.visible_since != 0) {
      // 128 bits are needed: a mark visible for over about 418 days would overflow 64 bits when
      // multiplied by 255.
      __int128 in = static_cast<__int128>(sat_sub(now, m.visible_since)) * 255 / kFadeInNs;
      int64_t fade_in = in < 1 ? 1 : (in > 255 ? 255 : static_cast<int64_t>(in));
      opacity = std::min(opacity, fade_in);
    }
    // A new refill count shows at once. Size growth alone waits, though ranking below already uses
    // the real size.
    if (m.refills != m.shown_refills || sat_sub(now, m.shown_at) > kShownRefreshNs) {
      m.shown_size = m.size;
      m.shown_refills = m.refills;
      m.shown_at = now;
    }
    // Fits the array because apply_side keeps im.marks within kIcebergMaxMarks.
    Candidate& c = cands[n++];
    c.mark = &m;
    c.key = Key{m.refills, m.size};
    c.display = IcebergDisplay{
        m.price, m.shown_size, m.measure, m.first_seen, m.last_change, m.refills, static_cast<uint8_t>(opacity),
        m.side};
  }
  // Insertion sort: stable, and at most 96 candidates need no scratch memory.
  for (size_t i = 1; i < n; ++i) {
    Candidate x = cands[i];
    size_t j = i;
    while (j > 0 && before(x, cands[j - 1])) {
      cands[j] = cands[j - 1];
      --j;
    }
    cands[j] = x;
  }

  // Marks already shown keep their place; a newcomer displaces one only when
  // that one has been shown for over 10 s and the newcomer is twice as strong.
  std::array<size_t, kIcebergMaxShown> chosen;
  size_t nc = 0;
  std::array<bool, kIcebergMaxMarks> is_chosen{};
  for (size_t i = 0; i < n && nc < kIcebergMaxShown; ++i) {
    // Marks highlighted by an earlier rebuild take places first, whatever their rank.
    if (cands[i].mark->highlighted_since != 0) {
      chosen[nc++] = i;
      is_chosen[i] = true;
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (is_chosen[i]) continue;
    if (nc < kIcebergMaxShown) {
      chosen[nc++] = i;
      is_chosen[i] = true;
      continue;
    }
    // kIcebergMaxShown is no valid index into chosen, so it stands for "none found".
    size_t weak = kIcebergMaxShown;
    for (size_t j = 0; j < nc; ++j) {
      const IcebergMark& m = *cands[chosen[j]].mark;
      // Zero marks a newcomer chosen in this same call, which cannot be displaced again.
      if (m.highlighted_since == 0 || sat_sub(now, m.highlighted_since) <= kKeepShownNs) continue;
      if (weak == kIcebergMaxShown || cands[chosen[j]].key < cands[chosen[weak]].key) weak = j;
    }
    if (weak == kIcebergMaxShown || cands[i].key < doubled(cands[chosen[weak]].key)) continue;
    is_chosen[chosen[weak]] = false;
    for (size_t j = weak; j + 1 < nc; ++j) chosen[j] = chosen[j + 1];
    chosen[nc - 1] = i;
    is_chosen[i] = true;
  }
  for (size_t i = 0; i < n; ++i) {
    IcebergMark& m = *cands[i].mark;
    if (is_chosen[i]) {
      // Zero means "not highlighted", so a time of zero or less is stored as 1. Marks that stay
      // keep their first time.
      if (m.highlighted_since == 0) m.highlighted_since = now > 0 ? now : 1;
    } else {
      m.highlighted_since = 0;
    }
  }
  // Candidates are already in display order.
  for (size_t i = 0; i < n; ++i)
    if (is_chosen[i]) out.push_back(cands[i].display);
}

}  // namespace qx::core
