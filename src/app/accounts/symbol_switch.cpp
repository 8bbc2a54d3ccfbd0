// The panel symbol switch without the window.
#include "app/accounts/symbol_switch.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "app/connection/venue_checks.hpp"
#include "app/symbols/builtin.hpp"
#include "core/utf8.hpp"

namespace qx::app {

namespace {

using core::VenueCode;
using shell::InstrumentRef;

// The length of a white-space character at the start of `s` (ASCII 9 to 13 and space,
// and the Unicode white space written in UTF-8); 0 when `s` starts with something else.
size_t white_space_at(std::string_view s) {
  uint32_t cp = 0;
  const size_t n = core::utf8_decode(s, 0, cp);
  return n != 0 && core::unicode_white_space(cp) ? n : 0;
}

// Only ASCII letters change. Every byte of a multi-byte UTF-8 character lies outside 'a' to 'z',
// so such characters pass through whole.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

constexpr std::string_view kHyperliquidSuffixes[] = {"-PERP", "/PERP", "_PERP", "PERP",  "-USDC",
                                                     "/USDC", "_USDC", "-USDT", "/USDT", "-USD",
                                                     "/USD",  "_USD",  "USDC",  "USDT",  "USD"};

// "btc / usdt" becomes "BTC/USDT" without its white space, then "BTC" without the suffix, and
// "BTC-PERP" is returned. Empty text gives a bare "-PERP", which is left to the validity check in
// switch_target.
std::string hyperliquid_shape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (size_t n = white_space_at(text.substr(i))) {
      i += n;
      continue;
    }
    out.push_back(upper(text[i++]));
  }
  // One suffix at most is cut, the first that matches: "BTC-USD-PERP" loses "-PERP", keeps "-USD"
  // and comes out unchanged. The text must be longer than the suffix, so a plain "USDC" keeps its
  // name and gives "USDC-PERP".
  for (std::string_view suffix : kHyperliquidSuffixes)
    if (out.size() > suffix.size() && std::string_view(out).ends_with(suffix)) {
      out.resize(out.size() - suffix.size());
      break;
    }
  while (!out.empty() && (out.back() == '-' || out.back() == '/' || out.back() == '_')) out.pop_back();
  return out + "-PERP";
}

// A member is an instrument key when its lower-cased name holds "instrument".
bool names_instrument(std::string_view key) {
  constexpr std::string_view word = "instrument";
  // The sum stays on the left because key.size() - word.size() would wrap around for a key shorter
  // than the word.
  for (size_t at = 0; at + word.size() <= key.size(); ++at) {
    size_t k = 0;
    while (k < word.size()) {
      char c = key[at + k];
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
      if (c != word[k]) break;
      ++k;
    }
    if (k == word.size()) return true;
  }
  return false;
}

// A panel's instrument as the layout gives it (its link group's, else its own
// "instrument"), read from the panel itself: the walk needs no search of the tree.
std::optional<uint32_t> own_instrument(const shell::DockLayout& layout, const shell::DockPanel& p) {
  if (p.link)
    for (const auto& g : layout.links)
      if (g.id == *p.link) {
        if (g.instrument) return g.instrument;
        // A group without an instrument decides nothing, so the panel's own setting is read next.
        break;
      }
  const core::JsonValue* v = p.settings.is_object() ? core::json_object_get(p.settings, "instrument") : nullptr;
  const auto n = v ? core::json_as_i64(*v) : std::nullopt;
  // Slots are 1-based, so 0 is refused along with negatives, and the upper bound keeps the cast
  // below from losing bits.
  if (!n || *n < 1 || *n > 4294967295LL) return std::nullopt;
  return uint32_t(*n);
}

// Walks the node tree depth first. For each panel a pending start of its own comes first, then one
// of its link group, and only then what the panel shows and names now. A panel with a pending
// start adds just the slot it is moving to; the one it is leaving counts only if something else
// names it.
void collect_panel_slots(const shell::DockLayout& layout, const shell::DockNode& node,
                         const std::unordered_map<uint64_t, uint32_t>& by_panel,
                         const std::unordered_map<uint8_t, uint32_t>& by_group, std::unordered_set<uint32_t>& used) {
  for (const auto& child : node.children) collect_panel_slots(layout, child, by_panel, by_group, used);
  for (const shell::DockPanel& p : node.panels) {
    if (auto it = by_panel.find(p.id); it != by_panel.end()) {
      used.insert(it->second);
      continue;
    }
    if (p.link)
      if (auto it = by_group.find(*p.link); it != by_group.end()) {
        used.insert(it->second);
        continue;
      }
    if (auto own = own_instrument(layout, p)) used.insert(*own);
    if (!p.settings.is_object()) {
      collect_instrument_refs(p.settings, false, used);
      continue;
    }
    for (const auto& m : p.settings.obj) {
      // own_instrument has already settled a linked panel's "instrument". Walking it here too
      // would let a value that the group overrides hold a slot in use. Other instrument keys of a
      // linked panel still count.
      if (m.key == "primary_feed" || (p.link && m.key == "instrument")) continue;
      collect_instrument_refs(m.value, names_instrument(m.key), used);
    }
  }
}

}  // namespace

std::string_view venue_display_text(VenueCode venue) {
  return core::venue_source_phrase(venue);
}

std::string venue_display_name(VenueCode venue) {
  if (venue == VenueCode::Schwab) return "Schwab";
  // "a feed" is the general phrase and would not tell the user which venue is meant in
  // venue_unavailable_text, so the venue's own name replaces it.
  const std::string_view phrase = core::venue_source_phrase(venue);
  return std::string(phrase == "a feed" ? core::venue_name(venue) : phrase);
}

std::string venue_unavailable_text(std::string_view display_name) {
  return std::string(display_name) +
         " is not available in this beta yet: we are waiting for the exchange's permission. Pick a Binance (public "
         "data), Hyperliquid or Binance.US symbol, or use practice or replay data.";
}

std::string reshape_symbol(VenueCode venue, std::string_view text) {
  const std::string_view t = core::trim_unicode_white(text);
  std::string out;
  switch (venue) {
    case VenueCode::Binance:
    case VenueCode::BinanceUs:
      for (char c : t)
        if (c != ' ' && c != '-' && c != '/' && c != '_') out.push_back(upper(c));
      return out;
    case VenueCode::Coinbase:
      // Each separator is replaced one for one and runs are not merged: "btc/usd" gives "BTC-USD",
      // but "btc / usd" gives "BTC---USD".
      for (char c : t) out.push_back(c == ' ' || c == '/' || c == '_' ? '-' : upper(c));
      return out;
    case VenueCode::Hyperliquid:
      return hyperliquid_shape(t);
    default:
      return std::string(t);
  }
}

// Availability is checked last, so a malformed symbol gets the "not valid" text even when its
// venue is unavailable.
std::expected<InstrumentRef, std::string> switch_target(std::string_view source, std::string_view text) {
  const std::string invalid = "\"" + std::string(text) + "\" is not a valid " + std::string(source) + " symbol.";
  InstrumentRef ref;
  std::string symbol;
  if (source == "schwab") {
    ref.venue = VenueCode::Schwab;
    // Only the part before the first ':' is the symbol. Without a colon find returns npos, and the
    // min turns that into the whole text.
    symbol = std::string(core::trim_unicode_white(text.substr(0, std::min(text.find(':'), text.size()))));
  } else {
    const auto code = core::venue_from_name(source);
    if (!code) return std::unexpected(invalid);
    ref.venue = *code;
    symbol = reshape_symbol(*code, text);
    if (!symbol_valid_for_venue(*code, symbol)) return std::unexpected(invalid);
  }
  const auto sym = core::symbol_from_text(symbol);
  if (!sym) return std::unexpected(invalid);
  ref.symbol = *sym;
  if (!venue_available(core::venue_name(ref.venue)))
    return std::unexpected(venue_unavailable_text(venue_display_name(ref.venue)));
  return ref;
}

uint32_t table_slot(const std::vector<InstrumentRef>& table, const InstrumentRef& r) {
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i] == r) return uint32_t(i + 1);
  return 0;
}

// After switches to A, B and A again, `seen` is A, B and `order` is B, A. `ref` must not point
// into r.order, because the erase moves that list's elements.
void recency_note(RecencyList& r, const InstrumentRef& ref) {
  if (std::find(r.seen.begin(), r.seen.end(), ref) == r.seen.end()) r.seen.push_back(ref);
  std::erase(r.order, ref);
  r.order.push_back(ref);
}

// With under_key false, {"instruments":[3,{"x":4}],"size":7} adds 3 and 4 but not 7: once a key
// matches, everything nested below it counts.
void collect_instrument_refs(const core::JsonValue& v, bool under_key, std::unordered_set<uint32_t>& out) {
  if (v.is_array()) {
    for (const auto& e : v.arr) collect_instrument_refs(e, under_key, out);
  } else if (v.is_object()) {
    for (const auto& m : v.obj) collect_instrument_refs(m.value, under_key || names_instrument(m.key), out);
  } else if (under_key) {
    if (v.is_int() && v.i > 0 && v.i <= int64_t(UINT32_MAX)) out.insert(uint32_t(v.i));
    // The range is tested before the cast, since converting a float that does not fit is
    // undefined. 2.0 adds slot 2; 2.5 and NaN add nothing.
    if (v.is_float() && v.f > 0 && v.f <= double(UINT32_MAX) && std::trunc(v.f) == v.f) out.insert(uint32_t(v.f));
  }
}

std::unordered_set<uint32_t> collect_used_slots(const shell::DockLayout& layout,
                                                const std::vector<PendingSymbolStart>& pending,
                                                const std::map<uint64_t, ChartLoadState>& loads) {
  std::unordered_set<uint32_t> used;
  std::unordered_map<uint64_t, uint32_t> by_panel;
  std::unordered_map<uint8_t, uint32_t> by_group;
  for (const auto& p : pending) {
    by_panel[p.panel] = p.slot;
    // A linked panel's pending start speaks for its whole group, and the last one in the list
    // wins. A panel no longer in the layout is never met by the walk, so its pending start holds
    // no slot.
    if (const shell::DockPanel* d = shell::layout_find_panel(layout, p.panel); d && d->link)
      by_group[*d->link] = p.slot;
  }
  collect_panel_slots(layout, layout.root, by_panel, by_group, used);
  for (const auto& w : layout.floating) collect_panel_slots(layout, w.root, by_panel, by_group, used);
  // Loads hold an instrument rather than a slot, so it is looked up, and skipped when the table
  // lacks it.
  for (const auto& [panel, st] : loads)
    if (uint32_t k = table_slot(layout.instruments, st.instrument)) used.insert(k);
  return used;
}

std::vector<InstrumentRef> idle_instruments(const RecencyList& r, const std::vector<InstrumentRef>& table,
                                            const std::unordered_set<uint32_t>& used) {
  std::vector<InstrumentRef> out;
  for (const auto& ref : r.seen) {
    const uint32_t k = table_slot(table, ref);
    if (k != 0 && !used.contains(k)) out.push_back(ref);
  }
  return out;
}

// `used` must describe this same layout, or a slot still on screen could be overwritten. The new
// reference is not noted in `r` here; recency_note does that.
uint32_t choose_switch_slot(shell::DockLayout& layout, RecencyList& r, const std::unordered_set<uint32_t>& used,
                            const InstrumentRef& ref, std::optional<uint32_t>& reused) {
  reused.reset();
  if (uint32_t k = table_slot(layout.instruments, ref)) return k;
  std::vector<std::pair<uint32_t, InstrumentRef>> candidates;
  // Only instruments noted in `r` can give up their slot; other table entries are never
  // overwritten, even when idle.
  for (const auto& old : r.order) {
    const uint32_t m = table_slot(layout.instruments, old);
    if (m != 0 && !used.contains(m)) candidates.emplace_back(m, old);
  }
  if (candidates.size() >= kIdleSlotsKept) {
    const auto [m, old] = candidates.front();
    // Overwriting in place keeps every other slot number valid, which panels and settings rely on.
    // With 15 idle candidates nothing is overwritten and the table is asked for a slot instead.
    layout.instruments[m - 1] = ref;
    std::erase(r.seen, old);
    std::erase(r.order, old);
    reused = m;
    return m;
  }
  return shell::layout_intern_instrument(layout, ref);
}

void set_pending_start(std::vector<PendingSymbolStart>& pending, uint64_t panel, uint32_t slot, int64_t deadline) {
  // Dropping the older start keeps one per panel, and adding the new one at the end makes it win
  // for a link group in collect_used_slots.
  std::erase_if(pending, [&](const PendingSymbolStart& p) { return p.panel == panel; });
  pending.push_back({panel, slot, deadline});
}

std::string switching_toast(const InstrumentRef& ref) {
  return "Switching to " + std::string(venue_display_text(ref.venue)) + " " + std::string(ref.symbol.view()) +
         ": connecting.";
}

}  // namespace qx::app
