#pragma once
// The Overview page: the live market card (index tiles and the sector strip from the
// broker's board), the economy mood and physical world cards (side by side above 900
// points), the market gauges, who is leading and lagging, and the freshness of every
// source. Every card reads one `OverviewData` built for the frame; a click reaches the
// page as a hit id ("overview:page:<id>", "overview:sector:<ticker>:<period>") and is
// applied after the last card, so the page switches on the next frame.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "macro/factors/book.hpp"
#include "macro/physical/bundle.hpp"
#include "macro/ui/kit/painter.hpp"
#include "macro/ui/kit/palette.hpp"
#include "macro/ui/quotes/quotes.hpp"
#include "macro/ui/shell/decl.hpp"
#include "macro/ui/shell/pages.hpp"
#include "macro/ui/workers/lake_load.hpp"
#include "macro/ui/workers/world.hpp"

namespace qx::macro_ui {

struct MacroTabState;

struct IndexRow {
  std::string_view label, symbol;
  QuoteSnapshot quote;  // kind 2: not on the board
};
struct SectorQuoteRow {
  std::string_view symbol;
  QuoteSnapshot quote;
};
struct OverviewQuotes {
  std::vector<IndexRow> indices;        // the eight index rows in their fixed order
  std::vector<SectorQuoteRow> sectors;  // the eleven sector funds
  QuoteWorkerStatus status;
};

// A gauge's change since the previous observation: the value with its unit, or why
// there is none.
struct GaugeChange {
  std::optional<double> value;
  std::string unit;
  std::string reason;
};

struct OverviewData {
  std::span<const MacroGauge> gauges;
  std::span<const GaugeChange> gauge_changes;  // one per gauge
  std::string world_note;                      // empty while the world worker runs
  std::span<const SourceFreshness> freshness;
  OverviewQuotes quotes;
  const macro::FactorBook* book = nullptr;
  const RegimeResult* regime = nullptr;
  const macro::PhysicalBundle* world = nullptr;
  int64_t reference_ns = 0;  // the snapshot's recorded-as-of instant, 0 without one
  bool lake_pending = true;  // no lake snapshot is held
};

inline constexpr std::string_view kWorldNotRecorded = "world data not recorded";
inline constexpr float kOverviewSideBySide = 900.0f;  // wider than this: mood and world side by side

// The world card's note: empty while the worker runs (the card spins) and once a result
// is in; else the worker's error, else kWorldNotRecorded.
std::string overview_world_note(const WorldWorkerSlot& w);
// The quote rows of the frame from a board copy.
OverviewQuotes overview_quotes(const MacroQuotesState& q, int64_t now_ms);
// Each gauge's change from the book's latest changes (by label).
std::vector<GaugeChange> overview_gauge_changes(std::span<const MacroGauge> gauges, const macro::FactorBook* book);

// The heat colour of a live change in percent against a scale (card fill without one).
Rgba heat_tile_colour(std::optional<double> change_pct, double scale, const MacroPalette& pal);

// Card bodies at (x, y), `width` wide (the card's inner width); each answers its height.
float live_market_card_body(MacroPainter& p, float x, float y, float width, const OverviewQuotes& q,
                            const MacroPalette& pal);
float economy_mood_body(MacroPainter& p, float x, float y, float width, const OverviewData& d, const MacroPalette& pal);
float physical_world_body(MacroPainter& p, float x, float y, float width, const OverviewData& d,
                          const MacroPalette& pal);

// The gauge tiles' layout for an available width and the number of known gauges.
struct GaugeLayout {
  size_t columns = 1;
  float tile_width = 170;
};
GaugeLayout gauge_layout(float width, size_t known);
struct GaugeDescriptor {
  std::string_view label, help;
  bool rising_is_stress = false;
  MacroPage opens = MacroPage::Risk;
};
std::optional<GaugeDescriptor> gauge_descriptor(std::string_view name);
std::string unit_short_label(std::string_view unit);
// The tile's hover text.
std::string market_gauge_tooltip(const GaugeDescriptor& d, const MacroGauge& g, const GaugeChange& c);
// Whether the gauge's observation is older than its limit (18 days for "Financial
// conditions", 6 for the rest) at the reference instant.
bool gauge_is_stale(const MacroGauge& g, int64_t reference_ns);

float market_gauges_body(MacroPainter& p, float x, float y, float width, const OverviewData& d,
                         const MacroPalette& pal);
float sectors_now_body(MacroPainter& p, float x, float y, float width, const OverviewData& d, const MacroPalette& pal);
float overview_freshness_body(MacroPainter& p, float x, float y, float width, const OverviewData& d,
                              const MacroPalette& pal);

// The whole page on the frame's data; answers its height.
float overview_cards(MacroPainter& p, float width, const OverviewData& d, const MacroPalette& pal);
float overview_page(MacroPainter& p, MacroTabState& s, float width, const MacroPalette& pal);
bool overview_page_click(MacroTabState& s, std::string_view hit_id);

}  // namespace qx::macro_ui
