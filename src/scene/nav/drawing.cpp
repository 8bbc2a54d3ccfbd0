// Drawings JSON, stored with a chart's settings, in share links and in sync:
//
//   {"version": 1, "next_id": N, "items": [ITEM, ...]}
//
// ITEM members, written in this order:
//   "id"      integer, unique in the set, never 0
//   "tool"    kind name: trend hline vline ray extended rect fib measure text
//             hray arrow channel fibext position
//   "a"       [[t0, p0], [t1, p1]]: times as integer ns since 1970 UTC, prices
//             as numbers in ticks of the chart's instrument
//   "style"   {"color": "#RRGGBBAA" (upper case), "width": points,
//              "dash": "solid" | "dashed" | "dotted", "extend_left",
//              "extend_right", "fill", "labels": booleans}
//   "text"    only when not empty (at most 60 bytes are kept)
//   "locked"  true, only when locked
//   "levels"  only when not empty: array of numbers
//   "extra"   only when not 0: kind-specific distance in ticks
//
// Reading is forgiving because sets travel between versions and devices: only
// a value without an "items" array is refused; an item with an unknown tool or
// a bad first anchor is dropped alone; a missing, bad or repeated id becomes
// the largest id so far plus one; bad style members keep the kind's default;
// "version" is not checked. Colours read as "#RRGGBB" or "#RRGGBBAA" in either
// case; "width" is clamped to 0.5..12.
#include "scene/nav/drawing.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "core/utf8.hpp"
#include "scene/nav/drawing_geometry.hpp"
#include "scene/nav/text.hpp"

namespace qx::scene {
namespace {

using core::JsonValue;

constexpr std::array<std::string_view, kDrawingKindCount> kKindNames{
    "trend",   "hline", "vline", "ray",   "extended", "rect",   "fib",
    "measure", "text",  "hray",  "arrow", "channel",  "fibext", "position"};

constexpr std::array<double, 7> kFibLevels{0, 0.236, 0.382, 0.5, 0.618, 0.786, 1};
constexpr std::array<double, 7> kFibExtLevels{0, 0.618, 1, 1.272, 1.618, 2, 2.618};

// RGBA8, red in the lowest byte.
constexpr Rgba rgb(uint32_t hex) {
  return 0xFF000000u | ((hex >> 16) & 0xFF) | (hex & 0xFF00) | ((hex & 0xFF) << 16);
}
constexpr std::array<Rgba, 5> kBuiltinColors{rgb(0x56B4E9), rgb(0xE9B949), rgb(0x7FB2FF), rgb(0x7D8590), rgb(0xD8DCE2)};

// Written by the appearance step on the UI thread, read by drawing tools; each
// colour is a word of its own, so relaxed atomics suffice.
std::array<std::atomic<Rgba>, 5> g_drawing_colors{};
std::array<std::atomic<Rgba>, 10> g_drawing_palette{};

constexpr std::array<std::string_view, 3> kDashNames{"solid", "dashed", "dotted"};
constexpr size_t kMaxTextBytes = 60;
constexpr size_t kMaxStyleName = 40;

std::optional<double> json_number(const JsonValue* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_int()) return static_cast<double>(v->i);
  if (v->is_float()) return v->f;
  return std::nullopt;
}

std::optional<bool> json_bool(const JsonValue* v) {
  if (v == nullptr || !v->is_bool()) return std::nullopt;
  return v->b;
}

// [time, price] with a whole time and a finite price.
bool read_anchor(const JsonValue& v, int64_t& t, double& p) {
  if (!v.is_array() || v.arr.size() < 2) return false;
  auto time = core::json_as_i64(v.arr[0]);
  auto price = json_number(&v.arr[1]);
  if (!time || !price || !std::isfinite(*price)) return false;
  t = *time;
  p = *price;
  return true;
}

JsonValue anchor_json(int64_t t, double p) {
  JsonValue a = JsonValue::array();
  a.arr.push_back(JsonValue::integer(t));
  a.arr.push_back(JsonValue::floating(p));
  return a;
}

std::span<const double> kind_default_levels(DrawingKind k) {
  return k == DrawingKind::FibExt ? fibext_default_levels() : fib_default_levels();
}

}  // namespace

std::string_view drawing_kind_name(DrawingKind k) {
  const auto i = static_cast<size_t>(k);
  return i < kKindNames.size() ? kKindNames[i] : std::string_view{};
}

std::optional<DrawingKind> drawing_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == name) return static_cast<DrawingKind>(i);
  return std::nullopt;
}

bool drawing_kind_one_anchor(DrawingKind k) {
  return k == DrawingKind::HLine || k == DrawingKind::VLine || k == DrawingKind::Text || k == DrawingKind::HRay;
}

void set_drawing_colors_from_style(const ChartStyle& style) {
  const Rgba colors[5] = {style.accent, style.gold, style.blue, style.text_dim, style.text};
  for (size_t i = 0; i < 5; ++i) g_drawing_colors[i].store(colors[i], std::memory_order_relaxed);
  const Rgba palette[10] = {style.accent,     style.gold, style.blue,     style.text_dim, style.text,
                            style.shade_down, style.gold, style.shade_up, style.up_alt,   style.blue};
  for (size_t i = 0; i < 10; ++i) g_drawing_palette[i].store(palette[i], std::memory_order_relaxed);
  set_geometry_colors_from_style(style);
}

std::array<Rgba, 10> drawing_palette() {
  std::array<Rgba, 10> out;
  for (size_t i = 0; i < 10; ++i) out[i] = g_drawing_palette[i].load(std::memory_order_relaxed);
  return out;
}

Rgba drawing_color(int n) {
  if (n < 1 || n > 5) n = 1;
  // Until a style is applied the first colour is still 0 and all five use the built-ins.
  if (g_drawing_colors[0].load(std::memory_order_relaxed) == 0) return kBuiltinColors[static_cast<size_t>(n - 1)];
  return g_drawing_colors[static_cast<size_t>(n - 1)].load(std::memory_order_relaxed);
}

DrawingStyle default_drawing_style(DrawingKind k) {
  DrawingStyle s;
  s.color = drawing_color(1);
  switch (k) {
    case DrawingKind::HLine:
      s.color = drawing_color(2);
      s.extend_left = s.extend_right = 1;
      break;
    case DrawingKind::VLine:
      s.color = drawing_color(3);
      s.width = 1.0f;
      s.dash = 1;
      break;
    case DrawingKind::Ray:
      s.extend_right = 1;
      break;
    case DrawingKind::Extended:
      s.extend_left = s.extend_right = 1;
      break;
    case DrawingKind::Rect:
    case DrawingKind::Measure:
    case DrawingKind::Position:
      s.width = 1.0f;
      s.fill = 1;
      break;
    case DrawingKind::Fib:
    case DrawingKind::FibExt:
      s.color = drawing_color(4);
      s.width = 1.0f;
      s.fill = 1;
      break;
    case DrawingKind::Text:
      s.color = drawing_color(5);
      break;
    case DrawingKind::HRay:
      s.color = drawing_color(2);
      s.extend_right = 1;
      break;
    case DrawingKind::Trend:
    case DrawingKind::Arrow:
    case DrawingKind::Channel:
      break;
  }
  return s;
}

uint64_t drawings_add(Drawings& list, DrawingKind kind, int64_t t0, double p0, int64_t t1, double p1,
                      const DrawingStyle& style) {
  Drawing d;
  d.id = std::max<uint64_t>(list.next_id, 1);
  list.next_id = d.id + 1;
  d.kind = kind;
  d.text = kind == DrawingKind::Text ? "Text" : "";
  d.style = style;
  d.t0 = t0;
  d.p0 = p0;
  d.t1 = drawing_kind_one_anchor(kind) ? t0 : t1;
  d.p1 = drawing_kind_one_anchor(kind) ? p0 : p1;
  list.items.push_back(std::move(d));
  return list.items.back().id;
}

bool drawings_remove(Drawings& list, uint64_t id) {
  return std::erase_if(list.items, [id](const Drawing& d) { return d.id == id; }) > 0;
}

void drawings_bring_to_front(Drawings& list, uint64_t id) {
  auto it = std::find_if(list.items.begin(), list.items.end(), [id](const Drawing& d) { return d.id == id; });
  if (it == list.items.end() || it + 1 == list.items.end()) return;
  std::rotate(it, it + 1, list.items.end());
}

void drawings_copy_from(Drawings& list, const Drawings& other) {
  list.items = other.items;
  list.next_id = std::max(list.next_id, other.next_id);
}

std::span<const double> fib_default_levels() {
  return kFibLevels;
}
std::span<const double> fibext_default_levels() {
  return kFibExtLevels;
}

std::span<const double> drawing_levels(const Drawing& d) {
  return d.levels.empty() ? kind_default_levels(d.kind) : std::span<const double>(d.levels);
}

void drawing_set_levels(Drawing& d, std::span<const double> levels) {
  d.levels = read_drawing_levels(levels);
  if (std::ranges::equal(d.levels, kind_default_levels(d.kind))) d.levels.clear();
}

std::vector<double> read_drawing_levels(std::span<const double> levels) {
  std::vector<double> out;
  out.reserve(levels.size());
  for (double v : levels)
    if (std::isfinite(v) && std::fabs(v) <= 20.0) out.push_back(std::round(v * 1'000'000.0) / 1'000'000.0);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > 16) out.resize(16);
  return out;
}

DrawingStyle drawing_style_for_kind(std::span<const std::pair<DrawingKind, DrawingStyle>> per_kind, DrawingKind k) {
  for (const auto& [kind, style] : per_kind)
    if (kind == k) return style;
  return default_drawing_style(k);
}

void remember_drawing_style(std::vector<std::pair<DrawingKind, DrawingStyle>>& per_kind, DrawingKind k,
                            const DrawingStyle& style) {
  for (auto& [kind, s] : per_kind)
    if (kind == k) {
      s = style;
      return;
    }
  per_kind.emplace_back(k, style);
}

bool save_named_drawing_style(DrawingStyleStore& store, std::string_view name, const DrawingStyle& style) {
  const std::string_view n = core::trim_unicode_white(name);
  if (n.empty() || utf8_count(n) > kMaxStyleName) return false;
  for (auto& [key, s] : store.named)
    if (key == n) {
      s = style;
      return true;
    }
  store.named.emplace_back(std::string(n), style);
  return true;
}

void remove_named_drawing_style(DrawingStyleStore& store, std::string_view name) {
  std::erase_if(store.named, [name](const auto& e) { return e.first == name; });
}

std::string_view drawing_error_text(DrawingError e) {
  switch (e) {
    case DrawingError::MissingItems:
      return "drawings: missing items";
  }
  return {};
}

DrawingStyle read_drawing_style(const JsonValue& v, DrawingStyle s) {
  if (!v.is_object()) return s;
  if (const JsonValue* c = core::json_object_get(v, "color"); c != nullptr && c->is_string())
    if (auto rgba = parse_color_text(c->s)) s.color = *rgba;
  if (auto w = json_number(core::json_object_get(v, "width")); w && !std::isnan(*w))
    s.width = static_cast<float>(std::clamp(*w, 0.5, 12.0));
  if (const JsonValue* d = core::json_object_get(v, "dash"); d != nullptr && d->is_string())
    for (size_t i = 0; i < kDashNames.size(); ++i)
      if (d->s == kDashNames[i]) s.dash = static_cast<uint8_t>(i);
  const std::pair<std::string_view, uint8_t*> flags[] = {
      {"extend_left", &s.extend_left}, {"extend_right", &s.extend_right}, {"fill", &s.fill}, {"labels", &s.labels}};
  for (const auto& [key, field] : flags)
    if (auto b = json_bool(core::json_object_get(v, key))) *field = *b ? 1 : 0;
  return s;
}

JsonValue write_drawing_style(const DrawingStyle& s) {
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("color", JsonValue::string(write_color_text(s.color)));
  o.obj.emplace_back("width", JsonValue::floating(s.width));
  o.obj.emplace_back("dash", JsonValue::string(std::string(kDashNames[s.dash < 3 ? s.dash : 0])));
  o.obj.emplace_back("extend_left", JsonValue::boolean(s.extend_left != 0));
  o.obj.emplace_back("extend_right", JsonValue::boolean(s.extend_right != 0));
  o.obj.emplace_back("fill", JsonValue::boolean(s.fill != 0));
  o.obj.emplace_back("labels", JsonValue::boolean(s.labels != 0));
  return o;
}

std::expected<Drawings, DrawingError> read_drawings_json(const JsonValue& v) {
  const JsonValue* items = core::json_object_get(v, "items");
  if (items == nullptr || !items->is_array()) return std::unexpected(DrawingError::MissingItems);

  Drawings out;
  uint64_t largest = 0;
  std::unordered_set<uint64_t> used;
  used.reserve(items->arr.size());
  for (const JsonValue& item : items->arr) {
    Drawing d;
    const JsonValue* tool = core::json_object_get(item, "tool");
    if (tool == nullptr || !tool->is_string()) continue;
    const auto kind = drawing_kind_from_name(tool->s);
    if (!kind) continue;
    d.kind = *kind;
    const JsonValue* a = core::json_object_get(item, "a");
    if (a == nullptr || !a->is_array() || a->arr.empty() || !read_anchor(a->arr[0], d.t0, d.p0)) continue;
    if (drawing_kind_one_anchor(d.kind) || a->arr.size() < 2 || !read_anchor(a->arr[1], d.t1, d.p1)) {
      d.t1 = d.t0;
      d.p1 = d.p0;
    }

    // Largest-so-far plus one is above every id taken, so it never collides.
    const JsonValue* idv = core::json_object_get(item, "id");
    const auto id = idv != nullptr ? core::json_as_i64(*idv) : std::nullopt;
    d.id = id && *id > 0 && !used.contains(static_cast<uint64_t>(*id)) ? static_cast<uint64_t>(*id) : largest + 1;
    used.insert(d.id);
    largest = std::max(largest, d.id);

    const JsonValue* style = core::json_object_get(item, "style");
    d.style =
        style != nullptr ? read_drawing_style(*style, default_drawing_style(d.kind)) : default_drawing_style(d.kind);
    if (const JsonValue* t = core::json_object_get(item, "text"); t != nullptr && t->is_string())
      d.text = std::string(utf8_cut(t->s, kMaxTextBytes));
    d.locked = json_bool(core::json_object_get(item, "locked")).value_or(false) ? 1 : 0;
    if (const JsonValue* lv = core::json_object_get(item, "levels"); lv != nullptr && lv->is_array()) {
      std::vector<double> nums;
      for (const JsonValue& e : lv->arr)
        if (auto n = json_number(&e)) nums.push_back(*n);
      d.levels = read_drawing_levels(nums);
    }
    if (auto e = json_number(core::json_object_get(item, "extra")); e && std::isfinite(*e)) d.extra = *e;
    out.items.push_back(std::move(d));
  }
  const JsonValue* nid = core::json_object_get(v, "next_id");
  const auto next = nid != nullptr ? core::json_as_i64(*nid) : std::nullopt;
  out.next_id = std::max<uint64_t>(next && *next > 1 ? static_cast<uint64_t>(*next) : 1, largest + 1);
  return out;
}

JsonValue write_drawings_json(const Drawings& list) {
  JsonValue root = JsonValue::object();
  root.obj.emplace_back("version", JsonValue::integer(1));
  // Ids and the counter are below 2^63 in every set this program writes.
  root.obj.emplace_back("next_id", JsonValue::integer(static_cast<int64_t>(list.next_id)));
  JsonValue items = JsonValue::array();
  items.arr.reserve(list.items.size());
  for (const Drawing& d : list.items) {
    JsonValue o = JsonValue::object();
    o.obj.emplace_back("id", JsonValue::integer(static_cast<int64_t>(d.id)));
    o.obj.emplace_back("tool", JsonValue::string(std::string(drawing_kind_name(d.kind))));
    JsonValue a = JsonValue::array();
    a.arr.push_back(anchor_json(d.t0, d.p0));
    a.arr.push_back(anchor_json(d.t1, d.p1));
    o.obj.emplace_back("a", std::move(a));
    o.obj.emplace_back("style", write_drawing_style(d.style));
    if (!d.text.empty()) o.obj.emplace_back("text", JsonValue::string(d.text));
    if (d.locked != 0) o.obj.emplace_back("locked", JsonValue::boolean(true));
    if (!d.levels.empty()) {
      JsonValue lv = JsonValue::array();
      for (double x : d.levels) lv.arr.push_back(JsonValue::floating(x));
      o.obj.emplace_back("levels", std::move(lv));
    }
    if (d.extra != 0.0) o.obj.emplace_back("extra", JsonValue::floating(d.extra));
    items.arr.push_back(std::move(o));
  }
  root.obj.emplace_back("items", std::move(items));
  return root;
}

}  // namespace qx::scene
