// The boot's trim of back-filled trade history: 5 GiB and 30 days per instrument, today
// kept, a link at the day level counted by its own size and removed as a link, coverage entries
// of removed days dropped
// (read back with Python's json), an unreadable coverage file stops that instrument's cleanup.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "app/connection/connection.hpp"
#include "store/hist.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path;
  Folder() {
    std::string t = (fs::temp_directory_path() / "qx-boot-trim-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

constexpr uint64_t kGiB = 1ull << 30;
constexpr uint32_t kToday = 20260315;

uint32_t day_of(int64_t back) {
  return store::days_to_day_number(store::day_number_to_days(kToday).second - back);
}

// A day folder holding one sparse file of `size` bytes.
void make_day(const fs::path& rest, uint32_t day, uint64_t size) {
  const fs::path d = rest / std::to_string(day);
  fs::create_directories(d);
  const int fd = ::open((d / "trades.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
  ::close(fd);
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Python's json reads the coverage file; the "path" of every entry, one per line.
std::string python_paths(const fs::path& file) {
  const std::string cmd =
      "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
      "print('\\n'.join(e['path'] for e in d['entries']))\" " +
      file.string();
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

shell::InstrumentRef ref(core::VenueCode v, std::string_view s) {
  shell::InstrumentRef r;
  r.venue = v;
  r.symbol = *core::symbol_from_text(s);
  return r;
}

TEST(BootTrim, SizeAndAgeRulesLinksAndCoverage) {
  Folder root;
  const fs::path rest = root.path / "rest" / "binance" / "BTCUSDT";
  // 6 GiB within 30 days: the oldest go until 5 GiB is left.
  make_day(rest, day_of(20), 2 * kGiB);
  make_day(rest, day_of(10), 2 * kGiB);
  make_day(rest, day_of(1), 1 * kGiB);
  make_day(rest, kToday, 1 * kGiB);
  make_day(rest, day_of(40), 0);  // too old
  make_day(rest, 20260231, 0);    // eight digits, not a date
  make_day(rest, 2026031, 0);     // seven digits: not a day
  // A link named like an old day points at a folder outside the store.
  Folder outside;
  make_day(outside.path, 1, kGiB);
  fs::create_directory_symlink(outside.path / "1", rest / std::to_string(day_of(50)));
  // Entries go when their path is a removed day's or lies inside one, written either way.
  const std::string base = "rest/binance/BTCUSDT/";
  store::Coverage cov;
  cov.entries = {{base + std::to_string(day_of(20)), 1, 2, store::CoverageSource::Rest},
                 {base + std::to_string(day_of(10)), 3, 4, store::CoverageSource::Rest},
                 {base + std::to_string(day_of(50)), 5, 6, store::CoverageSource::Rest},
                 {"rest\\binance/./BTCUSDT\\" + std::to_string(day_of(40)) + "/", 7, 8, store::CoverageSource::Rest},
                 {base + std::to_string(day_of(20)) + "/trades.bin", 9, 10, store::CoverageSource::Rest}};
  const fs::path cov_file = store::coverage_path(root.path, 22, "BTCUSDT", 1);
  ASSERT_TRUE(store::store_write_coverage(cov_file, cov));

  trim_backfill_history(root.path.string(), {ref(core::VenueCode::Binance, "BTCUSDT")}, kToday);

  std::vector<std::string> kept{"2026031", std::to_string(day_of(10)), std::to_string(day_of(1)),
                                std::to_string(kToday)};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names(rest), kept);
  EXPECT_TRUE(fs::exists(outside.path / "1" / "trades.bin")) << "nothing is removed through a link";
  EXPECT_EQ(python_paths(cov_file), base + std::to_string(day_of(10)) + "\n");
}

TEST(BootTrim, TodayStaysAloneOverTheBudgetAndAnUnreadableCoverageStopsTheCleanup) {
  Folder root;
  const fs::path rest = root.path / "rest" / "hyperliquid" / "BTC-PERP";
  make_day(rest, kToday, 6 * kGiB);
  make_day(rest, day_of(3), 0);
  const fs::path cov_dir = root.path / "coverage" / "hyperliquid" / "BTC-PERP";
  fs::create_directories(cov_dir);
  std::ofstream(cov_dir / "0.json") << "not a coverage file";
  store::Coverage cov;
  cov.entries = {
      {fs::path("rest/hyperliquid/BTC-PERP") / std::to_string(day_of(3)), 1, 2, store::CoverageSource::Rest}};
  ASSERT_TRUE(store::store_write_coverage(cov_dir / "9.json", cov));
  const std::string before = python_paths(cov_dir / "9.json");

  trim_backfill_history(root.path.string(), {ref(core::VenueCode::Hyperliquid, "BTC-PERP")}, kToday);

  EXPECT_EQ(names(rest), (std::vector<std::string>{std::to_string(kToday)}));
  EXPECT_EQ(python_paths(cov_dir / "9.json"), before) << "the unreadable file first in the listing stops the cleanup";
}

}  // namespace
}  // namespace qx::app
