#pragma once
// The scripts panel's and "Test results" window's drawing, App side (ui/): each
// body reads its state, draws, and returns what was asked; the frame carries it out.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/scripts/script_editor.hpp"
#include "app/scripts/scripts_panel.hpp"
#include "app/scripts/trade_markers.hpp"
#include "app/tester/strategy_test_poll.hpp"
#include "core/instrument.hpp"

namespace qx::app {

// The "Write your own" body: control row, run controls and draft bar of a
// strategy, the editor with its problems underlined, the Problems/Output tabs.
// True when the user changed the text.
bool scripts_panel_body(const ScriptsPanelView& view, ScriptEditorState& e, ScriptsPanelAsk& ask);

// What "Test results" reads beside the test state, and what it asks.
struct TestResultsView {
  enum class Data : uint8_t { Recorded, Nothing, NoChart } data = Data::NoChart;
  uint64_t days = 0;
  uint32_t first_day = 0, last_day = 0;
  bool practice = false;        // the chart shows practice data, which the app never records
  bool sample_running = false;  // the running test is on the sample days
  int64_t elapsed_ns = 0;       // since the running test started
};
struct TestResultsAsk {
  enum class Kind : uint8_t { None, Start, Cancel, Select } kind = Kind::None;
  bool sample = false;
  size_t index = 0;
  int64_t time = 0;
};
void test_results_body(const TestResultsView& view, const StrategyTestState& t, TestResultsAsk& ask);

class App;
// True when the panel is built (its object exists).
bool app_has_panel_object(const App& app, uint64_t panel);
// The instrument a chart panel shows, as the data connection lists it; none without one.
std::optional<core::Instrument> chart_instrument(const App& app, uint64_t chart);
// The layout's instrument number `idx` (1 is the first symbol) as the data connection has it.
std::optional<core::Instrument> layout_instrument(const App& app, uint32_t idx);
// Shows the editor's compiled script on a chart (its overlay built by the chart
// from the App's overlay sources), writing to `log`; else why not, in the panel's
// words ("could not run on the chart: ..." when its instance cannot be made), and
// then the chart keeps what it showed.
std::optional<std::string> show_script_on_chart(App& app, uint64_t chart, const ScriptEditorState& e,
                                                std::shared_ptr<ScriptOutputLog> log);
void remove_script_from_chart(App& app, uint64_t chart);
// A chart's entries and exits (prices in the chart's price units), its markers
// overlay put on it when it has none.
void show_chart_markers(App& app, uint64_t chart, std::vector<TradeMarker> markers);
// Centres a chart panel on the candle of time `t` (ns UTC); false when the panel is
// no chart, or the time lies outside the bars it holds.
bool chart_panel_scroll_to_time(App& app, uint64_t panel, int64_t t);

}  // namespace qx::app
