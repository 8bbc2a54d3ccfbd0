// The saved run folders of the demo strategy on the sample days, without the
// chart and visually at Max, hashed file by file: what the engine, the
// strategy host, the accounting and the journal produce must not change when
// their code is made faster. Only what depends on the clock or the machine
// (the save's time stamp and the report's wall-clock figures) is left out.
//
// When a change is meant to change a run's results, the new digests are
// printed by the failing test; put them in kWant with the reason in the commit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "app/runs/tests/test_util.hpp"
#include "app/tester/demo_walkthrough.hpp"
#include "app/tester/sample_days.hpp"
#include "app/tester/tester_runner.hpp"
#include "backtest/tests/recorded_day.hpp"
#include "core/hash.hpp"
#include "core/json.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "store/format.hpp"

namespace qx::app {
namespace {

namespace bt = qx::backtest;
namespace fs = std::filesystem;
constexpr int64_t kOct4 = 1'728'000'000'000'000'000;
constexpr int64_t kDay = 86'400'000'000'000;

int64_t wall_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The sample market, thinned so a sanitizer build plays it in seconds: a step
// every two seconds, ten levels a side, until the end of the three days.
feed::SyntheticConfig thin_sample() {
  feed::SyntheticConfig c = feed::synthetic_sample_day_config();
  c.steps_per_second = 0.5;
  c.max_steps = 400'000;
  c.depth = 10;
  return c;
}

// A day's creation time enters the run's data fingerprint and so its run hash:
// the same stamp on every generated day keeps both comparable between builds.
void stamp_days(const fs::path& sample) {
  for (uint32_t d : kSampleDays) {
    const fs::path header = store::store_day_folder(sample, kSampleVenue, kSampleSymbol, d) / "header.json";
    std::string text = test::read_file(header);
    const size_t at = text.find("\"created_ns\":");
    ASSERT_NE(at, std::string::npos) << header;
    const size_t from = at + 13, to = text.find_first_not_of("-0123456789", from);
    text.replace(from, to - from, "1728000000000000000");
    test::write_file(header, text);
  }
}

// A text with the named member of `object` (a JSON object, found by `path`) removed.
void drop_member(core::JsonValue& v, std::initializer_list<const char*> path, const char* name) {
  core::JsonValue* at = &v;
  for (const char* p : path) {
    at = const_cast<core::JsonValue*>(core::json_object_get(*at, p));
    if (!at) return;
  }
  std::erase_if(at->obj, [&](const auto& kv) { return kv.key == name; });
}

// Every file of a run folder as its digest and length, the volatile members left out.
std::map<std::string, std::string> folder_digests(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    std::string text = test::read_file(e.path());
    if (name == "report.json" || name == "run.json") {
      auto v = core::json_parse(text);
      EXPECT_TRUE(v.has_value()) << name;
      if (!v) continue;
      for (const char* m : {"wall_ms", "events_per_s", "strategy_ms"}) drop_member(*v, {"perf"}, m);
      // The save's time and the test's own folder.
      drop_member(*v, {}, "timestamp");
      drop_member(*v, {}, "strategy_file");
      drop_member(*v, {"data"}, "root");
      text = core::json_to_string(*v);
    }
    // The digest and the length of what was hashed.
    char entry[48];
    std::snprintf(entry, sizeof entry, "%016llx %zu", static_cast<unsigned long long>(core::hash64_seeded(text, 0)),
                  text.size());
    out[name] = entry;
  }
  return out;
}

class DemoRunDigests : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sample_days_generate(sample_folder(dir_.dir / "data"), thin_sample()).has_value());
    stamp_days(sample_folder(dir_.dir / "data"));
    module_ = bt::testing::compile(std::string(kDemoSource));
    ASSERT_TRUE(module_);
    // A run starts only with a signed test card.
    bt::TestCardForm& f = s_.card_form;
    f.title = "Average cross";
    f.hypothesis = f.rule = f.entry = f.stop = f.target = f.exit = "x";
    f.success_text = "positive";
    f.controls_plan = "none";
    f.commission = "0.5";
    f.owner_signed = true;
    s_.cards_folder = dir_.path("cards");
  }

  TesterStartRequest request() const {
    TesterStartRequest r;
    r.run.recordings_root = sample_folder(dir_.dir / "data").string();
    r.run.symbol = std::string(kSampleSymbol);
    r.run.venue = core::VenueCode(kSampleVenue);
    r.run.instrument = thin_sample().instruments.front().instrument;
    for (uint32_t d : kSampleDays) r.run.days.push_back({d, bt::BookDepth::Level2});
    r.run.frame = {0, 60, 0};
    r.run.range_description = "sample days";
    // The first day is the warm-up, as a test on the sample days runs.
    r.run.start_ns = kOct4 + kDay;
    r.run.end_ns = kOct4 + 3 * kDay;
    r.run.warmup_sessions = 1;
    r.strategy.path = dir_.path("Average cross.vantle");
    r.strategy.display_name = "Average cross";
    r.strategy.status.state = StrategyFileState::Ready;
    r.strategy.module = module_;
    r.strategy.source_hash = 0x5eed;
    return r;
  }
  RunSaveContext save() const {
    RunSaveContext c;
    c.runs_folder = dir_.path("runs");
    c.runs_changed = std::make_shared<std::atomic<bool>>(false);
    return c;
  }
  bool step_until(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (!done()) {
      // Nothing under way any more: the start was refused or the run failed.
      if (!s_.plain_reply && !s_.start_reply && !s_.visual_run && !s_.save_reply && !s_.status_text.empty() &&
          !s_.status_text.starts_with("Starting"))
        return false;
      if (std::chrono::steady_clock::now() > deadline) return false;
      strategy_test_runner(s_, host_, wall_ns());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  test::TempDir dir_{"qx_app_run_digest_"};
  TesterState s_;
  TesterHost host_;
  std::shared_ptr<const wasm::ScriptModule> module_;
};

TEST_F(DemoRunDigests, SavedFoldersOfBothKindsOfRunKeepTheirBytes) {
  // One row per file of each folder: (mode, file) -> digest and length.
  const std::map<std::string, std::string> kWant = {
      {"plain daily.csv", "a0605f6debdc828c 62"},        {"plain equity.csv", "ced83f7281ce3f97 2779331"},
      {"plain inputs.set", "27618533fe888558 60"},       {"plain journal.txt", "ef46db3751d8e999 0"},
      {"plain report.json", "de4019524199ed81 3018895"}, {"plain run.json", "faf1616535be27b0 883"},
      {"plain trades.csv", "0c3d74c6c72c6977 7587"},     {"visual daily.csv", "a0605f6debdc828c 62"},
      {"visual equity.csv", "ced83f7281ce3f97 2779331"}, {"visual inputs.set", "27618533fe888558 60"},
      {"visual journal.txt", "d456475049669e5f 41974"},  {"visual report.json", "de4019524199ed81 3018895"},
      {"visual run.json", "16a55330b09dd2d0 872"},       {"visual trades.csv", "0c3d74c6c72c6977 7587"},
  };

  tester_start(s_, host_, request(), false, save(), "2024-10-05", "2024-10-06");
  ASSERT_TRUE(step_until([&] { return !s_.results.empty() && s_.save_reply == nullptr; })) << s_.status_text;
  const std::vector<fs::path> saved = test::run_folders(save().runs_folder);
  ASSERT_EQ(saved.size(), 1u) << s_.status_text;
  const std::string plain = saved[0].string();

  tester_start(s_, host_, request(), true, save(), "2024-10-05", "2024-10-06");
  ASSERT_TRUE(step_until([&] { return s_.visual_run.has_value(); })) << s_.status_text;
  s_.command_queue = {"tester.finish"};
  ASSERT_TRUE(step_until([&] { return s_.results.size() == 2 && s_.save_reply == nullptr; })) << s_.status_text;
  const std::string visual = s_.last_saved_folder;
  ASSERT_NE(visual, plain);
  // Both runs are the same run.
  EXPECT_EQ(s_.results[0].run_fingerprint, s_.results[1].run_fingerprint);
  EXPECT_GT(s_.results[0].trades, 10u);

  std::map<std::string, std::string> got;
  for (const auto& [mode, folder] : {std::pair{"plain", plain}, std::pair{"visual", visual}})
    for (const auto& [file, digest] : folder_digests(folder)) got[std::string(mode) + " " + file] = digest;
  std::string listing;
  for (const auto& [k, v] : got) listing += "    {\"" + k + "\", \"" + v + "\"},\n";
  EXPECT_EQ(got, kWant) << "digests now:\n" << listing;
  tester_stop_visual_run(s_, host_);
}

}  // namespace
}  // namespace qx::app
