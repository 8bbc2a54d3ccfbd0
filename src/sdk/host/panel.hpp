#pragma once
// The one interface through which the application reaches a dock panel of any
// kind (chart, DOM, tape, watchlist, fundamentals). The application keeps each
// panel boxed inside its `PanelHost` and calls it only on the UI thread, in
// this order each frame: reply collection and reconcile of its data needs,
// `resize` when the pixel size changed, `set_orders`, `take_notice`,
// `attach_stream` for newly arrived streams, `fund_query` (at most every
// 250 ms), `apply_fund_snapshot`, then `paint` or `paint_views`. Input becomes
// `PanelEvent`s handed to `handle_event` after the dock area was drawn.
//
// Records whose fields belong to a panel kind's own implementation (trade
// snapshot, range and heat-history requests, order ladder, drawing toolbar,
// fundamentals snapshot, order intents) are only named here and travel as
// shared handles, so this header stays stable while those kinds grow.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/api.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "engine/views/need.hpp"

namespace qx::bars {
struct Bar;
}
namespace qx::book {
struct HeatRecord;
}
namespace qx::core {
struct FundQuery;
}
namespace qx::scene {
struct PanelScene;
struct ChartStyle;
}  // namespace qx::scene
namespace qx::engine {
struct SeriesBarRow;
class EngineApi;
struct EngineView;
struct ViewSlot;
}  // namespace qx::engine

namespace qx::sdk {

// Kind-specific records, defined with the panels that produce them.
struct TradeSnapshot;
struct RangeRequest;
struct RangeAnswer;
struct HeatHistoryRequest;
struct OrderLadder;
struct DrawingToolbarState;
struct FundSnapshot;
struct OrderIntent;

using engine::PanelDataNeed;

// The stream of one data need: the engine view a subscription made, shared by
// the panel and the render pass (both on the UI thread).
using PanelStream = std::shared_ptr<engine::EngineView>;

// Modifier bits of pointer and key events.
inline constexpr uint8_t kPanelModCtrl = 1;
inline constexpr uint8_t kPanelModAlt = 2;
inline constexpr uint8_t kPanelModShift = 4;
inline constexpr uint8_t kPanelModCommand = 8;

// Input event kinds.
enum class PanelEventKind : uint8_t {
  Press = 0,
  Release = 1,
  Move = 2,
  Scroll = 3,
  Drag = 5,
  Command = 6,
  RawPress = 7,
  RawMove = 8,
  RawRelease = 9,
  RawDoublePress = 10,
  RawScroll = 11,
  Zoom = 12,
  KeyChord = 13,
  Leave = 14,
};

// One input event. Positions are physical pixels from the panel's top-left
// corner; which fields a kind fills is listed beside each.
struct PanelEvent {
  PanelEventKind kind = PanelEventKind::Move;
  uint8_t button = 0;    // Press, Release, Raw(Double)Press, RawRelease; RawMove: held-button mask
  uint8_t mods = 0;      // kPanelMod* bits
  uint8_t unit = 0;      // RawScroll: 0 lines, 1 pixels, 2 pages
  float x = 0, y = 0;    // the position (Drag: the position reached)
  float x0 = 0, y0 = 0;  // Drag: the press position
  float dx = 0, dy = 0;  // Scroll: dy in lines; RawScroll: both amounts
  float zoom = 1;        // Zoom: the factor (never 1)
  std::string text;      // Command: the command id; KeyChord: the key name (at most 12 bytes)
};

// What the application does after an event.
inline constexpr uint32_t kResponseOrderLast = 12;  // tags 0..12: an order intent
inline constexpr uint32_t kResponseNothing = 13;
inline constexpr uint32_t kResponseHandled = 14;
inline constexpr uint32_t kResponseTradesAtPrice = 16;
inline constexpr uint32_t kResponseCommand = 17;

struct PanelResponse {
  uint32_t tag = kResponseNothing;
  std::shared_ptr<const OrderIntent> order;  // tags 0..12
  int64_t price = 0;                         // TradesAtPrice: price units
  uint32_t instrument = 0;                   // TradesAtPrice
  uint32_t max_trades = 0;                   // TradesAtPrice (the chart sends 1000)
  std::string command;                       // Command: the text to run
};

// A hit of the pointer: each kind numbers its own tags; 0 (a panel without a hit test)
// and kHitNothing name nothing.
inline constexpr uint32_t kHitNothing = 25;
struct PanelHit {
  uint32_t tag = 0;
  uint64_t a = 0;
  uint64_t b = 0;
};

// Memory the panel's caches hold, summed by the diagnostics window.
struct PanelCacheStats {
  uint64_t bar_mirror_bytes = 0;
  uint64_t footprint_mirror_bytes = 0;
  uint64_t heat_archive_bytes = 0;
  uint64_t candle_window_bars = 0;
};

// One feed subscription the host holds for the panel.
struct PanelSubscription {
  core::InstrumentId instrument = 0;
  uint64_t id = 0;  // the engine's subscription id
  friend bool operator==(const PanelSubscription&, const PanelSubscription&) = default;
};

// Older bars a chart asks for.
struct HistoryRequest {
  uint32_t bar_kind = 0;
  uint32_t bar_a = 0;
  uint64_t bar_b = 0;
  int64_t end_ns = INT64_MAX;  // INT64_MAX: up to now
  core::InstrumentId instrument = 0;
  uint32_t bar_limit = 4096;
  uint64_t reserved = 0;
  friend bool operator==(const HistoryRequest&, const HistoryRequest&) = default;
};

// How far back a recent-window request reaches from the newest time the panel has.
inline constexpr int64_t kRecentWindowNs = 30LL * 60 * 1'000'000'000;

// The last `kRecentWindowNs` of an instrument's data up to `newest_ns`, in bars of one bar type.
struct RecentWindowRequest {
  core::InstrumentId instrument = 0;
  uint32_t bar_kind = 0;
  uint32_t bar_a = 0;
  uint64_t bar_b = 0;
  int64_t newest_ns = 0;
  friend bool operator==(const RecentWindowRequest&, const RecentWindowRequest&) = default;
};

// The series of one of the panel's studies: keys [first_key, end_key) of a view.
struct StudyRequest {
  uint64_t view = 0;
  uint32_t generation = 0;
  int64_t first_key = 0;
  int64_t end_key = 0;
  friend bool operator==(const StudyRequest&, const StudyRequest&) = default;
};

// The background request a panel wants: an instrument and a time window.
struct BackgroundRequest {
  core::InstrumentId instrument = 0;
  int64_t from_ns = 0;
  int64_t to_ns = 0;
  friend bool operator==(const BackgroundRequest&, const BackgroundRequest&) = default;
};

// A hover card: a title and lines of text.
struct DetailCard {
  std::string title;
  std::vector<std::string> lines;
};

// A top inset the panel reserves above its plot.
struct PanelInset {
  uint32_t kind = 0;
  float height = 0;
  float a = 0, b = 0;
};

// Cursor codes of `cursor_at`.
enum class PanelCursor : uint8_t {
  Arrow = 0,
  Hand = 1,
  Grab = 2,
  Grabbing = 3,
  Crosshair = 4,
  ResizeH = 5,
  ResizeV = 6,
  Text = 7,
  NotAllowed = 8,
};

template <class T>
using PanelReply = std::expected<T, core::ApiError>;

// Where a panel hands what it asks of the application outside an answer to an
// event: the order intents, commands and trade lookups that named actions run
// through `run_action` produce (the same records `handle_event` answers). The application implements it, one per panel,
// and hands it over with `set_outbox`; UI thread only.
class PanelOutbox {
 public:
  virtual ~PanelOutbox() = default;
  virtual void panel_response(PanelResponse response) = 0;
};

// The quotes and order size the application knows for the panel's instrument,
// handed over each frame before painting; order-ticket commands price from them.
struct PanelQuotes {
  std::optional<int64_t> bid, ask;  // ticks of the instrument
  int64_t order_size = 1;           // at least 1
  friend bool operator==(const PanelQuotes&, const PanelQuotes&) = default;
};

// Every dock panel. Operations without a default are the kind's own; the
// others answer "nothing to do" unless the kind overrides them.
class Panel {
 public:
  virtual ~Panel() = default;

  // The kind id ("chart", "dom", "tape", "watchlist", ...).
  virtual std::string_view kind() const = 0;
  // The primary data need; its first instrument selects the drawn instrument.
  virtual PanelDataNeed data_source() const = 0;
  virtual void paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
                     int64_t now_ns, scene::PanelScene& scene) = 0;
  virtual PanelResponse handle_event(const PanelEvent& event, engine::EngineApi* engine) = 0;
  // The settings object; `apply_settings_json` accepts it back unchanged.
  virtual core::JsonValue settings_to_json() const = 0;
  // Applies the members present; on refusal the rule that failed, settings unchanged.
  virtual std::optional<std::string> apply_settings_json(const core::JsonValue& settings) = 0;
  virtual void resize(float width, float height) = 0;

  virtual PanelCacheStats cache_stats() const { return {}; }
  virtual bool wants_frame() const { return false; }
  // Whether the panel has read every record its streams published so far (a held
  // test run goes on only once every shown panel has).
  virtual bool streams_taken_in() const { return true; }
  virtual void set_subscriptions(std::span<const PanelSubscription>) {}
  // The engine's instruments (a chart reads its compared instruments' scales there).
  virtual void set_instruments(std::span<const core::Instrument>) {}
  virtual PanelHit hit_test(float, float) const { return {}; }
  virtual std::optional<std::string> hover_text(float, float) const { return std::nullopt; }
  virtual std::optional<core::InstrumentId> instrument_at(float, float) const { return std::nullopt; }
  // Writes the panel's needs into `out` in position order, resizing it; cheap
  // and stable while nothing changed. Assigning into the elements already in
  // `out` (the host hands back last frame's list) keeps an unchanged frame
  // free of allocation.
  virtual void data_needs(std::vector<PanelDataNeed>& out) const = 0;
  // Paints the first view; nothing without views.
  virtual void paint_views(std::span<const engine::ViewSlot* const> views, const core::Instrument& instrument,
                           const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) {
    if (!views.empty()) paint(views.front(), instrument, style, now_ns, scene);
  }
  // Before the paint: every part's slot of view `index` (one part per engine
  // shard the view's instruments live on, each holding only its own). Panels
  // whose one view spans shards (the watchlist) keep them; the others paint
  // from the first part alone.
  virtual void take_view_parts(size_t /*index*/, std::span<const engine::ViewSlot* const> /*parts*/) {}
  virtual bool wants_raw_pointer() const { return false; }
  virtual PanelCursor cursor_at(float, float) const { return PanelCursor::Arrow; }
  virtual std::shared_ptr<const DrawingToolbarState> drawing_tools() const { return nullptr; }
  // The trade snapshot of the panel's instrument; null when there is none.
  virtual void set_orders(std::shared_ptr<TradeSnapshot>) {}
  // A text to show as a toast, given once.
  virtual std::optional<std::string> take_notice() { return std::nullopt; }
  // A named action of the panel (a name it does not take does nothing); what
  // it produces for the application goes to the outbox.
  virtual void run_action(std::string_view) {}
  virtual void set_outbox(std::shared_ptr<PanelOutbox>) {}
  virtual void set_quotes(const PanelQuotes&) {}
  virtual std::shared_ptr<const OrderLadder> order_ladder() const { return nullptr; }
  virtual std::optional<PanelInset> top_inset() const { return std::nullopt; }
  // Pixels from the panel's top to the bottom of its main area, where the panel keeps
  // a strip of its own under it (a ladder's status line); none when it keeps none.
  virtual std::optional<float> bottom_reserve() const { return std::nullopt; }
  // Requests are pulled: none until the panel wants something new.
  virtual std::optional<HistoryRequest> history_request() { return std::nullopt; }
  virtual void history_reply(PanelReply<std::vector<bars::Bar>>) {}
  virtual bool history_ready() const { return true; }
  // History the panel will ask and has not asked yet (its settings changed what it shows):
  // a scripted run's "wait history" waits for it too.
  virtual bool history_due() const { return false; }
  virtual std::shared_ptr<RangeRequest> range_request() { return nullptr; }
  virtual void range_reply(PanelReply<std::shared_ptr<RangeAnswer>>) {}
  virtual std::shared_ptr<HeatHistoryRequest> heat_history_request() { return nullptr; }
  virtual void heat_history_reply(PanelReply<std::vector<book::HeatRecord>>) {}
  virtual std::optional<RecentWindowRequest> recent_window_need() { return std::nullopt; }
  virtual void take_recent_window(PanelReply<std::vector<bars::Bar>>) {}
  virtual std::optional<StudyRequest> study_need() { return std::nullopt; }
  virtual void take_study(PanelReply<std::vector<engine::SeriesBarRow>> reply);
  // The stream of need `position`; a null stream takes the position's stream away.
  virtual void attach_stream(uint64_t, PanelStream) {}
  // Whether the views of need `position` answer the panel's current need: false from a
  // change of its instruments or bars until the new subscription's record is in (the old
  // record is still drawn meanwhile).
  virtual void view_answers_need(size_t /*position*/, bool /*answers*/) {}
  // A newer slot of the panel's stream is waiting; taking it in is timed
  // against the frame's stream budget, and a slot left waiting stays fresh.
  virtual bool stream_slot_fresh() const { return false; }
  virtual void take_stream_slot(const scene::ChartStyle&, int64_t /*now_ns*/, scene::PanelScene&) {}
  virtual std::shared_ptr<const core::FundQuery> fund_query() { return nullptr; }
  virtual void apply_fund_snapshot(const FundSnapshot&, const core::Instrument&, const scene::ChartStyle&, int64_t,
                                   scene::PanelScene&) {}
  virtual std::optional<DetailCard> detail_at(float, float) const { return std::nullopt; }
  // The background request the panel wants now, or none.
  virtual std::optional<BackgroundRequest> background_request() const { return std::nullopt; }
};

// The concrete kind behind a panel, or null (the kind check of menus and cards).
template <class T>
T* panel_as(Panel& p) {
  return dynamic_cast<T*>(&p);
}

// Double-press rule of raw presses: at most 500 ms and 5 px (|dx| + |dy|)
// after the last single press. Feed every raw press; the answer is the kind
// to send (RawPress or RawDoublePress).
struct PressTracker {
  bool has_last = false;
  int64_t last_ns = 0;
  float last_x = 0, last_y = 0;
};
// The clock the panels' fundamentals queries are made at: the process clock, or the one
// the App gives (a test run's clock). UI thread only.
void set_fund_query_clock(int64_t (*clock)());
int64_t fund_query_now();

PanelEventKind press_kind(PressTracker& t, int64_t now_ns, float x, float y);

// Queues an event for a panel: a raw move right after a queued raw move with
// the same buttons and modifiers only moves that event's position.
void panel_events_push(std::vector<PanelEvent>& queue, PanelEvent e);

}  // namespace qx::sdk
