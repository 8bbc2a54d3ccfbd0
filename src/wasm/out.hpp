#pragma once
// The out-buffer a script fills during a call and the host's check of it.
//
// Layout in module memory (little-endian):
//   0x3000 u32 slots       32-byte slots used, at most 4096 (an order request uses 4)
//   0x3004 u32 text_bytes  at most 65536
//   0x3008 u32 overflow    must be 0
//   0x3010 slots           OutputRecord (32 bytes) or OrderRequest (128 bytes), no gaps
//   0x24000 text area      65536 bytes of UTF-8 that records point into
// The check reads only; it never repairs or drops a bad record: the first
// broken rule fails the whole buffer with a message naming the record.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qx::wasm {

enum class OutputKind : uint8_t {
  Plot = 1,
  Background = 2,
  CandleColor = 3,
  Mark = 4,
  Alert = 5,
  Log = 6,
  Zone = 7,
  Ray = 8,
  Ladder = 9,
  Watch = 10,
  Order = 20,
};

struct OutputRecord {
  uint8_t kind;
  uint8_t flags;
  uint16_t index;
  uint32_t word;
  double a;
  double b;
  uint32_t text_offset;
  uint32_t text_length;
};
static_assert(sizeof(OutputRecord) == 32);
static_assert(offsetof(OutputRecord, a) == 8 && offsetof(OutputRecord, b) == 16);
static_assert(offsetof(OutputRecord, text_offset) == 24 && offsetof(OutputRecord, text_length) == 28);

struct OrderRequest {
  uint8_t kind;  // 20
  uint8_t flags;
  uint16_t index;
  uint32_t action;  // 1..9
  double size, limit_at, stop_at, stop_loss, take_profit, stop_loss_at, take_profit_at, trail, trail_after, stop_risk;
  uint32_t argument_bits;  // bit n: the n-th field above was given
  uint32_t tag;            // 0 none, else 1..tag count
  uint32_t unit_bits;      // 2-bit unit codes of stop_loss, take_profit, trail, trail_after
  uint8_t side;            // action 9: 1 or 2
  uint8_t reserved[27];
};
static_assert(sizeof(OrderRequest) == 128);
static_assert(offsetof(OrderRequest, size) == 8 && offsetof(OrderRequest, stop_risk) == 80);
static_assert(offsetof(OrderRequest, argument_bits) == 88 && offsetof(OrderRequest, tag) == 92);
static_assert(offsetof(OrderRequest, unit_bits) == 96 && offsetof(OrderRequest, side) == 100);

// The counts a record's index must stay below, from the manifest.
struct OutputLimits {
  bool has_watches = false;
  uint32_t watches = 0, plots = 0, marks = 0, alerts = 0, zones = 0, rays = 0, ladders = 0, logs = 0, tags = 0;
};

// The (last price, tick size) pair distances are measured from; valid when both are finite and tick > 0.
struct ReferencePair {
  double last_price;
  double tick_size;
};

// A passed check.
struct OutCheck {
  uint32_t slots = 0;
  uint32_t accepted = 0;  // order requests included
  uint32_t skipped = 0;
  uint32_t orders = 0;
  uint32_t text_extent = 0;
  bool whole_text = true;  // the text prefix is valid UTF-8; else each slice was checked alone
};

struct OutCheckFailure {
  std::string message;
  uint32_t index = 0;  // slot of the record at fault
  uint8_t kind = 0;
};

// Checks the out-buffer: `memory` is the whole module memory.
bool check_out_buffer(std::span<const uint8_t> memory, const OutputLimits& limits, ReferencePair ref, OutCheck& ok,
                      OutCheckFailure& fail);

// Whether an accepted record is left out of the outputs (a NaN where a zone,
// ray or ladder needs a price).
bool output_record_skipped(const OutputRecord& r);

// One entry handed over by `outputs`, in slot order.
struct ScriptOutput {
  bool is_order = false;
  OutputRecord record{};  // not an order
  std::string_view text;  // the record's text, empty when none or unreadable
  OrderRequest order{};   // an order
};

// Outputs of earlier calls that were not taken, copied out of the memory.
struct OutputBacklog {
  std::vector<uint8_t> records;  // slots in their memory layouts
  std::string text;
  uint32_t accepted = 0, orders = 0, skipped = 0;
  bool taken = false;
  uint32_t slots() const { return uint32_t(records.size() / 32); }
  void clear() {
    records.clear();
    text.clear();
    accepted = orders = skipped = 0;
    taken = false;
  }
};

inline constexpr uint32_t kBacklogSlots = 65536;
inline constexpr uint32_t kBacklogTextBytes = 1048576;

}  // namespace qx::wasm
