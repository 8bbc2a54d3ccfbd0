// Layout JSON. The document is one object:
//
//   {"version": 1,
//    "instruments": [{"venue": "binance", "symbol": "BTCUSDT"}, ...],
//    "root": <node>,
//    "floating": [{"monitor": 0, "rect": [x, y, w, h], "root": <node>, ...kept}, ...],
//    "links": [{"id": 1, "color": "#E69F00", "instrument": 1|null, "bars": {"time": 60}|null,
//               "price": 123|null, ...kept}, ...],
//    ...kept}
//
//   node: {"type": "split", "dir": "horizontal"|"vertical", "ratios": [0.5, 0.5], "children": [<node>, ...]}
//       | {"type": "tabs", "active": 0, "panels": [<panel>, ...]}
//       | {"type": "panel", <panel members>}
//   panel: {"id": 1, "kind": "chart", "link": 1|null, "settings": {...}, ...kept}
//
// The writer writes the members in exactly this order, "link" always, and the
// kept members after the known ones. Reading is strict: the first wrong value
// stops the read with its path ("links.2.instrument") and rule; afterwards the
// layout is normalised and validated, so an untidy file (single-panel tab sets,
// missing ratios) loads but an inconsistent one never does. Members that a
// reader does not know survive at the top level and in windows, groups and
// panels, so a layout written by a newer version keeps its data here. A number
// too large for a double in a kept member or a panel's settings is read as null,
// the value the writer gives it, so the layout read is the layout written back.
#include "shell/layout_json.hpp"
#include "core/helpers.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "shell/detail_path.hpp"
#include "shell/file_write.hpp"

namespace qx::shell {

using core::JsonMember;
using core::JsonValue;

namespace {

// Walks the whole value depth first. A non-finite float is replaced before the loops run, and the
// null that takes its place has no elements or members left to visit.
void finite_or_null(JsonValue& v) {
  if (v.is_float() && !std::isfinite(v.f)) v = JsonValue::null();
  for (JsonValue& e : v.arr) finite_or_null(e);
  for (JsonMember& m : v.obj) finite_or_null(m.value);
}

// Applies the replacement to everything the reader stores without interpreting it. `settings` is
// null for windows, link groups and the top level, which have only kept members.
void kept_finite_or_null(JsonValue* settings, Extras& extras) {
  if (settings) finite_or_null(*settings);
  for (JsonMember& m : extras) finite_or_null(m.value);
}

}  // namespace

namespace {

using detail::path_join;

// Returns a bare std::unexpected rather than a finished result, so one helper serves readers of
// every result type. `path` is relative to the document root, such as "links.2.instrument", and is
// empty for the document itself.
std::unexpected<ShellError> fail(std::string path, std::string msg) {
  return std::unexpected(ShellError::format(std::move(path), std::move(msg)));
}

// The upper bound is inclusive: range_msg(0, 255) gives "expected an integer in 0..=255".
std::string range_msg(int64_t lo, int64_t hi) {
  return "expected an integer in " + std::to_string(lo) + ".." + "=" + std::to_string(hi);
}

// An integer value or a whole float within ±9.2e18, inside lo..=hi.
std::optional<int64_t> ranged(const JsonValue& v, int64_t lo, int64_t hi) {
  // Out of range gives nullopt, never a wrapped or clamped number, so callers can narrow the
  // result with a plain cast. With bounds 0 and 255, 300 is refused instead of turning into 44.
  const auto n = core::json_as_i64(v);
  if (!n || *n < lo || *n > hi) return std::nullopt;
  return n;
}

// One row pairs the venue name stored in a layout with its code. read_instrument searches by name
// and venue_text by code, so the same rows serve both directions.
struct VenueEntry {
  std::string_view name;
  core::VenueCode code;
};
// These spellings are part of the stored format: a name that matches no row exactly, case
// included, fails the read with "unknown venue". A venue that layouts may refer to needs a row
// here.
constexpr VenueEntry kVenues[] = {
    {"synth", core::VenueCode::Synth},
    {"binanceus", core::VenueCode::BinanceUs},
    {"coinbase", core::VenueCode::Coinbase},
    {"replay", core::VenueCode::Replay},
    {"paper", core::VenueCode::Paper},
    {"kraken", core::VenueCode::Kraken},
    {"hyperliquid", core::VenueCode::Hyperliquid},
    {"binance", core::VenueCode::Binance},
    {"schwab", core::VenueCode::Schwab},
    {"databento", core::VenueCode::Databento},
    {"imported", core::VenueCode::Imported},
};

// A code with no row, such as VenueCode::None, falls back to the core library's name.
std::string_view venue_text(core::VenueCode c) {
  for (const auto& v : kVenues)
    if (v.code == c) return v.name;
  return core::venue_name(c);
}

// Declared ahead because read_split and read_node call each other: a split's children may be any
// kind of node, further splits included.
ShellResult<DockNode> read_node(const JsonValue& v, const std::string& path);

// Reads a panel both for a tab set's "panels" array and for a "panel" node. Members may come in
// any order, so the required ones are tracked by flags and checked after the loop. A missing
// "link" means the panel follows no group, and missing "settings" leaves an empty object.
ShellResult<DockPanel> read_panel(const JsonValue& v, const std::string& path) {
  if (!v.is_object()) return fail(path, "expected an object");
  DockPanel p;
  bool has_id = false;
  bool has_kind = false;
  for (const auto& m : v.obj) {
    // "type" belongs to the node form and is written by panel_to_json. Keeping it among the extras
    // would write it twice for a leaf.
    if (m.key == "type") continue;
    if (m.key == "kind") {
      if (!m.value.is_string() || m.value.s.empty()) return fail(path_join(path, "kind"), "expected a name");
      p.kind = m.value.s;
      has_kind = true;
    } else if (m.key == "link") {
      if (m.value.is_null()) {
        p.link.reset();
      } else {
        const auto n = ranged(m.value, 0, 255);
        if (!n) return fail(path_join(path, "link"), range_msg(0, 255));
        p.link = static_cast<uint8_t>(*n);
      }
    } else if (m.key == "id") {
      // Only a true integer is accepted here, unlike the fields read through ranged(), which also
      // take whole floats. The value is a positive int64, so the cast to uint64_t and the cast
      // back in panel_to_json lose nothing.
      if (!m.value.is_int() || m.value.i < 1) return fail(path_join(path, "id"), "expected a positive integer");
      p.id = static_cast<uint64_t>(m.value.i);
      has_id = true;
    } else if (m.key == "settings") {
      p.settings = m.value;
    } else {
      p.extras.push_back(m);
    }
  }
  if (!has_id) return fail(path_join(path, "id"), "missing");
  if (!has_kind) return fail(path_join(path, "kind"), "missing");
  // Done after the loop, when the settings and all the kept members have been collected.
  kept_finite_or_null(&p.settings, p.extras);
  if (auto r = json_nesting_check(&p.settings, p.extras, path); !r) return std::unexpected(r.error());
  return p;
}

// Only "dir", "children" and "ratios" are looked up; other members of a split are not kept, unlike
// those of a panel. The first child that fails ends the read with that child's own path, such as
// "root.children.1.kind".
ShellResult<DockNode> read_split(const JsonValue& v, const std::string& path) {
  const JsonValue* dir = core::json_object_get(v, "dir");
  DockNode n;
  n.kind = DockNode::Kind::Split;
  if (dir && dir->is_string() && dir->s == "horizontal")
    n.dir = SplitDirection::Horizontal;
  else if (dir && dir->is_string() && dir->s == "vertical")
    n.dir = SplitDirection::Vertical;
  else
    return fail(path_join(path, "dir"), "expected horizontal or vertical");
  const JsonValue* ch = core::json_object_get(v, "children");
  if (!ch) return fail(path_join(path, "children"), "missing");
  if (!ch->is_array()) return fail(path_join(path, "children"), "expected an array");
  const std::string cp = path_join(path, "children");
  for (size_t i = 0; i < ch->arr.size(); ++i) {
    auto c = read_node(ch->arr[i], path_join(cp, i));
    if (!c) return std::unexpected(c.error());
    n.children.push_back(std::move(*c));
  }
  // Ratios are lenient where the rest is strict: a missing or non-array value leaves the list
  // empty, and its length is not compared with the children here. layout_normalize repairs them
  // later.
  if (const JsonValue* r = core::json_object_get(v, "ratios"); r && r->is_array()) {
    // An element that is not a number becomes NaN instead of being skipped, so the later ratios
    // stay lined up with their children. [0.5, "x", 0.2] keeps 0.2 in third place, and the NaN is
    // left for the ratio tidying.
    for (const auto& e : r->arr) {
      if (e.is_int())
        n.ratios.push_back(static_cast<float>(e.i));
      else if (e.is_float())
        n.ratios.push_back(static_cast<float>(e.f));
      else
        n.ratios.push_back(std::numeric_limits<float>::quiet_NaN());
    }
  }
  return n;
}

// Every panel must read correctly or the whole tab set fails. An empty "panels" array is accepted
// at this stage, since windows without panels are dropped and an empty main window is refused only
// after normalising.
ShellResult<DockNode> read_tabs(const JsonValue& v, const std::string& path) {
  DockNode n;
  n.kind = DockNode::Kind::Tabs;
  const JsonValue* ps = core::json_object_get(v, "panels");
  if (!ps) return fail(path_join(path, "panels"), "missing");
  if (!ps->is_array()) return fail(path_join(path, "panels"), "expected an array");
  const std::string pp = path_join(path, "panels");
  for (size_t i = 0; i < ps->arr.size(); ++i) {
    auto p = read_panel(ps->arr[i], path_join(pp, i));
    if (!p) return std::unexpected(p.error());
    n.panels.push_back(std::move(*p));
  }
  // A missing or null "active" means the first tab. Here the index is only required to be
  // non-negative; it is not compared with the number of panels.
  if (const JsonValue* a = core::json_object_get(v, "active"); a && !a->is_null()) {
    const auto k = ranged(*a, 0, std::numeric_limits<int64_t>::max());
    if (!k) return fail(path_join(path, "active"), range_msg(0, std::numeric_limits<int64_t>::max()));
    n.active = static_cast<uint64_t>(*k);
  }
  return n;
}

// Chooses the reader from "type". The same `v` is passed on, so the chosen reader finds its
// members beside "type", and a "panel" node becomes a leaf holding that one panel.
ShellResult<DockNode> read_node(const JsonValue& v, const std::string& path) {
  const JsonValue* t = core::json_object_get(v, "type");
  if (!t || !t->is_string()) return fail(path_join(path, "type"), "missing");
  if (t->s == "split") return read_split(v, path);
  if (t->s == "tabs") return read_tabs(v, path);
  if (t->s == "panel") {
    auto p = read_panel(v, path);
    if (!p) return std::unexpected(p.error());
    return DockNode::leaf(std::move(*p));
  }
  return fail(path_join(path, "type"), "expected split, tabs or panel");
}

// Only "venue" and "symbol" are read, and both are required. The position in the resulting table
// matters, because link groups refer to instruments by 1-based index.
ShellResult<InstrumentRef> read_instrument(const JsonValue& v, const std::string& path) {
  const JsonValue* venue = core::json_object_get(v, "venue");
  if (!venue || !venue->is_string()) return fail(path_join(path, "venue"), "missing");
  InstrumentRef r;
  bool known = false;
  for (const auto& e : kVenues)
    if (e.name == venue->s) {
      r.venue = e.code;
      known = true;
    }
  if (!known) return fail(path_join(path, "venue"), "unknown venue");
  const JsonValue* sym = core::json_object_get(v, "symbol");
  if (!sym || !sym->is_string()) return fail(path_join(path, "symbol"), "missing");
  // The empty text is caught before the conversion, so both refusals share the one message below.
  const auto s = sym->s.empty() ? std::nullopt : core::symbol_from_text(sym->s);
  if (!s) return fail(path_join(path, "symbol"), "empty or longer than 31 bytes");
  r.symbol = *s;
  return r;
}

// "root" and "rect" are required, while a missing "monitor" leaves 0. Members with other names are
// kept for the writer.
ShellResult<FloatingWindow> read_window(const JsonValue& v, const std::string& path) {
  if (!v.is_object()) return fail(path, "expected an object");
  FloatingWindow w;
  bool has_root = false;
  bool has_rect = false;
  for (const auto& m : v.obj) {
    if (m.key == "rect") {
      const std::string rp = path_join(path, "rect");
      if (!m.value.is_array()) return fail(rp, "expected an array");
      if (m.value.arr.size() != 4) return fail(rp, "expected [x, y, w, h]");
      for (size_t j = 0; j < 4; ++j) {
        const auto n = ranged(m.value.arr[j], INT32_MIN, INT32_MAX);
        if (!n) return fail(path_join(rp, j), range_msg(INT32_MIN, INT32_MAX));
        w.rect[j] = static_cast<int32_t>(*n);
      }
      has_rect = true;
    } else if (m.key == "root") {
      auto n = read_node(m.value, path_join(path, "root"));
      if (!n) return std::unexpected(n.error());
      w.root = std::move(*n);
      has_root = true;
    } else if (m.key == "monitor") {
      const auto n = ranged(m.value, 0, UINT32_MAX);
      if (!n) return fail(path_join(path, "monitor"), range_msg(0, UINT32_MAX));
      w.monitor = static_cast<uint32_t>(*n);
    } else {
      w.extras.push_back(m);
    }
  }
  if (!has_root) return fail(path_join(path, "root"), "missing");
  if (!has_rect) return fail(path_join(path, "rect"), "missing");
  // x and y may be negative, but width and height must be at least 1. The failure names the
  // window, not one element, because either size may be the cause.
  if (w.rect[2] < 1 || w.rect[3] < 1) return fail(path, "window size must be positive");
  kept_finite_or_null(nullptr, w.extras);
  if (auto r = json_nesting_check(nullptr, w.extras, path); !r) return std::unexpected(r.error());
  return w;
}

// The id is looked up before the loop because the default colour depends on it and members may
// come in any order. Missing or null "instrument", "bars" and "price" all leave the field unset,
// but a null "color" is an error.
ShellResult<LinkGroup> read_link(const JsonValue& v, const std::string& path) {
  if (!v.is_object()) return fail(path, "expected an object");
  const JsonValue* idv = core::json_object_get(v, "id");
  if (!idv) return fail(path_join(path, "id"), "missing");
  const auto id = ranged(*idv, 0, 255);
  if (!id) return fail(path_join(path, "id"), range_msg(0, 255));
  LinkGroup g;
  g.id = static_cast<uint8_t>(*id);
  // Set first so that a stored "color" overrides it in the loop; a group without one gets the
  // palette colour of its id.
  g.color = link_group_color(g.id);
  for (const auto& m : v.obj) {
    if (m.key == "id") continue;
    if (m.key == "bars") {
      if (m.value.is_null()) {
        g.bars.reset();
      } else {
        g.bars = bar_type_from_json(m.value);
        if (!g.bars) return fail(path_join(path, "bars"), "not a bar spec");
      }
    } else if (m.key == "color") {
      const auto c = color_from_hex(m.value);
      if (!c) return fail(path_join(path, "color"), "expected \"#RRGGBB\"");
      g.color = *c;
    } else if (m.key == "price") {
      // A price is a count of ticks and must be a JSON integer: 5 is accepted, while 5.0 is
      // refused when parsed as a float.
      if (m.value.is_null())
        g.price.reset();
      else if (m.value.is_int())
        g.price = m.value.i;
      else
        return fail(path_join(path, "price"), "expected an integer (ticks)");
    } else if (m.key == "instrument") {
      if (m.value.is_null()) {
        g.instrument.reset();
      } else {
        // Zero is refused because indices start at 1. The upper end cannot be checked against the
        // table here, since "instruments" may come later in the document; layout_from_json does it
        // once everything is read.
        const auto n = ranged(m.value, 1, UINT32_MAX);
        if (!n) return fail(path_join(path, "instrument"), range_msg(1, UINT32_MAX));
        g.instrument = static_cast<uint32_t>(*n);
      }
    } else {
      g.extras.push_back(m);
    }
  }
  kept_finite_or_null(nullptr, g.extras);
  if (auto r = json_nesting_check(nullptr, g.extras, path); !r) return std::unexpected(r.error());
  return g;
}

// Reads one top-level array, passing each element to `read` with a path made of the member's name
// and its index, such as "floating.0". The first failure stops the read; the elements already
// appended stay in `out`, which the caller then discards with the layout.
template <class T, class F>
ShellResult<void> read_array(const JsonMember& m, std::vector<T>& out, F&& read) {
  if (!m.value.is_array()) return fail(m.key, "expected an array");
  for (size_t i = 0; i < m.value.arr.size(); ++i) {
    auto r = read(m.value.arr[i], path_join(m.key, i));
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return {};
}

// Switches off one-click mode in every chart and dom panel of a tree, so a loaded layout starts
// with it off even if it was saved on. Tab sets and leaves need no separate cases, as both keep
// their panels in `panels`.
void clear_one_click(DockNode& n) {
  if (n.is_split()) {
    for (auto& c : n.children) clear_one_click(c);
    return;
  }
  for (auto& p : n.panels) {
    if (p.kind != "chart" && p.kind != "dom") continue;
    // Only a boolean true is changed. A missing member is not added, and a value of another type
    // is left as it is.
    JsonValue* oc = core::json_object_get(p.settings, "one_click");
    if (oc && oc->is_bool() && oc->b) oc->b = false;
  }
}

// `leaf` adds the "type" member that read_node needs to recognise a panel standing as a node of
// its own. Inside a tab set the position already says what the object is.
JsonValue panel_to_json(const DockPanel& p, bool leaf) {
  auto o = JsonValue::object();
  if (leaf) o.obj.emplace_back("type", JsonValue::string("panel"));
  o.obj.emplace_back("id", JsonValue::integer(static_cast<int64_t>(p.id)));
  o.obj.emplace_back("kind", JsonValue::string(p.kind));
  o.obj.emplace_back("link", p.link ? JsonValue::integer(*p.link) : JsonValue::null());
  o.obj.emplace_back("settings", p.settings);
  for (const auto& m : p.extras) o.obj.push_back(m);
  return o;
}

// The counterpart of read_node: each case writes the "type" that selects the matching reader, and
// splits recurse into their children.
JsonValue node_to_json(const DockNode& n) {
  switch (n.kind) {
    case DockNode::Kind::Split: {
      auto o = JsonValue::object();
      o.obj.emplace_back("type", JsonValue::string("split"));
      o.obj.emplace_back("dir", JsonValue::string(n.dir == SplitDirection::Horizontal ? "horizontal" : "vertical"));
      auto r = JsonValue::array();
      // Widening a float to double is exact, so the number handed to the JSON writer is the stored
      // ratio itself.
      for (float x : n.ratios) r.arr.push_back(JsonValue::floating(static_cast<double>(x)));
      o.obj.emplace_back("ratios", std::move(r));
      auto c = JsonValue::array();
      for (const auto& ch : n.children) c.arr.push_back(node_to_json(ch));
      o.obj.emplace_back("children", std::move(c));
      return o;
    }
    case DockNode::Kind::Tabs: {
      auto o = JsonValue::object();
      o.obj.emplace_back("type", JsonValue::string("tabs"));
      o.obj.emplace_back("active", JsonValue::integer(static_cast<int64_t>(n.active)));
      auto ps = JsonValue::array();
      for (const auto& p : n.panels) ps.arr.push_back(panel_to_json(p, false));
      o.obj.emplace_back("panels", std::move(ps));
      return o;
    }
    case DockNode::Kind::Leaf:
      // A leaf must hold its panel; at(0) throws std::out_of_range if `panels` is empty.
      return panel_to_json(n.panels.at(0), true);
  }
  return JsonValue::null();
}

}  // namespace

// Accepts "#RRGGBB" and "#RRGGBBAA", with alpha 255 for the short form. "#E69F00" gives the bytes
// 230, 159, 0 and 255, packed with red lowest as 0xFF009FE6.
std::optional<uint32_t> color_from_text(std::string_view s) {
  if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return std::nullopt;
  uint32_t ch[4] = {0, 0, 0, 255};
  // `i` steps over digit pairs, offset by one for the '#': i = 0, 2, 4 read characters 1-2, 3-4
  // and 5-6 into ch[0], ch[1] and ch[2]. The nine-character form makes one more step, which
  // replaces the default alpha.
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    const int hi = core::hex_digit_value(s[i + 1]);
    const int lo = i + 2 < s.size() ? core::hex_digit_value(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    ch[i / 2] = static_cast<uint32_t>(hi * 16 + lo);
  }
  return ch[0] | (ch[1] << 8) | (ch[2] << 16) | (ch[3] << 24);
}

std::optional<uint32_t> color_from_hex(const JsonValue& v) {
  if (!v.is_string()) return std::nullopt;
  return color_from_text(v.s);
}

// The inverse of color_from_text: 0xFF009FE6 gives "#E69F00", and 0x80009FE6 gives "#E69F0080".
// Digits are written in upper case, so a lower-case colour comes back changed in spelling but not
// in value.
std::string color_to_hex(uint32_t c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "#";
  // Alpha is left out when it is 255, the value the parser assumes for the short form, so both
  // lengths read back to the same colour.
  const int n = (c >> 24) == 255 ? 3 : 4;
  for (int i = 0; i < n; ++i) {
    const uint32_t b = (c >> (8 * i)) & 0xFF;
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Works in stages: the version, then each member in document order, then checks across members,
// then normalising and validating. The layout is local until the end, so a failure at any stage
// returns only the error and never a half-read layout.
ShellResult<DockLayout> layout_from_json(const JsonValue& doc) {
  if (!doc.is_object()) return fail("", "expected an object");
  const JsonValue* ver = core::json_object_get(doc, "version");
  if (!ver) return fail("version", "missing");
  const auto vn = core::json_as_i64(*ver);
  if (!vn) return fail("version", "not an integer");
  // Tested before any other member is read, so a document of another version reports its version
  // rather than some mismatch inside it.
  if (*vn != 1) return std::unexpected(ShellError::version_of(*vn));
  DockLayout l;
  bool has_root = false;
  for (const auto& m : doc.obj) {
    if (m.key == "root") {
      auto n = read_node(m.value, "root");
      if (!n) return std::unexpected(n.error());
      l.root = std::move(*n);
      has_root = true;
    } else if (m.key == "links") {
      if (auto r = read_array(m, l.links, read_link); !r) return std::unexpected(r.error());
    } else if (m.key == "floating") {
      if (auto r = read_array(m, l.floating, read_window); !r) return std::unexpected(r.error());
    } else if (m.key == "instruments") {
      if (auto r = read_array(m, l.instruments, read_instrument); !r) return std::unexpected(r.error());
    } else if (m.key != "version") {
      l.extras.push_back(m);
    }
  }
  if (!has_root) return fail("root", "missing");
  // Waits until both arrays are read, as they may come in either order. Indices are 1-based, so
  // with three instruments 3 is valid and 4 is refused.
  for (size_t n = 0; n < l.links.size(); ++n)
    if (l.links[n].instrument && *l.links[n].instrument > l.instruments.size())
      return fail(path_join(path_join("links", n), "instrument"), "not an id of `instruments`");
  kept_finite_or_null(nullptr, l.extras);
  if (auto r = json_nesting_check(nullptr, l.extras, ""); !r) return std::unexpected(r.error());
  // Recorded before layout_normalize drops these windows, because afterwards their stored
  // positions are lost. The list is in ascending order, which the correction below depends on.
  std::vector<size_t> empty_windows;
  for (size_t i = 0; i < l.floating.size(); ++i)
    if (node_panel_count(l.floating[i].root) == 0) empty_windows.push_back(i);
  layout_normalize(l);
  // Checked after tidying and ahead of the general validation, so this case gets its own message.
  // Panels in floating windows do not make up for an empty main window.
  if (node_panel_count(l.root) == 0) return fail("root", "the main window has no panel");
  if (auto r = layout_validate(l); !r) {
    ShellError e = r.error();
    // Report a window's position as stored, counting the empty windows normalising removed.
    constexpr std::string_view kPrefix = "floating.";
    // Only validation failures need this: errors from read_window already carry the stored index.
    // The digits after "floating." are replaced and the rest of the text is kept.
    if (e.kind == ShellErrorKind::Format && e.text.starts_with(kPrefix)) {
      size_t end = kPrefix.size();
      while (end < e.text.size() && e.text[end] >= '0' && e.text[end] <= '9') ++end;
      if (end > kPrefix.size()) {
        size_t pos = std::stoull(e.text.substr(kPrefix.size(), end - kPrefix.size()));
        // Each removed window at or before the current position shifts it up by one. If stored
        // windows 0 and 2 were empty, a failure at 1 becomes 2 after the first gap and 3 after the
        // second, which is the window's place in the file. The gaps must be taken in ascending
        // order for this to work.
        for (size_t gap : empty_windows)
          if (pos >= gap) ++pos;
        e.text = std::string(kPrefix) + std::to_string(pos) + e.text.substr(end);
      }
    }
    return std::unexpected(std::move(e));
  }
  // The main tree and each floating window are separate trees, so both need the pass.
  clear_one_click(l.root);
  for (auto& w : l.floating) clear_one_click(w.root);
  return l;
}

// Builds the document without checking the layout; layout_write_file validates first. Members are
// appended in a fixed order, which gives the file its stable layout.
JsonValue layout_to_json(const DockLayout& l) {
  auto doc = JsonValue::object();
  doc.obj.emplace_back("version", JsonValue::integer(l.version));
  auto ins = JsonValue::array();
  for (const auto& r : l.instruments) {
    auto o = JsonValue::object();
    o.obj.emplace_back("venue", JsonValue::string(std::string(venue_text(r.venue))));
    o.obj.emplace_back("symbol", JsonValue::string(std::string(r.symbol.view())));
    ins.arr.push_back(std::move(o));
  }
  doc.obj.emplace_back("instruments", std::move(ins));
  doc.obj.emplace_back("root", node_to_json(l.root));
  auto fl = JsonValue::array();
  for (const auto& w : l.floating) {
    auto o = JsonValue::object();
    o.obj.emplace_back("monitor", JsonValue::integer(w.monitor));
    auto rect = JsonValue::array();
    for (int32_t x : w.rect) rect.arr.push_back(JsonValue::integer(x));
    o.obj.emplace_back("rect", std::move(rect));
    o.obj.emplace_back("root", node_to_json(w.root));
    for (const auto& m : w.extras) o.obj.push_back(m);
    fl.arr.push_back(std::move(o));
  }
  doc.obj.emplace_back("floating", std::move(fl));
  auto ls = JsonValue::array();
  for (const auto& g : l.links) {
    auto o = JsonValue::object();
    o.obj.emplace_back("id", JsonValue::integer(g.id));
    o.obj.emplace_back("color", JsonValue::string(color_to_hex(g.color)));
    // Unset fields are written as null rather than left out, and read_link turns null back into
    // unset.
    o.obj.emplace_back("instrument", g.instrument ? JsonValue::integer(*g.instrument) : JsonValue::null());
    o.obj.emplace_back("bars", g.bars ? bar_type_to_json(*g.bars) : JsonValue::null());
    o.obj.emplace_back("price", g.price ? JsonValue::integer(*g.price) : JsonValue::null());
    for (const auto& m : g.extras) o.obj.push_back(m);
    ls.arr.push_back(std::move(o));
  }
  doc.obj.emplace_back("links", std::move(ls));
  // Kept members go last. Their names are ones the reader did not recognise, so for a layout that
  // was read they do not repeat a member written above.
  for (const auto& m : l.extras) doc.obj.push_back(m);
  return doc;
}

std::string layout_to_json_text(const DockLayout& l) {
  return core::json_to_string_pretty(layout_to_json(l));
}

// Validation comes first, so a layout that breaks an invariant returns its error before the file
// at `path` is touched.
ShellResult<void> layout_write_file(const DockLayout& l, const std::string& path) {
  if (auto r = layout_validate(l); !r) return r;
  return write_file_atomic(path, layout_to_json_text(l));
}

// Carries the parser's message and offset into a ShellError, so callers handle syntax errors and
// file errors through the same type.
ShellResult<JsonValue> parse_json_text(std::string_view text) {
  auto v = core::json_parse(text);
  if (!v) return std::unexpected(ShellError::json(v.error().message, v.error().offset));
  return std::move(*v);
}

// A failure to read the file is passed on unchanged, and parsing is tried only once the text is
// there.
ShellResult<JsonValue> read_json_file(const std::string& path) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(text.error());
  return parse_json_text(*text);
}

// The error tells which stage failed: reading the file, parsing the JSON, or the layout rules in
// layout_from_json. On success the layout is already normalised and validated.
ShellResult<DockLayout> layout_read_file(const std::string& path) {
  auto v = read_json_file(path);
  if (!v) return std::unexpected(v.error());
  return layout_from_json(*v);
}

}  // namespace qx::shell
