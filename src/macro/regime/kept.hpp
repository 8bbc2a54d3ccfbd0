#pragma once
// The regime history kept in a file between runs: the month nowcasts, their models and
// the sector ranks depend on the cutoff only through its month, so a start over the same
// lake in the same month reads them back instead of fitting them again. The file is
// keyed by a digest of everything the history is computed from; a file from other
// inputs, of another format or damaged is never used: the history is computed again and
// the file rewritten whole.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "macro/regime/engine.hpp"

namespace qx::macro {

// The digest of a history's inputs: every field of every vintage and price row in
// order, the sectors, the benchmark, the cutoff's month and the format.
struct RegimeHistoryKey {
  uint64_t a = 0, b = 0;
  friend bool operator==(const RegimeHistoryKey&, const RegimeHistoryKey&) = default;
};
RegimeHistoryKey regime_history_key(const RegimeInputs& in);

// The file's bytes for `history` under `key`, and back; absent when the bytes are
// damaged, of another format, under another key or do not describe a whole history.
std::string regime_history_encode(const RegimeHistoryKey& key, const RegimeHistory& history);
std::optional<RegimeHistory> regime_history_decode(std::string_view bytes, const RegimeHistoryKey& key);

// The history file of a lake, in the program's own folder beside it (the lake is only read).
std::string regime_history_file(const std::string& lake_root);

struct RegimeKeptRun {
  RegimeRun run;
  bool reused = false;  // the history came from the file
};

// `regime_engine_run` with the history read from `file` when it was computed from the
// same inputs; otherwise computed and `file` rewritten (a temporary name, flushed and
// renamed). A file that cannot be read or written costs only the time.
RegimeKeptRun regime_engine_run_kept(const RegimeInputs& in, const std::string& file);

}  // namespace qx::macro
