#pragma once
// The sections of a chart's settings document that have a reader of their own:
// chart type and style, line style, panes, profiles, price scale, drawing and
// events switches, bracket, order-book overlay, footprint and TPO, margins,
// candle colours, session profile, compare overlays. Each reader checks the whole
// section before it changes its record: a refused section leaves it as it was.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/multifeed.hpp"
#include "sdk/docs/keys.hpp"

namespace qx::sdk {

using Done = std::expected<void, Msg>;

// --- chart type, style, line style, panes, pane layout ---------------------------
inline constexpr std::string_view kChartTypeNames[] = {"candle", "footprint", "tpo", "resting_orders"};
extern const std::string_view kChartStyleNames[23];
extern const std::string_view kChartStyleLabels[23];
inline constexpr std::string_view kLineSourceNames[] = {"close", "open", "high", "low", "hl2", "hlc3", "ohlc4"};
inline constexpr std::string_view kPaneNames[] = {"volume",     "buy_sell",   "cvd_line",   "cvd_candles",
                                                  "delta_hist", "cvd_trades", "acceptance", "delta_candles"};

std::expected<uint8_t, Msg> parse_chart_type(std::string_view text);
std::expected<uint8_t, Msg> parse_chart_style(std::string_view text);

struct LineStyle {
  bool color_by_delta = false;
  bool stats = false;
  uint8_t line_break = 3;     // 1..=20
  uint8_t baseline_pct = 50;  // 0..=100
  uint8_t source = 0;         // kLineSourceNames
  bool operator==(const LineStyle&) const = default;
};
Done read_line_style(LineStyle& s, const JsonValue& v);
JsonValue line_style_to_json(const LineStyle& s);

// Pane ids index kPaneNames; at most 4, each once, in the given order.
std::expected<std::vector<uint8_t>, Msg> read_panes(const JsonValue& v);
JsonValue panes_to_json(const std::vector<uint8_t>& panes);

struct PaneWeight {
  uint8_t id = 0;
  float w = 1;
  bool operator==(const PaneWeight&) const = default;
};
// Never fails: unreadable entries are skipped; at most 12 distinct ids; a weight that
// is not positive and finite becomes 1, others are limited to 0.05..=50.
std::vector<PaneWeight> read_pane_layout(const JsonValue& v);
JsonValue pane_layout_to_json(const std::vector<PaneWeight>& l);

// --- profiles -----------------------------------------------------------------
enum ProfileKind : uint16_t {
  kProfileCurrentBar = 0,
  kProfileSession = 1,
  kProfileVisible = 2,
  kProfileAnchored = 3,
  kProfileComposite = 4,
  kProfilePerSession = 5,
  kProfileRolling = 6,
};
struct ProfileSpec {
  uint16_t kind = 0;
  int64_t param = 0;  // anchor ns, sessions or milliseconds by kind
  bool operator==(const ProfileSpec&) const = default;
};
inline constexpr size_t kMaxProfiles = 8;
inline constexpr std::string_view kProfileColumnNames[] = {"delta", "total", "bid", "ask", "count", "max_trade"};

std::expected<ProfileSpec, Msg> parse_profile_spec(std::string_view text);
std::string profile_spec_text(const ProfileSpec& p);
std::expected<std::vector<ProfileSpec>, Msg> read_profiles(const JsonValue& v);
JsonValue profiles_to_json(const std::vector<ProfileSpec>& list);
// Column bits: delta 1, total 2, bid 4, ask 8, count 16, max_trade 32.
std::expected<uint8_t, Msg> read_profile_columns(const JsonValue& v);
JsonValue profile_columns_to_json(uint8_t bits);
// The ids of an array of whole numbers 0..=7, or the profile order's messages.
std::expected<std::vector<uint8_t>, Msg> read_profile_order(const JsonValue& v);
// First occurrence of each id below 8 in order, then the missing ids ascending.
std::array<uint8_t, 8> complete_profile_order(const std::vector<uint8_t>& ids);
// The order without the ids of profiles the list does not hold.
JsonValue profile_order_to_json(const std::array<uint8_t, 8>& order, size_t profile_count);

// --- price scale, drawing switches, events -------------------------------------
struct PriceScaleSettings {
  uint8_t mode = 0;  // 0 normal, 1 log, 2 percent, 3 indexed
  bool inverted = false;
  bool operator==(const PriceScaleSettings&) const = default;
};
// Replaces both settings: a member left out reads as normal / not inverted.
std::expected<PriceScaleSettings, Msg> read_price_scale(const JsonValue& v);
JsonValue price_scale_to_json(const PriceScaleSettings& s);

// The price axis's manual range, converted when the scale switches into or out of
// the logarithmic mode.
struct ManualPriceRange {
  double lo = 0, hi = 0;
  bool usable = false;
};
// Stores `new_mode` in `mode`; returns whether the scale changed between logarithmic
// and linear. Into log a range 0 < lo < hi becomes (ln lo, ln hi), any other range is
// marked unusable; out of log the range becomes (exp lo, exp hi).
bool set_price_scale_mode(uint8_t& mode, ManualPriceRange& range, uint8_t new_mode);

struct DrawingSwitches {
  uint8_t magnet = 0;  // 0 off, 1 weak, 2 strong
  bool hidden = false;
  bool locked = false;
  bool operator==(const DrawingSwitches&) const = default;
};
Done read_drawing_settings(DrawingSwitches& s, const JsonValue& v);
JsonValue drawing_settings_to_json(const DrawingSwitches& s);

struct EventsSettings {
  float cluster_px = 12;
  float lane_px = 14;
  uint32_t kinds = 0;
  uint8_t importance = 3;  // 1 all, 2 medium, 3 big
  uint8_t future = 1;      // 0 none, 1 24h, 2 all
  bool show = true;
  bool upcoming_line = true;
  bool operator==(const EventsSettings&) const = default;
};
Done read_events_settings(EventsSettings& s, const JsonValue& v);
JsonValue events_settings_to_json(const EventsSettings& s);

// --- bracket --------------------------------------------------------------------
struct BracketTarget {
  uint64_t ticks = 0;
  uint16_t qty_bp = 0;
  bool operator==(const BracketTarget&) const = default;
};
struct BracketTrail {
  uint64_t trigger_ticks = 0;
  uint64_t trail_ticks = 0;
  bool operator==(const BracketTrail&) const = default;
};
struct Bracket {
  std::optional<BracketTrail> trail;
  uint64_t stop_ticks = 0;
  std::array<BracketTarget, 3> targets{};
  uint8_t target_count = 0;
  bool operator==(const Bracket&) const = default;
};
std::expected<Bracket, Msg> read_bracket(const JsonValue& v);
JsonValue bracket_to_json(const Bracket& b);
// null for none, else the object.
JsonValue optional_bracket_to_json(const std::optional<Bracket>& b);

// --- order-book overlay ---------------------------------------------------------
inline constexpr std::string_view kPlacementNames[] = {"right_edge", "left_of_scale", "before_columns"};
inline constexpr std::string_view kDisplayNames[] = {"number", "bar", "both"};
inline constexpr std::string_view kSideNames[] = {"left", "right", "toward_price"};
inline constexpr std::string_view kScaleNames[] = {"own", "shared", "fixed"};

std::optional<uint8_t> parse_orderbook_placement(std::string_view text);

// How traded volume shows in an order-book column ("orderbook_style", "traded_style").
struct TradedStyle {
  uint8_t sold_display = 2;
  uint8_t bought_display = 2;
  uint8_t side = 2;
  uint8_t scale = 1;
  uint32_t sold_color = 0;  // RGBA8; 0 none
  uint32_t bought_color = 0;
  bool operator==(const TradedStyle&) const = default;
};
// `what` names the object in its must-be-an-object message ("orderbook_style").
// The order-book style's choices: the code of a name, or the member's message with the text quoted.
std::expected<uint8_t, Msg> parse_number_display(std::string_view text);  // "number", "bar", "both"
std::expected<uint8_t, Msg> parse_traded_side(std::string_view text);     // "left", "right", "toward_price"
std::expected<uint8_t, Msg> parse_traded_scale(std::string_view text);    // "own", "shared", "fixed"
Done read_traded_style(TradedStyle& s, const JsonValue& v, std::string_view what);
JsonValue traded_style_to_json(const TradedStyle& s);

// The columns the chart's order book can show: one to eight different of
// bid_size, price, ask_size, volume, bid_traded, ask_traded, delta.
std::expected<std::vector<uint8_t>, Msg> read_orderbook_columns(const JsonValue& v);
JsonValue orderbook_columns_to_json(const std::vector<uint8_t>& ids);
// "narrow", "medium", "wide" within half a pixel of 180, 220, 340; else "custom".
std::string_view orderbook_size_name(float width);

// --- footprint and TPO ----------------------------------------------------------
struct FootprintSettings {
  uint8_t mode = 0;
  uint8_t content = 0;
  uint8_t visualization = 0;
  uint8_t coloring = 0;
  uint32_t imbalance_pct = 300;
  int64_t imbalance_min_qty = 0;
  uint8_t stacked_min = 3;
  uint32_t row_size = 1;
  bool auto_row = true;
  bool show_summary = false;
  bool spine = true;
  bool dim_wicks = true;
  uint8_t imbalance = 1;
  bool footer = true;
  bool developing = false;
  bool show_poc = true;
  bool box_fixed = false;   // box_size: delta / fixed
  bool box_bar = false;     // box_scale: visible / bar
  bool box_centre = false;  // box_grow: left / centre
  bool operator==(const FootprintSettings&) const = default;
};
// One name parser per enumeration of the footprint and profile objects: the
// code of an exact (lower-case) name, or the member's message with the text quoted.
using NameParse = std::expected<uint8_t, Msg>;
NameParse parse_footprint_mode(std::string_view text);
NameParse parse_footprint_content(std::string_view text);
NameParse parse_footprint_visualization(std::string_view text);
NameParse parse_footprint_coloring(std::string_view text);
NameParse parse_footprint_imbalance(std::string_view text);
NameParse parse_box_size(std::string_view text);   // "delta" 0, "fixed" 1
NameParse parse_box_scale(std::string_view text);  // "visible" 0, "bar" 1
NameParse parse_box_grow(std::string_view text);   // "left" 0, "centre" 1
NameParse parse_tpo_display(std::string_view text);
NameParse parse_tpo_colors(std::string_view text);
NameParse parse_cube_size(std::string_view text);
Done read_footprint_settings(FootprintSettings& s, const JsonValue& v);
JsonValue footprint_settings_to_json(const FootprintSettings& s);

struct TpoSettings {
  uint16_t period_min = 30;
  uint16_t sessions = 5;
  bool merge_sessions = false;
  uint8_t ib_periods = 2;
  uint32_t row_ticks = 1;
  uint8_t value_area_pct = 70;
  uint8_t display = 0;
  bool developing = false;
  uint8_t colors = 0;
  bool letters = true;
  uint8_t cube_size = 1;
  bool show_poc = true;
  bool show_value_area = true;
  bool show_ib = true;
  bool show_single_prints = true;
  bool show_poor = true;
  bool show_open_close = true;
  bool operator==(const TpoSettings&) const = default;
};
Done read_tpo_settings(TpoSettings& s, const JsonValue& v);
JsonValue tpo_settings_to_json(const TpoSettings& s);

// --- margins, candle colours, session profile -----------------------------------
struct Margins {
  float left = 0, right = 0, top = 0, bottom = 0;  // percent of the plot
  bool operator==(const Margins&) const = default;
};
Done read_margins(Margins& m, const JsonValue& v);
JsonValue margins_to_json(const Margins& m);

struct CandleColors {
  std::optional<uint32_t> up, down;
  bool operator==(const CandleColors&) const = default;
};
// A present object replaces both colours: a key left out means no custom colour.
Done read_candle_colors(CandleColors& c, const JsonValue& v);
JsonValue candle_colors_to_json(const CandleColors& c);

struct SessionProfile {
  float width_pct = 30;
  bool poc = true;
  bool value_area = true;
  bool operator==(const SessionProfile&) const = default;
};
Done read_session_profile(SessionProfile& s, const JsonValue& v);
JsonValue session_profile_to_json(const SessionProfile& s);

// --- compare overlays -----------------------------------------------------------
struct CompareOverlay {
  core::FeedRef feed;
  uint32_t color = 0;  // RGBA8; 0 none chosen
  uint8_t mode = 0;    // 0 percent, 1 absolute
  uint8_t side = 1;    // 0 left, 1 right
};
bool operator==(const CompareOverlay& a, const CompareOverlay& b);
inline constexpr size_t kMaxCompareOverlays = 4;
std::expected<std::vector<CompareOverlay>, Msg> read_compare_settings(const JsonValue& v);
JsonValue compare_settings_to_json(const std::vector<CompareOverlay>& list);

// An optional colour as "#RRGGBBAA", or "" when unset.
JsonValue color_or_empty(const std::optional<uint32_t>& c);
// An optional colour as "#RRGGBBAA", or null when unset.
JsonValue color_or_null(const std::optional<uint32_t>& c);
// A float setting widened for the writer.
JsonValue number_json(double v);

}  // namespace qx::sdk
