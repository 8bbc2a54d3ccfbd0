#pragma once
// The command table (147 commands with labels, default chords and menu paths)
// and the command palette's ranking over actions, settings, panels and symbols.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qx::shell {

struct CommandSpec {
  std::string_view id;            // "layout.save"
  std::string_view label;         // "Save layout"
  std::string_view shortcuts[2];  // default chords, the first preferred
  uint8_t shortcut_count = 1;
  std::string_view menu;      // "File/Save layout"
  std::string_view keywords;  // extra words only the palette searches; may be empty
};

// The 147 rows in table order.
std::span<const CommandSpec> command_table();
const CommandSpec* command_by_id(std::string_view id);

enum class PaletteKind : uint8_t { Setting = 0, Panel = 1, Symbol = 2, Action = 3, All = 255 };

struct PaletteItem {
  std::string label;
  std::string search;
  std::string id;
  PaletteKind kind = PaletteKind::Action;
};

struct PaletteText {
  uint32_t label_start = 0, label_end = 0, search_start = 0, search_end = 0;
  uint64_t label_bag = 0, search_bag = 0, label_starts_bag = 0, search_starts_bag = 0;
};

struct PaletteIndex {
  std::vector<PaletteItem> items;
  std::vector<PaletteText> texts;
  std::vector<uint32_t> order;  // each item's rank in the tie-break order
  std::vector<uint32_t> chars;  // lower-cased code points of all texts
  std::vector<uint8_t> starts;  // 1 where a code point starts a word
  uint64_t longest = 0;
};

struct PaletteHit {
  uint32_t score = 0;
  uint64_t item = 0;
  friend bool operator==(const PaletteHit&, const PaletteHit&) = default;
};

// One action item per command row, in table order.
std::vector<PaletteItem> command_palette_items();
// Appends the text's lower-cased code points and word-start flags; returns (character set, word-start set).
std::pair<uint64_t, uint64_t> palette_tokenize(std::string_view text, std::vector<uint32_t>& chars,
                                               std::vector<uint8_t>& starts);
// The character-set bit of a lower-cased code point.
uint64_t palette_char_bit(uint32_t cp);
// An item's label data for the tie-break order, computed once per item (the lower-casing
// is too slow to redo per comparison): its length in code points, the fully lower-cased
// label and the label itself.
struct PaletteLabelKey {
  size_t length = 0;
  std::string lower;
  std::string_view label;
};
PaletteLabelKey palette_label_key(std::string_view label);
// Whether item a comes before item b in the tie-break order (label length, lower-cased label, label, position).
bool palette_order_less(size_t a, size_t b, const std::vector<PaletteLabelKey>& labels);
PaletteIndex palette_index_build(std::vector<PaletteItem> items);
// The best `limit` hits for the query, best first; `kind` filters (All for every kind).
void palette_rank(const PaletteIndex& index, std::string_view query, size_t limit, PaletteKind kind,
                  std::vector<PaletteHit>& hits);
// Alignment score of a lower-cased query against a text with word-start flags; none when it does not match.
std::optional<uint32_t> fuzzy_text_score(std::span<const uint32_t> query, std::span<const uint32_t> text,
                                         std::span<const uint8_t> word_starts);

}  // namespace qx::shell
