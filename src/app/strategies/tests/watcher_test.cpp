#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/runs/tests/test_util.hpp"
#include "app/strategies/watcher.hpp"

namespace qx::app {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr const char* kGood = "strategy \"W\" with size = 1\nplot(high)\n";

// Waits on a condition with a generous deadline.
template <class F>
bool wait_for(F&& f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

struct Watch {
  std::unique_ptr<StrategiesWatcher> slot;
  bool copied = false;
  std::string status;
  StrategyListCopy list;

  void start(const std::string& data, WatcherOptions o) { strategies_watcher_start(slot, copied, status, data, o); }
  // The list once it holds no pending entry and `pred` holds.
  template <class P>
  bool settle(P&& pred) {
    return wait_for([&] {
      strategy_list_copy(*slot->shared(), list.generation, list, true);
      for (const auto& e : list.entries)
        if (e.status.state == StrategyFileState::Pending) return false;
      return list.generation > 0 && pred(list);
    });
  }
  // Waits for `n` more passes than now.
  bool passes(uint64_t n) {
    const uint64_t target = slot->shared()->passes.load() + n;
    return wait_for([&] { return slot->shared()->passes.load() >= target; });
  }
  const StrategyEntry* find(const std::string& name) const {
    for (const auto& e : list.entries)
      if (e.file_name == name) return &e;
    return nullptr;
  }
};

std::vector<std::string> names(const StrategyListCopy& l) {
  std::vector<std::string> out;
  for (const auto& e : l.entries) out.push_back((e.folder.empty() ? "" : e.folder + "/") + e.file_name);
  return out;
}

TEST(StrategiesWatcher, ListsChangesAndRenames) {
  TempDir t("qx_watch_list");
  const fs::path s = t.dir / "strategies";
  fs::create_directories(s / ".hidden");
  fs::create_directories(s / "s" / "t");
  test::write_file(s / "a.vantle", kGood);
  test::write_file(s / "B.PY", "print(1)\n");
  test::write_file(s / ".hidden" / "x.vantle", kGood);
  test::write_file(s / "s" / "t" / "u.vantle", kGood);
  test::write_file(s / "s" / "v.VANTLE", kGood);
  test::write_file(s / "notes.txt", "x");
  ASSERT_EQ(::mkfifo((s / "f.vantle").c_str(), 0644), 0);

  Watch w;
  w.start(t.path(), {1000});
  ASSERT_TRUE(w.settle([](const auto& l) { return l.entries.size() == 4; }));
  EXPECT_EQ(names(w.list), (std::vector<std::string>{"B.PY", "a.vantle", "f.vantle", "s/v.VANTLE"}));
  std::vector<uint64_t> serials;
  for (const auto& e : w.list.entries) serials.push_back(e.serial);
  EXPECT_EQ(serials, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(w.find("B.PY")->status.state, StrategyFileState::Python);
  EXPECT_EQ(w.find("a.vantle")->status.state, StrategyFileState::Ready);
  EXPECT_EQ(w.find("f.vantle")->status.refused, "could not read it: not a regular file");
  EXPECT_EQ(w.list.messages, (std::vector<std::string>{"f.vantle: refused: could not read it: not a regular file"}));

  // Unchanged passes publish nothing and open nothing.
  const uint64_t gen = w.slot->shared()->published_generation.load();
  const uint64_t opened = strategy_files_opened();
  ASSERT_TRUE(w.passes(2));
  EXPECT_EQ(w.slot->shared()->published_generation.load(), gen);
  EXPECT_EQ(strategy_files_opened(), opened);

  // A new time, the same size: reloaded with a new serial; the others keep theirs.
  const auto kept_module = w.find("v.VANTLE")->module;
  ASSERT_TRUE(kept_module);
  const timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (s / "a.vantle").c_str(), times, 0), 0);
  ASSERT_TRUE(w.settle([](const auto& l) { return l.entries.size() == 4 && l.entries[1].serial == 5; }));
  EXPECT_EQ(w.find("a.vantle")->modified_ns, 1'600'000'000'000'000'000);
  EXPECT_EQ(w.find("B.PY")->serial, 1u);
  EXPECT_EQ(w.find("f.vantle")->serial, 3u);
  EXPECT_EQ(strategy_files_opened() - opened, 1u);     // only the touched file was read again
  EXPECT_EQ(w.find("v.VANTLE")->module, kept_module);  // an unchanged entry is not compiled again

  // A rename drops the entry and loads the new name.
  fs::rename(s / "a.vantle", s / "c.vantle");
  ASSERT_TRUE(w.settle([&](const auto&) { return w.find("c.vantle") != nullptr; }));
  EXPECT_EQ(w.find("a.vantle"), nullptr);
  EXPECT_EQ(w.find("c.vantle")->serial, 6u);
  EXPECT_EQ(w.find("c.vantle")->status.state, StrategyFileState::Ready);

  // A Strategies folder that went away reads as an empty one.
  fs::remove_all(s);
  ASSERT_TRUE(w.settle([](const auto& l) { return l.entries.empty(); }));
}

// Stamps sort by subfolder name, then path component by component: a subfolder whose
// name is not UTF-8 lists with the folder's own files, and its files sort before a
// file whose name extends the subfolder's name.
TEST(StrategiesWatcher, PathsSortComponentByComponent) {
  TempDir t("qx_watch_sort");
  const fs::path s = t.dir / "strategies";
  const std::string odd = "a\xff";
  fs::create_directories(s / odd);
  fs::create_directories(s / "b");
  test::write_file(s / odd / "z.vantle", "");
  test::write_file(s / (odd + "-b.vantle"), "");
  test::write_file(s / "a.vantle", "");
  test::write_file(s / "b" / "c.vantle", "");
  const std::vector<StrategyFileStamp> stamps = scan_strategies_full(s.string());
  ASSERT_EQ(stamps.size(), 4u);
  EXPECT_EQ(stamps[0].path, (s / "a.vantle").string());
  EXPECT_EQ(stamps[1].path, (s / odd / "z.vantle").string());
  EXPECT_EQ(stamps[1].folder, "");
  EXPECT_EQ(stamps[2].path, (s / (odd + "-b.vantle")).string());
  EXPECT_EQ(stamps[3].path, (s / "b" / "c.vantle").string());
  EXPECT_EQ(stamps[3].folder, "b");
}

TEST(StrategiesWatcher, AtMost256Subfolders) {
  TempDir t("qx_watch_300");
  const fs::path s = t.dir / "strategies";
  for (int i = 0; i < 300; ++i) {
    fs::create_directories(s / ("d" + std::to_string(i)));
    test::write_file(s / ("d" + std::to_string(i)) / "p.py", "");
  }
  Watch w;
  w.start(t.path(), {1000});
  ASSERT_TRUE(w.settle([](const auto& l) { return !l.entries.empty(); }));
  EXPECT_EQ(w.list.entries.size(), 256u);
  // The thread carries its name.
  bool named = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    named |= test::read_file(task.path() / "comm") == "qx-strategies\n";
  EXPECT_TRUE(named);
}

// The listing every interval finds a new file; the watcher asks the system for no
// change notices (it holds no inotify descriptor), so between passes only a wake
// message starts the next one.
TEST(StrategiesWatcher, TheListingFindsNewFiles) {
  {
    TempDir t("qx_watch_poll");
    fs::create_directories(t.dir / "strategies" / "sub");
    Watch w;
    w.start(t.path(), WatcherOptions{20});
    ASSERT_TRUE(w.settle([](const auto& l) { return l.entries.empty(); }));
    test::write_file(t.dir / "strategies" / "sub" / "n.vantle", kGood);
    ASSERT_TRUE(w.settle([&](const auto&) { return w.find("n.vantle") != nullptr; }));
    EXPECT_EQ(w.find("n.vantle")->folder, "sub");
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(fd.path(), ec);
      EXPECT_EQ(target.string().find("inotify"), std::string::npos) << fd.path();
    }
  }
  // A wake ends the wait at once, too.
  TempDir t("qx_watch_wake");
  fs::create_directories(t.dir / "strategies");
  Watch w;
  w.start(t.path(), {600'000});
  ASSERT_TRUE(w.settle([](const auto& l) { return l.entries.empty(); }));
  test::write_file(t.dir / "strategies" / "n.vantle", kGood);
  w.slot->wake();
  ASSERT_TRUE(w.settle([&](const auto&) { return w.find("n.vantle") != nullptr; }));
}

// Stopping while files wait: the file in hand is finished and published, the
// rest stay Pending in the last list, and nothing is published afterwards.
TEST(StrategiesWatcher, StopWhileLoading) {
  TempDir t("qx_watch_stop");
  fs::create_directories(t.dir / "strategies");
  for (int i = 0; i < 40; ++i)
    test::write_file(t.dir / "strategies" / ("s" + std::to_string(100 + i) + ".vantle"), kGood);
  Watch w;
  w.start(t.path(), {1000});
  const auto shared = w.slot->shared();
  ASSERT_TRUE(wait_for([&] { return shared->published_generation.load() >= 2; }));
  strategies_watcher_stop(w.slot);
  // The stop does not wait; the thread ends by itself after the file in hand.
  ASSERT_TRUE(wait_for([&] { return shared->ended.load(); }));
  const uint64_t gen = shared->published_generation.load();
  std::lock_guard lock(shared->lock);
  ASSERT_EQ(shared->entries.size(), 40u);
  size_t loaded = 0;
  for (const auto& e : shared->entries) loaded += e.status.state != StrategyFileState::Pending;
  EXPECT_EQ(gen, 1 + loaded);  // one publish for the list, one per file loaded
  for (size_t i = 0; i < loaded; ++i) EXPECT_NE(shared->entries[i].status.state, StrategyFileState::Pending);
}

// Dropping the handle while the thread is inside a slow load returns at once: the owner
// never waits for the thread. The file in hand is still finished and published, and the
// thread then ends by itself without loading the next one.
TEST(StrategiesWatcher, DroppingTheHandleDuringASlowLoadDoesNotWait) {
  TempDir t("qx_watch_slow");
  fs::create_directories(t.dir / "strategies");
  for (const char* name : {"a.vantle", "b.vantle"}) test::write_file(t.dir / "strategies" / name, kGood);
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int loads = 0;
  };
  auto gate = std::make_shared<Gate>();
  WatcherOptions o{1000};
  o.load = [gate](const StrategyEntry& e) {
    std::unique_lock lock(gate->mu);
    ++gate->loads;
    gate->cv.wait(lock, [&] { return gate->open; });
    return load_strategy_file(e);
  };
  Watch w;
  w.start(t.path(), o);
  const auto shared = w.slot->shared();
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(shared->lock);
    return shared->loading.ends_with("a.vantle");
  }));
  // The gate stays shut until the handle is gone: a drop that waited for the thread would
  // never return, and the test would end at ctest's deadline.
  strategies_watcher_stop(w.slot);
  EXPECT_FALSE(w.slot);
  EXPECT_FALSE(shared->ended.load()) << "the thread is still inside its load";
  {
    std::lock_guard lock(gate->mu);
    gate->open = true;
  }
  gate->cv.notify_all();
  ASSERT_TRUE(wait_for([&] { return shared->ended.load(); }));
  std::lock_guard lock(shared->lock);
  ASSERT_EQ(shared->entries.size(), 2u);
  EXPECT_EQ(shared->entries[0].status.state, StrategyFileState::Ready) << "the file in hand was published";
  EXPECT_EQ(shared->entries[1].status.state, StrategyFileState::Pending);
  EXPECT_EQ(gate->loads, 1);
}

TEST(StrategiesWatcher, MessagesKeepTheLast50) {
  TempDir t("qx_watch_messages");
  fs::create_directories(t.dir / "strategies");
  for (int i = 0; i < 60; ++i)
    test::write_file(t.dir / "strategies" / ("bad" + std::to_string(100 + i) + ".vantle"), "\xff");
  Watch w;
  w.start(t.path(), {1000});
  ASSERT_TRUE(w.settle([](const auto& l) { return l.entries.size() == 60; }));
  ASSERT_EQ(w.list.messages.size(), 50u);
  EXPECT_EQ(w.list.messages.front(),
            "bad110.vantle: refused: this file is not UTF-8 text; save it as UTF-8 and copy it again");
}

TEST(StrategiesWatcher, CopiesFromScriptsOnce) {
  TempDir t("qx_watch_copy");
  fs::create_directories(t.dir / "scripts");
  fs::create_directories(t.dir / "strategies");
  test::write_file(t.dir / "scripts" / "s1.vantle", "// mine\nstrategy \"S1\" with size = 1\n");
  test::write_file(t.dir / "scripts" / "ind.vantle", "indicator \"I\"\nplot(close)\n");
  test::write_file(t.dir / "scripts" / "keep.Vantle", "strategy \"new\"\n");
  test::write_file(t.dir / "scripts" / "p.py", "strategy \"p\"\n");
  test::write_file(t.dir / "strategies" / "keep.Vantle", "old");
  Watch w;
  w.start(t.path(), {1000});
  EXPECT_EQ(w.status, "copied s1.vantle from scripts\\ into strategies\\");
  EXPECT_EQ(test::read_file(t.dir / "strategies" / "keep.Vantle"), "old");
  EXPECT_FALSE(fs::exists(t.dir / "strategies" / "ind.vantle"));
  EXPECT_FALSE(fs::exists(t.dir / "strategies" / "p.py"));
  const std::string marker = test::read_file(t.dir / "strategies" / ".copied_from_scripts");
  EXPECT_TRUE(marker.starts_with("strategy files of scripts\\ were copied here once (unix time ")) << marker;
  EXPECT_TRUE(marker.ends_with(")\n"));
  // The marker makes a later run skip the copy.
  fs::remove(t.dir / "strategies" / "s1.vantle");
  EXPECT_TRUE(copy_strategies_from_scripts(t.path(), t.path("strategies")).empty());
  EXPECT_FALSE(fs::exists(t.dir / "strategies" / "s1.vantle"));
  // A second start while the handle exists does nothing.
  StrategiesWatcher* before = w.slot.get();
  w.start(t.path(), {1000});
  EXPECT_EQ(w.slot.get(), before);
  strategies_watcher_stop(w.slot);
  EXPECT_EQ(w.slot, nullptr);
}

// A copy that cannot be written whole (here the process may write no file past 200
// bytes) leaves no cut-off strategy behind, which the watcher would load and a later
// copy would never replace; the marker is written all the same.
TEST(StrategiesWatcher, ACopyCutShortLeavesNoPartOfTheFile) {
  TempDir t("qx_watch_copy_short");
  fs::create_directories(t.dir / "scripts");
  std::string big = "strategy \"Long\" with size = 1\n";
  while (big.size() < 4000) big += "// a long comment line of the user's own strategy file\n";
  test::write_file(t.dir / "scripts" / "long.vantle", big);
  test::write_file(t.dir / "scripts" / "short.vantle", "strategy \"S\"\n");
  struct rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = was;
  small.rlim_cur = 200;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::vector<std::string> lines = copy_strategies_from_scripts(t.path(), t.path("strategies"));
  ::setrlimit(RLIMIT_FSIZE, &was);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(fs::exists(t.dir / "strategies" / "long.vantle"));
  EXPECT_EQ(test::read_file(t.dir / "strategies" / "short.vantle"), "strategy \"S\"\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "copied short.vantle from scripts\\ into strategies\\");
  EXPECT_TRUE(fs::exists(t.dir / "strategies" / ".copied_from_scripts"));
}

}  // namespace
}  // namespace qx::app
