#pragma once
// The watchlist panel (kind "watchlist"): one row per instrument with its
// symbol, live dot and venue badge, last price, change in percent, best bid
// and ask, volume, net volume, high and low. Narrow panels drop the less
// important columns; a click selects the row and its instrument. The panel builds
// its own retained scene: a full build only when the layout's inputs change,
// then per frame only the rows whose data changed.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "scene/hit.hpp"
#include "scene/scene.hpp"
#include "scene/style.hpp"
#include "sdk/docs/watchlist.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/cards/event_card.hpp"
#include "sdk/panels/tape/tape_panel.hpp"

namespace qx::engine {
struct WatchlistSnapshot;
struct WatchlistRow;
}  // namespace qx::engine

namespace qx::sdk {

inline constexpr uint8_t kWatchSymbol = 0, kWatchLast = 1, kWatchChange = 2, kWatchBuyers = 3, kWatchSellers = 4,
                         kWatchVolume = 5, kWatchNet = 6, kWatchHigh = 7, kWatchLow = 8;

// One row as last drawn.
struct WatchCachedRow {
  bool stale = true;
  std::array<int64_t, 10> prices{};  // presence and value of last, bid, ask, high, low
  int64_t change = 0, volume = 0, net = 0;
  uint32_t extra = 0, id = 0;
  uint8_t fresh = 0;
  bool operator==(const WatchCachedRow&) const = default;
};

struct WatchLayout {
  bool valid = false;
  // inputs of the last full build
  float pixel_scale = 0;
  bool had_snapshot = false;
  uint32_t price_chars = 0, symbol_chars = 0;
  float width = 0, height = 0;
  scene::ChartStyle style{};
  core::Symbol inst_symbol;
  uint32_t inst_id = 0;
  int64_t inst_tick = 0;
  uint8_t inst_venue = 0, inst_exp = 0;
  // geometry
  float scale = 1, pad = 0, row_h = 0, font = 0, advance = 0, dot = 0;
  uint32_t rows = 0;
  std::array<float, 9> x{}, w{};
  std::array<bool, 9> shown{};
  std::array<uint8_t, 9> order{};
  std::array<float, 9> weights{};
  uint16_t flags_drawn = 0xFFFF;
  uint32_t drawn = 0;
  // slots
  uint32_t notice_text = 0, header_texts = 0, cell_texts = 0, marker_quads = 0, dot_quads = 0;
  std::vector<WatchCachedRow> cache;
};

struct WatchlistModel {
  WatchlistSettings settings;
  WatchLayout layout;
  std::vector<core::Instrument> instruments;
  std::vector<uint32_t> row_ids;
  ColumnDrag drag;
  // fundamentals last delivered, for the rows' activity cards
  std::vector<core::FundEvent> fund_events;
  std::vector<uint8_t> fund_text;
  int64_t fund_stamp = 0;
  int64_t (*clock)() = nullptr;  // the process clock; replaceable in tests
  // The instrument of the row last pressed; dropped when its row leaves the list.
  std::optional<uint32_t> selected;
};

WatchlistModel watchlist_model_new();
// Applies a settings object; on success a notice naming unreadable row feeds ("" none).
std::expected<std::string, std::string> watchlist_apply_settings(WatchlistModel& m, const core::JsonValue& v);
engine::PanelDataNeed watchlist_data_need(const WatchlistModel& m);
void watchlist_set_instruments(WatchlistModel& m, std::vector<core::Instrument> table);
// One frame: the snapshot (null while none) into the scene.
void watchlist_paint(WatchlistModel& m, const engine::WatchlistSnapshot* snap, const core::Instrument& inst,
                     const scene::ChartStyle& style, scene::PanelScene& scene);
PanelResponse watchlist_input(WatchlistModel& m, const PanelEvent& e);
scene::Hit watchlist_hit(const WatchlistModel& m, float x, float y);
// The fundamentals the rows' cards need: every listed instrument's lookup keys (each
// once), from 30 days before now (down to the hour) to 7 days after (up to the hour);
// none without an instrument in the table.
std::optional<core::FundQuery> watchlist_fund_query(const WatchlistModel& m, int64_t now);
// The activity card of the row under the point, none elsewhere.
std::optional<EventCard> watchlist_company_card_at(const WatchlistModel& m, float x, float y);
// The same card for the selected row; none without a selection or once its row is gone.
std::optional<EventCard> watchlist_selected_card(const WatchlistModel& m);
// One snapshot of a view that spans several engine shards: the rows of every
// part, in the order the watchlist lists its instruments; flags of all parts.
// The single part itself when only one holds a snapshot; null when none does.
const engine::WatchlistSnapshot* watchlist_merge_parts(const WatchlistModel& m,
                                                       std::span<const engine::ViewSlot* const> parts,
                                                       engine::WatchlistSnapshot& out);

// The change in percent with two decimals ("+1.23%", "-0.50%", "0.00%"); empty
// without a last price or with a reference price of 0.
std::string watchlist_change_text(bool has_last, int64_t last, int64_t change);

class WatchlistPanel final : public Panel {
 public:
  WatchlistPanel() : m_(watchlist_model_new()) {}
  std::string_view kind() const override { return "watchlist"; }
  PanelDataNeed data_source() const override { return watchlist_data_need(m_); }
  void paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
             int64_t now_ns, scene::PanelScene& scene) override;
  PanelResponse handle_event(const PanelEvent& event, engine::EngineApi*) override {
    return watchlist_input(m_, event);
  }
  core::JsonValue settings_to_json() const override { return watchlist_settings_to_json(m_.settings); }
  std::optional<std::string> apply_settings_json(const core::JsonValue& settings) override;
  void resize(float width, float height) override { m_.settings.size = {width, height}; }
  PanelHit hit_test(float x, float y) const override;
  std::optional<core::InstrumentId> instrument_at(float x, float y) const override;
  void data_needs(std::vector<PanelDataNeed>& out) const override;
  PanelCursor cursor_at(float x, float y) const override;
  void take_view_parts(size_t index, std::span<const engine::ViewSlot* const> parts) override;
  std::shared_ptr<const core::FundQuery> fund_query() override;
  std::optional<DetailCard> detail_at(float x, float y) const override;
  // The hub's answer to the panel's query, handed over by the render pass.
  void apply_fund_snapshot(const FundSnapshot& snapshot, const core::Instrument& instrument,
                           const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) override;

  // The fundamentals delivery: events, their text bytes and the delivery's time stamp.
  void set_fund_data(std::vector<core::FundEvent> events, std::vector<uint8_t> text, int64_t stamp_ns);

  void set_instrument_table(std::vector<core::Instrument> table) { watchlist_set_instruments(m_, std::move(table)); }
  WatchlistModel& model() { return m_; }
  const WatchlistModel& model() const { return m_; }

 private:
  WatchlistModel m_;
  // The parts of the view handed over for the next paint (reused between frames) and their merge.
  std::vector<const engine::ViewSlot*> parts_;
  std::shared_ptr<engine::WatchlistSnapshot> merged_;
  friend std::expected<std::unique_ptr<WatchlistPanel>, std::string> watchlist_from_settings_object(
      const core::JsonValue& v);
};

// The "watchlist" factory: a watchlist from its settings object, or the reader's message.
std::expected<std::unique_ptr<WatchlistPanel>, std::string> watchlist_from_settings_object(const core::JsonValue& v);

}  // namespace qx::sdk
