#pragma once
// The tape panel (kind "tape"): the time-and-sales list of one or more
// instruments. The engine filters by size, side and venue; the panel adds its
// own filters (only large trades, a least notional value), a legend of feed
// colours when several feeds are merged, header drags that move and resize
// columns, and a click on a row that picks that trade's price.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "scene/flow/tape.hpp"
#include "scene/hit.hpp"
#include "sdk/docs/tape_doc.hpp"
#include "sdk/host/panel.hpp"

namespace qx::engine {
struct TapeSnapshot;
}

namespace qx::sdk {

// A header drag of a table panel: moving a column or resizing it.
struct ColumnDrag {
  uint8_t mode = 0;  // 0 none, 1 move, 2 resize
  uint8_t column = 0;
  float x0 = 0;
  float w0 = 1;
};

// One drawn row: whose trade and at what price.
struct TapeRowRef {
  uint32_t instrument = 0;
  int64_t price = 0;
};

struct TapeModel {
  TapeSettings settings;
  scene::TapePanel view;  // the scene's state: layout, cached rows, legend, large threshold
  std::vector<core::Instrument> instruments;
  std::vector<scene::TapeFeed> legend, legend_next;
  std::vector<scene::TapeRow> rows;  // the rows handed to the scene this frame
  std::vector<TapeRowRef> row_index;
  ColumnDrag drag;
};

TapeModel tape_model_new();
std::expected<void, std::string> tape_apply_settings(TapeModel& m, const core::JsonValue& v);
engine::PanelDataNeed tape_data_need(const TapeModel& m);
// Replaces the instrument table the rows of other instruments are priced with.
void tape_set_instruments(TapeModel& m, std::vector<core::Instrument> table);
// Large-trade threshold over the first 200 rows: ceil(f x mean size), at least 1; none
// (the largest value) below three non-zero trades or without a positive factor.
uint64_t tape_large_threshold(const engine::TapeSnapshot& snap, float factor);
// Notional of a trade in its instrument's quote units.
double tape_notional(int64_t qty, int64_t price, const core::Instrument& inst);
// The tape of a view whose instruments live on several engine shards: the tape
// parts of `parts` merged newest first (by receive time, then the smaller
// instrument id, then part order) up to `capacity` rows, their cursors in part
// order, their speeds summed and their status flags combined. Null when no part
// holds a tape. `out` and `heads` keep their storage from one frame to the next.
const engine::TapeSnapshot* tape_merge_parts(std::span<const engine::ViewSlot* const> parts, size_t capacity,
                                             engine::TapeSnapshot& out, std::vector<size_t>& heads);
// One frame: the snapshot (null when none) into the scene.
void tape_paint(TapeModel& m, const engine::TapeSnapshot* snap, const core::Instrument& inst,
                const scene::ChartStyle& style, scene::PanelScene& scene);
PanelResponse tape_input(TapeModel& m, const PanelEvent& e);
// The hit test of the last drawn table.
scene::Hit tape_hit(const TapeModel& m, float x, float y);

class TapePanel final : public Panel {
 public:
  TapePanel() : m_(tape_model_new()) {}
  std::string_view kind() const override { return "tape"; }
  PanelDataNeed data_source() const override { return tape_data_need(m_); }
  void paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
             int64_t now_ns, scene::PanelScene& scene) override;
  PanelResponse handle_event(const PanelEvent& event, engine::EngineApi*) override { return tape_input(m_, event); }
  core::JsonValue settings_to_json() const override { return tape_settings_to_json(m_.settings); }
  std::optional<std::string> apply_settings_json(const core::JsonValue& settings) override;
  void resize(float width, float height) override;
  PanelHit hit_test(float x, float y) const override;
  void data_needs(std::vector<PanelDataNeed>& out) const override;
  PanelCursor cursor_at(float x, float y) const override;
  void set_instruments(std::span<const core::Instrument> table) override {
    tape_set_instruments(m_, std::vector<core::Instrument>(table.begin(), table.end()));
  }
  void take_view_parts(size_t index, std::span<const engine::ViewSlot* const> parts) override;

  void set_instrument_table(std::vector<core::Instrument> table) { tape_set_instruments(m_, std::move(table)); }
  TapeModel& model() { return m_; }
  const TapeModel& model() const { return m_; }

 private:
  TapeModel m_;
  // The parts of the view handed over for the next paint, and their merge.
  std::vector<const engine::ViewSlot*> parts_;
  std::shared_ptr<engine::TapeSnapshot> merged_;  // shared: the snapshot type is only declared here
  std::vector<size_t> heads_;
};

// The "tape" factory: a tape from its settings object, or the reader's message.
std::expected<std::unique_ptr<TapePanel>, std::string> tape_from_settings_object(const core::JsonValue& v);

// Shared by the table panels: a resize of w0 by the pointer's travel (doubling every
// 80 px, within 0.2..6), and a column moved to the place of another in an order.
float table_column_resize(float w0, float x0, float x);
void table_column_move(std::span<uint8_t> order, uint8_t dragged, uint8_t target);

// What lies under a point of a table's header: 0 nothing, 1 a column's cell, 2 its resize edge.
struct HeaderHit {
  uint8_t kind = 0;
  uint8_t column = 0;
};
// A header drag message of a table panel: the press starts a move or a resize, the
// current point applies it (a move hit-tests at `header_y`). Nothing when the press
// was not on the header.
PanelResponse table_header_drag(ColumnDrag& d, const PanelEvent& e, std::span<float> widths, std::span<uint8_t> order,
                                const std::function<HeaderHit(float, float)>& hit, float header_y);

}  // namespace qx::sdk
