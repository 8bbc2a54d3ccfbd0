// A process importing three days over an earlier import is killed (SIGKILL) at
// random points. Afterwards every listed day opens, says "complete": true and is
// wholly the earlier import's or wholly the new one's; importing again gives what
// an uninterrupted import gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "core/json.hpp"
#include "import/importer.hpp"
#include "import/tests/test_files.hpp"
#include "store/reader.hpp"

namespace qx::import {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

constexpr const char* kSymbol = "CRASH";

CsvImportPlan crash_plan() {
  CsvImportPlan plan;
  plan.time = 0;
  plan.price = 1;
  plan.size = 2;
  plan.has_header = true;
  plan.time_unit = CsvTimeUnit::Milliseconds;
  plan.symbol = kSymbol;
  plan.source = "crash.csv";
  return plan;
}

// Three UTC days of trades; `base` tells the two files apart.
std::string three_days(int base, int per_day) {
  std::string s = "time,price,size\n";
  for (int d = 0; d < 3; ++d) {
    const int64_t start = 1'767'571'200'000LL + d * 86'400'000LL;
    for (int i = 0; i < per_day; ++i) {
      s += std::to_string(start + i * 1000) + "," + std::to_string(base + i % 50) + "." + std::to_string(10 + d) + "," +
           std::to_string(1 + i % 7) + "\n";
    }
  }
  return s;
}

// Each listed day folder (eight-digit names only) and a digest of its events.
std::map<std::string, std::string> days_of(const std::string& root) {
  std::map<std::string, std::string> out;
  const fs::path sym = fs::path(root) / "imported" / kSymbol;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(sym, ec)) {
    const std::string name = e.path().filename().string();
    if (name.size() != 8 || name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto summary = core::json_parse(read_text(e.path() / "import.json"));
    EXPECT_TRUE(summary && core::json_object_get(*summary, "complete") &&
                core::json_object_get(*summary, "complete")->b)
        << e.path();
    auto day = store::store_open_day(e.path());
    EXPECT_TRUE(day.has_value()) << e.path();
    if (!day) continue;
    std::ostringstream digest;
    auto cur = store::day_read_event_range(**day, 0, (*day)->event_rows);
    while (auto ev = cur->next()) digest << ev->ts_recv << ':' << ev->price << ':' << ev->qty << ';';
    out[name] = digest.str();
  }
  return out;
}

TEST(ImportCrash, KilledImportsLeaveWholeDays) {
  TempDir dir;
  const std::string old_csv = dir.file("old.csv", three_days(100, 4000));
  const std::string new_csv = dir.file("new.csv", three_days(200, 5000));
  const std::string base_root = dir.path() + "/base";
  const std::string new_root = dir.path() + "/fresh";
  ImportProgress p1, p2;
  ASSERT_TRUE(import_csv_file(old_csv, crash_plan(), base_root, p1));
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(import_csv_file(new_csv, crash_plan(), new_root, p2));
  const auto full_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  const auto old_days = days_of(base_root);
  const auto new_days = days_of(new_root);
  ASSERT_EQ(old_days.size(), 3u);
  ASSERT_EQ(new_days.size(), 3u);

  std::mt19937_64 rng(20260105);
  for (int round = 0; round < 4; ++round) {
    const std::string root = dir.path() + "/round" + std::to_string(round);
    fs::copy(base_root, root, fs::copy_options::recursive);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::execl(QX_IMPORT_CRASH_CHILD, QX_IMPORT_CRASH_CHILD, new_csv.c_str(), root.c_str(), kSymbol, nullptr);
      ::_exit(127);
    }
    // The kill lands anywhere from the start to a little after the whole import.
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % (full_us + full_us / 4 + 1)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto after = days_of(root);
    ASSERT_EQ(after.size(), 3u) << "round " << round;
    for (const auto& [name, digest] : after) {
      const bool is_old = old_days.at(name) == digest;
      const bool is_new = new_days.at(name) == digest;
      EXPECT_TRUE(is_old || is_new) << "round " << round << " day " << name;
    }
    ImportProgress again;
    ASSERT_TRUE(import_csv_file(new_csv, crash_plan(), root, again)) << "round " << round;
    EXPECT_EQ(days_of(root), new_days) << "round " << round;
  }
}

}  // namespace
}  // namespace qx::import
