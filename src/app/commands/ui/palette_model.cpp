// The palette's entries and list, without the App or a window.
#include <algorithm>
#include <unordered_set>

#include "app/commands/palette.hpp"
#include "app/panels/link_change.hpp"
#include "app/symbols/search_thread.hpp"
#include "core/trim.hpp"
#include "scene/style.hpp"
#include "shell/keymap.hpp"
#include "shell/layout.hpp"
#include "shell/settings.hpp"

namespace qx::app {
namespace {

using shell::PaletteItem;
using shell::PaletteKind;

// Order of the kinds in the suggestions of an empty query.
int empty_query_rank(PaletteKind k) {
  switch (k) {
    case PaletteKind::Symbol:
      return 0;
    case PaletteKind::Panel:
      return 1;
    case PaletteKind::Setting:
      return 2;
    default:
      return 3;
  }
}

// How a quote currency ranks a symbol's matches: USD first, then USDC, USDT, EUR, GBP, BTC, the rest.
int quote_rank(std::string_view symbol) {
  // The quote is what follows the last dash: "BTC-USD" gives 0 and "ETH-BTC" gives 5. A symbol
  // without a dash, or with an unlisted quote, gives 6 and sorts last.
  const size_t dash = symbol.rfind('-');
  if (dash == std::string_view::npos) return 6;
  const std::string quote = ascii_upper(symbol.substr(dash + 1));
  constexpr std::string_view order[] = {"USD", "USDC", "USDT", "EUR", "GBP", "BTC"};
  for (int i = 0; i < 6; ++i)
    if (quote == order[i]) return i;
  return 6;
}

// Extra search words for a panel kind. The leading space matters, since the caller appends the
// text directly to the kind.
std::string extra_panel_words(std::string_view kind) {
  if (kind == "chart") return " candles";
  if (kind == "tape") return " tape trades list time and sales";
  if (kind == "dom") return " dom order book depth ladder";
  return {};
}

}  // namespace

// Builds the entries that do not depend on the query: commands, demos, themes, settings, panels,
// then the layout's instruments. Each entry's search text carries words its label may lack, so it
// can be found by them.
std::vector<PaletteItem> palette_fixed_items(const std::vector<std::string>& panel_kinds,
                                             const shell::DockLayout& layout) {
  std::vector<PaletteItem> out;
  for (PaletteItem& c : shell::command_palette_items()) {
    // A view into c.id, so it must not be read after c is moved into the list below.
    const std::string_view id = c.id;
    if (id.starts_with("quant.") || id.starts_with("macro.") || id.starts_with("schwab.") || id.starts_with("ibkr."))
      continue;
    c.kind = PaletteKind::Action;
    out.push_back(std::move(c));
  }
  // The strategy demo has no menu row of its own: the palette is where it is found.
  out.push_back({"Strategy demo: test on history",
                 "scripts.demo_test demo example strategy tester walkthrough backtest", "scripts.demo_test",
                 PaletteKind::Action});
  out.push_back({"Strategy demo: paper trading", "scripts.demo_paper demo example strategy automation walkthrough",
                 "scripts.demo_paper", PaletteKind::Action});
  for (const scene::Theme& t : scene::builtin_themes()) {
    PaletteItem it;
    it.id = "theme.set." + std::string(t.id);
    it.label = "Theme: " + std::string(t.display_name);
    it.search =
        "theme style look colors fonts appearance dark light " + std::string(t.id) + " " + std::string(t.ui_font);
    it.kind = PaletteKind::Action;
    out.push_back(std::move(it));
  }
  out.push_back({"Theme: Custom", "theme style look colors fonts appearance earlier previous old", "theme.set.custom",
                 PaletteKind::Action});
  for (const shell::SettingSpec& s : shell::settings_schema()) {
    if (s.key == "data.coinbase_depth") continue;
    PaletteItem it;
    it.id = std::string(s.key);
    it.label = std::string(s.label);
    it.search = std::string(s.key) + " " + std::string(s.help);
    if (s.advanced) it.search += " advanced";
    // The part before the first dot names the section, so a key like "chart.grid" is also found by
    // the title of "chart". A key with no dot is its own section.
    const size_t dot = s.key.find('.');
    it.search +=
        " " + std::string(shell::settings_section_title(dot == std::string_view::npos ? s.key : s.key.substr(0, dot)));
    it.kind = PaletteKind::Setting;
    out.push_back(std::move(it));
  }
  for (const std::string& kind : panel_kinds) {
    // A kind that has its own add command is already covered by the commands, so a second entry
    // would duplicate it.
    if (shell::command_by_id("panel.add_" + kind)) continue;
    out.push_back(
        {"Add " + shell::panel_kind_title(kind), "panel " + kind + extra_panel_words(kind), kind, PaletteKind::Panel});
  }
  for (const shell::InstrumentRef& r : layout.instruments) {
    const std::string venue(core::venue_name(r.venue));
    const std::string symbol(r.symbol.view());
    // The id has the same "venue:symbol" form as in palette_symbol_row; palette_list relies on
    // this to spot the same instrument in both sources.
    out.push_back({symbol, venue, venue + ":" + symbol, PaletteKind::Symbol});
  }
  return out;
}

// Gives an empty view for a venue not listed here. The views point at literals, so they stay valid
// for the whole run.
std::string_view palette_venue_name(std::string_view venue) {
  if (venue == "schwab") return "Schwab";
  if (venue == "kraken") return "Kraken";
  if (venue == "binance") return "Binance (public data)";
  if (venue == "coinbase") return "Coinbase";
  if (venue == "binanceus") return "Binance.US";
  if (venue == "hyperliquid") return "Hyperliquid";
  return {};
}

std::string_view palette_kind_word(PaletteKind kind) {
  switch (kind) {
    case PaletteKind::Setting:
      return "Setting";
    case PaletteKind::Panel:
      return "Panel";
    case PaletteKind::Symbol:
      return "Symbol";
    default:
      return "Action";
  }
}

PaletteRow palette_symbol_row(const SymbolSearchRow& hit) {
  PaletteRow r;
  r.label = hit.symbol + "   " + hit.name;
  r.id = std::string(hit.venue) + ":" + hit.symbol;
  r.detail = std::string(palette_venue_name(hit.venue)) + " " + std::string(symbol_class_label(hit.symbol_class));
  if (hit.recent) r.detail += " (recent)";
  r.kind = PaletteKind::Symbol;
  return r;
}

// Ranks the fixed entries, then merges in the prepared symbol rows. A filter of 255 means every
// kind; other values are cast to a PaletteKind. The caller's hits buffer is cleared and refilled,
// and its items index into index.items, so it belongs to that index only.
std::vector<PaletteRow> palette_list(const shell::PaletteIndex& index, std::string_view query, uint8_t filter,
                                     const std::vector<PaletteRow>& symbol_rows,
                                     std::span<const shell::KeyBinding> bindings,
                                     std::vector<shell::PaletteHit>& hits) {
  hits.clear();
  const bool empty = core::trim_space_tab_newline(query).empty();
  if (filter == 255 && !empty) {
    shell::palette_rank(index, query, kPaletteRowLimit, PaletteKind::All, hits);
  } else if (filter == 255) {
    // Asks for up to 400 hits because entries are removed and regrouped before the cut to
    // kPaletteRowLimit. Cutting first could lose symbols that ranked behind many actions.
    shell::palette_rank(index, query, 400, PaletteKind::All, hits);
    std::erase_if(hits, [&](const shell::PaletteHit& h) {
      const PaletteItem& it = index.items[h.item];
      // Trade actions are left out of the suggestions for an empty query, but typing can still
      // find them.
      return it.kind == PaletteKind::Action && it.id.size() > 5 && it.id.starts_with("trade.");
    });
    // The sort must be stable to keep palette_rank's order within each kind.
    std::stable_sort(hits.begin(), hits.end(), [&](const shell::PaletteHit& a, const shell::PaletteHit& b) {
      return empty_query_rank(index.items[a.item].kind) < empty_query_rank(index.items[b.item].kind);
    });
    if (hits.size() > kPaletteRowLimit) hits.resize(kPaletteRowLimit);
  } else {
    shell::palette_rank(index, query, kPaletteRowLimit, PaletteKind(filter), hits);
  }

  std::vector<PaletteRow> rows;
  rows.reserve(hits.size() + symbol_rows.size());
  for (const shell::PaletteHit& h : hits) {
    const PaletteItem& it = index.items[h.item];
    PaletteRow r{it.id, it.label, std::string(palette_kind_word(it.kind)) + "  ", it.kind};
    if (it.kind == PaletteKind::Action) r.detail += shell::command_shortcut_text(bindings, it.id);
    rows.push_back(std::move(r));
  }

  const std::string key = normalize_symbol_key(query);
  // Without a symbol key there is nothing to match symbols against, so the prepared rows simply
  // follow the hits.
  if (key.empty()) {
    rows.insert(rows.end(), symbol_rows.begin(), symbol_rows.end());
    return rows;
  }
  std::unordered_set<std::string> prepared;
  for (const PaletteRow& r : symbol_rows) prepared.insert(r.id);
  // Where both sources hold an instrument, the prepared row stays, as it carries the name and
  // class. This must come before the candidates are built, because they point into rows.
  std::erase_if(rows, [&](const PaletteRow& r) { return r.kind == PaletteKind::Symbol && prepared.count(r.id); });

  struct Candidate {
    // Points into rows or symbol_rows, so neither may change until the final copy into out.
    const PaletteRow* row;
    bool from_hits;
    int match;  // 0 exact, 1 prefix, 2 none
    int quote;
    size_t seq;
  };
  std::vector<Candidate> all;
  size_t seq = 0;
  auto consider = [&](const PaletteRow& r, bool from_hits) {
    // Starts as no match with the last quote rank; seq numbers the candidates in the order they
    // are considered.
    Candidate c{&r, from_hits, 2, 6, seq++};
    const size_t colon = r.id.find(':');
    if (r.kind == PaletteKind::Symbol && colon != std::string::npos) {
      const std::string_view symbol = std::string_view(r.id).substr(colon + 1);
      const std::string k = normalize_symbol_key(symbol);
      // With a key of "BTC", a k of "BTC" is exact, "BTCUSD" is a prefix match, and "WBTC" stays
      // at 2 because the key is not at its start.
      if (k == key)
        c.match = 0;
      else if (k.size() > key.size() && k.starts_with(key))
        c.match = 1;
      if (c.match < 2) c.quote = quote_rank(symbol);
    }
    all.push_back(c);
  };
  for (const PaletteRow& r : rows) consider(r, true);
  for (const PaletteRow& r : symbol_rows) consider(r, false);

  std::vector<const Candidate*> ordered;
  std::vector<const Candidate*> matching;
  // Pointers into all are taken only once it is complete, since a later push_back could move its
  // elements.
  for (const Candidate& c : all)
    if (c.match < 2) matching.push_back(&c);
  // Match quality outweighs the quote: an exact match with quote 6 still precedes a prefix match
  // in USD. Among prefix matches USD (0) precedes EUR (3), and equal pairs keep the order of seq.
  std::stable_sort(matching.begin(), matching.end(), [](const Candidate* a, const Candidate* b) {
    if (a->match != b->match) return a->match < b->match;
    if (a->quote != b->quote) return a->quote < b->quote;
    return a->seq < b->seq;
  });
  ordered = matching;
  // The unmatched candidates follow in three groups: symbol hits, prepared rows, then hits of the
  // other kinds. With the matches above, these groups take in each candidate exactly once.
  for (const Candidate& c : all)
    if (c.match == 2 && c.from_hits && c.row->kind == PaletteKind::Symbol) ordered.push_back(&c);
  for (const Candidate& c : all)
    if (c.match == 2 && !c.from_hits) ordered.push_back(&c);
  for (const Candidate& c : all)
    if (c.match == 2 && c.from_hits && c.row->kind != PaletteKind::Symbol) ordered.push_back(&c);

  std::vector<PaletteRow> out;
  out.reserve(ordered.size());
  std::unordered_set<std::string> seen;
  for (const Candidate* c : ordered) {
    // A symbol id appears once, at its best place, because the first occurrence wins. Other kinds
    // are not checked for duplicates.
    if (c->row->kind == PaletteKind::Symbol && !seen.insert(c->row->id).second) continue;
    out.push_back(*c->row);
  }
  return out;
}

// Moves at most one row each way, however many presses were counted. With 5 rows and row 4
// selected, a down stays at 4; a down and an up together end at 3.
uint32_t palette_move(uint32_t selected, size_t rows, uint32_t downs, uint32_t ups) {
  if (downs > 0) selected = rows == 0 ? 0 : std::min<uint32_t>(selected + 1, uint32_t(rows - 1));
  if (ups > 0 && selected > 0) --selected;
  // Returns to the first row when the list has shrunk below the selection; an empty list gives 0
  // too.
  if (selected >= rows) selected = 0;
  return selected;
}

}  // namespace qx::app
