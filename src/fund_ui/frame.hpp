#pragma once
// What the fundamentals panels share: the page model the painter draws, the panel state
// and paint cycle of the eight kinds drawn by the shared painter, the settings readers'
// common keys, and the short relative-time text.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fund.hpp"
#include "core/instrument.hpp"
#include "core/json.hpp"
#include "sdk/host/fund_snapshot.hpp"
#include "sdk/host/panel.hpp"
#include "sdk/panels/cards/event_card.hpp"

namespace qx::fund_ui {

// Colour roles of page texts; any other value draws like Text.
enum class FundTone : uint8_t { Text = 0, Muted = 1, Positive = 2, Negative = 3, Accent = 4, Alert = 5 };

// One event with its two texts (title and link), for hover and detail.
struct FundItem {
  core::FundEvent event;
  std::string first, second;
};
// The item of an event of the answer; texts out of range or not UTF-8 are empty.
FundItem fund_item_from_event(const core::FundEvent& e, const core::FundQueryResult& answer);

struct FundLine {
  std::string text;
  FundTone tone = FundTone::Text;
  std::string action;  // empty: not clickable
};

struct FundCard {
  std::string title, value, note;
  FundTone tone = FundTone::Text;
  std::optional<FundItem> item;
  std::string action;
};

// A table column. Right-aligned columns hold numbers: the painter widens them to their
// widest value before sharing the rest by weight, so a number is never cut; the
// left-aligned columns give way. A title that does not fit is cut with "..".
struct FundColumn {
  std::string title;
  float weight = 1;
  float min_width = 0;
  bool right = false;
};

struct FundCell {
  std::string text;
  FundTone tone = FundTone::Text;
};

struct FundRow {
  std::vector<FundCell> cells;
  std::string caption;  // non-empty: a full-width band with this text instead of cells
  std::optional<FundItem> item;
  std::optional<sdk::DetailCard> detail;  // a ready detail card
};

struct FundPage {
  std::string title, subtitle;
  std::vector<FundLine> notices;
  std::vector<FundCard> cards;
  std::vector<FundColumn> columns;
  std::vector<FundRow> rows;
  std::string empty_text;
  std::vector<FundLine> footer;
  bool live = false;  // rebuilt once per new second
};

struct FundLink {
  float x = 0, y = 0, w = 0, h = 0;
  std::string action;
};
struct RowBand {
  float top = 0, bottom = 0;
  uint64_t row = 0;
};
struct CardRect {
  float x = 0, y = 0, w = 0, h = 0;
  uint64_t card = 0;
};

// The unknown context: the session zone kind all ones.
inline constexpr uint16_t kUnknownZone = 0xFFFF;
core::Instrument unknown_context();
bool context_known(const core::Instrument& i);
// Whether a new context differs in what the page depends on (id, zone, fixed offset).
bool context_changed(const core::Instrument& stored, const core::Instrument& passed);
// The display zone of a context; UTC while unknown.
sdk::CardZone display_zone(const core::Instrument& i);

// The hover card of an event card: its title, subtitle, rows as "name: value" and attribution.
sdk::DetailCard event_card_detail(const sdk::EventCard& c);
// A detail card as lines of text: the title, then each line.
std::optional<std::string> detail_hover_text(const std::optional<sdk::DetailCard>& d);

// The text of a ticker key: its 8 bytes, first character in the top byte, invalid
// UTF-8 replaced by U+FFFD, trimmed of white space.
std::string fund_key_ticker_text(uint64_t key);

// "now", "5 m ago", "in 3 h", "2 d ago".
std::string short_age_text(int64_t t, int64_t now);
// Sums and differences of instants that saturate at the ends of the range.
inline int64_t time_add(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}
inline int64_t time_sub(int64_t a, int64_t b) {
  int64_t r = 0;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}
// floor(t / 1 h) * 1 h, flooring also below 0.
int64_t floor_hour(int64_t t);

// The clock the panels' queries are made at (shared with every panel's query).
using sdk::fund_query_now;
using sdk::set_fund_query_clock;

// Settings readers' shared keys: the first member of `key`, or null.
const core::JsonValue* first_member(const core::JsonValue& obj, std::string_view key);
// An integer, or a float without fraction, in 0..=4294967295.
std::optional<uint32_t> json_instrument_id(const core::JsonValue& v);
// Reads `instrument` when present; the error text otherwise.
std::optional<std::string> read_instrument(const core::JsonValue& obj, uint32_t& out);
// The shared `who` key: auto 0, symbol 1, everyone 2.
enum class Who : uint8_t { Auto = 0, Symbol = 1, Everyone = 2 };
std::optional<std::string> read_who(const core::JsonValue& obj, Who& out);
std::string_view who_text(Who w);
// The query keys `who` selects for a context.
std::vector<core::FundKey> who_keys(Who w, const core::Instrument& context);
// "{kind} settings must be an object".
std::string not_object_text(std::string_view kind);

// The eight kinds drawn by the shared painter: the frame's state and cycle. A kind
// supplies its settings, query, commands and page builder.
class FundPanel : public sdk::Panel {
 public:
  explicit FundPanel(std::string_view kind) : kind_(kind) {}

  std::string_view kind() const override { return kind_; }
  sdk::PanelDataNeed data_source() const override;
  void paint(const engine::ViewSlot* view, const core::Instrument& instrument, const scene::ChartStyle& style,
             int64_t now_ns, scene::PanelScene& scene) override;
  sdk::PanelResponse handle_event(const sdk::PanelEvent& event, engine::EngineApi* engine) override;
  core::JsonValue settings_to_json() const override;
  std::optional<std::string> apply_settings_json(const core::JsonValue& settings) override;
  void resize(float width, float height) override;
  bool wants_frame() const override { return !answered || page.live; }
  sdk::PanelHit hit_test(float x, float y) const override;
  void data_needs(std::vector<sdk::PanelDataNeed>& out) const override;
  std::shared_ptr<const core::FundQuery> fund_query() override;
  void apply_fund_snapshot(const sdk::FundSnapshot& snapshot, const core::Instrument& instrument,
                           const scene::ChartStyle& style, int64_t now_ns, scene::PanelScene& scene) override;
  std::optional<sdk::DetailCard> detail_at(float x, float y) const override;
  // The detail card as the hover text the host shows.
  std::optional<std::string> hover_text(float x, float y) const override;

  // The kind's own parts.
  // Writes the kind's keys (before `instrument`).
  virtual void write_settings(core::JsonValue& obj) const { (void)obj; }
  // Reads the kind's keys after `instrument`; stores nothing on failure.
  virtual std::optional<std::string> read_settings(const core::JsonValue& obj) {
    (void)obj;
    return std::nullopt;
  }
  // The query, with `now` the current time and a known context.
  virtual core::FundQuery build_query(int64_t now) const = 0;
  // True when the id is one of the kind's commands (and it ran).
  virtual bool run_command(std::string_view id) {
    (void)id;
    return false;
  }
  virtual FundPage build_page() const = 0;

  // State (read by the painter and the tests).
  core::FundQueryResult answer;
  core::Instrument context = unknown_context();
  float width = 460, height = 520;
  int64_t now = 0;
  int64_t last_second = INT64_MIN;
  FundPage page;
  std::vector<RowBand> row_bands;
  std::vector<CardRect> card_rects;
  std::vector<FundLink> links;
  uint32_t instrument = 1;
  float scroll = 0;
  bool answered = false, repaint = true, rebuild = true;

 private:
  const FundItem* item_at(float x, float y, bool& on_row) const;
  std::string kind_;
};

// A kind's factory: its panel from the layout config, or the reader's error text.
using FundPanelMake = std::expected<std::unique_ptr<sdk::Panel>, std::string> (*)(const core::JsonValue& config);
struct FundPanelKind {
  std::string_view kind;
  FundPanelMake make;
};
// The nine kinds in registration order (What's coming first).
std::span<const FundPanelKind> fund_panel_kinds();

// Builds a panel of type T and applies the config; the reader's text on refusal.
template <class T>
std::expected<std::unique_ptr<sdk::Panel>, std::string> make_fund_panel(const core::JsonValue& config) {
  auto p = std::make_unique<T>();
  if (auto err = p->apply_settings_json(config)) return std::unexpected(std::move(*err));
  return p;
}

}  // namespace qx::fund_ui
