// Crash loops: a child process records a deterministic stream and is killed with
// SIGKILL at many points; after every kill the day reopens as a prefix of the stream
// holding every committed event, nothing corrupt reads as data, and runs carry on
// until the whole day is recorded and sealed. QX_STORE_CRASH_ROUNDS sets the number
// of kills (default 60).
//
// SIGKILL leaves the page cache alone, so a second loop also cuts the power: after the
// kill every column file is cut back to a random length between what its last
// completed sync had flushed and what it holds now, and what stays beyond the flushed
// length may come back zeroed (whole or page by page); the day, reopened as after a
// restart of the machine, must be a prefix holding every event of that sync, with no
// zero row read as an event. A third loop
// kills a child running the whole recorder (routing thread, commits, seal worker)
// over a stream that crosses midnight.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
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
  uint64_t synced = 0;                      // events of the last completed sync ("Y n")
  bool any_sync = false;                    // a sync has completed
  std::map<std::string, uint64_t> flushed;  // each file's length at its last flush ("F name length")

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
        if (line.starts_with("Y ")) {
          synced = std::stoull(line.substr(2));
          any_sync = true;
        }
        if (line.starts_with("F ")) {
          const auto sp = line.rfind(' ');
          flushed[line.substr(2, sp - 2)] = std::stoull(line.substr(sp + 1));
        }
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
  // Kills the child, then reads what it reported before it died. The child may have
  // run well ahead of the lines read so far (a slow or busy machine): flushes, syncs
  // and commits it completed and reported are all in the pipe. A model taken only from
  // the lines read before the kill would believe an older flush than really happened,
  // and the power cut would then zero bytes that a later mark in day.check vouches for,
  // a disk no power cut can leave (that mark is written only after every column file
  // was flushed).
  int kill_and_wait() {
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    while (step()) {
    }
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
  // Every trade block entry describes its 4096 trade rows (a sealed day's last entry
  // the rows of its incomplete block).
  auto tidx = day.tr_tidx.view<TradeBlockEntry>(day.tidx_blocks);
  for (size_t k = 0; k < tidx.size(); ++k) {
    const size_t lo = k * kTradeBlockRows;
    const size_t hi = std::min<size_t>(lo + kTradeBlockRows, day.trade_rows);
    if (lo >= hi || (hi < lo + kTradeBlockRows && (k + 1 < tidx.size() || !day.header.sealed))) {
      ADD_FAILURE() << "trade block " << k << " is not complete";
      break;
    }
    TradeBlockEntry want{tc.time[lo], tc.time[lo], tc.ts_recv[lo], tc.ts_recv[lo]};
    for (size_t i = lo; i < hi; ++i) {
      want.time_min = std::min(want.time_min, tc.time[i]);
      want.time_max = std::max(want.time_max, tc.time[i]);
      want.recv_min = std::min(want.recv_min, tc.ts_recv[i]);
      want.recv_max = std::max(want.recv_max, tc.ts_recv[i]);
    }
    EXPECT_EQ(std::memcmp(&want, &tidx[k], sizeof want), 0) << "trade block " << k;
  }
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

// What a power cut may leave of each flushed day file: a random length between its
// length at its last flush (the last the child reported before it died) and its
// current one. Files never flushed by the child are left alone: the day's header and
// other whole files are replaced through a flushed temporary, and a day file the child
// did not flush was written by an earlier child that the test already checked. Half
// the time the part kept beyond the flush is zeroed, whole or in some of its 4 KiB
// pages, as a file system that commits a file's size before its data can leave it.
void cut_power(const Path& folder, const std::map<std::string, uint64_t>& flushed, test::Rng& rng) {
  for (const auto& [name, floor] : flushed) {
    const Path p = folder / name;
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    const uint64_t now = std::filesystem::file_size(p);
    ASSERT_GE(now, floor) << p << ": shorter than at its last flush";
    const uint64_t keep = floor + rng.below(now - floor + 1);
    std::filesystem::resize_file(p, keep);
    const uint64_t how = rng.below(4);
    if (keep == floor || how < 2) continue;
    std::vector<uint8_t> b = test::read_bytes(p);
    for (uint64_t page = floor / 4096; page * 4096 < keep; ++page) {
      if (how == 3 && rng.below(2) == 0) continue;
      const uint64_t lo = std::max(floor, page * 4096), hi = std::min(keep, page * 4096 + 4096);
      std::fill(b.begin() + std::ptrdiff_t(lo), b.begin() + std::ptrdiff_t(hi), uint8_t{0});
    }
    test::write_bytes(p, b);
  }
}

// The identity a reopening sees after a simulated power cut: another boot.
uint64_t g_boot = 0;
uint64_t simulated_boot() {
  return g_boot;
}

// Seeds of the power-cut loop; QX_STORE_CRASH_ROUNDS sets the rounds per seed (5).
constexpr uint64_t kPowerSeeds[] = {4711, 1865, 31337};

void power_cut_loop(uint64_t seed, int rounds, uint64_t& cuts) {
  test::TempDir tmp;
  Path folder = tmp.path / "binance" / "BTCUSDT" / "20240310";
  auto stream = test::make_stream(kSeed, kTotal, 1'710'028'800'000'000'000);
  test::Rng rng{seed};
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
    if (child.any_sync && child.committed < kTotal) {
      at_least = child.synced;
      cut_power(folder, child.flushed, rng);
      ++cuts;
      // The machine comes back in another boot.
      g_boot = seed * 1000 + uint64_t(round) + 1;
      store_boot_identity_hook = simulated_boot;
    }
    {
      auto w = day_writer_create(folder, test::make_instrument(), BookMode::L2);
      store_boot_identity_hook = nullptr;
      ASSERT_TRUE(w) << "reopen failed: " << store_error_text(w.error());
      day_writer_close(std::move(*w));
    }
    on_disk = verify_prefix(folder, stream, at_least);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(StoreCrash, PowerCutKeepsEveryEventOfTheLastSync) {
  const char* env = std::getenv("QX_STORE_CRASH_ROUNDS");
  const int rounds = env ? std::atoi(env) : 5;
  uint64_t cuts = 0;
  for (const uint64_t seed : kPowerSeeds) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    power_cut_loop(seed, rounds, cuts);
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(cuts, uint64_t(rounds) * std::size(kPowerSeeds) / 3) << "too few rounds reached a sync";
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
      if (finished) {
        EXPECT_EQ(rows, d.part.size()) << d.folder;
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(across, 0u) << "no run got past midnight";
  std::printf("recorder kills %llu, completed runs %llu, past midnight %llu\n", (unsigned long long)kills,
              (unsigned long long)completed, (unsigned long long)across);
}

}  // namespace
}  // namespace qx::store
