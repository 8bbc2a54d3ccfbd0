#pragma once
// Absorption: aggressive trades hitting one price level again and again while
// the level holds. A detector follows one episode per book side and reports
// every step of it as a record; scripts decide which episodes count.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qx::features {

// One episode of one side.
struct AbsorptionEpisode {
  int64_t price = 0;
  int64_t start_time = 0;
  int64_t last_time = 0;
  int64_t quantity = 0;
  int64_t resting_at_start = 0;
  int64_t refilled = 0;
  int64_t episode = 0;
  int32_t prints = 0;  // saturates at 0xFFFFFFFF read as unsigned
  uint8_t active = 0;
};

// How a record leaves its episode.
enum AbsorptionEnd : uint8_t { kAbsorptionGoesOn = 0, kAbsorptionHeld = 1, kAbsorptionBroken = 2 };

// One step of an episode (payload of an absorption event).
struct AbsorptionRecord {
  int64_t price;
  int64_t quantity;
  int64_t excess;
  int64_t duration;
  int64_t time;
  int64_t start_time;
  int64_t episode;
  uint32_t detector;
  uint32_t prints;
  uint8_t end_reason;
  uint8_t side;  // 0 bid, 1 ask
  uint8_t within_mark;
  uint8_t pad[5];
};
static_assert(sizeof(AbsorptionRecord) == 72);
static_assert(offsetof(AbsorptionRecord, detector) == 56 && offsetof(AbsorptionRecord, end_reason) == 64);

// One detector per distinct time-out; episode 0 is the bid side, 1 the ask side.
struct AbsorptionDetector {
  AbsorptionEpisode episodes[2];
  int64_t timeout_ns = 1000000;
  int64_t next_episode = 1;
  uint32_t index = 0;
  uint32_t timeout_ms = 1;
};

// What the frame tells a detector about the update it is running.
struct AbsorptionClock {
  int64_t clock;       // the frame's clock
  int64_t start_mark;  // the frame's start mark; INT64_MIN = none
};

// A trade as a detector sees it.
struct AbsorptionTrade {
  int64_t time;
  int64_t price;
  int64_t quantity;
  int64_t resting;  // size resting at the price before the trade
  uint8_t side;     // 1 buy aggressor (ask episode), other sell aggressor (bid episode)
};

// Where a detector puts each record it makes: `next(ctx)` hands out the record
// to fill, e.g. a slot in the caller's own output list.
struct AbsorptionSink {
  AbsorptionRecord& (*next)(void* ctx);
  void* ctx;
};

// Finds the detector of `ms` (0 reads as 1) or appends one; returns its index.
uint32_t absorption_detector_add(std::vector<AbsorptionDetector>& list, uint32_t ms);
// The within-mark flag of a record made now.
uint8_t absorption_within_mark(const AbsorptionDetector& d, const AbsorptionClock& c);
// A live aggressor trade; `session_changed` when this update changed the session.
void absorption_on_trade(AbsorptionDetector& d, const AbsorptionTrade& t, bool session_changed,
                         const AbsorptionClock& c, std::vector<AbsorptionRecord>& out);
// The same, each record written where `sink` says.
void absorption_on_trade(AbsorptionDetector& d, const AbsorptionTrade& t, bool session_changed,
                         const AbsorptionClock& c, AbsorptionSink sink);
// A non-snapshot level change; bests are INT64_MIN when the side has none.
void absorption_on_level(AbsorptionDetector& d, uint8_t side, int64_t price, int64_t net, bool far, bool has_bid,
                         int64_t best_bid, bool has_ask, int64_t best_ask, const AbsorptionClock& c,
                         std::vector<AbsorptionRecord>& out);
// Ends episodes idle for the time-out.
void absorption_expire(AbsorptionDetector& d, int64_t now, uint8_t flag, std::vector<AbsorptionRecord>& out);
// Ends both episodes at a session change.
void absorption_end_session(AbsorptionDetector& d, int64_t now, uint8_t flag, std::vector<AbsorptionRecord>& out);
// Deactivates side 0, 1 or (2) both without records.
void absorption_clear_side(AbsorptionDetector& d, uint8_t side);

}  // namespace qx::features
