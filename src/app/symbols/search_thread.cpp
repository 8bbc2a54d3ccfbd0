// The search thread and the window's request call.
#include "app/symbols/search_thread.hpp"

#include <algorithm>
#include <thread>

#include "app/symbols/catalog.hpp"
#include "platform/thread.hpp"

namespace qx::app {

namespace {

// Hands typed queries from the window to a detached worker thread and returns the finished rows on
// a later call. A request looks at the stored result first, then at the pending slot, and starts a
// thread only while `running` is false. The worker loops on the pending slot and clears `running`
// under the same lock that found the slot empty, so a query stored while `running` is true is
// still taken by that worker, or dropped if it fails. The thread holds the shared state by its own
// pointer.
bool start_detached(std::function<void()> body) {
  try {
    std::thread([body = std::move(body)] {
      platform::set_current_thread_name("qx-symbol-search");
      body();
    }).detach();
    return true;
  } catch (...) {
    return false;
  }
}

std::vector<SymbolSearchRow> rows_of(const std::vector<SymbolSearchHit>& hits,
                                     const std::vector<std::string>& recents) {
  std::vector<SymbolSearchRow> rows;
  rows.reserve(hits.size());
  std::string id;
  for (const SymbolSearchHit& h : hits) {
    const SymbolEntry& e = *h.entry;
    id.assign(e.venue);
    id.push_back(':');
    id.append(e.symbol);
    const bool recent = std::find(recents.begin(), recents.end(), id) != recents.end();
    // Symbol and name are copied because the entry's views last only as long as the index, which
    // may be replaced before the rows are drawn; the venue refers to text that lives for the whole
    // process.
    rows.push_back({std::string(e.symbol), std::string(e.name), e.venue, e.preferred, e.symbol_class, recent});
  }
  return rows;
}

}  // namespace

std::optional<std::vector<SymbolSearchRow>> symbol_search_request(const std::shared_ptr<SymbolSearchShared>& shared,
                                                                  std::string_view query, uint64_t generation,
                                                                  const SymbolSearchRepaint& repaint) {
  SymbolSearchShared& s = *shared;
  std::function<bool(std::function<void()>)> start;
  {
    std::lock_guard lock(s.mu);
    if (s.result && s.result->query == query && s.result->generation == generation) return s.result->rows;
    if (s.pending && s.pending->query == query && s.pending->generation == generation) return std::nullopt;
    s.pending = SymbolSearchRequest{std::string(query), generation};
    if (s.running) return std::nullopt;
    // Set before the lock is released, so a second call cannot start another worker; the memo,
    // used without the lock, depends on this.
    s.running = true;
    // Copied so that it is called after unlocking: a start function that runs the body at once
    // would lock `mu` again.
    start = s.start_thread;
  }
  auto body = [shared, repaint] { symbol_search_worker(shared, repaint, kSymbolSearchLimit); };
  const bool started = start ? start(body) : start_detached(body);
  if (!started) {
    // Left pending, the same query would wait for good: drop it so the next frame's
    // call starts a thread again.
    std::lock_guard lock(s.mu);
    s.running = false;
    s.pending.reset();
  }
  return std::nullopt;
}

void symbol_search_worker(std::shared_ptr<SymbolSearchShared> shared, SymbolSearchRepaint repaint, size_t limit) {
  SymbolSearchShared& s = *shared;
  try {
    for (;;) {
      SymbolSearchRequest request;
      std::function<SymbolSearchInputs()> inputs;
      {
        std::lock_guard lock(s.mu);
        if (!s.pending) {
          s.running = false;
          return;
        }
        request = std::move(*s.pending);
        s.pending.reset();
        inputs = s.inputs;
      }
      SymbolSearchInputs in = inputs ? inputs() : SymbolSearchInputs{recent_symbols_list(), symbol_index_snapshot()};
      std::vector<SymbolSearchRow> rows;
      // Without an index the rows stay empty, but a result is still stored, so the window does not
      // wait for good.
      if (in.index)
        rows = rows_of(symbol_index_search(*in.index, request.query, limit, in.recents, &s.memo), in.recents);
      {
        std::lock_guard lock(s.mu);
        s.result = SymbolSearchResult{std::move(request.query), request.generation, std::move(rows)};
      }
      if (repaint) repaint();
    }
  } catch (...) {
    // Whatever went wrong, the state must not claim a thread that no longer runs.
    // A request left pending without a thread would never be answered.
    std::lock_guard lock(s.mu);
    s.running = false;
    s.pending.reset();
  }
}

}  // namespace qx::app
