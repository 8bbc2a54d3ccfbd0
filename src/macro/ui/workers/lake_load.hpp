#pragma once
// The lake snapshot: everything the tab shows from the recorded lake, read once on
// "qx-macro-load" (the summary of every source folder with at most 8 reader threads,
// then the named sources) at one cutoff, and handed to the UI thread whole.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "macro/factors/book.hpp"
#include "macro/lake/records.hpp"
#include "macro/regime/engine.hpp"
#include "macro/ui/workers/wall.hpp"

namespace qx::macro_ui {

// One recorded series as the Data page lists it.
struct RecordedSeriesRow {
  std::string source;
  std::string name;  // the definition's name, else the series key
  std::string key;
  double latest = 0;
  int64_t latest_period_end = 0;
  int64_t ingested_at = 0;
  uint64_t rows = 0;
  std::string unit;  // "?" when the series has no definition
  uint32_t quality = 0;
  std::optional<macro::Frequency> frequency;  // none without a definition
  std::string card;                           // where the latest value came from
};

// The VIX close change line: the headline and its detail, or the reason there is none.
struct VixChange {
  bool available = false;
  std::string text;    // the headline, or the reason
  std::string detail;  // the method, window, batches and input files behind it
};

inline constexpr std::string_view kNoAlfredText =
    "no ALFRED vintages are recorded (run `qx-macro fetch alfred <lake>`): the growth and inflation nowcasts have no "
    "inputs";

// Why a load fails whole when the clock reads a time before 1970.
inline constexpr std::string_view kClockBefore1970Text = "the system time lies before 1970";

// The regime run at the snapshot's cutoff (shared: the pages only read it), or why none.
using RegimeResult = std::variant<std::shared_ptr<const macro::RegimeRun>, std::string>;

struct LakeSnapshot {
  std::string lake_root;  // absolute
  std::vector<RecordedSeriesRow> series;
  std::vector<std::string> notes;
  uint64_t files = 0, stored_rows = 0;
  int64_t as_of_ns = 0;
  // Load time and its phases: reads, the factor book, the wall and the regime run.
  double total_ms = 0, read_ms = 0, book_ms = 0, wall_ms = 0, regime_ms = 0;
  // The factor book of the tracked series at the same cutoff (moved into the state).
  std::optional<macro::FactorBook> book;
  std::vector<WallRow> wall;
  VixChange vix_change;
  RegimeResult regime = std::string("not run");
};

// The VIX change line of a latest change; a source reference in its debug form
// (SourceRef { id: "...", url: "...", checksum: "..." }).
VixChange vix_change_text(const macro::FactorChange& c);
std::string source_ref_debug(const macro::ObservationOrigin& o);

// Test seam: called by each thread of the read phase before it reads, with "summary" or
// the source's name (a throwing hook stands for a thread that ends abnormally).
void lake_snapshot_set_read_hook(std::function<void(std::string_view)> hook);
// Reads the lake under `root` (relative roots are taken under `base`) at the cutoff
// `as_of_ns`: the whole-lake summary and the sources cboe, fred, yahoo and cftc on five
// threads at once; one error text for a load that failed as a whole (a cutoff before
// 1970 among them).
std::expected<LakeSnapshot, std::string> lake_snapshot_load(const std::string& root, const std::string& base,
                                                            int64_t as_of_ns);

// The absolute lake root: `root` itself when absolute, else joined onto `base`.
std::string lake_root_resolve(const std::string& root, const std::string& base);

}  // namespace qx::macro_ui
