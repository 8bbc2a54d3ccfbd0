#include "app/automation/live_tail.hpp"

#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace qx::app {

namespace {

constexpr int64_t kDayNs = 86'400'000'000'000;
// The trade flag the recording keeps for a side the engine inferred.
constexpr uint8_t kInferredSide = 0x40;

int64_t payload(const core::StreamRecord& r, int k) {
  int64_t w = 0;
  std::memcpy(&w, reinterpret_cast<const char*>(&r) + 16 + 8 * k, 8);
  return w;
}

int64_t day_of(int64_t ns) {
  return ns >= 0 ? ns / kDayNs : (ns - kDayNs + 1) / kDayNs;
}

}  // namespace

bool LiveTradeTail::same(const Trade& t, const Key& k) {
  return t.ts_exch == k.ts_exch && int64_t(t.row[2]) == k.price && int64_t(t.row[3]) == k.qty && t.row[4] == k.trade_id;
}

LiveTradeTail::Trade LiveTradeTail::trade_of(const core::StreamRecord& r) {
  Trade t;
  t.ts_exch = payload(r, 9);
  const uint64_t group = uint64_t(payload(r, 10)) >> 32;
  // The batch's receive time stands for the trade's (the recorder files the trade by it).
  t.row = {uint64_t(r.time),
           uint64_t(r.word1 != 0 ? r.word1 : r.time),
           uint64_t(payload(r, 0)),
           uint64_t(payload(r, 1)),
           uint64_t(payload(r, 8)),
           (group & 0xFFFF'FFFF) | uint64_t(r.side) << 32 | uint64_t(r.venue) << 40 |
               uint64_t(r.flags & 4 ? kInferredSide : 0) << 48};
  return t;
}

void LiveTradeTail::Ring::push(const Trade& t) {
  if (slots.size() < kKept) {
    if (slots.capacity() < kKept) slots.reserve(kKept);
    slots.push_back(t);
    return;
  }
  slots[head] = t;
  head = (head + 1) % kKept;
}

void LiveTradeTail::take(const core::StreamRecord& r) {
  if (r.kind != 1) return;
  kept_[r.instrument].push(trade_of(r));
}

void LiveTradeTail::join(strat::TradeLogCatalogue& log, uint32_t instrument) {
  skip_through_.erase(instrument);
  const auto k = kept_.find(instrument);
  const bool read = k != kept_.end() && k->second.size() > 0;
  std::shared_ptr<strat::DayMap> map;
  {
    std::unique_lock lock(log.lock);
    auto& known = log.instruments[instrument];
    if (!known) {
      if (!read) {
        log.instruments.erase(instrument);  // nothing recorded, nothing read: nothing replays
        return;
      }
      // The recorder has not written the day out yet: its trades are all in the stream.
      known = std::make_shared<strat::DayMap>();
    }
    map = known;
  }
  std::unique_lock lock(map->lock);
  std::optional<Key> last;
  uint64_t twins = 0;  // rows of the newest day that read as its last one
  if (!map->days.empty()) {
    const strat::DayLog& newest = *map->days.rbegin()->second;
    if (!newest.segments.empty()) {
      const strat::MappedSegment& s = newest.segments.back();
      const strat::TradeColumns& c = *s.columns;
      const uint64_t i = s.first_row + s.rows - 1;
      if (s.rows > 0 && i < c.rows()) last = Key{c.time[i], c.ts_exch[i], c.price[i], c.qty[i], c.trade_id[i]};
    }
    if (last) {
      // A venue without trade ids can repeat a row exactly: the files' last trade is
      // the how-manieth of its kind, and the stream's reads are matched by that count.
      for (const strat::MappedSegment& s : newest.segments) {
        const strat::TradeColumns& c = *s.columns;
        for (uint64_t i = s.first_row; i < s.first_row + s.rows && i < c.rows(); ++i)
          twins += c.ts_exch[i] == last->ts_exch && c.price[i] == last->price && c.qty[i] == last->qty &&
                   c.trade_id[i] == last->trade_id;
      }
    }
  }
  if (!read) {
    // Nothing read yet: whatever the files hold comes again in the stream.
    if (last) skip_through_[instrument] = Skip{*last, twins};
    return;
  }
  const Ring& kept = k->second;
  size_t from = 0;
  if (last) {
    uint64_t met = 0;
    size_t j = 0;
    for (; j < kept.size() && met < twins; ++j) met += same(kept[j], *last);
    if (met == twins) {
      from = j;  // the trades read after the files' last one
    } else if (met > 0 || int64_t(kept[0].row[0]) <= last->time) {
      // The files are ahead of the stream: the trades they hold come again.
      skip_through_[instrument] = Skip{*last, twins - met};
      return;
    }
  }
  // The newest recorded day, or when none is written yet the day the stream is in:
  // trades of days before it are never the day being recorded.
  int64_t key = map->days.empty() ? day_of(int64_t(kept[kept.size() - 1].row[1])) : map->days.rbegin()->first;
  auto& slot = map->days[key];
  if (!slot) slot = std::make_shared<strat::DayLog>();
  std::shared_ptr<strat::DayLog> day = slot;
  uint64_t day_row = day->mapped_rows + day->tail_rows();
  // Group ids as the files' rows number them: 1 + the day row of the group's first
  // trade; the engine's own group number tells which trades are one group.
  uint64_t engine_group = UINT64_MAX;
  uint32_t group = 0;
  for (size_t i = from; i < kept.size(); ++i) {
    const int64_t d = day_of(int64_t(kept[i].row[1]));
    if (d < key) continue;
    if (d > key) {
      key = d;
      auto [it, fresh] = map->days.try_emplace(d, nullptr);
      if (fresh) it->second = std::make_shared<strat::DayLog>();
      day = it->second;
      day_row = day->mapped_rows + day->tail_rows();
      engine_group = UINT64_MAX;
    }
    strat::TailRow row = kept[i].row;
    const uint64_t g = row[5] & 0xFFFF'FFFF;
    if (g != engine_group) group = uint32_t(day_row + 1);
    engine_group = g;
    row[5] = (row[5] & ~uint64_t(0xFFFF'FFFF)) | group;
    day->tail_append(row);
    ++day_row;
  }
  if (day->mapped_rows + day->tail_rows() == 0) map->days.erase(key);
}

bool LiveTradeTail::pass(const core::StreamRecord& r) {
  if (r.kind != 1 || skip_through_.empty()) return true;
  const auto it = skip_through_.find(r.instrument);
  if (it == skip_through_.end()) return true;
  Skip& skip = it->second;
  if (same(trade_of(r), skip.last)) {
    if (skip.left <= 1)
      skip_through_.erase(it);
    else
      --skip.left;
    return false;
  }
  if (r.time > skip.last.time) {
    // Past the files' last trade without meeting it: the rest is new.
    skip_through_.erase(it);
    return true;
  }
  return false;
}

}  // namespace qx::app
