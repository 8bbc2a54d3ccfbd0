/*
 * Keeps each instrument's drawings and the shared tool styles in step between charts and files.
 * sync_drawings walks the charts in order, and for each one first takes in what the chart changed,
 * then gives it what it lacks. Generation numbers decide the second part: a chart whose last seen
 * number differs from the store's is loaded again. Sets stay in the store once read, so an
 * instrument's file is read at most once per store. Failures are returned as messages and do not
 * stop the walk.
 */
#include "app/chart/drawings_sync.hpp"

#include <algorithm>
#include <filesystem>

#include "core/json.hpp"
#include "sdk/host/draw_state.hpp"
#include "shell/error.hpp"
#include "shell/file_write.hpp"
#include "shell/names.hpp"

namespace qx::app {
namespace {

using core::JsonValue;

constexpr std::string_view kTemplatesFile = "_templates.json";

// Adds a slash only where one is needed: "a" and "a/" both give "a/x" for the name "x".
std::string path_in(const std::string& folder, std::string_view name) {
  std::string p = folder;
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

// A named style read from the file starts from the first drawing colour, width 2, solid, labels on.
scene::DrawingStyle named_style_base() {
  scene::DrawingStyle s;
  s.color = scene::drawing_color(1);
  return s;
}

sdk::DrawSnapshot snapshot_of(const scene::Drawings& d) {
  return {d.items, d.next_id};
}

// Reads one instrument's file: a missing file is an empty set.
scene::Drawings read_set_file(const std::string& path, const std::string& key, std::vector<std::string>& messages) {
  // With the error code the check does not throw; a path that cannot be examined counts as
  // missing.
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  auto text = shell::read_whole_file(path);
  // Each step runs only if the one before it succeeded, and the first failure leaves its text in
  // `error`. Only the last branch returns a set; the others fall through to the message and an
  // empty set.
  std::string error;
  if (!text) {
    error = shell::shell_error_text(text.error());
  } else if (auto v = core::json_parse(*text); !v) {
    error = core::json_error_text(v.error());
  } else if (auto set = scene::read_drawings_json(*v); !set) {
    error = std::string(scene::drawing_error_text(set.error()));
  } else {
    return std::move(*set);
  }
  messages.push_back("Could not read the drawings of " + key + ": " + error);
  return {};
}

// Saves one instrument's set; an empty set removes its file instead.
void save_set(const std::string& folder, const std::string& key, const scene::Drawings& set,
              std::vector<std::string>& messages) {
  // A key that cannot form a path gives a message, and nothing is queued.
  const std::optional<std::string> path = shell::saved_item_path(folder, key);
  if (!path) {
    messages.push_back("Could not save your drawings: invalid name " + key);
    return;
  }
  if (set.items.empty())
    shell::file_writer_remove(*path);
  else
    shell::file_writer_enqueue(*path, core::json_to_string_pretty(scene::write_drawings_json(set)));
}

void load_styles(DrawingsStore& store, std::vector<std::string>& messages) {
  // Marked before the file is touched, so a failed read is reported once and not tried again each
  // frame.
  store.styles_loaded = true;
  // A chart starts with no styles generation, which differs from 1, so each chart gets the styles
  // on its first pass.
  store.styles_gen = 1;
  if (!store.folder) return;
  const std::string path = path_in(*store.folder, kTemplatesFile);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return;
  auto text = shell::read_whole_file(path);
  if (!text) {
    messages.push_back("Could not read your drawing styles: " + shell::shell_error_text(text.error()));
    return;
  }
  if (auto err = read_drawing_styles_text(*text, store.styles))
    messages.push_back("Could not read your drawing styles: " + *err);
}

}  // namespace

// These names are part of the instrument keys and so of the file names: changing one would leave
// its saved drawings under the old key.
std::string_view drawings_venue_name(uint8_t code) {
  static constexpr std::pair<uint8_t, std::string_view> kNames[] = {
      {1, "synth"},        {2, "binanceus"}, {3, "coinbase"}, {4, "replay"},     {5, "paper"},    {10, "kraken"},
      {11, "hyperliquid"}, {22, "binance"},  {30, "schwab"},  {32, "databento"}, {33, "imported"}};
  for (const auto& [c, name] : kNames)
    if (c == code) return name;
  return "unknown";
}

std::string drawing_styles_json(const scene::DrawingStyleStore& styles) {
  JsonValue defaults = JsonValue::object(), named = JsonValue::object();
  for (const auto& [kind, style] : styles.per_kind)
    defaults.obj.emplace_back(std::string(scene::drawing_kind_name(kind)), scene::write_drawing_style(style));
  for (const auto& [name, style] : styles.named) named.obj.emplace_back(name, scene::write_drawing_style(style));
  JsonValue o = JsonValue::object();
  o.obj.emplace_back("version", JsonValue::integer(1));
  o.obj.emplace_back("defaults", std::move(defaults));
  o.obj.emplace_back("named", std::move(named));
  return core::json_to_string_pretty(o);
}

// Clears `out` first, so a text that does not parse leaves an empty store along with the returned
// message. Valid JSON that is not an object is no error and also gives an empty store.
std::optional<std::string> read_drawing_styles_text(std::string_view text, scene::DrawingStyleStore& out) {
  out = {};
  auto v = core::json_parse(text);
  if (!v) return core::json_error_text(v.error());
  if (!v->is_object()) return std::nullopt;
  if (const JsonValue* d = core::json_object_get(*v, "defaults"); d && d->is_object())
    for (const auto& [name, style] : d->obj)
      if (auto kind = scene::drawing_kind_from_name(name)) {
        // Each tool's style is read over that tool's own default; names that match no tool are
        // skipped.
        const scene::DrawingStyle s = scene::read_drawing_style(style, scene::default_drawing_style(*kind));
        // A tool that appears twice keeps its first place in the list and takes the later style.
        auto it = std::find_if(out.per_kind.begin(), out.per_kind.end(), [&](auto& e) { return e.first == *kind; });
        if (it != out.per_kind.end())
          it->second = s;
        else
          out.per_kind.emplace_back(*kind, s);
      }
  if (const JsonValue* n = core::json_object_get(*v, "named"); n && n->is_object())
    for (const auto& [name, style] : n->obj) {
      const scene::DrawingStyle s = scene::read_drawing_style(style, named_style_base());
      auto it = std::find_if(out.named.begin(), out.named.end(), [&](auto& e) { return e.first == name; });
      if (it != out.named.end())
        it->second = s;
      else
        out.named.emplace_back(name, s);
    }
  return std::nullopt;
}

std::vector<std::string> sync_drawings(DrawingsStore& store, std::vector<DrawingsChart>& charts,
                                       const std::vector<uint64_t>& live_panels) {
  std::vector<std::string> messages;
  for (DrawingsChart& c : charts) {
    if (!c.key || !c.draw) continue;
    sdk::DrawState& d = *c.draw;
    const std::string& key = *c.key;
    if (!store.styles_loaded) load_styles(store, messages);
    if (!store.folder) continue;
    // A map reference stays valid while other entries are added; entries are erased only after the
    // loop.
    ChartDrawingGens& gens = store.panel_gens[c.panel];
    const bool in_gesture = d.gesture.tag != sdk::DrawGesture::Tag::None;
    // What this chart changed goes to its instrument's shared set and file.
    if (d.dirty && !in_gesture) {
      // During a gesture the flag stays set, so the change is taken in on the first pass after the
      // gesture ends.
      d.dirty = false;
      drawstate_commit_undo(d);
      // A change that left the drawings as they were (a selection, say) is neither saved nor
      // handed on, so the other charts keep their own selection and history.
      auto same = store.sets.find(d.set_key);
      // The sizes are compared before the items, so the count passed on fits both lists. A
      // different next_id alone counts as a change.
      const bool unchanged = same != store.sets.end() && same->second.set.next_id == d.set.next_id &&
                             same->second.set.items.size() == d.set.items.size() &&
                             sdk::drawings_equal(same->second.set.items, d.set.items, d.set.items.size());
      // Saves under the set's own key, not the chart's current one: when a chart switches
      // instrument, its last changes still go to the old instrument before the new set is loaded
      // below.
      if (!d.set_key.empty() && !unchanged) {
        SharedDrawingSet& shared = store.sets[d.set_key];
        ++shared.gen;
        shared.set = d.set;
        // The chart takes the new number at once, so it is not handed its own change back. If the
        // set goes from 1 to 2, a chart still at 1 reloads on its turn: this frame if it comes
        // later in the list, otherwise the next.
        gens.drawings = shared.gen;
        save_set(*store.folder, d.set_key, shared.set, messages);
      }
    }
    // Styles do not wait for a gesture to end. The chart's lists replace the shared ones whole,
    // and the file is written from the result.
    if (d.styles_dirty) {
      d.styles_dirty = false;
      store.styles.per_kind = d.tool_styles;
      store.styles.named = d.named_styles;
      ++store.styles_gen;
      gens.styles = store.styles_gen;
      shell::file_writer_enqueue(path_in(*store.folder, kTemplatesFile), drawing_styles_json(store.styles));
    }
    // The instrument's drawings to the chart: another chart's change, or a first showing.
    if (d.set_key == key) {
      auto it = store.sets.find(key);
      // A chart in the middle of a gesture keeps its old number, so the reload is put off, not
      // lost.
      if (it != store.sets.end() && gens.drawings != it->second.gen && !in_gesture) {
        drawstate_load_set(d, snapshot_of(it->second.set));
        gens.drawings = it->second.gen;
        c.needs_paint = true;
      }
    } else {
      auto it = store.sets.find(key);
      // The first showing of an instrument reads its file and starts at generation 1; later charts
      // get the stored set without touching the disk.
      if (it == store.sets.end())
        it = store.sets
                 .emplace(key, SharedDrawingSet{1, read_set_file(path_in(*store.folder, key + ".json"), key, messages)})
                 .first;
      drawstate_load_set(d, snapshot_of(it->second.set));
      // Set together with the load, since the save step above files the chart's drawings under
      // this key.
      d.set_key = key;
      gens.drawings = it->second.gen;
      c.needs_paint = true;
    }
    // Skipped for the chart that just changed the styles, because it already holds the new number.
    if (gens.styles != store.styles_gen) {
      drawstate_set_tool_styles(d, store.styles.per_kind, store.styles.named);
      gens.styles = store.styles_gen;
    }
  }
  // Forgets the generations of closed panels only; the sets themselves stay for the next chart of
  // that instrument.
  std::erase_if(store.panel_gens, [&](const auto& e) {
    return std::find(live_panels.begin(), live_panels.end(), e.first) == live_panels.end();
  });
  return messages;
}

}  // namespace qx::app
