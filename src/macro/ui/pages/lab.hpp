#pragma once
// The Lab page's state and its series catalogue: the series the explorer can pick,
// read on "qx-macro-lab-catalog" from seven lake sources and sorted by source:key; a
// source that cannot be read adds no rows and no message.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macro/backtest/replay.hpp"
#include "macro/core/vocabulary.hpp"
#include "macro/ui/workers/analysis.hpp"
#include "macro/ui/workers/explore.hpp"
#include "macro/ui/workers/worker.hpp"

namespace qx::macro_ui {

struct CatalogRow {
  std::string source, key, name, unit, frequency;
};
struct LabCatalog {
  std::vector<CatalogRow> rows;
};

// A Lab worker's slot: running while it holds a receiver; the last report and error.
struct LabWorkerSlot {
  std::optional<WorkerReceiver<macro::TimedCard>> rx;
  ReportPart part;
};
inline constexpr std::string_view kWorkerEnded = "worker thread ended without a result";
inline constexpr std::string_view kDateForm = "date must be YYYY-MM-DD";
inline constexpr std::string_view kReplayNote =
    "REPLAY uses the AVAILABLE information set: later data are excluded; lines marked LATEST VINTAGE are "
    "revision-biased.";
inline constexpr int64_t kReplayMonths = 274;  // the slider's last month since January 2004

struct LabState {
  bool catalogue_started = false;
  std::optional<WorkerReceiver<LabCatalog>> catalogue_rx;
  std::optional<LabCatalog> catalogue;
  // The explorer's form: keys "source:key", transforms as the list shows them (0 log
  // change, 1 difference, 2 level), lags 1..26, the assumed delay 0..60 days.
  std::string signal_key = "yahoo:USO|lin|D|CLOSE|split|USD";
  std::string response_key = "yahoo:XLE|lin|D|CLOSE|split|USD";
  std::string catalog_filter;
  uint8_t x_transform = 0, y_transform = 0;
  int64_t max_lag = 8;
  int64_t assume_days = 1;
  bool weekly_windows = true;
  bool assume_delay = false;
  LabWorkerSlot explore;
  // The replay's form and worker.
  std::string replay_date = "2020-03-16";
  int64_t replay_month = 194;  // months since January 2004
  LabWorkerSlot replay;
};
LabState lab_state_default();

// The sources the catalogue reads, in reading order.
inline constexpr std::string_view kLabCatalogSources[] = {"yahoo", "fred",      "cboe",      "eia",
                                                          "enso",  "portwatch", "degreedays"};
// The catalogue of the lake under `root` (the worker's job).
LabCatalog lab_catalog_read(const std::string& root);
// A unit's display text ("degree days", "USD per barrel").
std::string_view lab_unit_text(macro::SeriesUnit u);

// A "YYYY-MM-DD" calendar date as days since 1970-01-01 (1969-12-31 is -1): white space
// around it (Unicode White_Space) trimmed, each of the three pieces an optional "+" and digits (leading zeros
// allowed), years 1 to 9999; none for anything else (a day the month lacks, blanks).
std::optional<int64_t> lab_date_parse(std::string_view text);

// Takes a Lab worker's card in, never waiting; a worker gone without one is said.
void lab_slot_poll(LabWorkerSlot& slot);
// The slider's month as the 15th of that month: 0 is 2004-01-15.
std::string lab_month_date(int64_t month);
using LabReplayJob = std::function<macro::TimedCard(const std::string& lake_root, int64_t day)>;
// The replay of the date typed, unless one runs: a date that does not parse puts
// "date must be YYYY-MM-DD" in the slot; true when a worker started.
bool lab_replay_request(LabState& lab, const std::string& lake_root, const ThreadSpawner& spawn,
                        const SharedRepaint& repaint, const LabReplayJob& job = macro::macro_replay_as_of);

// The explorer's request from the form: weekly windows 7 days, else 30; 60 % train.
ExploreRequest lab_explore_request_of(const LabState& lab, const std::string& lake_root);
using LabExploreJob = std::function<macro::TimedCard(const ExploreRequest&)>;
// Starts the explorer on the form's copy unless one runs; true when it started.
bool lab_explore_start(LabState& lab, const std::string& lake_root, const ThreadSpawner& spawn,
                       const SharedRepaint& repaint, const LabExploreJob& job = lab_explore);
// The pick list of a series field: catalogue rows whose "source:key" or name holds the
// filter (any case), in catalogue order, at most 80; `more` when an 81st matches.
struct CatalogPicks {
  std::vector<size_t> rows;
  bool more = false;
};
inline constexpr size_t kPickListRows = 80;
CatalogPicks catalog_pick_matches(const LabCatalog& cat, std::string_view filter);
inline constexpr std::string_view kExplorerTransforms[] = {"log change", "difference", "level"};
inline constexpr std::string_view kAssumeLabel =
    "ASSUME availability = period end + days for series without evidenced publication (FRED, EIA, COT)";

// The Lab page's catalogue intake, once a frame: starts the catalogue thread once per
// load when the lake is done and takes its list in; a thread that cannot start, or that
// ends without a list, changes nothing (the explorer's pick lists stay empty).
void lab_catalogue_frame(LabState& lab, bool lake_done, const std::string& lake_root, const ThreadSpawner& spawn,
                         const std::function<LabCatalog(const std::string&)>& job = lab_catalog_read);

}  // namespace qx::macro_ui
