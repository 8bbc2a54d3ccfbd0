// A recorded day written with the store's day writer, run without the chart by
// a strategy that trades, saved through the run folder saver, read back with
// the runs reader and checked by a Python reference against the run's report.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "app/runs/run_folder.hpp"
#include "app/runs/tests/test_util.hpp"
#include "app/tester/run_saver.hpp"
#include "backtest/report.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "core/json.hpp"
#include "strat/script.hpp"

namespace qx::app {
namespace {

namespace bt = qx::backtest;
using namespace qx::backtest::testing;
constexpr int64_t kDay = 20'000;

// Three round trips: long at the 2nd bar of 25 trades, flat at the 4th, short
// at the 6th, flat at the 8th, long at the 10th, flat at the 12th.
constexpr const char* kSource =
    "strategy \"Three\" with size = 1, allow = both\nkeep n = 0\nn += 1\n"
    "if n == 2 or n == 10:\n    buy()\nif n == 6:\n    sell()\nif n == 4 or n == 8 or n == 12:\n    exit()\n"
    "plot(n)\n";

std::expected<strat::StrategyInstance, std::string> make_instance(const core::Instrument& inst) {
  auto module = compile(kSource);
  if (!module) return std::unexpected(std::string("compile"));
  auto p = strat::strat_params_from_manifest(module->manifest_json, module->manifest.input_defaults);
  if (!p) return std::unexpected(std::string("params"));
  p->max_orders_per_minute = 1'000'000;
  p->max_position = 0;
  p->max_loss_today = 0;
  auto created = strat::strat_create_instance(strat::StrategyInstanceRequest{"test", {}, module, *p, {}, 1, inst});
  if (!created) return std::unexpected(std::string("instance"));
  return std::move(*created);
}

class SavedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(record_day(dir_.dir / "store", kDay, generate_day(kDay, 0x2545F4914F6CDD1Dull, 4000)));
    req_.recordings_root = dir_.path("store");
    req_.symbol = "TESTUSD";
    req_.venue = core::VenueCode::Synth;
    req_.instrument = instrument();
    req_.days = {{store::days_to_day_number(kDay), bt::BookDepth::Level2}};
    req_.frame = {1, 25, 0};
    req_.range_description = "one day";
    req_.start_ns = kDay * kDayNs;
    req_.end_ns = (kDay + 1) * kDayNs;
    req_.warmup_sessions = 0;
  }
  RunFolderSaver saver(const std::string& runs_folder) {
    RunSaveContext ctx;
    ctx.runs_folder = runs_folder;
    ctx.mode = "Run without the chart";
    ctx.runs_changed = changed_;
    return RunFolderSaver(ctx, TesterStrategyRecord{"three", dir_.path("three.vantle"), 0x1234, 0xabcdef});
  }
  test::TempDir dir_{"qx_app_tester_"};
  bt::TesterRunRequest req_;
  std::shared_ptr<std::atomic<bool>> changed_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(SavedRun, EveryFileOfTheFolderAgreesWithTheRunsReport) {
  RunFolderSaver s = saver(dir_.path("runs"));
  auto r = bt::tester_plain_run(req_, 2'000'000, make_instance, &s);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->save_status, "");
  ASSERT_EQ(r->result.tables.trades.size(), 3u);
  ASSERT_FALSE(s.saved_folder().empty());
  EXPECT_TRUE(changed_->load());

  // Our reader accepts the description and finds the run in it.
  auto run = run_json_read(s.saved_folder());
  ASSERT_TRUE(run.has_value()) << runs_error_text(run.error());
  auto member = [&](const char* key) -> std::string {
    const core::JsonValue* v = core::json_object_get(*run, key);
    return v ? v->s : "(missing)";
  };
  EXPECT_EQ(member("mode"), "Run without the chart");
  EXPECT_EQ(member("run_hash"), bt::hex16(r->result.run_hash));
  EXPECT_EQ(member("strategy"), "three");
  EXPECT_EQ(member("strategy_fingerprint"), "0000000000abcdef");
  EXPECT_EQ(member("instrument"), "synth:TESTUSD");
  EXPECT_EQ(member("data_source"), "real ticks + book (level 2)");
  EXPECT_EQ(member("range"), "one day");
  // A run without the chart is saved with an empty journal.
  EXPECT_EQ(test::read_file(std::filesystem::path(s.saved_folder()) / "journal.txt"), "");
  // report.json is the run's report as it was.
  EXPECT_EQ(test::read_file(std::filesystem::path(s.saved_folder()) / "report.json"),
            core::json_to_string(r->result.report));

  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string script = std::string(src ? src : ".") + "/src/app/tester/tests/data/check_saved_run.py";
  int status = 0;
  const std::string out = test::run_command("/usr/bin/python3 " + script + " '" + s.saved_folder() + "'", status);
  EXPECT_EQ(out, "ok\n");
  EXPECT_EQ(status, 0);
}

// A runs folder that is a file: the run is still the run's, its status says
// it was not saved, and the file is left as it was.
TEST_F(SavedRun, ASaveThatFailsSaysSoInTheStatus) {
  test::write_file(dir_.dir / "runs", "not a folder");
  RunFolderSaver s = saver(dir_.path("runs"));
  auto r = bt::tester_plain_run(req_, 2'000'000, make_instance, &s);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->save_status, "the run could not be saved: Not a directory");
  EXPECT_EQ(r->result.tables.trades.size(), 3u);
  EXPECT_TRUE(s.saved_folder().empty());
  EXPECT_FALSE(changed_->load());
  EXPECT_EQ(test::read_file(dir_.dir / "runs"), "not a folder");
}

}  // namespace
}  // namespace qx::app
