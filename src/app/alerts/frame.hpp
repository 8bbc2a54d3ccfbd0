#pragma once
// The alerts step of every frame: keeps rules in line with the layout's symbols and the
// charts' drawn lines, feeds prices, bars, trades and script alerts to the rules, runs a
// pending alert self-check and delivers what fired. The App gives it a host that reads
// its own state and opens engine views; everything here is testable with fakes.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "alert/local.hpp"
#include "alert/rule.hpp"
#include "app/alerts/choices.hpp"

namespace qx::alert {
struct AlertStore;
struct AlertFiring;
}  // namespace qx::alert

namespace qx::app {

// The newest bar of a bar view; sizes fixed-point.
struct AlertBar {
  int64_t time = 0;  // ns since 1970
  int64_t volume = 0;
  std::optional<int64_t> delta;  // none without aggressor sides
};
class AlertBarView {
 public:
  virtual ~AlertBarView() = default;
  virtual std::optional<AlertBar> newest() = 0;
};

// One trade of a trades view.
struct AlertTrade {
  int64_t time = 0;   // ns since 1970; 0 or less when unknown
  int64_t price = 0;  // ticks
  int64_t size = 0;   // fixed-point
  uint8_t side = 0;   // 1 buyer, 2 seller, 0 unknown
  uint64_t seq = 0;   // running number from 0
};
struct AlertTradeSnapshot {
  uint64_t epoch = 0;
  uint64_t count = 0;
  std::vector<AlertTrade> newest_first;  // at most 300
};
class AlertTradeView {
 public:
  virtual ~AlertTradeView() = default;
  // None while the view has no entry for its instrument.
  virtual std::optional<AlertTradeSnapshot> read() = 0;
};

// A chart drawing as the alerts read it (prices in ticks).
struct AlertChartDrawing {
  uint64_t id = 0;
  uint8_t kind = 0;  // 0 trend, 1 horizontal, 3 ray, 4 extended, 9 horizontal ray; others are not lines
  int64_t t0 = 0;
  double p0 = 0.0;
  int64_t t1 = 0;
  double p1 = 0.0;
  bool ext_left = false;
  bool ext_right = false;
};
// A built chart that has a symbol key.
struct AlertChart {
  std::string key;
  std::vector<AlertChartDrawing> drawings;
};

// A copy of the running script's alert texts.
struct AlertScriptAlerts {
  uint64_t list = 0;   // identity of the list; a restarted script gets a new one
  uint64_t count = 0;  // texts ever added
  std::vector<std::string> texts;
  std::string script;
  std::optional<std::string> symbol;  // key of the chart it runs on, when it has a choice
};

// What an editor self-check opens: the price to fill in and, for the line check, the level
// that follows the chart's first line drawing.
struct AlertEditorCheck {
  std::optional<double> price;
  std::optional<alert::AlertLevel> line;
  std::string line_text;  // the drawing kind's name ("Trend line") when a line is set
};

// What the step reads of the App.
class AlertsFrameHost {
 public:
  virtual ~AlertsFrameHost() = default;
  virtual size_t layout_instrument_count() = 0;
  virtual std::vector<AlertSymbolChoice> choices() = 0;
  virtual std::optional<int64_t> last_price(uint32_t instrument_id) = 0;  // ticks
  virtual std::vector<AlertChart> charts() = 0;
  virtual std::optional<uint64_t> engine_generation() = 0;  // none: no engine runs
  virtual std::unique_ptr<AlertBarView> open_bars(uint32_t instrument_id, uint32_t seconds) = 0;
  virtual std::unique_ptr<AlertTradeView> open_trades(uint32_t instrument_id, int64_t min_size) = 0;
  virtual std::optional<AlertScriptAlerts> script_alerts() = 0;
  // Self-checks: the instrument of the chart a check targets and its drawings in the
  // chart's order (none when it is not a built chart); opening the editor on a symbol
  // (true when it opened); showing the alerts window on a tab (0 list, 1 fired log,
  // 2 "Phone and webhook").
  virtual std::optional<uint32_t> check_target_instrument() = 0;
  virtual std::optional<std::vector<AlertChartDrawing>> check_target_drawings() = 0;
  virtual bool open_editor(const AlertSymbolChoice& choice, const AlertEditorCheck& check) = 0;
  virtual void show_alerts_window(uint8_t tab) = 0;
};

struct AlertTradeWatch {
  std::unique_ptr<AlertTradeView> view;
  int64_t min_size = 0;
  bool seen = false;
  uint64_t epoch = 0;
  uint64_t count = 0;
};

// The step's state in the App.
struct AlertsFrameState {
  size_t choices_seen = 0;
  std::optional<uint64_t> engine_seen;
  std::map<uint32_t, int64_t> checked_prices;
  std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<AlertBarView>> bar_watches;  // by instrument and length
  std::map<uint32_t, AlertTradeWatch> trade_watches;
  bool script_seen = false;
  uint64_t script_list = 0;
  uint64_t script_count = 0;
  std::optional<std::string> pending_check;  // "check.alert_..."
  // Texts of the fundamentals' reminders and results, for the event rules at the next step.
  std::vector<std::string> event_texts;
  alert::AlertLocalState local;
};

// Line drawing kinds the alerts follow.
bool alert_drawing_is_line(uint8_t kind);
// The name a line drawing's kind goes by in the editor ("Trend line", "Horizontal ray").
std::string alert_drawing_line_name(uint8_t kind);
// The toast of an alert asked for on a drawing that is not a line.
inline constexpr const char* kAlertLineKindsToast =
    "Alerts work on horizontal lines, trend lines, rays and extended lines.";
// The level that follows a line drawing (prices in ticks times tick).
alert::AlertLevel alert_drawing_line(const AlertChartDrawing& d, double tick);

// The demonstration rules on a symbol and three sample observations; returns what fired.
std::vector<alert::AlertFiring> alert_demo_check(alert::AlertStore& store, const AlertSymbolChoice& choice,
                                                 int64_t last_ticks, int64_t now);
// Runs the pending self-check; true when it ran (otherwise it stays pending).
bool run_alert_self_check(AlertsFrameState& st, alert::AlertStore& store, AlertsFrameHost& host,
                          alert::AlertLocalOutput& out, int64_t now);

// The step, once per frame.
void alerts_frame_update(AlertsFrameState& st, alert::AlertStore& store, AlertsFrameHost& host,
                         alert::AlertLocalOutput& out, int64_t now);

}  // namespace qx::app
