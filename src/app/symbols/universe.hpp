#pragma once
// The macro symbol universe: the broker symbols the program ships with (sector,
// broad-market and proxy ETFs, cash indices, futures roots and the top holdings of
// each sector ETF), compiled in as the text of symbols.cfg and parsed on request.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::app {

// One symbol of a group, with its weight in percent of the fund when the group lists holdings.
struct UniverseSymbol {
  std::string symbol;
  std::optional<double> weight;
};

// One "[group id]" section.
struct UniverseGroup {
  std::string id;
  std::string title;  // the id until a title line replaces it
  std::vector<UniverseSymbol> symbols;
  std::optional<std::string> parent;  // the ETF whose holdings the group lists
};

struct SymbolUniverse {
  std::vector<UniverseGroup> groups;
  std::string fingerprint;  // 16 lower-case hex digits: FNV-1a 64 of every byte of the text
  std::map<std::string, std::string> meta;
};

// Parses a symbols.cfg text; the error is the message naming the line.
std::expected<SymbolUniverse, std::string> parse_symbol_universe(std::string_view text);

// The compiled-in symbols.cfg text.
std::string_view universe_builtin_text();

// The universe of the compiled-in text; a text that fails to parse stops the program.
SymbolUniverse universe_builtin();

}  // namespace qx::app
