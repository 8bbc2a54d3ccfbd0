// The fundamentals panels in the real program: the demo source feeds the hub on the
// test clock, each of the nine kinds opens from its Add panel command and docks with the
// demo's data, and its picture is compared with the committed one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class FundWindow : public testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_.start("1600x1000x24"); }
  static void TearDownTestSuite() { xvfb_.stop(); }
  static qx::gui::test::XvfbSession xvfb_;
};
qx::gui::test::XvfbSession FundWindow::xvfb_;

// Runs the program with the hub on (the demo source alone) to its end; its exit code.
int run_with_demo(const fs::path& dir, const std::string& commands) {
  qx::app::test::scenario_folder(dir);
  // No --fund-off: the hub runs, fed by the demo source and never the network.
  return qx::app::test::run_program(
      {{QX_LAUNCHER, "--data-dir", (dir / "data").string(), "--practice", "--size", "1280x800"},
       qx::app::test::scenario_env(dir, {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000",
                                         "QX_TEST_COMMANDS=" + commands, "QX_TEST_FUND_DEMO=1"}),
       true,
       dir / "stderr.txt"},
      std::chrono::seconds(300));
}

// Runs one scenario: the commands open the panels, the script takes the picture `name`,
// which is compared with the committed one (QX_UPDATE_REFERENCES=1 replaces it: look at
// it before committing).
void expect_docked_picture(const std::string& name, const std::string& commands, const std::string& moves = "",
                           const std::vector<qx::gui::MaskRect>& masks = {}) {
  const fs::path dir = qx::app::test::fresh_scenario_folder(name);
  // "wait events": the demo source's first fetch lands a moment after the start, and the
  // panels take their results from it before any pointer step or picture.
  std::ofstream(dir / "script.txt") << "0 wait ready\n10 wait ready\n30 wait events\n"
                                    << moves << "40 shot " << name << "\n50 close\n";
  const int rc = run_with_demo(dir, commands);
  ASSERT_EQ(rc, 0) << qx::app::test::read_text(dir / "stderr.txt");
  qx::app::test::expect_like_reference(dir / "shots" / (name + ".png"),
                                       fs::path(QX_SOURCE_TESTS) / "data" / (name + ".png"), masks);
}

// The alert toasts at the bottom right come and go with the hub's timing; the kinds
// docked below are compared everywhere else.
const std::vector<qx::gui::MaskRect> kToasts = {{930, 615, 350, 160}};

TEST_F(FundWindow, WhatsComingDocksWithTheDemoEvents) {
  expect_docked_picture("fund_calendar", "2 calendar.open", "", kToasts);
}

// Resting the pointer on a row of What's coming brings up the event's card.
TEST_F(FundWindow, AWhatsComingRowShowsItsEventCard) {
  expect_docked_picture("fund_calendar_hover", "2 calendar.open", "31 move 400 198\n", kToasts);
}

// A click on a What's coming row pins the event's card beside the row; it stays when the
// pointer moves on.
TEST_F(FundWindow, AClickOnAWhatsComingRowPinsItsCard) {
  expect_docked_picture("fund_calendar_pinned", "2 calendar.open",
                        "31 move 400 198\n32 press left\n33 release left\n35 move 900 760\n", kToasts);
}

// Funding and leverage docked: the demo's funding, open interest and forced close.
TEST_F(FundWindow, FundingAndLeverageDocksWithTheDemoNumbers) {
  expect_docked_picture("fund_derivs", "2 crypto_derivs.open", "", kToasts);
}

// The other kinds docked, each with the demo's events of its own sources: headlines,
// filings, company results, results dates, option trades, futures positions and the
// network's figures.
TEST_F(FundWindow, NewsDocksWithTheDemoHeadline) {
  expect_docked_picture("fund_news", "2 news.open", "", kToasts);
}

TEST_F(FundWindow, FilingsDockWithTheDemoFilings) {
  expect_docked_picture("fund_filings", "2 filings.open", "", kToasts);
}

TEST_F(FundWindow, CompanyResultsDockWithTheDemoResults) {
  expect_docked_picture("fund_company_events", "2 company_events.open", "", kToasts);
}

TEST_F(FundWindow, EarningsCalendarDocksWithTheDemoDates) {
  expect_docked_picture("fund_earnings", "2 earnings.open", "", kToasts);
}

TEST_F(FundWindow, OptionsFlowDocksWithTheDemoTrades) {
  expect_docked_picture("fund_options_flow", "2 options_flow.open", "", kToasts);
}

TEST_F(FundWindow, WhoIsLongDocksWithTheDemoReports) {
  expect_docked_picture("fund_positioning", "2 positioning.open", "", kToasts);
}

TEST_F(FundWindow, NetworkDocksWithTheDemoFigures) {
  expect_docked_picture("fund_onchain", "2 onchain.open", "", kToasts);
}

}  // namespace
