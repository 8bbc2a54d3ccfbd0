#pragma once
// The process-wide recent picks and their one writer thread, "qx-symbol-recents".
// Each pick hands the whole list to the writer; a list not yet written is replaced
// by a newer one, so the newest list is the one that lands last, and every save
// replaces the file whole (temporary file, flush, rename).
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/symbols/detail/poison.hpp"

namespace qx::app::detail {

struct Recents {
  std::mutex mu;
  PoisonFlag poison;
  std::vector<std::string> items;   // newest first, no two equal
  std::optional<std::string> file;  // set once the file has been read
};

Recents& recents();

// Queues the list for the file; starts the writer when it is not running. Failures
// to start or to write are silent: the list stays in memory.
void recents_writer_submit(std::string path, std::vector<std::string> items);

// Waits until nothing is queued or being written; whether that happened in time.
bool recents_writer_wait_idle(std::chrono::milliseconds timeout);

}  // namespace qx::app::detail
