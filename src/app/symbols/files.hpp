#pragma once
// The catalogue's two files in the data folder: the saved venue rows
// ("symbol_index.json") and the recent picks ("symbol_recents.txt"). Both are best
// effort: a missing, unreadable or invalid file counts as absent, write errors are silent.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/symbols/symbol_index.hpp"

namespace qx::app {

inline constexpr std::string_view kSymbolIndexFileName = "symbol_index.json";
// The name a save writes before it replaces the list.
inline constexpr std::string_view kSymbolIndexTempName = "symbol_index.json.tmp";
inline constexpr std::string_view kSymbolRecentsFileName = "symbol_recents.txt";

// A saved catalogue as read back.
struct SymbolIndexFile {
  int64_t fetched_ms = 0;  // within [0, now] of the read
  std::vector<SymbolRow> rows;
};

// Reads the saved catalogue's text; none when the text is invalid. A fetch time
// outside [0, now_ms] is clamped into it, so a bad clock or a damaged file can
// neither freeze the daily refresh nor overflow the age.
std::optional<SymbolIndexFile> load_symbol_index_file(std::string_view text, int64_t now_ms);

// Reads the folder's saved catalogue; none when it is missing, unreadable or invalid.
std::optional<SymbolIndexFile> read_saved_symbol_index(const std::string& folder, int64_t now_ms);

// The compact file text of the rows and their fetch time.
std::string symbol_index_file_text(const std::vector<SymbolRow>& rows, int64_t fetched_ms);

// Writes the saved catalogue into the folder, replacing the old file whole; errors are ignored.
void save_symbol_index_file(const std::string& folder, const std::vector<SymbolRow>& rows, int64_t fetched_ms);

// XBT and XDG parts of a slash-separated pair become BTC and DOGE (XBT/USD gives BTC/USD).
std::string kraken_pair_alias(std::string_view symbol);

// The class code of the file ("eq", "etf", "ix", "fut", "cx", "pp") and back.
std::string_view symbol_class_code(SymbolClass c);
std::optional<SymbolClass> symbol_class_from_code(std::string_view code);

// The lines of a recents file that name a pick: trimmed, holding a colon, in file
// order. Text that is not UTF-8 gives none.
std::vector<std::string> parse_recent_symbols_text(std::string_view text);

// Appends the folder's recents file to the recent picks (picks already in memory stay
// in front, repeats are skipped, no cut to 12) and makes later picks save to it.
void load_recent_symbols(const std::string& folder);

}  // namespace qx::app
