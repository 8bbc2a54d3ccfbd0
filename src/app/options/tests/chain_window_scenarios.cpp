// The "Options chain" window in the real program on a stored broker chain reply: the
// heading, expiry row, summary, IV charts and the strike table (nothing shown as "?"),
// then the payoff card opened and a contract's hover card.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/tests/window_run.hpp"
#include "gui/png.hpp"
#include "gui/tests/xvfb_session.hpp"

namespace {
namespace fs = std::filesystem;

// The window (60, 60, 1500 x 700): a call cell hovered, then the payoff card opened and
// the window scrolled down to it.
const char* const kScript =
    "0 wait ready\n20 wait ready\n24 move 440 561\n30 wait ready\n34 shot options_chain\n"
    "36 move 96 739\n38 press left\n40 release left\n44 wait ready\n46 move 800 170\n48 wheel 0 -20\n"
    "52 wait ready\n56 wait ready\n60 shot options_chain_payoff\n64 close\n";

int run_chain(const fs::path& work, const std::string& script_text, const fs::path& chain) {
  qx::gui::test::XvfbSession xvfb;
  xvfb.start("1600x1000x24");
  std::ofstream(work / "script.txt") << script_text;
  qx::app::test::scenario_folder(work);
  const std::vector<std::string> more = {"QX_TEST_CLOCK=1767571200000000000", "QX_TEST_PRACTICE_STEPS=2000",
                                         "QX_TEST_COMMANDS=2 schwab.chain:XYZ",
                                         "QX_TEST_OPTION_CHAIN=" + chain.string()};
  const std::vector<std::string> argv = {QX_LAUNCHER,  "--fund-off", "--data-dir", (work / "data").string(),
                                         "--practice", "--size",     "1560x900"};
  const int rc = qx::app::test::run_program({argv, qx::app::test::scenario_env(work, more), true, work / "stderr.txt"},
                                            std::chrono::seconds(600));
  xvfb.stop();
  return rc;
}

void expect_like(const fs::path& work, const std::string& name, const std::vector<qx::gui::MaskRect>& masks) {
  const fs::path shot = work / "shots" / (name + ".png");
  ASSERT_TRUE(fs::exists(shot)) << name << ": no picture taken";
  qx::app::test::expect_like_reference(shot, fs::path(QX_SOURCE_OPTIONS) / "tests" / "data" / (name + ".png"), masks);
}

TEST(OptionsChainWindow, AStoredChainIsShownWithItsPayoffCard) {
  const fs::path work = qx::app::test::fresh_scenario_folder("OptionsChain");
  ASSERT_EQ(run_chain(work, kScript, fs::path(QX_SOURCE_OPTIONS) / "tests" / "data" / "chain_xyz.json"), 0)
      << qx::app::test::read_text(work / "stderr.txt");
  // Only the window is compared: the practice market around it moves from run to run.
  const std::vector<qx::gui::MaskRect> around = {{0, 0, 1560, 60}, {0, 60, 60, 840}, {0, 760, 1560, 140}};
  expect_like(work, "options_chain", around);
  expect_like(work, "options_chain_payoff", around);
}

// A broker chain reply of XYZ at 99.52 with one expiry of 61 strikes (70 to 130), written
// into the scenario's folder: far more strikes than the table's 380 pixels hold.
fs::path long_chain(const fs::path& work) {
  std::string sides[2];
  for (int call = 1; call >= 0; --call) {
    std::string& out = sides[call];
    for (int k = 70; k <= 130; ++k) {
      const double inner = call ? std::max(0.0, 99.52 - k) : std::max(0.0, k - 99.52);
      const double mark = inner + 2.0 * std::exp(-std::pow((k - 99.52) / 12.0, 2));
      char contract[400];
      std::snprintf(contract, sizeof contract,
                    "\"%d.0\": [{\"symbol\": \"XYZ   260116%c%05d000\", \"daysToExpiration\": 12, "
                    "\"multiplier\": 100, \"bid\": %.2f, \"ask\": %.2f, \"last\": %.2f, \"mark\": %.2f, "
                    "\"totalVolume\": %d, \"openInterest\": %d, \"volatility\": 25.0}]",
                    k, call ? 'C' : 'P', k, std::max(0.0, mark - 0.03), mark + 0.03, mark, mark, 10 * (k % 7),
                    100 * (k % 11));
      out += (k > 70 ? ", " : "") + std::string(contract);
    }
  }
  const fs::path path = work / "long_chain.json";
  std::ofstream(path) << "{\"symbol\": \"XYZ\", \"status\": \"SUCCESS\", \"underlyingPrice\": 99.52, "
                         "\"interestRate\": 4.25, \"dividendYield\": 1.1, "
                         "\"callExpDateMap\": {\"2026-01-16:12\": {"
                      << sides[1] << "}}, \"putExpDateMap\": {\"2026-01-16:12\": {" << sides[0] << "}}}\n";
  return path;
}

// The table centres itself on the at-the-money strike once; its two header rows stay at the
// top, so the centred strikes keep their column labels.
TEST(OptionsChainWindow, TheTableCentresOnTheMoneyUnderItsHeaderRows) {
  const fs::path work = qx::app::test::fresh_scenario_folder("OptionsChainCentred");
  const fs::path chain = long_chain(work);
  ASSERT_EQ(
      run_chain(work, "0 wait ready\n20 wait ready\n30 wait ready\n34 shot options_chain_centred\n38 close\n", chain),
      0)
      << qx::app::test::read_text(work / "stderr.txt");
  const std::vector<qx::gui::MaskRect> around = {{0, 0, 1560, 60}, {0, 60, 60, 840}, {0, 760, 1560, 140}};
  expect_like(work, "options_chain_centred", around);
}

}  // namespace
