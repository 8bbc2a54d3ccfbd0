#pragma once
// The strategy-tester overlay of a candle chart: it reads a test run's journal
// (orders, fills, position, marks, notes) into its own lists, then draws marks,
// order lines, the position and trade connectors, placing labels by priority so
// that a more important label is never hidden by a less important one.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/instrument.hpp"
#include "scene/format.hpp"
#include "scene/nav/price_scale.hpp"
#include "scene/nav/time_axis.hpp"
#include "scene/scene.hpp"

namespace qx::scene {

struct CandleBar;

// One journal record as the tester writes it.
struct JournalRecord {
  int64_t time = 0;    // ns since 1970 UTC
  int64_t unused = 0;  // not read by the overlay
  int64_t id = 0;      // order id, or mark id for marks
  int64_t price = 0;   // ticks (position records: average price)
  int64_t value = 0;   // mark colour (text labels) or a closed trade's profit in micros
  int64_t amount = 0;  // fixed point of qty_exp (position records: signed position)
  uint32_t text_id = 0;
  uint32_t instrument = 0;  // 0 = any
  uint8_t kind = 0;
  uint8_t side = 0;   // 1 buy, 2 sell
  uint8_t role = 0;   // marks: 10 text label; orders: 0 plain, 1 entry, 2/4 stop, 3 target, 5 exit, 6 flatten
  uint8_t flags = 0;  // bit 0 provisional, 1 not drawn, 2 faded, 3 ignore
  uint8_t pad[4] = {};
};
static_assert(sizeof(JournalRecord) == 64);
static_assert(offsetof(JournalRecord, text_id) == 48 && offsetof(JournalRecord, kind) == 56 &&
              offsetof(JournalRecord, flags) == 59);

namespace journal_kind {
inline constexpr uint8_t kMark = 1, kPlaced = 2, kAmended = 3, kMoved = 4, kMoved2 = 5, kGone = 6, kFill = 9,
                         kPosition = 10, kTradeOpened = 11, kTradeClosed = 12, kNote = 15;
}

// A record with the fields most kinds use; the others zero.
JournalRecord journal_record_make(int64_t time, uint8_t kind, int64_t id, int64_t price, int64_t amount, uint8_t side,
                                  uint8_t role = 0, uint32_t text_id = 0, int64_t value = 0);

// What the overlay reads of a run's journal. Safe against a writer appending at the same time.
class TesterJournal {
 public:
  virtual ~TesterJournal() = default;
  virtual uint64_t journal_generation() const = 0;
  virtual uint64_t journal_len() const = 0;
  virtual std::optional<JournalRecord> journal_record(uint64_t index) const = 0;
  virtual std::optional<std::string_view> journal_text(uint32_t id) const = 0;
  // Index range [lo, hi) of the records whose time lies in [t0, t1).
  virtual std::pair<uint64_t, uint64_t> journal_range(int64_t t0, int64_t t1) const = 0;
};

// A complete journal that never changes, e.g. the sample run shown without a tester.
class JournalSnapshot final : public TesterJournal {
 public:
  std::vector<JournalRecord> records;             // in time order
  std::vector<std::optional<std::string>> texts;  // by text id; id 0 is never answered
  uint64_t generation = 1;

  uint64_t journal_generation() const override { return generation; }
  uint64_t journal_len() const override { return records.size(); }
  std::optional<JournalRecord> journal_record(uint64_t index) const override;
  std::optional<std::string_view> journal_text(uint32_t id) const override;
  std::pair<uint64_t, uint64_t> journal_range(int64_t t0, int64_t t1) const override;
  // Stores a text under the next id and returns it.
  uint32_t add_text(std::string_view text);
};

// Sample records over a stretch of a chart (times in ns, prices in ticks): entries,
// stops, targets, fills and the texts "Long setup", "Short setup", "stop" and a roll note.
std::shared_ptr<JournalSnapshot> overlay_sample_journal(const core::Instrument& inst, int64_t t0, int64_t t1,
                                                        int64_t low, int64_t high);

// A label the overlay may draw; placement decides whether it is shown.
struct OverlayLabel {
  Quad box{};
  char text[48] = {};
  float rect[4] = {};  // x0, y0, x1, y1
  float anchor[2] = {};
  uint64_t key = 0;  // priority class in the top 16 bits; smaller shows first
  uint64_t tag = 0;
  uint32_t color = 0;
  float size = 0;
  // `inside`: the text lies wholly in the plot.
  uint8_t align = 0, len = 0, shown = 0, inside = 0;
  std::string_view view() const { return {text, len}; }
};

struct LabelInput {
  Rect plot{};
  float s = 1;
};
void overlay_label_make(OverlayLabel& l, const LabelInput& in, std::string_view text, float ax, float ay, uint8_t align,
                        float size, uint32_t color, uint64_t key, uint64_t tag, bool with_box, uint32_t box_color);

inline constexpr uint32_t kGridIds = 4352;  // 0..4095 mark labels, 4096.. layer labels

// Uniform grid over the plot that shows a label only when no more important shown label overlaps it.
struct LabelGrid {
  float ox = 0, oy = 0, cw = 64, ch = 16;
  uint32_t cols = 1, rows = 1;
  std::vector<std::vector<uint32_t>> cells;
  struct Entry {
    float rect[4] = {};
    uint64_t key = 0;
    uint8_t registered = 0, visible = 0;
  };
  std::vector<Entry> ids = std::vector<Entry>(kGridIds);
  std::vector<std::pair<uint64_t, uint32_t>> heap;  // min-heap of (key, id)
  std::vector<uint32_t> changed;
};
void label_grid_reset(LabelGrid& g, const Rect& plot);
bool label_grid_place(LabelGrid& g, uint32_t id, const float rect[4], uint64_t key);
bool label_grid_blocked(const LabelGrid& g, uint32_t id, const float rect[4], uint64_t key);
void label_grid_cascade(LabelGrid& g, uint64_t key, const float rect[4], uint32_t id);
void label_grid_settle(LabelGrid& g);
void label_grid_remove(LabelGrid& g, uint32_t id);

struct WorkingOrder {
  char note[16] = {};
  int64_t id = 0, amount = 0, price = 0;
  uint32_t segment = 0;
  uint8_t side = 0, role = 0, note_len = 0, faded = 0;
};

inline constexpr int64_t kOpenEnd = INT64_MAX;

struct PriceSegment {
  char label[48] = {};
  int64_t start = 0, end = kOpenEnd;
  int64_t price = 0;
  char price_text[24] = {};
  uint32_t version = 0;
  uint32_t color = 0;
  uint8_t style = 0;  // 0 order, 1 stop, 2 target, 3 text label
  uint8_t side = 0, label_len = 0, price_text_len = 0, extent_bars = 0, faded = 0;
};

struct SignalMark {
  char text[32] = {};
  int64_t time = 0, price = 0, id = 0;
  uint64_t hash = 0;
  uint32_t instrument = 0;
  uint8_t kind_side = 0, shape = 0, side = 0, text_len = 0, faded = 0, visible = 1;
};

struct TradeConnector {
  int64_t entry_time = 0, entry_price = 0, exit_time = 0, exit_price = 0, profit = 0;
  char text[24] = {};
  uint8_t text_len = 0, faded = 0;
};

struct RollMark {
  char text[32] = {};
  int64_t time = 0;
  uint8_t text_len = 0;
};

struct OpenTrade {
  int64_t time = 0, price = 0;
  uint8_t faded = 0;
};

struct HitPoint {
  int64_t time = 0, price = 0;
  float x = 0, y = 0;
  uint8_t kind = 255;
};

// A run's marks, order lines and trade connectors are all kept, so that a long test still shows its
// first trades; only text labels stop once this many price segments exist.
inline constexpr size_t kTesterTextLabelSegments = 8192;
inline constexpr size_t kTesterMaxOrders = 1024;
inline constexpr size_t kTesterMaxOpenTrades = 4096;
inline constexpr size_t kTesterMaxRolls = 4096;
inline constexpr uint32_t kTesterMarkLines = 16384;
inline constexpr uint32_t kTesterMarkLabels = 4096;
inline constexpr uint32_t kTesterLayerLines = 8192;
inline constexpr uint32_t kTesterLayerLabels = 256;

// Colour indexes of `TesterOverlay::colors`.
enum TesterColor : uint8_t {
  kBuy,
  kSell,
  kOrder,
  kStop,
  kTarget,
  kProfit,
  kLoss,
  kNeutral,
  kPosition,
  kLabelBg,
  kLabelText
};

// What the chart hands the overlay each frame.
struct OverlayInput {
  Rect plot{};
  std::span<const CandleBar> bars;
  TimeAxisView view;  // spacing, offset, width, last; the bar area ends at plot x + view.width
  PriceScale scale;
  float s = 1;
  float font = 12;
};

// The primitives one item of the orders layer (the position, a segment, a connector,
// a roll) drew: ranges into the layer's lists. Key: 0 position, 2^40 + i segment i,
// 2 x 2^40 + i connector i, 3 x 2^40 + i roll i.
struct GroupSpan {
  uint64_t key = 0;
  uint32_t lines_from = 0, lines_to = 0, labels_from = 0, labels_to = 0, hits_from = 0, hits_to = 0;
  uint32_t version = 0;
  uint8_t overflow = 0;  // a label or a dashed line did not fit: never reused
};

// The layer labels' boxes, rounded quads in the scene's band of quads drawn after every
// line: a label with a line through it does not read. Mark labels are text only.
inline constexpr uint32_t kTesterLabelBoxes = kTesterLayerLabels;
struct TesterSlots {
  uint32_t boxes = 0, mark_lines = 0, layer_lines = 0, mark_texts = 0, layer_texts = 0;
};

struct TesterOverlay {
  std::shared_ptr<const TesterJournal> journal;
  core::Instrument instrument;
  uint64_t run_generation = 0, read_count = 0;
  int64_t high_water = INT64_MIN;
  uint64_t consumed = 0, resets = 0, full_builds = 0;
  bool show_orders = true, show_fills = true, show_connectors = true, show_brackets = true;

  std::vector<SignalMark> signals;
  std::vector<uint32_t> recent_provisional;
  std::vector<uint32_t> changed_signals;
  std::vector<WorkingOrder> orders;
  std::vector<PriceSegment> segments;
  int64_t longest_segment = 0;
  std::vector<TradeConnector> connectors;
  std::vector<OpenTrade> open_trades;
  int64_t longest_connector = 0;
  std::vector<RollMark> rolls;

  int64_t position = 0;
  __int128 cost = 0;
  int64_t position_open_time = 0;
  bool position_faded = false;
  uint32_t position_version = 0;
  std::optional<int64_t> last_price;
  bool signals_dirty = true, orders_dirty = true, order_texts_dirty = false;
  uint8_t view_valid = 2;
  std::array<uint32_t, 11> colors{};

  // build state and outputs
  int64_t bar_ns = 0, window_start = 0, window_end = 0;
  bool dense = false;
  uint32_t marks_drawn = 0;
  size_t first_mark = 0, end_mark = 0;  // the marks of the window, indexes into `signals`
  std::vector<uint8_t> view_memo, view_memo_next;
  std::vector<Line> mark_lines;
  std::vector<OverlayLabel> mark_labels;
  std::vector<HitPoint> mark_hits;
  std::vector<Line> layer_lines;
  std::vector<OverlayLabel> layer_labels;
  std::vector<HitPoint> layer_hits;
  std::vector<GroupSpan> layer_groups;
  // the previous build's orders layer, reused group by group while the view stands still
  std::vector<Line> prev_lines;
  std::vector<OverlayLabel> prev_labels;
  std::vector<HitPoint> prev_hits;
  std::vector<GroupSpan> prev_groups;
  uint64_t groups_reused = 0, incremental_builds = 0;
  // The grid keeps the last placement; an incremental build moves only the labels that
  // changed. `label_placements` counts labels (re)placed, over all builds.
  bool grid_valid = false;
  uint32_t grid_mark_end = 0, grid_layer_end = kTesterMarkLabels;
  uint64_t label_placements = 0;
  LabelGrid grid;
  uint64_t generation = 0;

  // what the painter copied last
  const PanelScene* copied_scene = nullptr;
  uint64_t copied_scene_version = 0;
  TesterSlots copied_slots{};
  uint64_t copied_generation = UINT64_MAX;
  uint32_t copied_mark_lines = 0, copied_mark_labels = 0, copied_layer_lines = 0, copied_layer_labels = 0;
};

// The chart's shared slot for a prepared overlay: the tester window puts one in and the
// chart's painters hold `lock` while they read and update the overlay `held`.
struct PendingOverlaySlot {
  mutable std::mutex lock;
  std::unique_ptr<TesterOverlay> held;
};
// Replaces the held overlay (the old one is released); none empties the slot.
void pending_overlay_put(PendingOverlaySlot& slot, std::unique_ptr<TesterOverlay> overlay);
bool pending_overlay_is_set(const PendingOverlaySlot& slot);

// A new overlay: no journal, every switch on, the default colours and instrument.
std::unique_ptr<TesterOverlay> tester_overlay_new();
// Gives the overlay a journal and the chart's instrument and starts reading from record 0.
void tester_overlay_set_source(TesterOverlay& ov, std::shared_ptr<const TesterJournal> journal,
                               const core::Instrument& inst);
// Switches a layer; any change starts reading the journal again.
void tester_overlay_set_layers(TesterOverlay& ov, bool orders, bool fills, bool connectors, bool brackets);
// Reads new records up to `until` and rebuilds the drawing when something changed.
void tester_overlay_update(TesterOverlay& ov, const OverlayInput& in, int64_t until, std::optional<int64_t> last_price);
// Reads the journal only (no drawing): used by the update and by tests.
void tester_overlay_read(TesterOverlay& ov, int64_t until);
// Copies the outputs into the scene slots the chart reserved; only after a build or a slot change.
void tester_overlay_copy(TesterOverlay& ov, const TesterSlots& slots, const Rect& clip, PanelScene& scene);

// "+$1.23", "-$0.01", "$0.00": micros (1e-6) rounded half away from zero to cents.
void write_money_micros(TextBuf& out, int64_t micros);
// Money in micros of a difference in ticks x size units; none when a product overflows.
std::optional<int64_t> pnl_micros(const core::Instrument& inst, __int128 diff);
// Rebuilds every working order's label text.
void tester_order_texts(TesterOverlay& ov);
// The position summary ("Long 2 @ 100.00  +$1.23"); empty when flat.
TextBuf tester_position_text(const TesterOverlay& ov);

}  // namespace qx::scene
