// Crash loop: a child process records a deterministic stream and is killed with
// SIGKILL at many points; after every kill the day reopens as a prefix of the stream
// holding every committed event, nothing corrupt reads as data, and runs carry on
// until the whole day is recorded and sealed. QX_STORE_CRASH_ROUNDS sets the number
// of kills (default 60).
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/thread.hpp"
#include "store/reader.hpp"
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

  Child(const Path& folder, uint64_t every) {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    std::string seed = std::to_string(kSeed), total = std::to_string(kTotal), ev = std::to_string(every);
    std::string path = QX_STORE_CRASH_CHILD;
    std::string f = folder.string();
    char* argv[] = {path.data(), f.data(), seed.data(), total.data(), ev.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), &fa, nullptr, argv, environ), 0);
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
        return true;
      }
      char tmp[256];
      ssize_t n = ::read(out, tmp, sizeof tmp);
      if (n <= 0) return false;
      buf.append(tmp, size_t(n));
    }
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
    bool ended = false;
    while (true) {
      if (!child.step()) {
        ended = true;
        break;
      }
      if (at_open && child.started) break;
      if (child.committed >= target && child.committed > 0) break;
      if (child.done) break;
    }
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

}  // namespace
}  // namespace qx::store
