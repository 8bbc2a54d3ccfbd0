#pragma once
// The search thread: the window hands its typed query over and reads the answer in
// a later frame; it never scores the index itself. Only the newest query matters:
// queries typed while a search runs replace each other, and the thread, started on
// demand as "qx-symbol-search", ends as soon as nothing waits.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/symbols/symbol_index.hpp"

namespace qx::app {

// Hits asked of each search.
inline constexpr size_t kSymbolSearchLimit = 12;

// One hit, copied out of the index.
struct SymbolSearchRow {
  std::string symbol;
  std::string name;
  std::string_view venue;
  uint8_t preferred = 0;
  SymbolClass symbol_class = SymbolClass::Stock;
  bool recent = false;  // venue:symbol was a recent pick when the search ran
};

struct SymbolSearchRequest {
  std::string query;  // trimmed, ASCII upper case
  uint64_t generation = 0;
};

struct SymbolSearchResult {
  std::string query;
  uint64_t generation = 0;
  std::vector<SymbolSearchRow> rows;  // best first, at most 12
};

// What one search reads: a copy of the recent picks and the index.
struct SymbolSearchInputs {
  std::vector<std::string> recents;
  SymbolIndexRef index;
};

// Asks the window to draw again (from the search thread).
using SymbolSearchRepaint = std::function<void()>;

// One per window, shared with the running search thread. All fields but `memo` under `mu`.
struct SymbolSearchShared {
  std::mutex mu;
  std::optional<SymbolSearchRequest> pending;  // newest request not yet taken
  std::optional<SymbolSearchResult> result;    // answer to the last finished request
  bool running = false;                        // a search thread exists

  // Starts `body` on a new thread named "qx-symbol-search"; false when it could not.
  // Empty: a detached std::thread. Replaced in tests.
  std::function<bool(std::function<void()> body)> start_thread;
  // Where a search reads from. Empty: recent_symbols_list and symbol_index_snapshot.
  std::function<SymbolSearchInputs()> inputs;
  // What the last search leaves for the next keystroke. Not under `mu`: only the running
  // search thread uses it, and threads follow one another through `running`.
  SymbolSearchMemo memo;
};

// The rows of a finished search for exactly this query and generation, or none yet
// (the request is then queued and a thread started when none runs). A thread that
// cannot be started drops the request, so the next call tries again.
std::optional<std::vector<SymbolSearchRow>> symbol_search_request(const std::shared_ptr<SymbolSearchShared>& shared,
                                                                  std::string_view query, uint64_t generation,
                                                                  const SymbolSearchRepaint& repaint);

// The thread's body: searches pending requests until none is left.
void symbol_search_worker(std::shared_ptr<SymbolSearchShared> shared, SymbolSearchRepaint repaint, size_t limit);

}  // namespace qx::app
