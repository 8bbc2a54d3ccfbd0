#pragma once
// Strategy overlay inputs: the shared event buffer a chart's strategy overlay
// reads, with a sample buffer that shows the overlay without a strategy. The
// tester overlay's own state lives with the candle chart (scene/candle/tester.hpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instrument.hpp"
#include "scene/style.hpp"

namespace qx::scene {

// One overlay event: 64 plain bytes in the order the overlay reads them.
struct OverlayEvent {
  int64_t time = 0;       // nanoseconds since 1970
  uint64_t sequence = 0;  // the record's own index in its buffer, set when pushed
  uint64_t order = 0;     // order id; 0 for events of no order
  int64_t price = 0;      // ticks
  int64_t price2 = 0;     // previous price of a moved order, or a closed trade's result in money
  int64_t size = 0;       // size units; negative for a short position
  uint32_t label = 0;     // label id; 0 = none
  core::InstrumentId instrument = 0;
  uint8_t type = 0;
  uint8_t side = 0;  // 1 buy or long, 2 sell or short, 0 none
  uint8_t leg = 0;   // 1 entry, 2 stop, 3 target, 0 none
  uint8_t flags = 0;
  uint8_t pad[4] = {};
};
static_assert(sizeof(OverlayEvent) == 64);
static_assert(offsetof(OverlayEvent, sequence) == 8 && offsetof(OverlayEvent, order) == 16 &&
              offsetof(OverlayEvent, price) == 24 && offsetof(OverlayEvent, price2) == 32 &&
              offsetof(OverlayEvent, size) == 40 && offsetof(OverlayEvent, label) == 48 &&
              offsetof(OverlayEvent, instrument) == 52 && offsetof(OverlayEvent, type) == 56 &&
              offsetof(OverlayEvent, side) == 57 && offsetof(OverlayEvent, leg) == 58 &&
              offsetof(OverlayEvent, flags) == 59 && offsetof(OverlayEvent, pad) == 60);

namespace overlay_event {
inline constexpr uint8_t kSetup = 1, kPlaced = 2, kMoved = 4, kCancelled = 6, kTriggered = 8, kFilled = 9,
                         kPositionSize = 10, kPositionOpened = 11, kTradeClosed = 12, kNote = 15;
}

inline constexpr size_t kOverlayEventCapacity = 256;
inline constexpr size_t kOverlayLabelCapacity = 16;

// Events of a strategy in push order, with interned label texts. Built on the UI
// thread, then shared; every access to records, count and labels takes `lock`.
struct OverlayEventBuffer {
  std::array<OverlayEvent, kOverlayEventCapacity> records{};
  uint64_t record_capacity = kOverlayEventCapacity;
  // Cell 0 is never used, so label id 0 means no label; a cell is written once.
  std::array<std::optional<std::string>, kOverlayLabelCapacity> labels;
  uint64_t label_capacity = kOverlayLabelCapacity;
  uint64_t count = 0;
  uint64_t epoch = 1;  // read by the overlay
  uint64_t next_label = 1;
  std::mutex lock;
  bool poisoned = false;  // a holder failed while holding the lock; readers carry on
};

// Appends `ev` with its sequence set to its slot; a full buffer drops it silently.
void overlay_event_push(OverlayEventBuffer& buf, const OverlayEvent& ev);

// Id of `text` in a fresh label cell; 0 (nothing kept) when the cells are used up.
uint32_t overlay_label_intern(OverlayEventBuffer& buf, std::string_view text);

// Runs `fn` under the buffer's lock; an exception leaving `fn` poisons the buffer.
template <class Fn>
decltype(auto) overlay_events_locked(OverlayEventBuffer& buf, Fn&& fn) {
  std::lock_guard guard(buf.lock);
  try {
    return fn(buf);
  } catch (...) {
    buf.poisoned = true;
    throw;
  }
}

// A sample strategy for a chart showing [start, end] ns and [low, high] ticks: a long
// trade reaching its target, a roll note, a stopped-out short and an open long.
std::unique_ptr<OverlayEventBuffer> sample_overlay_events(const core::Instrument& inst, int64_t start, int64_t end,
                                                          int64_t low, int64_t high);

// Result in money units of `ticks` price ticks on `size` size units, rounded half
// away from zero and saturated to 64 bits.
int64_t overlay_trade_result(const core::Instrument& inst, int64_t ticks, int64_t size);

}  // namespace qx::scene
