/*
 * Works out what the settings window lists without drawing any of it. settings_view_fill walks the
 * schema, drops entries by the advanced switch, the search and the theme, files the rest into one
 * group per key prefix and counts them per section. The search text and the labels and help it is
 * looked up in pass through the same lower_into, so both sides compare in one form. Section
 * numbers come from setting_section_index, for the counts as well as for "open at" requests. A
 * filled view borrows from the schema, as its groups hold pointers to the entries and views of
 * their keys.
 */
#include "app/settings/settings_sections.hpp"

#include <algorithm>
#include <cmath>

#include "shell/detail_unicode.hpp"

namespace qx::app {

namespace {

// The position here is the section number that setting_section_index returns and
// settings_card_title compares with 5 and 6; reordering the names means changing both.
constexpr std::string_view kSectionNames[kSettingsSections] = {"Appearance",   "Charts",      "DOM",    "Trading",
                                                               "Data & feeds", "Performance", "Account"};
constexpr std::string_view kPerformanceKeys[] = {"appearance.flash_ms", "appearance.frame_rate",
                                                 "general.performance_mode", "general.present_mode"};
// Kept in lower case because they are compared with an already lowered query.
constexpr std::string_view kIcebergWords[] = {"iceberg", "hidden order", "refill", "big order", "large order"};

// A key without a dot is its own prefix: find gives npos and substr then takes the whole text. The
// result borrows the key's characters.
std::string_view prefix_of(std::string_view key) {
  return key.substr(0, key.find('.'));
}

// ASCII lower case without a copy when the text has nothing else; Unicode otherwise.
void lower_into(std::string_view text, std::string& out) {
  // Cleared before `text` is read, so `text` must not view into `out`.
  out.clear();
  bool ascii = true;
  for (char c : text) ascii = ascii && (uint8_t(c) < 0x80);
  if (!ascii) {
    out = shell::detail::to_lower_full(text);
    return;
  }
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  }
}

}  // namespace

std::string_view settings_section_name(uint32_t section) {
  // A number past the end gets the last name: 9 becomes 6, "Account".
  return kSectionNames[std::min(section, kSettingsSections - 1)];
}

uint32_t setting_section_index(std::string_view key) {
  // Whole keys are tested before prefixes; otherwise appearance.flash_ms would land in 0 and
  // general.present_mode in 6.
  for (std::string_view k : kPerformanceKeys)
    if (key == k) return 5;
  const std::string_view p = prefix_of(key);
  if (p == "appearance" || p == "keymap" || p == "time") return 0;
  if (p == "chart" || p == "events" || p == "calendar" || p == "overlays") return 1;
  if (p == "dom" || p == "tape" || p == "watchlist") return 2;
  if (p == "trading" || p == "risk" || p == "automation") return 3;
  if (p == "data" || p == "fund") return 4;
  return 6;
}

uint32_t settings_open_section(std::string_view t) {
  // "iceberg" is no key prefix and would fall through to 6 without this line.
  if (t == "dom" || t == "tape" || t == "iceberg" || t == "watchlist") return 2;
  // "trading" is looked up as "trading.x" and gives 3. With the suffix no text can equal a
  // performance key, so this never answers 5.
  return setting_section_index(std::string(t) + ".x");
}

std::string settings_query(std::string_view text) {
  // Trimming works on code points so that a white space of several bytes is removed whole; blanks
  // inside the text stay.
  const std::vector<uint32_t> cps = shell::detail::code_points(text);
  size_t b = 0, e = cps.size();
  while (b < e && shell::detail::is_white_space(cps[b])) ++b;
  while (e > b && shell::detail::is_white_space(cps[e - 1])) --e;
  std::string trimmed;
  for (size_t i = b; i < e; ++i) shell::detail::append_utf8(trimmed, cps[i]);
  std::string out;
  lower_into(trimmed, out);
  return out;
}

bool settings_query_shows_iceberg(std::string_view q) {
  if (q.empty()) return true;
  if (q.size() == 1) return false;
  // Looks both ways: "ice" is found inside "iceberg", and "icebergs" has "iceberg" inside it. A
  // single letter would hit nearly at random, hence the length test above.
  for (std::string_view w : kIcebergWords)
    if (q.find(w) != std::string_view::npos || w.find(q) != std::string_view::npos) return true;
  return false;
}

void settings_view_fill(SettingsView& view, std::string_view search_text, bool show_advanced,
                        std::string_view theme_name) {
  view.query = settings_query(search_text);
  const std::string& q = view.query;
  // The groups are emptied, not destroyed, so their entry vectors keep their room. `used` counts
  // the slots claimed in this call; slots past it still carry an old prefix, which is why the
  // lookup below stops at `used`.
  for (SettingGroup& g : view.groups) g.entries.clear();
  size_t used = 0;
  view.counts.fill(0);
  std::string lowered;
  for (const shell::SettingSpec& s : shell::settings_schema()) {
    if (s.key == "data.coinbase_depth") continue;
    if (s.advanced && q.empty() && !show_advanced) continue;
    if (!q.empty()) {
      lower_into(s.label, lowered);
      bool hit = lowered.find(q) != std::string::npos;
      if (!hit) {
        lower_into(s.help, lowered);
        hit = lowered.find(q) != std::string::npos;
      }
      // The key is compared as written, not lowered, so only its lower-case parts can match the
      // query.
      if (!hit) hit = s.key.find(q) != std::string_view::npos;
      if (!hit) continue;
    }
    if (s.key == "appearance.colors" && q.empty() && theme_name != "custom") continue;
    const std::string_view p = prefix_of(s.key);
    auto it = std::find_if(view.groups.begin(), view.groups.begin() + used,
                           [&](const SettingGroup& g) { return g.prefix == p; });
    // Claims the next slot for a new prefix. `it` is taken again from begin() because emplace_back
    // may move the vector and leave the old iterator invalid.
    if (it == view.groups.begin() + used) {
      if (used == view.groups.size()) view.groups.emplace_back();
      it = view.groups.begin() + used++;
      it->prefix = p;
    }
    it->entries.push_back(&s);
    // Counted by the entry's own section, not by its group: appearance.frame_rate adds to 5 while
    // most other appearance keys add to 0.
    ++view.counts[setting_section_index(s.key)];
  }
  // Drops the slots this call did not claim, so no empty card with an old prefix remains.
  view.groups.resize(used);
  view.iceberg = settings_query_shows_iceberg(q);
}

SettingsView settings_view(std::string_view search_text, bool show_advanced, std::string_view theme_name) {
  SettingsView v;
  settings_view_fill(v, search_text, show_advanced, theme_name);
  return v;
}

std::string settings_section_caption(uint32_t section, bool searching, uint32_t count) {
  std::string out(settings_section_name(section));
  if (searching && count > 0) out += "  " + std::to_string(count);
  return out;
}

std::string settings_card_title(std::string_view prefix, uint32_t section, bool searching) {
  // The prefixes appearance and general both have keys in section 5 and in another one, so the
  // prefix alone cannot tell their cards apart. A search ignores the section and uses the schema's
  // title.
  if (!searching) {
    if (prefix == "appearance" && section == 5) return "Smoothness";
    if (prefix == "general" && section == 5) return "Performance";
    if (prefix == "general" && section == 6) return "Start-up and account";
  }
  return std::string(shell::settings_section_title(prefix));
}

bool setting_differs(const shell::SettingsStore& store, const shell::SettingSpec& spec) {
  const core::JsonValue def = shell::setting_default(spec);
  const std::optional<core::JsonValue> cur = shell::settings_get_value(store, spec.key);
  // Without a current value the setting differs unless its default is null too.
  if (!cur) return !def.is_null();
  // Numbers are compared as doubles, so an integer 5 equals a stored 5.0. The negated test makes a
  // NaN count as different.
  if (cur->is_number() && def.is_number()) {
    const double a = cur->is_int() ? double(cur->i) : cur->f, b = def.is_int() ? double(def.i) : def.f;
    return !(std::fabs(a - b) < 1e-9);
  }
  return !(*cur == def);
}

}  // namespace qx::app
