// Crash loops: a child process records a deterministic stream and is killed with
// SIGKILL at many points; after every kill the day reopens as a prefix of the stream
// holding every committed event, nothing corrupt reads as data, and runs carry on
// until the whole day is recorded and sealed. QX_STORE_CRASH_ROUNDS sets the number
// of kills (default 60).
//
// SIGKILL leaves the page cache alone, so a second loop also cuts the power: after the
// kill every column file is cut back to a random length between what its last
// completed sync had flushed and what it holds now; the day must reopen as a prefix
// holding every event of that sync. A third loop
// kills a child running the whole recorder (routing thread, commits, seal worker)
// over a stream that crosses midnight.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/thread.hpp"
#include "store/reader.hpp"
#include "store/recorder.hpp"
#include "store/tests/test_util.hpp"
#include "store/writer.hpp"

extern char** environ;

namespace qx::store {
namespace {

constexpr uint64_t kSeed = 77;
constexpr uint64_t kTotal = 400'000;

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string buf;
  uint64_t committed = 0;
  bool started = false, done = false;
  std::string synced_line;  // the last completed sync: "Y n name=length ..."

  // The day writer alone: every commit_every events a commit, every sync_every-th a sync.
  Child(const Path& folder, uint64_t every, uint64_t sync_every = 0)
      : Child({"writer", folder.string(), std::to_string(kSeed), std::to_string(kTotal), std::to_string(every),
               std::to_string(sync_every)}) {}
  explicit Child(std::vector<std::string> args) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    args.insert(args.begin(), QX_STORE_CRASH_CHILD);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    out = fds[0];
  }
  ~Child() {
    if (out >= 0) ::close(out);
  }
  // Reads one line of progress; false at end of output.
  bool step() {
    for (;;) {
      auto nl = buf.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf.substr(0, nl);
        buf.erase(0, nl + 1);
        if (line == "S") started = true;
        if (line.starts_with("C ")) committed = std::stoull(line.substr(2));
        if (line == "D") done = true;
        if (line.starts_with("Y ")) synced_line = line;
        return true;
      }
      char tmp[256];
      ssize_t n = ::read(out, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, size_t(n));
    }
  }
  // Reads progress until the kill point: the day being opened (at_open), `target`
  // events committed, or the end. Returns true when the child's output ended.
  bool run_until(bool at_open, uint64_t target) {
    while (step()) {
      if (at_open && started) return false;
      if (committed >= target && committed > 0) return false;
      if (done) return false;
    }
    return true;
  }
  int kill_and_wait() {
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return st;
  }
};

// Everything the day shows must be the stream's prefix, with consistent trade rows.
uint64_t verify_prefix(const Path& folder, const std::vector<core::MarketEvent>& stream, uint64_t at_least) {
  auto d = store_open_day(folder);
  EXPECT_TRUE(d) << (d ? "" : store_error_text(d.error()));
  if (!d) return 0;
  DayReader& day = **d;
  EXPECT_GE(day.event_rows, at_least);
  uint64_t trades = 0;
  auto tc = day_trade_columns(day);
  auto c = day_read_event_range(day, 0, UINT64_MAX);
  uint64_t r = 0;
  while (auto e = c->next()) {
    if (!test::same_event(*e, stream[r])) {
      ADD_FAILURE() << "event row " << r << " differs from the stream";
      return r;
    }
    if (e->kind_byte() == 1 && trades < day.trade_rows) {
      if (tc.ev_row[trades] != r || tc.price[trades] != e->price || tc.qty[trades] != e->qty) {
        ADD_FAILURE() << "trade row " << trades << " differs";
        return r;
      }
      ++trades;
    }
    ++r;
  }
  EXPECT_EQ(day.trade_rows, trades);
  auto snaps = day.ev_snap.view<uint64_t>(day.snapshot_count);
  for (uint64_t s : snaps) {
    EXPECT_LT(s, day.event_rows);
    uint8_t k = stream[s].kind_byte();
    EXPECT_TRUE(k == 4 || (k == 3 && stream[s + 1].kind_byte() == 4)) << s;
  }
  return day.event_rows;
}

TEST(StoreCrash, KilledRecorderAlwaysReopensAsCommittedPrefix) {
  const char* env = std::getenv("QX_STORE_CRASH_ROUNDS");
  const int rounds = env ? std::atoi(env) : 60;
  test::TempDir tmp;
  Path folder = tmp.path / "binance" / "BTCUSDT" / "20240310";
  auto stream = test::make_stream(kSeed, kTotal, 1'710'028'800'000'000'000);
  test::Rng rng{2024};
  uint64_t kills = 0, sealed_runs = 0;
  uint64_t on_disk = 0;
  while (kills < uint64_t(rounds)) {
    uint64_t every = 500 + rng.below(6000);
    Child child(folder, every);
    // Where to kill: while it opens/repairs the day, or after some committed progress.
    const bool at_open = rng.below(6) == 0;
    const uint64_t target = on_disk + rng.below(40'000);
    const bool ended = child.run_until(at_open, target);
    // Let it run into its next batch for a moment before the kill.
    for (uint64_t spin = rng.below(200'000); spin > 0; --spin) platform::spin_hint();
    int st = child.kill_and_wait();
    if (child.done || (ended && WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
      ++sealed_runs;
      auto d = store_open_day(folder);
      ASSERT_TRUE(d);
      ASSERT_TRUE((*d)->header.sealed);
      EXPECT_EQ((*d)->event_rows, kTotal);
      // Alternately start the day again, or let the next run reopen the sealed day
      // (which unseals it) and be killed while it seals it once more.
      if (sealed_runs % 2 == 0) {
        std::filesystem::remove_all(folder);
        on_disk = 0;
      }
      continue;
    }
    ASSERT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << "child failed with " << WEXITSTATUS(st);
    ++kills;
    // Reopening repairs the day; what it shows is a prefix with every committed event.
    {
      auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
      if (!w && std::filesystem::exists(folder / "header.json")) {
        FAIL() << "reopen failed: " << store_error_text(w.error());
      }
      if (w) day_writer_close(std::move(*w));
    }
    if (!std::filesystem::exists(folder / "header.json")) continue;  // killed during the creation
    on_disk = verify_prefix(folder, stream, child.committed);
    if (::testing::Test::HasFailure()) return;
  }
  // The next run finishes the day and seals it.
  Child last(folder, 4096);
  while (last.step()) {
  }
  int st = 0;
  ::waitpid(last.pid, &st, 0);
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  ASSERT_TRUE(last.done);
  auto d = store_open_day(folder);
  ASSERT_TRUE(d);
  EXPECT_TRUE((*d)->header.sealed);
  EXPECT_EQ(verify_prefix(folder, stream, kTotal), kTotal);
  ASSERT_TRUE((*d)->sealed);
  EXPECT_EQ((*d)->sealed->px_rows, (*d)->trade_rows);
  // The independent reader agrees with the day sealed after all those crashes.
  std::string cmd =
      "/usr/bin/python3 " + std::string(QX_STORE_TESTS_DIR) + "/seal_check.py '" + folder.string() + "' 0 0";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::printf("kills %llu, completed runs %llu\n", (unsigned long long)kills, (unsigned long long)sealed_runs);
}

// Parses "Y n name=length ...": the synced event count and each column file's length.
uint64_t parse_synced(const std::string& line, std::map<std::string, uint64_t>& lengths) {
  std::istringstream in(line.substr(2));
  uint64_t n = 0;
  in >> n;
  std::string item;
  while (in >> item) {
    const auto eq = item.rfind('=');
    lengths[item.substr(0, eq)] = std::stoull(item.substr(eq + 1));
  }
  return n;
}

// What a power cut may leave of each synced column file: a random length between its
// synced length and its current one. Files the sync did not cover are left alone: the
// day's header and other whole files are replaced through a synced temporary.
// With zero_tails the part kept beyond the sync is zeroed at times, as a file system
// that commits a file's size before its data can leave it (ext4's default ordered
// mode writes appended data first, so this is off unless QX_STORE_CRASH_ZERO_TAILS=1:
// the day files carry no checksum that would tell such rows from recorded ones).
void cut_power(const Path& folder, const std::map<std::string, uint64_t>& synced, test::Rng& rng, bool zero_tails) {
  for (const auto& [name, floor] : synced) {
    const Path p = folder / name;
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    const uint64_t now = std::filesystem::file_size(p);
    ASSERT_GE(now, floor) << p << ": shorter than at its last sync";
    const uint64_t keep = floor + rng.below(now - floor + 1);
    std::filesystem::resize_file(p, keep);
    if (zero_tails && keep > floor && rng.below(2) == 0) {
      std::vector<uint8_t> b = test::read_bytes(p);
      std::fill(b.begin() + static_cast<std::ptrdiff_t>(floor), b.end(), uint8_t{0});
      test::write_bytes(p, b);
    }
  }
}

TEST(StoreCrash, PowerCutKeepsEveryEventOfTheLastSync) {
  const char* env = std::getenv("QX_STORE_CRASH_ROUNDS");
  const int rounds = env ? std::atoi(env) : 20;
  const char* zero_env = std::getenv("QX_STORE_CRASH_ZERO_TAILS");
  const bool zero_tails = zero_env != nullptr && std::string(zero_env) == "1";
  test::TempDir tmp;
  Path folder = tmp.path / "binance" / "BTCUSDT" / "20240310";
  auto stream = test::make_stream(kSeed, kTotal, 1'710'028'800'000'000'000);
  test::Rng rng{4711};
  uint64_t cuts = 0;
  uint64_t on_disk = 0;
  for (int round = 0; round < rounds; ++round) {
    Child child(folder, 500 + rng.below(6000), 1 + rng.below(3));
    const uint64_t target = on_disk + rng.below(60'000);
    const bool ended = child.run_until(false, target);
    for (uint64_t spin = rng.below(200'000); spin > 0; --spin) platform::spin_hint();
    int st = child.kill_and_wait();
    if (child.done || (ended && WIFEXITED(st) && WEXITSTATUS(st) == 0)) {
      // The whole day was recorded and sealed: start again.
      std::filesystem::remove_all(folder);
      on_disk = 0;
      continue;
    }
    ASSERT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << "child failed with " << WEXITSTATUS(st);
    if (!std::filesystem::exists(folder / "header.json")) continue;  // killed during the creation
    uint64_t at_least = 0;
    // Only a run that completed a sync, and was not yet sealing, loses its power.
    if (!child.synced_line.empty() && child.committed < kTotal) {
      std::map<std::string, uint64_t> synced;
      at_least = parse_synced(child.synced_line, synced);
      cut_power(folder, synced, rng, zero_tails);
      ++cuts;
    }
    {
      auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
      ASSERT_TRUE(w) << "reopen failed: " << store_error_text(w.error());
      day_writer_close(std::move(*w));
    }
    on_disk = verify_prefix(folder, stream, at_least);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(cuts, uint64_t(rounds) / 3) << "too few rounds reached a sync";
  std::printf("power cuts %llu\n", (unsigned long long)cuts);
}

TEST(StoreCrash, KilledRecorderKeepsEveryCommittedEventAcrossMidnight) {
  const char* env = std::getenv("QX_STORE_CRASH_ROUNDS");
  const int rounds = env ? std::atoi(env) : 16;
  constexpr uint64_t kRecTotal = 120'000;
  constexpr int64_t kMidnight = 1'710'028'800'000'000'000 + 86'400'000'000'000;  // 2024-03-11 00:00 UTC
  const int64_t start = kMidnight - 90'000'000'000;  // about half the stream before midnight
  const auto stream = test::make_stream(kSeed + 1, kRecTotal, start);
  uint64_t split = 0;
  while (split < stream.size() && stream[split].ts_recv < kMidnight) ++split;
  ASSERT_GT(split, kRecTotal / 4);
  ASSERT_LT(split, kRecTotal * 3 / 4);
  const std::vector<core::MarketEvent> before(stream.begin(), stream.begin() + std::ptrdiff_t(split));
  const std::vector<core::MarketEvent> after(stream.begin() + std::ptrdiff_t(split), stream.end());
  test::TempDir tmp;
  test::Rng rng{99};
  uint64_t kills = 0, completed = 0, across = 0;
  for (int round = 0; round < rounds; ++round) {
    const Path root = tmp.path / ("run" + std::to_string(round));
    const uint64_t chunk = 500 + rng.below(12'000);
    Child child({"recorder", root.string(), std::to_string(kSeed + 1), std::to_string(kRecTotal), std::to_string(start),
                 std::to_string(chunk)});
    const bool at_open = rng.below(8) == 0;
    const uint64_t target = rng.below(kRecTotal + chunk);
    const bool ended = child.run_until(at_open, target);
    for (uint64_t spin = rng.below(400'000); spin > 0; --spin) platform::spin_hint();
    const int st = child.kill_and_wait();
    ASSERT_FALSE(WIFEXITED(st) && WEXITSTATUS(st) != 0) << "recorder child failed with " << WEXITSTATUS(st);
    const bool finished = child.done || (ended && WIFEXITED(st));
    finished ? ++completed : ++kills;
    const uint64_t c = finished ? kRecTotal : child.committed;
    if (c > split) ++across;
    // Each day reopens as a prefix of its part of the stream with every committed event.
    const struct {
      Path folder;
      const std::vector<core::MarketEvent>& part;
      uint64_t at_least;
    } days[] = {{store_day_folder(root, 22, "BTCUSDT", 20240310), before, std::min(c, split)},
                {store_day_folder(root, 22, "BTCUSDT", 20240311), after, c > split ? c - split : 0}};
    for (const auto& d : days) {
      if (!std::filesystem::exists(d.folder / "header.json")) {
        EXPECT_EQ(d.at_least, 0u) << d.folder << " is missing";
        continue;
      }
      auto w = day_writer_create(d.folder, test::make_instrument(), BookMode::L2);
      ASSERT_TRUE(w) << d.folder << ": reopen failed: " << store_error_text(w.error());
      day_writer_close(std::move(*w));
      const uint64_t rows = verify_prefix(d.folder, d.part, d.at_least);
      if (finished) EXPECT_EQ(rows, d.part.size()) << d.folder;
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(across, 0u) << "no run got past midnight";
  std::printf("recorder kills %llu, completed runs %llu, past midnight %llu\n", (unsigned long long)kills,
              (unsigned long long)completed, (unsigned long long)across);
}

}  // namespace
}  // namespace qx::store
