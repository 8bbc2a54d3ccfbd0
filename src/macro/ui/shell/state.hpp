#pragma once
// The Macro tab's one state record, owned by the App and living as long as it: the
// shown page, the lake data of the last good load, the pending load, the live lake
// rows channel, the shell's timing rings and the pages' worker slots.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "macro/factors/book.hpp"
#include "macro/ui/pages/lab.hpp"
#include "macro/ui/pages/options/options_view.hpp"
#include "macro/ui/pages/quotes/board.hpp"
#include "macro/ui/pages/risk/view.hpp"
#include "macro/ui/pages/sectors/rows.hpp"
#include "macro/ui/pages/sectors/table.hpp"
#include "macro/ui/quotes/quotes.hpp"
#include "macro/ui/shell/decl.hpp"
#include "macro/ui/shell/news.hpp"
#include "macro/ui/shell/pages.hpp"
#include "macro/ui/workers/analysis.hpp"
#include "macro/ui/workers/calendar.hpp"
#include "macro/ui/workers/graph.hpp"
#include "macro/ui/workers/lake_load.hpp"
#include "macro/ui/workers/model.hpp"
#include "macro/ui/workers/risk.hpp"
#include "macro/ui/workers/schwab_compare.hpp"
#include "macro/ui/workers/worker.hpp"
#include "macro/ui/workers/world.hpp"

namespace qx::macro_ui {

using MonoTime = std::chrono::steady_clock::time_point;

// The newest `kRingValues` values; a push into a full ring drops the oldest.
inline constexpr size_t kRingValues = 240;
struct Ring {
  std::deque<double> values;
  void push(double v) {
    if (values.size() >= kRingValues) values.pop_front();
    values.push_back(v);
  }
  void clear() { std::deque<double>().swap(values); }
  std::vector<double> copy() const { return {values.begin(), values.end()}; }
};

// Rows recorded into the lake after the last load, up to `as_of`.
struct RowBatch {
  std::vector<macro::MacroObservation> rows;
  int64_t as_of = 0;
};

// The live rows channel: bounded at 64 batches. A writer waits while it is full; the
// shell drains it every frame, shown or not, so a writer never waits for long.
class RowChannel {
 public:
  static constexpr size_t kCapacity = 64;
  void send(RowBatch b);
  std::optional<RowBatch> try_recv();
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable space_;
  std::deque<RowBatch> q_;
};

using LakeMessage = std::expected<LakeSnapshot, std::string>;

// A worker of a page: started once per lake load unless a button asks again.
template <class T>
struct WorkerSlot {
  bool started = false;
  std::optional<WorkerReceiver<T>> rx;
  std::optional<T> result;
  std::optional<std::string> error;
};

struct MacroTabState {
  bool open = false;
  MacroPage page = MacroPage::Overview;
  bool page_changed = false;
  bool page_restored = false;
  bool page_explicit = false;
  bool repaint_every_frame = false;

  // Lake.
  bool lake_started = false;
  std::string lake_root = "data/macro";
  std::string lake_base;  // the data folder a relative root is taken under
  std::optional<WorkerReceiver<LakeMessage>> lake_rx;
  std::optional<std::string> lake_error;
  std::optional<LakeSnapshot> snapshot;
  std::optional<macro::FactorBook> book;
  // The series wall of the last load and how many of its tiles are drawn.
  std::vector<WallRow> wall;
  uint64_t wall_limit = 0;
  uint64_t lake_generation = 0;
  // Derived once from each snapshot: declared rows (none without a book), gauges and
  // the freshness of every source; the generation counts the derivations.
  std::optional<std::vector<MacroDeclRow>> decl_rows;
  std::vector<MacroGauge> gauges;
  std::vector<SourceFreshness> freshness;
  uint64_t derived_generation = 0;

  // The broker quote worker and the tagged headlines handed over while the tab shows.
  MacroQuotesState quotes;
  MacroNewsRows news;
  NewsKeywordTables news_keyword_tables = news_keyword_tables_builtin();

  // Live rows.
  std::shared_ptr<RowChannel> rows = std::make_shared<RowChannel>();

  // Timings (monotonic), for the frame timer and the rail's draw cost.
  Ring frame_intervals_ms, draw_times_ms, merge_times_ms;
  uint64_t rows_merged = 0;
  std::optional<MonoTime> last_frame_at, draw_started_at, opened_at;
  std::optional<double> first_snapshot_ms, first_drawn_ms;

  // Scroll request of the page area: offset and deadline, for the page the link opened.
  std::optional<std::pair<float, MonoTime>> scroll_hold;
  MacroPage scroll_hold_page = MacroPage::Overview;
  std::optional<std::string> selected_sector;

  // Pages.
  AnalysisSlot analysis;
  SectorsViewState sectors;
  OptionsView options;
  QuotesViewState quotes_view;
  ModelSlot model;
  WorldWorkerSlot world;
  // The Risk page: its view settings and the numeric report's worker.
  RiskViewState risk_view;
  RiskSlot risk;
  GraphWorkerSlot graph;
  // The Calendar + News page: the calendar worker's slot and the headline filter.
  CalendarSlot calendar;
  // The Regime page's rank table labelling: 0 sign rule, 1 HMM, 2 k-means (kept with the
  // window state by the window layer).
  uint8_t rank_method = 0;
  bool rank_method_restored = false;
  std::string news_filter;
  // The Data page's broker-versus-public comparison: run on request only.
  std::optional<WorkerReceiver<CompareMessage>> compare_rx;
  std::optional<CompareMessage> compare;
  // Report blocks opened or closed by hand, by "salt:index"; the rest keep their default.
  std::map<std::string, bool> blocks_open;
  LabState lab = lab_state_default();
  std::string glossary_search;
  // Copy buttons: the copied-at time of each scope on the UI clock, and that clock now
  // (seconds, set by the window layer each frame).
  std::map<std::string, double, std::less<>> copied_at;
  double ui_now_s = 0;
  std::string series_filter;
  // The window layer's upright scroll areas: the offset the toolkit last reported for
  // each area id, so a move by the wheel or bar is told apart from one the page made.
  std::map<std::string, float, std::less<>> toolkit_scroll_y;
  std::array<bool, kMacroPageCount> intro_open{};  // each page's "About" block, closed at first

  // Seams: the thread spawner, the clocks (the App's process clock for wall time) and
  // the repaint handle the workers share.
  ThreadSpawner spawn = macro_default_spawner();
  std::function<int64_t()> wall_now_ns;
  std::function<MonoTime()> mono_now = [] { return std::chrono::steady_clock::now(); };
  SharedRepaint repaint = std::make_shared<RepaintHandle>(nullptr);
  // The lake load's job; tests replace it.
  std::function<LakeMessage(const std::string& root, const std::string& base, int64_t as_of)> lake_job =
      [](const std::string& r, const std::string& b, int64_t t) { return lake_snapshot_load(r, b, t); };
  std::function<LabCatalog(const std::string& root)> lab_catalog_job = lab_catalog_read;
  AnalysisJob analysis_job = analysis_worker_run;
  LabReplayJob lab_replay_job = macro::macro_replay_as_of;
  LabExploreJob lab_explore_job = lab_explore;
  std::function<CompareMessage(const std::string& root)> compare_job = schwab_compare_run;
  GraphJob graph_job = graph_worker_run;
  ModelJob model_job = [](const std::string& root) { return model_worker_run(model_seam_default(), root); };
  std::function<WorldResult(const std::string& root, int64_t now_ns)> world_job =
      [](const std::string& root, int64_t now) { return world_worker_run(WorldSeam{}, root, now); };
  RiskJob risk_job = risk_job_default();
  CalendarJob calendar_job = calendar_job_default();
  // The App's link opener and its check of a headline's link (a feed is outside input:
  // without the check no link is offered).
  std::function<bool(std::string_view)> link_openable;
  std::function<void(const std::string&)> open_url;
  // Test seam: the live quotes of the Sectors table and the feed's status line; empty:
  // read from `quotes`' board copy.
  std::function<SectorsLive()> sectors_live;
};

}  // namespace qx::macro_ui
