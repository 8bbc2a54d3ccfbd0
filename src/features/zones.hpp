#pragma once
// Zones and rays drawn by scripts, and the rules that end them: a touch by a
// trade, a bar closing on the wrong side, the session end, or a count of bars.
// Zones waiting for a touch sit in two price-ordered stacks so that one trade
// only looks at the zones it reaches.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qx::features {

// The rule that ends a zone.
enum class ZoneUntil : int32_t { Touched = 0, Crossed = 1, SessionEnd = 2, Forever = 3, Bars = 4 };

// Why a zone ended; 0 while live.
enum ZoneEndReason : uint8_t { kZoneLive = 0, kZoneTouched = 1, kZoneCrossed = 2, kZoneEnded = 3 };

// Which price list holds a zone.
enum ZoneList : uint8_t { kListNone = 0, kListAbove = 1, kListBelow = 2, kListInside = 3 };

// Bits of `Zone::flags`.
inline constexpr uint8_t kZoneInSeriesList = 1;
inline constexpr uint8_t kZoneInSessionEndList = 2;

// One zone or ray (a ray has low = high).
struct Zone {
  ZoneUntil until = ZoneUntil::Touched;
  int64_t low = 0;
  int64_t high = 0;
  int64_t end_bar_time = INT64_MIN;
  uint16_t end_same_time = 0;
  int64_t end_price = 0;
  uint64_t created_update = 0;
  int64_t crossed_from_bar = 0;
  int64_t count_from_bar = 0;
  uint64_t sequence = 0;
  int64_t tag = 0;  // upper 32 bits are the zone's group
  uint32_t tag2 = 0;
  int32_t bars_left = 0;
  uint16_t tag3 = 0;
  uint16_t series = 0;
  uint8_t side = 0;  // crossed: 0 price was above, 1 below, 2 inside
  uint8_t end_reason = kZoneLive;
  uint8_t flags = 0;
  uint8_t list = kListNone;
};

inline uint32_t zone_group(const Zone& z) {
  return static_cast<uint32_t>(static_cast<uint64_t>(z.tag) >> 32);
}

// What a zone ended by a touch or a cross reports (payload of a zone-ended event).
struct ZoneRecord {
  int64_t low;
  int64_t high;
  int64_t price;
  int64_t time;
  int64_t tag;
  uint32_t tag2;
  uint16_t tag3;
  uint8_t kind;  // 0 touched, 1 crossed
  uint8_t unused;
};
static_assert(sizeof(ZoneRecord) == 48);
static_assert(alignof(ZoneRecord) == 8);
static_assert(offsetof(ZoneRecord, tag) == 32 && offsetof(ZoneRecord, tag2) == 40 && offsetof(ZoneRecord, tag3) == 44 &&
              offsetof(ZoneRecord, kind) == 46);

// Zones of one group and how many are still live.
struct ZoneGroup {
  std::vector<uint32_t> zones;
  uint32_t group = 0;
  int32_t live = 0;
};

// Every zone of a frame and the lists that find them.
struct ZoneTable {
  uint64_t price_known = 0;
  int64_t price = 0;
  std::vector<Zone> zones;
  std::vector<uint32_t> above;   // low descending: the nearest zone above is last
  std::vector<uint32_t> below;   // high ascending: the nearest zone below is last
  std::vector<uint32_t> inside;  // unordered
  std::vector<uint32_t> scratch;
  std::vector<std::vector<uint32_t>> series_lists;
  std::vector<uint32_t> session_end_list;
  std::vector<ZoneGroup> groups;  // sorted by group
  std::vector<uint32_t> touched;
};

// The bar a zone ends at: open time and same-time number of a series' forming bar.
struct ZoneEndBar {
  int64_t open_time;
  uint16_t same_time;
};

// Answers, for a series index, its last bar (none when there is no series, bar or statistics).
class ZoneBarSource {
 public:
  virtual ~ZoneBarSource() = default;
  virtual std::optional<ZoneEndBar> last_bar(uint16_t series) const = 0;
};

// Adds a zone made at update `update_counter`, putting it in the lists its rule calls for;
// returns its index.
uint32_t zone_add(ZoneTable& t, Zone z, uint64_t update_counter);
// Puts a `touched` zone into the price list its band calls for.
void zone_place(ZoneTable& t, uint32_t z);
// Ends a zone once; later calls leave it as it is.
void zone_retire(ZoneTable& t, uint32_t z, uint8_t reason, int64_t end_bar_time, uint16_t end_same_time,
                 int64_t end_price);
// The touch pass over the zone lists, for a trade that reaches a zone or
// meets zones it is inside.
void zones_touch_pass(ZoneTable& t, int64_t price, uint64_t update_counter, int64_t time, const ZoneBarSource& bars,
                      std::vector<ZoneRecord>& records);
// Touch pass of a counted trade; appends records of the zones it ended. Most
// trades reach neither the nearest zone above nor the nearest below and are
// inside none: they only become the table's latest price.
inline void zones_on_trade(ZoneTable& t, int64_t price, uint64_t update_counter, int64_t time,
                           const ZoneBarSource& bars, std::vector<ZoneRecord>& records) {
  const bool reaches_above = !t.above.empty() && price >= t.zones[t.above.back()].low;
  const bool reaches_below = !t.below.empty() && t.zones[t.below.back()].high >= price;
  if (reaches_above || reaches_below || !t.inside.empty()) {
    zones_touch_pass(t, price, update_counter, time, bars, records);
    return;
  }
  t.price_known = 1;
  t.price = price;
}
// Bar-close pass of bar `bar` of series `series`.
void zones_on_bar_close(ZoneTable& t, uint16_t series, int64_t bar, int64_t bar_open_time, uint16_t bar_same_time,
                        int64_t bar_close, int64_t clock, std::vector<ZoneRecord>& records);
// Session-end pass: ends the session_end zones.
void zones_on_session_end(ZoneTable& t, const ZoneBarSource& bars);
// Frame reset.
void zones_clear(ZoneTable& t);

}  // namespace qx::features
