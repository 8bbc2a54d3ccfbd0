// The chart settings document: one JSON object, the chart's `settings` in layouts,
// templates and share links. The writer always writes these 59 members in this order:
//   instrument (integer 0..=4294967295), bars ("time:60", see bar_text.cpp), window
//   ("latest:<n>" or "range:<a>:<b>", at most 4096 positions), profiles (texts),
//   delta_by_price (true when a "visible" profile is listed), profile_columns (names),
//   ticks_per_row (1..=1000000), value_area_pct (1..=100), price_band (null or
//   [lo, hi]), indicators (the value as last read, written back unchanged), size
//   ([w, h] pixels), chart_type, chart_style (names), style {color_by_delta, stats,
//   line_break, baseline_pct, source}, panes (names), events, liq, acceptance,
//   show_prints, session_profile {width_pct, poc, value_area}, show_iceberg,
//   iceberg_min_fills, iceberg_min_qty, iceberg_stay_s (whole seconds),
//   iceberg_color_buy, iceberg_color_sell ("#RRGGBBAA" or ""), show_heat, heat (39
//   members, heat.cpp), show_orderbook, one_click, order_qty, bracket (null or
//   {stop_ticks, targets, trail}), use_bracket, bubble_opacity, bubble_size,
//   bubble_min, bubble_cluster, bubble_outline, bubble_group_ms, bubble_labels,
//   compare (overlay objects, colours "#RRGGBBAA" or null), drawing {magnet, hidden,
//   locked}, nav {crosshair, legend, kinetic, smooth_zoom}, margins {left, right, top,
//   bottom}, tick_trace, price_scale {mode, inverted}, pane_height, pane_layout
//   ([{id, w}]), profile_order (ids of listed profiles), appearance, colors {up, down}
//   (colour or null), orderbook_width (whole pixels 60..=2000), orderbook_size
//   ("narrow", "medium", "wide" within half a pixel of 180, 220, 340, else "custom"),
//   orderbook_placement, orderbook_columns (names), orderbook_blocks, orderbook_style,
//   footprint (19 members), tpo (17 members).
// The reader also takes `builder` (a preset name), `asp` and `ticket_price`, never
// written. Reading: the value must be an object; every member present is checked in a
// fixed order into a working copy (absent members keep the chart's value, unknown
// ones are ignored, a null is a wrong value unless the member allows it); the first
// failure returns its message and nothing changes but the revision counter. The bubble
// members and pane_layout never fail: wrong types are ignored, values are limited.
#include "sdk/docs/chart_doc.hpp"

#include <algorithm>
#include <cmath>

#include "core/trim.hpp"
#include "scene/flow/tick_trace_write.hpp"
#include "scene/hit.hpp"
#include "sdk/docs/detail_read.hpp"

namespace qx::sdk {

using detail::bool_into;
using detail::int_into;

using core::json_object_get;

namespace {

constexpr std::string_view kBubbleLabels[] = {"all", "big", "off"};
constexpr std::string_view kLiqPalettes[] = {"aurora", "fire", "ice", "mono"};

// A section read by its own reader onto the working copy when present.
template <class F>
std::expected<void, Msg> section(const JsonValue& o, std::string_view key, F&& read) {
  const JsonValue* v = json_object_get(o, key);
  if (!v) return {};
  return read(*v);
}

std::expected<void, Msg> iceberg_color(const JsonValue& o, std::string_view key, std::optional<uint32_t>& out) {
  auto t = json_read_text(o, key);
  if (!t) return std::unexpected(t.error());
  if (!*t) return {};
  if (core::trim_ascii_white(**t).empty()) {
    out.reset();
    return {};
  }
  auto c = parse_color_hex(**t);
  if (!c) return std::unexpected(c.error());
  out = *c;
  return {};
}

JsonValue liq_settings_to_json(const scene::LiqSettings& l) {
  const auto num = [](double d) { return JsonValue::floating(d); };
  const auto b = [](bool x) { return JsonValue::boolean(x); };
  return json_object_from({{"on", b(l.on)},
                           {"min_usd", num(l.min_usd)},
                           {"max_usd", num(l.max_usd)},
                           {"sell_color", color_or_empty(l.sell_color)},
                           {"buy_color", color_or_empty(l.buy_color)},
                           {"opacity", num(l.opacity)},
                           {"log_scale", b(l.log_scale)},
                           {"top_levels", b(l.top_levels)},
                           {"palette", core::json_string_value(kLiqPalettes[std::min<size_t>(l.palette, 3)])},
                           {"intensity", num(l.intensity)},
                           {"smooth", b(l.smooth)},
                           {"profile", b(l.profile)},
                           {"fade_crossed", b(l.fade_crossed)}});
}

// The members read only when storing: out-of-range values are limited, wrong types ignored.
void read_lenient(ChartSettings& s, const JsonValue& v) {
  const auto number = [&](const char* key) -> std::optional<double> {
    const JsonValue* x = json_object_get(v, key);
    return x ? json_number(*x) : std::nullopt;
  };
  if (auto d = number("bubble_opacity")) s.bubble_opacity = std::clamp(static_cast<float>(*d), 0.05f, 1.0f);
  if (auto d = number("bubble_size")) s.bubble_size = std::clamp(static_cast<float>(*d), 0.5f, 4.0f);
  if (auto d = number("bubble_min")) s.bubble_min = std::isfinite(*d) && *d > 0 ? *d : 0;
  for (auto [key, field] :
       {std::pair{"bubble_cluster", &s.bubble_cluster}, std::pair{"bubble_outline", &s.bubble_outline}})
    if (const JsonValue* x = json_object_get(v, key); x && x->is_bool()) *field = x->b;
  if (auto d = number("bubble_group_ms")) {
    // Whole milliseconds: a fraction is dropped, never rounded up into the next one.
    const double t = std::trunc(*d);
    s.bubble_group_ms = !(t >= 1) ? 0 : t > 60000 ? 60000 : static_cast<uint32_t>(t);
  }
  if (const JsonValue* x = json_object_get(v, "pane_layout")) s.pane_layout = read_pane_layout(*x);
}

std::expected<void, Msg> check_and_store(ChartSettings& chart, const JsonValue& v, const ChartReadContext& ctx) {
  ChartSettings n = chart;
  ChartDataSpec& d = n.data;

  // 1. compare, with the self-compare rule against this document's instrument.
  if (const JsonValue* c = json_object_get(v, "compare")) {
    if (c->is_null()) {
      n.compare.clear();
    } else {
      auto list = read_compare_settings(*c);
      if (!list) return std::unexpected(list.error());
      auto inst = json_read_int_in_range(v, "instrument", 0, 4294967295LL);
      if (!inst) return std::unexpected(inst.error());
      if (*inst)
        for (const CompareOverlay& o : *list)
          if (o.feed.instrument == static_cast<uint32_t>(**inst))
            return std::unexpected("a chart cannot compare a symbol with itself");
      n.compare = std::move(*list);
    }
  }
  // 2-13. early sections.
  QX_DOC_TRY(section(v, "nav", [&](const JsonValue& x) { return read_nav_settings(n.nav, x); }));
  QX_DOC_TRY(section(v, "tick_trace", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto t = scene::read_tick_trace_settings(x, n.tick_trace);
    if (!t) return std::unexpected(t.error());
    n.tick_trace = *t;
    return {};
  }));
  QX_DOC_TRY(section(v, "margins", [&](const JsonValue& x) { return read_margins(n.margins, x); }));
  QX_DOC_TRY(section(v, "price_scale", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto p = read_price_scale(x);
    if (!p) return std::unexpected(p.error());
    n.price_scale = *p;
    return {};
  }));
  QX_DOC_TRY(section(v, "profile_order", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto ids = read_profile_order(x);
    if (!ids) return std::unexpected(ids.error());
    n.profile_order = complete_profile_order(*ids);
    return {};
  }));
  QX_DOC_TRY(section(v, "colors", [&](const JsonValue& x) { return read_candle_colors(n.colors, x); }));
  QX_DOC_TRY(
      section(v, "appearance", [&](const JsonValue& x) { return scene::read_candle_appearance(n.appearance, x); }));
  QX_DOC_TRY(section(v, "pane_height", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto h = json_number(x);
    if (!h || !std::isfinite(*h) || *h < 30 || *h > 400)
      return std::unexpected("pane_height must be a number of px between 30 and 400");
    n.pane_height = static_cast<float>(*h);
    return {};
  }));
  QX_DOC_TRY(section(v, "drawing", [&](const JsonValue& x) { return read_drawing_settings(n.drawing, x); }));
  QX_DOC_TRY(section(v, "events", [&](const JsonValue& x) { return read_events_settings(n.events, x); }));
  QX_DOC_TRY(section(v, "liq", [&](const JsonValue& x) { return scene::read_liq_settings(n.liq, x); }));
  QX_DOC_TRY(section(v, "acceptance", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto a = scene::read_acceptance_settings(x, n.acceptance);
    if (!a) return std::unexpected(a.error());
    n.acceptance = *a;
    return {};
  }));
  // 14-24. what data the chart asks for.
  QX_DOC_TRY(int_into(v, "instrument", 0, 4294967295LL, d.instrument));
  // The chart's own instrument counts too: a chart that compared itself would write a
  // document its reader refuses, and the whole chart would revert at the next load.
  for (const CompareOverlay& o : n.compare)
    if (d.instrument != 0 && o.feed.instrument == d.instrument)
      return std::unexpected("a chart cannot compare a symbol with itself");
  {
    auto t = json_read_text(v, "bars");
    if (!t) return std::unexpected(t.error());
    if (*t) {
      auto b = parse_bar_builder(**t);
      if (!b) return std::unexpected(b.error());
      d.bars = *b;
      n.waiting_builder.clear();
    }
    auto p = json_read_text(v, "builder");
    if (!p) return std::unexpected(p.error());
    if (*p) {
      auto b = bar_builder_preset(**p, ctx.price_range);
      if (!b) return std::unexpected(b.error());
      // A preset sized from no prices is a box of 10 ticks whatever the market, under a
      // pixel on a market of thousands: a chart that has seen no price yet keeps its bars
      // and sizes the preset from its first prices.
      if (ctx.builder_waits_for_prices && !ctx.price_range && **p != "tick1") {
        n.waiting_builder = **p;
      } else {
        d.bars = *b;
        n.waiting_builder.clear();
      }
    }
    auto w = json_read_text(v, "window");
    if (!w) return std::unexpected(w.error());
    if (*w) {
      auto win = parse_window(**w);
      if (!win) return std::unexpected(win.error());
      d.window = *win;
    }
    d.window = window_capped(d.window);
  }
  QX_DOC_TRY(section(v, "profiles", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto p = read_profiles(x);
    if (!p) return std::unexpected(p.error());
    d.profiles = std::move(*p);
    return {};
  }));
  {
    auto dbp = json_read_bool(v, "delta_by_price");
    if (!dbp) return std::unexpected(dbp.error());
    if (*dbp) {
      const auto visible = [](const ProfileSpec& p) { return p.kind == kProfileVisible; };
      if (**dbp) {
        if (std::none_of(d.profiles.begin(), d.profiles.end(), visible)) {
          if (d.profiles.size() >= kMaxProfiles) return std::unexpected("at most 8 profile columns");
          d.profiles.push_back({kProfileVisible, 0});
          d.profile_columns |= 1;
        }
      } else {
        std::erase_if(d.profiles, visible);
      }
    }
  }
  QX_DOC_TRY(section(v, "profile_columns", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto bits = read_profile_columns(x);
    if (!bits) return std::unexpected(bits.error());
    d.profile_columns = *bits;
    return {};
  }));
  QX_DOC_TRY(int_into(v, "ticks_per_row", 1, 1000000, d.ticks_per_row));
  QX_DOC_TRY(bool_into(v, "asp", d.asp));
  QX_DOC_TRY(int_into(v, "value_area_pct", 1, 100, d.value_area_pct));
  QX_DOC_TRY(section(v, "price_band", [&](const JsonValue& x) -> std::expected<void, Msg> {
    if (x.is_null()) {
      d.price_band.reset();
      return {};
    }
    // Only two whole numbers in the wrong order are told about their order; any other
    // array is no band at all.
    const auto lo = x.is_array() && x.arr.size() == 2 ? core::json_as_i64(x.arr[0]) : std::nullopt;
    const auto hi = x.is_array() && x.arr.size() == 2 ? core::json_as_i64(x.arr[1]) : std::nullopt;
    if (!lo || !hi) return std::unexpected("price_band must be null or [lo, hi]");
    if (*lo > *hi) return std::unexpected("price_band must be null or [lo, hi] with lo <= hi");
    d.price_band = std::pair{*lo, *hi};
    return {};
  }));
  QX_DOC_TRY(detail::size_into(v, n.size));
  // 25-30. chart type (a text first, its name after the indicators), indicators,
  // chart style, line style, panes.
  {
    auto t = json_read_text(v, "chart_type");
    if (!t) return std::unexpected(t.error());
    QX_DOC_TRY(section(v, "indicators", [&](const JsonValue& x) -> std::expected<void, Msg> {
      if (x == n.indicators_json) return {};
      // The chart's first document was saved while its entries built; later documents
      // read over the list the chart shows.
      auto list = read_indicator_list(ctx.indicators, x, chart.revision > 1 ? &n.indicators_json : nullptr);
      if (!list) return std::unexpected(list.error());
      n.indicators = std::make_shared<const IndicatorList>(std::move(*list));
      n.indicators_json = x;
      return {};
    }));
    if (*t) {
      auto ct = parse_chart_type(**t);
      if (!ct) return std::unexpected(ct.error());
      n.chart_type = *ct;
    }
    auto st = json_read_text(v, "chart_style");
    if (!st) return std::unexpected(st.error());
    if (*st) {
      auto cs = parse_chart_style(**st);
      if (!cs) return std::unexpected(cs.error());
      n.chart_style = *cs;
    }
  }
  QX_DOC_TRY(section(v, "style", [&](const JsonValue& x) { return read_line_style(n.style, x); }));
  QX_DOC_TRY(section(v, "panes", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto p = read_panes(x);
    if (!p) return std::unexpected(p.error());
    n.panes = std::move(*p);
    return {};
  }));
  // 31-40. prints, session profile, icebergs, heat.
  QX_DOC_TRY(bool_into(v, "show_prints", n.show_prints));
  QX_DOC_TRY(
      section(v, "session_profile", [&](const JsonValue& x) { return read_session_profile(n.session_profile, x); }));
  QX_DOC_TRY(bool_into(v, "show_iceberg", n.show_iceberg));
  QX_DOC_TRY(int_into(v, "iceberg_min_fills", 1, 1000, n.iceberg_min_fills));
  QX_DOC_TRY(int_into(v, "iceberg_min_qty", 0, INT64_MAX, n.iceberg_min_qty));
  {
    auto s = json_read_int_in_range(v, "iceberg_stay_s", 1, 86400);
    if (!s) return std::unexpected(s.error());
    if (*s) n.iceberg_stay_ms = static_cast<uint32_t>(**s * 1000);
  }
  QX_DOC_TRY(iceberg_color(v, "iceberg_color_buy", n.iceberg_color_buy));
  QX_DOC_TRY(iceberg_color(v, "iceberg_color_sell", n.iceberg_color_sell));
  QX_DOC_TRY(bool_into(v, "show_heat", n.show_heat));
  QX_DOC_TRY(section(v, "heat", [&](const JsonValue& x) { return read_heat_settings(n.heat, x); }));
  // 41-46. order entry.
  QX_DOC_TRY(bool_into(v, "show_orderbook", n.show_orderbook));
  QX_DOC_TRY(bool_into(v, "one_click", n.one_click));
  QX_DOC_TRY(int_into(v, "order_qty", 0, 2305843009213693951LL, n.order_qty));
  QX_DOC_TRY(bool_into(v, "use_bracket", n.use_bracket));
  QX_DOC_TRY(detail::bracket_or_null_into(v, n.bracket));
  QX_DOC_TRY(detail::ticket_price_into(v, n.ticket_price));
  // 47-53. the order book drawn on the chart, bubble labels.
  {
    auto w = json_read_int_in_range(v, "orderbook_width", 60, 2000);
    if (!w) return std::unexpected(w.error());
    if (*w) n.orderbook_width = static_cast<float>(**w);
    auto size = json_read_text(v, "orderbook_size");
    if (!size) return std::unexpected(size.error());
    if (*size) {
      constexpr float kBookWidths[3] = {180, 220, 340};
      if (const auto named = scene::parse_book_size_name(**size))
        n.orderbook_width = kBookWidths[*named];
      else if (**size != "custom")
        return std::unexpected("orderbook_size must be narrow, medium, wide or custom");
    }
    auto place = json_read_text(v, "orderbook_placement");
    if (!place) return std::unexpected(place.error());
    if (*place) {
      auto p = parse_orderbook_placement(**place);
      if (!p) return std::unexpected("orderbook_placement must be right_edge, left_of_scale or before_columns");
      n.orderbook_placement = *p;
    }
  }
  QX_DOC_TRY(section(v, "orderbook_columns", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto c = read_orderbook_columns(x);
    if (!c) return std::unexpected(c.error());
    n.orderbook_columns = std::move(*c);
    return {};
  }));
  QX_DOC_TRY(section(v, "orderbook_blocks", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto b = scene::read_block_settings(n.orderbook_blocks, x);
    if (!b) return std::unexpected(b.error());
    n.orderbook_blocks = *b;
    return {};
  }));
  QX_DOC_TRY(section(v, "orderbook_style",
                     [&](const JsonValue& x) { return read_traded_style(n.orderbook_style, x, "orderbook_style"); }));
  QX_DOC_TRY(section(v, "bubble_labels", [&](const JsonValue& x) -> std::expected<void, Msg> {
    auto id = x.is_string() ? name_index(kBubbleLabels, x.s) : std::nullopt;
    if (!id) return std::unexpected("bubble_labels must be \"all\", \"big\" or \"off\"");
    n.bubble_labels = *id;
    return {};
  }));
  // 54-55. footprint and TPO.
  QX_DOC_TRY(section(v, "footprint", [&](const JsonValue& x) { return read_footprint_settings(n.footprint, x); }));
  QX_DOC_TRY(section(v, "tpo", [&](const JsonValue& x) { return read_tpo_settings(n.tpo, x); }));

  // Everything passed: the members that never fail, then one store.
  read_lenient(n, v);
  chart = std::move(n);
  return {};
}

}  // namespace

bool ChartDataSpec::operator==(const ChartDataSpec& o) const {
  return price_band == o.price_band && profiles == o.profiles && window == o.window && bar_type_equal(bars, o.bars) &&
         instrument == o.instrument && ticks_per_row == o.ticks_per_row && asp == o.asp &&
         profile_columns == o.profile_columns && value_area_pct == o.value_area_pct;
}

scene::BlockSettings ChartSettings::chart_block_defaults() {
  scene::BlockSettings b;
  b.style = 0;
  b.block_size = 0;
  b.gap = 2;
  b.radius = 3;
  b.fade_rows = 14;
  b.outlined = true;
  b.flash = true;
  b.show_numbers = true;
  b.mode = 0;
  b.cancel_from = 1;
  b.width_scale = 0;
  b.split_snapshot = false;
  b.bid_color = 0;
  b.ask_color = 0;
  return b;
}

std::expected<void, Msg> chart_settings_from_json(ChartSettings& s, const JsonValue& v, const ChartReadContext& ctx) {
  if (!v.is_object()) return std::unexpected("chart settings must be an object");
  ++s.revision;
  return check_and_store(s, v, ctx);
}

std::expected<ChartSettings, Msg> chart_settings_new(const JsonValue& v, const ChartReadContext& ctx) {
  ChartSettings s;
  auto r = chart_settings_from_json(s, v, ctx);
  if (!r) return std::unexpected(r.error());
  return s;
}

bool chart_data_needs_reset(const ChartDataSpec& before, const ChartDataSpec& after) {
  return before.instrument != after.instrument || !bar_type_equal(before.bars, after.bars);
}

JsonValue chart_settings_to_json(const ChartSettings& s) {
  const auto b = [](bool x) { return JsonValue::boolean(x); };
  const auto i = [](int64_t x) { return JsonValue::integer(x); };
  const auto str = [](std::string_view t) { return core::json_string_value(t); };
  const ChartDataSpec& d = s.data;
  const bool delta_by_price =
      std::any_of(d.profiles.begin(), d.profiles.end(), [](const ProfileSpec& p) { return p.kind == kProfileVisible; });
  JsonValue band = JsonValue::null();
  if (d.price_band) {
    band = JsonValue::array();
    band.arr.push_back(i(d.price_band->first));
    band.arr.push_back(i(d.price_band->second));
  }
  // The width is kept as a float (a drag can leave a fraction) but the document holds
  // whole pixels, the only form its reader takes back.
  const float ob_width = std::isfinite(s.orderbook_width) ? s.orderbook_width : 220.0f;
  const int64_t ob_pixels = std::clamp<int64_t>(std::llround(std::clamp(ob_width, 60.0f, 2000.0f)), 60, 2000);
  return json_object_from({
      {"instrument", i(d.instrument)},
      {"bars", str(bar_type_format(d.bars))},
      {"window", str(window_format(d.window))},
      {"profiles", profiles_to_json(d.profiles)},
      {"delta_by_price", b(delta_by_price)},
      {"profile_columns", profile_columns_to_json(d.profile_columns)},
      {"ticks_per_row", i(std::max<uint32_t>(d.ticks_per_row, 1))},
      {"value_area_pct", i(d.value_area_pct)},
      {"price_band", std::move(band)},
      {"indicators", s.indicators_json},
      {"size", window_size_to_json(s.size)},
      {"chart_type", str(kChartTypeNames[std::min<size_t>(s.chart_type, 3)])},
      {"chart_style", str(kChartStyleNames[std::min<size_t>(s.chart_style, 22)])},
      {"style", line_style_to_json(s.style)},
      {"panes", panes_to_json(s.panes)},
      {"events", events_settings_to_json(s.events)},
      {"liq", liq_settings_to_json(s.liq)},
      {"acceptance", scene::write_acceptance_settings(s.acceptance)},
      {"show_prints", b(s.show_prints)},
      {"session_profile", session_profile_to_json(s.session_profile)},
      {"show_iceberg", b(s.show_iceberg)},
      {"iceberg_min_fills", i(s.iceberg_min_fills)},
      {"iceberg_min_qty", i(s.iceberg_min_qty)},
      {"iceberg_stay_s", i(s.iceberg_stay_ms / 1000)},
      {"iceberg_color_buy", color_or_empty(s.iceberg_color_buy)},
      {"iceberg_color_sell", color_or_empty(s.iceberg_color_sell)},
      {"show_heat", b(s.show_heat)},
      {"heat", write_heat_settings(s.heat)},
      {"show_orderbook", b(s.show_orderbook)},
      {"one_click", b(s.one_click)},
      {"order_qty", i(s.order_qty)},
      {"bracket", optional_bracket_to_json(s.bracket)},
      {"use_bracket", b(s.use_bracket)},
      {"bubble_opacity", number_json(s.bubble_opacity)},
      {"bubble_size", number_json(s.bubble_size)},
      {"bubble_min", number_json(s.bubble_min)},
      {"bubble_cluster", b(s.bubble_cluster)},
      {"bubble_outline", b(s.bubble_outline)},
      {"bubble_group_ms", i(s.bubble_group_ms)},
      {"bubble_labels", str(kBubbleLabels[std::min<size_t>(s.bubble_labels, 2)])},
      {"compare", compare_settings_to_json(s.compare)},
      {"drawing", drawing_settings_to_json(s.drawing)},
      {"nav", nav_settings_to_json(s.nav)},
      {"margins", margins_to_json(s.margins)},
      {"tick_trace", scene::write_tick_trace_settings(s.tick_trace)},
      {"price_scale", price_scale_to_json(s.price_scale)},
      {"pane_height", number_json(s.pane_height)},
      {"pane_layout", pane_layout_to_json(s.pane_layout)},
      {"profile_order", profile_order_to_json(s.profile_order, d.profiles.size())},
      {"appearance", scene::write_candle_appearance(s.appearance)},
      {"colors", candle_colors_to_json(s.colors)},
      {"orderbook_width", i(ob_pixels)},
      {"orderbook_size", str(orderbook_size_name(s.orderbook_width))},
      {"orderbook_placement", str(kPlacementNames[std::min<size_t>(s.orderbook_placement, 2)])},
      {"orderbook_columns", orderbook_columns_to_json(s.orderbook_columns)},
      {"orderbook_blocks", scene::write_block_settings(s.orderbook_blocks)},
      {"orderbook_style", traded_style_to_json(s.orderbook_style)},
      {"footprint", footprint_settings_to_json(s.footprint)},
      {"tpo", tpo_settings_to_json(s.tpo)},
  });
}

}  // namespace qx::sdk
