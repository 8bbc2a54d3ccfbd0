#pragma once
// The depth-of-market ladder panel (kind "dom"): one instrument's book in
// price rows, order entry by click, key and drag, and the user's working
// orders drawn over the ladder. The state record `DomModel` is changed only by
// the functions below (input in, new state and an answer out), so every rule
// is testable without a window; `DomPanel` is the thin `sdk::Panel` around it.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/icemarks.hpp"
#include "core/instrument.hpp"
#include "scene/flow/dom.hpp"
#include "scene/trade_overlay.hpp"
#include "sdk/docs/dom_doc.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/dom/dom_combined.hpp"
#include "sdk/panels/order_intent.hpp"

namespace qx::engine {
struct DomSnapshot;
}

namespace qx::sdk {

// One working order of the panel's instrument, as order management reports it.
struct WorkingOrderItem {
  uint64_t id = 0;
  int64_t price = 0;  // ticks
  int64_t quantity = 0;
  int64_t filled = 0;
  uint64_t link_id = 0;  // 0: not in a linked pair
  uint8_t leg = 0;       // 1 stop, 2 target, else a plain order
  uint8_t state = 0;     // 0 working, 1 waiting for the exchange, 2 being asked from the exchange
  uint8_t side = 1;      // 1 buy, 2 sell
  bool outside = false;  // placed outside this application
  uint8_t pair = 0;      // non-zero: the legs go only together; 2: cannot be dragged
};

// The working orders of one instrument handed to the panel.
struct WorkingOrders {
  std::vector<WorkingOrderItem> items;
  uint32_t protection_busy = 0;  // non-zero while a stop and target pair is replaced
  bool pairs_in_use = false;
  std::string status;  // the status line the overlay shows when idle
};

// The ladder's working orders from the account snapshot the application builds for
// a panel (the chart's trade snapshot: `orders` with id, price, quantity, filled,
// pair_id, role, status, side, placed_outside and foreign_pair; `protection_status`,
// `pairs_supported`, `message`). A pair the application cannot split goes only whole.
template <class Snapshot>
WorkingOrders working_orders_from(const Snapshot& s) {
  WorkingOrders w;
  w.items.reserve(s.orders.size());
  for (const auto& o : s.orders) {
    WorkingOrderItem i;
    i.id = o.id;
    i.price = o.price;
    i.quantity = o.quantity;
    i.filled = o.filled;
    i.link_id = o.pair_id;
    i.leg = o.role;
    i.state = o.status;
    i.side = o.side == 1 ? 1 : 2;
    i.outside = o.placed_outside;
    i.pair = o.foreign_pair ? 1 : 0;
    w.items.push_back(i);
  }
  w.protection_busy = s.protection_status.empty() ? 0 : 1;
  w.pairs_in_use = s.pairs_supported;
  w.status = s.message;
  return w;
}

// An own order's marker on a ladder row, from the view.
struct DomOwnMarker {
  uint64_t id = 0;
  uint32_t row = 0;
  uint8_t kind = 0;  // 0 none, 1 limit, 2 stop, 3 stop-limit
  uint8_t side = 1;  // 1 buy, 2 sell
};

// Working orders of one side in one row being moved to another row.
struct DomOrderDrag {
  std::vector<uint64_t> ids;
  int64_t source = 0;  // row price, ticks
  int64_t target = 0;
  float x = 0, y = 0;  // the press
  uint8_t side = 1;
};

// Entry kinds of the order menu.
enum class DomMenuKind : uint8_t {
  AddTarget = 0,
  AddStop = 1,
  Cancel = 2,
  CancelLeg = 3,
  CancelBoth = 4,
  ReplaceWithPair = 5,
  Keep = 6,
};
struct DomMenuEntry {
  DomMenuKind kind = DomMenuKind::Cancel;
  uint64_t order_id = 0;
  std::string label;
};
struct DomOrderMenu {
  std::vector<DomMenuEntry> entries;
  uint64_t order_id = 0;
  float x = 0, y = 0;  // anchor on the ladder
  int64_t price = 0;
  uint8_t side = 1;
  bool hover = false;
  size_t hover_index = 0;
};

// A header drag: resizing a column or moving it.
inline constexpr uint8_t kDomDragNone = 0, kDomDragResize = 1, kDomDragMove = 2;
struct DomColumnDrag {
  uint8_t mode = kDomDragNone;
  uint8_t column = 0;
  float x0 = 0;
  float w0 = 1;
};

// Texts the panel leaves for the application to show.
inline constexpr std::string_view kDomWaitingText =
    "That order is waiting for an answer from the exchange. Wait for it before changing it.";
inline constexpr std::string_view kDomProtectionBusyText =
    "Protection is being updated. Wait a moment before changing it.";
inline constexpr std::string_view kDomCancelLegText =
    "Cancelling this leg. The other stays, placed again as a single order.";
inline constexpr std::string_view kDomDragHint = "Release to move the order here. Esc cancels.";

// The text of an iceberg mark (price in ticks, size traded against it, refills, side
// 0 bid / 1 ask), written by the chart's hover texts so that both panels say the same.
using DomIcebergText = std::string (*)(int64_t price, int64_t traded, uint32_t refills, uint8_t side,
                                       const core::Instrument& inst);

struct DomModel {
  DomSettings settings;
  DomIcebergText iceberg_text = nullptr;  // none: iceberg marks explain nothing on hover
  DomCenter auto_center;
  int64_t scroll_stamp = 0;  // process-clock ns of the last scroll; 0 none
  scene::DomPanelState ladder;
  // quotes of the last present view
  std::optional<int64_t> centre, best_bid, best_ask, last_price;
  int64_t position = 0;
  std::vector<DomOwnMarker> markers;
  // working orders and their interaction
  std::optional<WorkingOrders> orders;
  // The account snapshot the orders came from, when the host handed one: a moved order
  // follows the trade overlay's rules on it.
  std::shared_ptr<const TradeSnapshot> trade;
  std::vector<scene::DomPanelOrder> order_rows;  // (price, side, remaining) per working order
  std::optional<DomOrderDrag> drag;
  bool drag_cancelled = false, drag_moved = false;
  // An own row dragged from a press the host held back: it follows the pointer
  // and moves its orders once, at the release (never on each step of the drag).
  std::optional<DomOrderDrag> held_drag;
  std::optional<DomOrderMenu> menu;
  std::optional<std::string> message;
  DomColumnDrag column_drag;
  uint8_t pressed_header = 255;
  bool drag_happened = false;
  std::optional<int64_t> hover_price;
  // instrument data
  core::Instrument instrument;
  std::vector<core::Instrument> instruments;
  int64_t lot = 1;
  float scale = 1;
  int64_t paint_ms = 0;
  // The clock the wheel stamps with; the same process clock the host paints with.
  int64_t (*clock)() = nullptr;
  // the view converted for the ladder, buffers kept between frames
  std::vector<scene::DomRow> rows;
  std::vector<scene::DomTrade> trades;
  std::vector<scene::DomWorkingOrder> view_orders;
  std::vector<uint64_t> order_sizes;
  CombinedBook combined;
  scene::SceneBlock overlay_block;
  // iceberg detection over the view's refill counts
  core::IcebergMarks iceberg_marks;
  std::vector<core::IcebergUpdate> iceberg_updates;  // the view's refilled levels
  std::vector<core::IcebergUpdate> iceberg_changed;  // those that changed since the view read last
  core::IcebergLevelsSeen iceberg_seen;
  std::vector<core::IcebergDisplay> iceberg_shown;
  std::vector<scene::DomIcebergMark> icebergs;  // the ladder's copy
  uint64_t iceberg_changes = 0;
};

// The ladder's setters; each changes the ladder (and the settings it keeps) only
// when the value differs, and answers whether it did.
// A new reset time or mode starts the recent prints afresh; a new flash time alone keeps them.
bool dom_set_recent_prints(DomModel& m, int64_t reset_ns, int64_t flash_ns, uint8_t reset_mode);
// None clears a colour.
bool dom_set_iceberg_colors(DomModel& m, std::optional<uint32_t> buy, std::optional<uint32_t> sell);
// A new style rebuilds the ladder's blocks.
bool dom_apply_block_style(DomModel& m, const scene::BlockSettings& style);
// Trimmed elsewhere; cut to 15 bytes on a character boundary; none or "" means the default title.
bool dom_set_column_title(DomModel& m, uint8_t column, std::optional<std::string_view> title);
// One step of a header drag at the pointer (x, y): a resize doubles the start
// width every 80 px (0.2..6); a move puts the column at the place of the header
// under the pointer. Always handled.
PanelResponse dom_column_drag(DomModel& m, const DomColumnDrag& g, float x, float y);
// Centres the ladder on `price` (manual centring); after the idle time it returns to the automatic centre.
PanelResponse dom_pan_to(DomModel& m, int64_t price);

// A model with the defaults of a new ladder: 40 rows of one tick, band centring
// at 20 %, 7 s idle return, 20 recent prints, a 10 s pull window, 480 x 800.
DomModel dom_model_new();
// Applies a settings object all or nothing; the reader's message on refusal.
std::expected<void, std::string> dom_apply_settings(DomModel& m, const core::JsonValue& v);
// The ladder's view request.
engine::PanelDataNeed dom_data_need(const DomModel& m);
// The recentre margin (percent of `rows`) the engine is asked for: `band` as it stands
// while the panel shows every row (or has not laid them out), else one that keeps the
// price inside the `visible` middle rows, `band` percent of them from their edges.
uint8_t dom_band_margin(uint8_t band, uint32_t rows, uint32_t visible);
// Stores the working orders (none drops a drag and an open menu).
void dom_accept_orders(DomModel& m, std::optional<WorkingOrders> orders);
// One frame: the view (null when none arrived yet) into the scene.
void dom_paint(DomModel& m, const engine::DomSnapshot* view, const core::Instrument& inst,
               const scene::ChartStyle& style, int64_t now, scene::PanelScene& scene);
// One input event; the answer for the application.
PanelResponse dom_input(DomModel& m, const PanelEvent& e);
// A command id ("trade.buy", "dom.center", "ticket.*" ...).
PanelResponse dom_run_command(DomModel& m, std::string_view id);
// The order ticket's buttons ("ticket.buy_market", "ticket.sell_bid", "ticket.buy_limit" ...):
// an order of the order size at the price the button shows, none without that price.
PanelResponse dom_ticket_command(DomModel& m, std::string_view id);
// "grab" and "order_menu" act on the first working order with a place on the ladder.
void dom_named_action(DomModel& m, std::string_view name);
// The explanation under the pointer, none before the first paint.
std::optional<std::string> dom_hover_text(const DomModel& m, float x, float y);
// The order size: order_qty when at least 1, else one lot.
int64_t dom_order_size(const DomModel& m);
// The price of the row holding `price`: rounded down to a multiple of the ticks per row.
int64_t dom_row_price(int64_t price, int64_t ticks_per_row);
// What the order ticket under a ladder shows and checks its buttons against.
struct DomTicketQuote {
  std::optional<int64_t> best_bid, best_ask;  // ticks
  std::optional<int64_t> fallback;            // the last price, for the market buttons of an empty side
  std::optional<int64_t> ticket_price;
  int64_t order_size = 0;  // size units
  bool one_click = false;
  uint32_t working_orders = 0;
  int64_t position = 0;
  uint32_t instrument = 0;
};
DomTicketQuote dom_ticket_quote(const DomModel& m);
// Whether the engine should keep repainting the panel.
bool dom_wants_frame(const DomModel& m);

class DomPanel final : public Panel {
 public:
  DomPanel();
  std::string_view kind() const override { return "dom"; }
  PanelDataNeed data_source() const override { return dom_data_need(m_); }
  void paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
             int64_t now_ns, scene::PanelScene& scene) override;
  void paint_views(std::span<const engine::ViewSlot* const> views, const core::Instrument& instrument,
                   const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) override;
  PanelResponse handle_event(const PanelEvent& event, engine::EngineApi*) override { return dom_input(m_, event); }
  core::JsonValue settings_to_json() const override { return dom_settings_to_json(m_.settings); }
  std::optional<std::string> apply_settings_json(const core::JsonValue& settings) override;
  void resize(float width, float height) override;
  bool wants_frame() const override { return dom_wants_frame(m_); }
  PanelHit hit_test(float x, float y) const override;
  std::optional<std::string> hover_text(float x, float y) const override { return dom_hover_text(m_, x, y); }
  void data_needs(std::vector<PanelDataNeed>& out) const override;
  PanelCursor cursor_at(float x, float y) const override;
  // The rows end where the status line starts.
  std::optional<float> bottom_reserve() const override {
    if (!m_.ladder.layout) return std::nullopt;
    return m_.ladder.layout->footer_top;
  }
  std::optional<std::string> take_notice() override;
  void run_action(std::string_view name) override { dom_named_action(m_, name); }

  // The working orders of the panel's instrument, or none.
  void accept_orders(std::optional<WorkingOrders> orders) { dom_accept_orders(m_, std::move(orders)); }
  // The application's account snapshot for this panel: its working orders, or none.
  void set_orders(std::shared_ptr<TradeSnapshot> s) override;
  // The instrument table the combined book resolves its feeds in.
  void set_instrument_table(std::vector<core::Instrument> table) { m_.instruments = std::move(table); }
  DomModel& model() { return m_; }
  const DomModel& model() const { return m_; }

 private:
  DomModel m_;
};

// The "dom" factory: a ladder from its settings object, or the reader's message.
std::expected<std::unique_ptr<DomPanel>, std::string> dom_from_settings(const core::JsonValue& v);

}  // namespace qx::sdk
