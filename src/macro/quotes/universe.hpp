#pragma once
// The macro symbol universe: the compiled-in symbols.cfg and its parser.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qx::macro {

struct UniverseSymbol {
  std::string symbol;            // broker form: $SPX, /ES, BRK/B
  std::optional<double> weight;  // percent of the parent fund
};

struct UniverseGroup {
  std::string id;
  std::string title;
  std::vector<UniverseSymbol> symbols;
  std::optional<std::string> parent;
};

struct SymbolUniverse {
  std::vector<UniverseGroup> groups;
  std::string fingerprint;  // 16 hex digits of FNV-1a over the whole text
  std::map<std::string, std::string> meta;
};

// The compiled-in text, CR LF line ends, no final line end.
std::string_view universe_builtin_text();
// Parses the compiled-in text (ends the program if it does not parse: a build defect).
SymbolUniverse universe_builtin();
// The parser: "symbols.cfg line N: ..." or "symbols.cfg has no groups".
std::expected<SymbolUniverse, std::string> universe_parse(std::string_view text);

// Every symbol once, in group and symbol order.
std::vector<std::string> universe_symbols_unique(const std::vector<UniverseGroup>& groups);
// SPY, QQQ, IWM, then the symbols of the first group with the id "sectors".
std::vector<std::string> chain_core_symbols(const std::vector<UniverseGroup>& groups);

}  // namespace qx::macro
