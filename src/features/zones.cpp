/*
 * Keeps price zones in one table and ends each of them when its own rule is met. Adding a zone
 * files its index under its group and, unless it lasts forever, in a price list, a series list or
 * the session-end list. Trades, bar closes and session ends then walk the matching lists and end
 * zones through `zone_retire`, which acts once per zone. The lists hold indexes into `t.zones`, so
 * an ended zone stays in the table until the whole table is cleared.
 */
#include "features/zones.hpp"

#include <algorithm>

namespace qx::features {

namespace {

// Inserting at the searched position keeps `groups` sorted. An insert may move the other entries,
// so the returned reference holds only until the next new group.
ZoneGroup& group_entry(ZoneTable& t, uint32_t group) {
  auto it = std::lower_bound(t.groups.begin(), t.groups.end(), group,
                             [](const ZoneGroup& g, uint32_t v) { return g.group < v; });
  if (it == t.groups.end() || it->group != group) it = t.groups.insert(it, ZoneGroup{{}, group, 0});
  return *it;
}

// Removes `z` from a stack ordered by `key`, searching only the run of equal keys.
template <class Key, class Less>
void remove_from_stack(std::vector<uint32_t>& stack, uint32_t z, int64_t key, Key key_of, Less less) {
  // `less` must match the order of the stack. With lows 120, 110, 110, 105 and key 110 the search
  // lands on the second entry, and the loop compares at most two indexes.
  auto lo =
      std::lower_bound(stack.begin(), stack.end(), key, [&](uint32_t a, int64_t k) { return less(key_of(a), k); });
  for (auto it = lo; it != stack.end() && key_of(*it) == key; ++it)
    if (*it == z) {
      stack.erase(it);
      return;
    }
}

}  // namespace

uint32_t zone_add(ZoneTable& t, Zone z, uint64_t update_counter) {
  const uint32_t idx = static_cast<uint32_t>(t.zones.size());
  z.created_update = update_counter;
  z.end_reason = kZoneLive;
  z.list = kListNone;
  z.flags = 0;
  // Numbers rise in order of creation and start at 0 again after a clear.
  z.sequence = t.zones.empty() ? 0 : t.zones.back().sequence + 1;
  // The table holds a copy from here on, so the flags below are set through `t.zones[idx]`, not
  // `z`.
  t.zones.push_back(z);
  switch (z.until) {
    case ZoneUntil::Touched:
      zone_place(t, idx);
      break;
    case ZoneUntil::Crossed:
    case ZoneUntil::Bars:
      if (t.series_lists.size() <= z.series) t.series_lists.resize(z.series + 1u);
      t.series_lists[z.series].push_back(idx);
      t.zones[idx].flags |= kZoneInSeriesList;
      break;
    case ZoneUntil::SessionEnd:
      t.session_end_list.push_back(idx);
      t.zones[idx].flags |= kZoneInSessionEndList;
      break;
    case ZoneUntil::Forever:
      break;
  }
  // Zones of every rule count here, `Forever` included.
  ZoneGroup& g = group_entry(t, zone_group(z));
  g.zones.push_back(idx);
  if (g.live < INT32_MAX) g.live += 1;
  return idx;
}

void zone_place(ZoneTable& t, uint32_t zi) {
  Zone& z = t.zones[zi];
  // While no price is known a zone goes to `inside`, which makes the next trade run a full pass
  // and sort it out. Band edges count as inside: at price 100 a zone from 100 to 105 is not above.
  if (t.price_known == 1 && t.price < z.low) {
    // First position whose low <= z.low: equal keys placed later sit before earlier ones.
    auto it = std::partition_point(t.above.begin(), t.above.end(), [&](uint32_t a) { return t.zones[a].low > z.low; });
    t.above.insert(it, zi);
    z.list = kListAbove;
  } else if (t.price_known == 1 && z.high < t.price) {
    auto it =
        std::partition_point(t.below.begin(), t.below.end(), [&](uint32_t a) { return t.zones[a].high < z.high; });
    t.below.insert(it, zi);
    z.list = kListBelow;
  } else {
    t.inside.push_back(zi);
    z.list = kListInside;
  }
}

void zone_retire(ZoneTable& t, uint32_t zi, uint8_t reason, int64_t end_bar_time, uint16_t end_same_time,
                 int64_t end_price) {
  Zone& z = t.zones[zi];
  if (z.end_reason != kZoneLive) return;
  z.end_reason = reason;
  z.end_bar_time = end_bar_time;
  z.end_same_time = end_same_time;
  z.end_price = end_price;
  if (z.until == ZoneUntil::Touched) {
    // The touch pass takes a zone off its list and sets `kListNone` beforehand, so none of these
    // branches runs for it.
    if (z.list == kListInside) {
      // `inside` has no order, so the last index can fill the hole.
      auto it = std::find(t.inside.begin(), t.inside.end(), zi);
      if (it != t.inside.end()) {
        *it = t.inside.back();
        t.inside.pop_back();
      }
    } else if (z.list == kListBelow) {
      remove_from_stack(
          t.below, zi, z.high, [&](uint32_t a) { return t.zones[a].high; }, [](int64_t a, int64_t b) { return a < b; });
    } else if (z.list == kListAbove) {
      remove_from_stack(
          t.above, zi, z.low, [&](uint32_t a) { return t.zones[a].low; }, [](int64_t a, int64_t b) { return a > b; });
    }
    z.list = kListNone;
  }
  ZoneGroup& g = group_entry(t, zone_group(z));
  if (g.live > 0) g.live -= 1;
}

void zones_touch_pass(ZoneTable& t, int64_t p, uint64_t u, int64_t time, const ZoneBarSource& bars,
                      std::vector<ZoneRecord>& records) {
  t.touched.clear();
  // Stored before the lists are walked, because `zone_place` compares against it.
  t.price_known = 1;
  t.price = p;
  {
    // With the old inside zones moved to `scratch`, those that come inside from a stack during
    // this pass are not examined twice.
    std::swap(t.inside, t.scratch);
    while (!t.above.empty()) {
      const uint32_t zi = t.above.back();
      Zone& z = t.zones[zi];
      // The back has the lowest low, so the rest of the stack is out of reach too.
      if (p < z.low) break;
      t.above.pop_back();
      if (p > z.high) {
        z.list = kListNone;
        zone_place(t, zi);  // went through without a print inside: now below
      } else if (z.created_update < u) {
        // A zone cannot be touched by the update that made it: one made at update 7 goes inside
        // while `u` is 7 and can end once `u` is 8.
        z.list = kListNone;
        t.touched.push_back(zi);
      } else {
        z.list = kListInside;
        t.inside.push_back(zi);
      }
    }
    while (!t.below.empty()) {
      const uint32_t zi = t.below.back();
      Zone& z = t.zones[zi];
      if (z.high < p) break;
      t.below.pop_back();
      if (p < z.low) {
        z.list = kListNone;
        zone_place(t, zi);
      } else if (z.created_update < u) {
        z.list = kListNone;
        t.touched.push_back(zi);
      } else {
        z.list = kListInside;
        t.inside.push_back(zi);
      }
    }
    for (uint32_t zi : t.scratch) {
      Zone& z = t.zones[zi];
      if (p < z.low || p > z.high) {
        z.list = kListNone;
        zone_place(t, zi);
      } else if (z.created_update < u) {
        z.list = kListNone;
        t.touched.push_back(zi);
      } else {
        z.list = kListInside;
        t.inside.push_back(zi);
      }
    }
    t.scratch.clear();
  }
  if (t.touched.empty()) return;
  // The three lists yield zones in mixed order; sorting makes the records follow creation order.
  std::sort(t.touched.begin(), t.touched.end(),
            [&](uint32_t a, uint32_t b) { return t.zones[a].sequence < t.zones[b].sequence; });
  for (uint32_t zi : t.touched) {
    const Zone& z = t.zones[zi];
    auto eb = bars.last_bar(z.series);
    zone_retire(t, zi, kZoneTouched, eb ? eb->open_time : INT64_MIN, eb ? eb->same_time : 0, p);
    records.push_back(ZoneRecord{z.low, z.high, p, time, z.tag, z.tag2, z.tag3, 0, 0});
  }
  t.touched.clear();
}

void zones_on_bar_close(ZoneTable& t, uint16_t series, int64_t n, int64_t bar_time, uint16_t same_time, int64_t c,
                        int64_t clock, std::vector<ZoneRecord>& records) {
  if (series >= t.series_lists.size() || t.series_lists[series].empty()) return;
  std::vector<uint32_t>& list = t.series_lists[series];
  size_t keep = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const uint32_t zi = list[i];
    Zone& z = t.zones[zi];
    bool kept = false;
    if (z.end_reason != kZoneLive) {
      kept = false;
    } else if (z.until == ZoneUntil::Bars) {
      if (n < z.count_from_bar) {
        kept = true;
      } else {
        // With 3 bars left, a zone survives two counted closes and ends at the third; 0 or 1 ends
        // at the first.
        const int32_t before = z.bars_left;
        if (z.bars_left > 0) z.bars_left -= 1;
        if (before > 1)
          kept = true;
        else
          zone_retire(t, zi, kZoneEnded, bar_time, same_time, c);
      }
    } else if (z.until == ZoneUntil::Crossed) {
      // A side 0 zone from 100 to 105 survives a close of 100 and ends at 99.
      bool allowed = z.side == 0 ? c >= z.low : z.side == 1 ? c <= z.high : (z.low <= c && c <= z.high);
      if (n < z.crossed_from_bar || allowed) {
        kept = true;
      } else {
        zone_retire(t, zi, kZoneCrossed, bar_time, same_time, c);
        records.push_back(ZoneRecord{z.low, z.high, c, clock, z.tag, z.tag2, z.tag3, 1, 0});
      }
    }
    // `keep` never passes `i`, so survivors are packed into the list while it is read, in their
    // old order.
    if (kept)
      list[keep++] = zi;
    else
      z.flags &= static_cast<uint8_t>(~kZoneInSeriesList);
  }
  list.resize(keep);
}

void zones_on_session_end(ZoneTable& t, const ZoneBarSource& bars) {
  for (uint32_t zi : t.session_end_list) {
    Zone& z = t.zones[zi];
    z.flags &= static_cast<uint8_t>(~kZoneInSessionEndList);
    if (z.end_reason == kZoneLive && z.until == ZoneUntil::SessionEnd) {
      auto eb = bars.last_bar(z.series);
      // No trade or close ended this zone, so its end price is 0 and no record is made.
      zone_retire(t, zi, kZoneEnded, eb ? eb->open_time : INT64_MIN, eb ? eb->same_time : 0, 0);
    }
  }
  t.session_end_list.clear();
}

void zones_clear(ZoneTable& t) {
  t.zones.clear();
  t.above.clear();
  t.below.clear();
  t.inside.clear();
  t.scratch.clear();
  t.session_end_list.clear();
  t.touched.clear();
  for (auto& l : t.series_lists) l.clear();
  t.groups.clear();
  // The old `price` may stay, as placement ignores it while this is 0.
  t.price_known = 0;
}

}  // namespace qx::features
