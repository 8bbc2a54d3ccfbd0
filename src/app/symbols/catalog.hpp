#pragma once
// The process-wide symbol catalogue (the current index, its status line and a
// generation that changes with every replacement) and the user's recent picks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/symbols/builtin.hpp"
#include "app/symbols/symbol_index.hpp"

namespace qx::app {

// Status line of the first index, before any venue list is known.
inline constexpr std::string_view kCatalogStatusLoading = "built-in symbols only, the full list is loading";

// The first catalogue value: the day's built-in rows of open venues, fetched_ms 0.
SymbolIndex build_symbol_index_builtin(CivilDate today);

// Makes sure the process-wide catalogue exists (the first call builds it from the
// built-in rows of today; concurrent first callers wait for that build).
void symbol_catalog();

// The current index, shared; readers keep it as long as they read it.
SymbolIndexRef symbol_index_snapshot();

// 1 for the first index, raised by one after every replacement.
uint64_t symbol_catalog_generation();

// A copy of the status line; empty when its last writer failed half-way.
std::string symbol_catalog_status();

// The status line of the catalogue, which is built first when it does not exist yet;
// empty when none was set or its last writer failed half-way.
std::string symbol_index_status_text();

// Replaces the index and the status line, then raises the generation.
void publish_symbol_index(SymbolIndex index, std::string status);

// Replaces the status line alone (the generation stays).
void set_symbol_catalog_status(std::string status);

// Most recent picks as venue:symbol texts, newest first.
std::vector<std::string> recent_symbols_list();

// Records a pick: moves or inserts the text at the front and keeps 12. Once the
// recents file is known the new list is queued for saving.
void recent_symbols_push(std::string_view venue_symbol);

}  // namespace qx::app
