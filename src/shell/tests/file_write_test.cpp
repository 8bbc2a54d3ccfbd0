/*
 * Runs the file writing functions against real folders under the test temporary directory and
 * checks what is on disk afterwards. The direct writes are tested for replacement, error texts,
 * planted links, two threads and a killed process. The background writer is driven through its
 * queue: a test enqueues writes or removals, waits until nothing is pending, then reads the files.
 * Its failure count and error list are shared by the whole process, so tests compare the count
 * with an earlier reading and empty the list before using it. A last table checks bar type labels
 * and their trip through JSON.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "shell/bar_type.hpp"
#include "shell/file_write.hpp"

namespace qx::shell {
namespace {

namespace fs = std::filesystem;

// Gives a test an empty folder and removes it at the end. The constructor deletes whatever an
// earlier run left under the name, so two tests that may run at the same time must not share a
// name.
struct TempDir {
  fs::path dir;
  explicit TempDir(const char* name) : dir(fs::path(testing::TempDir()) / name) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~TempDir() { fs::remove_all(dir); }
  // Counts names ending in ".tmp" at any depth, so a leftover in a subfolder is seen too. Zero
  // after a write means that its temporary file was renamed or removed.
  size_t tmp_files() const {
    size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      if (e.path().filename().string().ends_with(".tmp")) ++n;
    return n;
  }
};

// Waits for a condition with a generous deadline instead of sleeping a fixed time.
template <class F>
bool wait_for(F&& f) {
  // The steady clock does not jump when the system time is set, so the deadline stays 60 seconds
  // away.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!f()) {
    // The deadline is looked at after the condition has failed, so a condition that holds is
    // accepted even when it comes late.
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(FileWrite, AtomicWrite) {
  TempDir t("qx_fw_atomic");
  const std::string path = (t.dir / "a" / "b" / "layout.json").string();
  ASSERT_TRUE(write_file_atomic(path, "one"));  // folders created
  ASSERT_TRUE(write_file_atomic(path, "two"));
  EXPECT_EQ(*read_whole_file(path), "two");
  EXPECT_EQ(t.tmp_files(), 0u);
  // The path ends in a slash and so has no file name. The root and ".." below name no file either,
  // and all three are refused as names rather than as failed disk operations.
  EXPECT_EQ(write_file_atomic((t.dir / "x" / "").string(), "z").error().kind, ShellErrorKind::InvalidName);
  EXPECT_EQ(write_file_atomic("/", "z").error().kind, ShellErrorKind::InvalidName);
  EXPECT_EQ(write_file_atomic((t.dir / "..").string(), "z").error().kind, ShellErrorKind::InvalidName);
  // A target that is a non-empty folder cannot be replaced: Io, no temporary file left, the folder intact.
  const fs::path folder = t.dir / "busy.json";
  fs::create_directories(folder / "inside");
  auto r = write_file_atomic(folder.string(), "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ShellErrorKind::Io);
  EXPECT_TRUE(fs::is_directory(folder / "inside"));
  EXPECT_EQ(t.tmp_files(), 0u);
}

// A failed file operation reads as the system's own words; the caller names the file.
TEST(FileWrite, FailuresReadAsTheSystemsError) {
  TempDir t("qx_fw_errors");
  fs::create_directories(t.dir / "busy.json" / "inside");
  ASSERT_TRUE(write_file_atomic((t.dir / "plain").string(), "x"));
  // Brings results of different value types to one optional error, so that they fit one table. A
  // call that unexpectedly succeeds becomes an empty optional and is caught by the ASSERT in the
  // loop.
  const auto failure = [](const auto& r) { return r ? std::nullopt : std::optional<ShellError>(r.error()); };
  struct Case {
    std::optional<ShellError> got;
    const char* text;
  };
  // The texts and numbers are those of Linux. The three cases are a target that is a non-empty
  // folder, a parent that is a regular file, and a file that does not exist.
  const Case cases[] = {
      {failure(write_file_atomic((t.dir / "busy.json").string(), "x")), "Is a directory (os error 21)"},
      {failure(write_file_atomic((t.dir / "plain" / "a.json").string(), "x")), "Not a directory (os error 20)"},
      {failure(read_whole_file((t.dir / "missing.json").string())), "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.got) << c.text;
    EXPECT_EQ(c.got->kind, ShellErrorKind::Io);
    EXPECT_EQ(shell_error_text(*c.got), c.text);
  }
}

TEST(FileWrite, PlantedTemporaryNamesAreNeverFollowed) {
  TempDir t("qx_fw_planted");
  const fs::path victim = t.dir / "victim.txt";
  ASSERT_TRUE(write_file_atomic(victim.string(), "precious"));
  // Links planted under the next temporary names of this process point at the victim.
  const fs::path target = t.dir / "settings.json";
  // The names follow the pattern of a leading dot, the target's name, the process id, a sequence
  // number and ".tmp". Writing through one of these links would change victim.txt.
  for (int seq = 0; seq < 20; ++seq)
    fs::create_symlink(victim,
                       t.dir / (".settings.json." + std::to_string(getpid()) + "." + std::to_string(seq) + ".tmp"));
  ASSERT_TRUE(write_file_atomic(target.string(), "new"));
  EXPECT_EQ(*read_whole_file(victim.string()), "precious");
  EXPECT_EQ(*read_whole_file(target.string()), "new");
  // Renaming one of the planted links into place would also leave readable content at the target,
  // so the target itself must be a regular file and not a link.
  EXPECT_FALSE(fs::is_symlink(target));
}

TEST(FileWrite, ThroughANamedTemporaryFile) {
  TempDir t("qx_fw_through");
  const fs::path victim = t.dir / "victim.txt";
  ASSERT_TRUE(write_file_atomic(victim.string(), "precious"));
  const std::string path = (t.dir / "a" / "settings.json").string();
  const std::string tmp = (t.dir / "a" / "settings.tmp").string();
  ASSERT_TRUE(write_file_through(path, tmp, "one"));  // folders created
  // A leftover under the name is truncated, not appended to.
  {
    // The leftover is longer than the next content, so bytes that survived from it would show up
    // after "two".
    std::FILE* f = std::fopen(tmp.c_str(), "w");
    std::fputs("a much longer leftover", f);
    std::fclose(f);
  }
  ASSERT_TRUE(write_file_through(path, tmp, "two"));
  EXPECT_EQ(*read_whole_file(path), "two");
  EXPECT_FALSE(fs::exists(tmp));
  EXPECT_EQ(*read_whole_file(victim.string()), "precious");
}

TEST(FileWrite, AWriteThroughAFixedTemporaryName) {
  TempDir t("qx_fw_fixed");
  const fs::path victim = t.dir / "victim.txt";
  const fs::path target = t.dir / "cards" / "T.card.json";
  const fs::path tmp = t.dir / "cards" / "T.card.json.tmp";
  enum class Planted { Nothing, Leftover, LinkToVictim, DanglingLink };
  // Each state is set up anew under the same temporary name, and each pass must end with the name
  // gone, or the next create_symlink would fail on an existing entry.
  for (Planted p : {Planted::Nothing, Planted::Leftover, Planted::LinkToVictim, Planted::DanglingLink}) {
    ASSERT_TRUE(write_file_atomic(victim.string(), "precious"));
    fs::create_directories(tmp.parent_path());
    if (p == Planted::Leftover) ASSERT_TRUE(write_file_atomic(tmp.string(), "half a card"));
    if (p == Planted::LinkToVictim) fs::create_symlink(victim, tmp);
    if (p == Planted::DanglingLink) fs::create_symlink(t.dir / "nowhere", tmp);
    // The content carries the number of the case, so a target left over from the pass before
    // cannot pass for a new one: the first pass writes "card 0", the last "card 3".
    const std::string bytes = "card " + std::to_string(int(p));
    ASSERT_TRUE(write_file_through(target.string(), tmp.string(), bytes)) << int(p);
    EXPECT_EQ(*read_whole_file(target.string()), bytes) << int(p);
    EXPECT_EQ(*read_whole_file(victim.string()), "precious") << int(p);
    // symlink_status does not follow links. A plain exists would call a dangling link missing and
    // hide that it was still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tmp))) << int(p);
    // Opening the dangling link for writing would have created this file.
    EXPECT_FALSE(fs::exists(t.dir / "nowhere")) << int(p);
  }
  // A folder under the temporary name cannot be removed: Io, and the file keeps its content.
  fs::create_directories(tmp / "inside");
  auto r = write_file_through(target.string(), tmp.string(), "lost");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, ShellErrorKind::Io);
  // "card 3" is the content of the last pass of the loop above, so the failed write has not
  // touched the target.
  EXPECT_EQ(*read_whole_file(target.string()), "card 3");
  fs::remove_all(tmp);
  // Two threads saving through the same name take turns: every save succeeds
  // and the file is always one whole content.
  const std::string a(1 << 16, 'a'), b(1 << 16, 'b');
  std::atomic<int> failures{0};
  auto saver = [&](const std::string& bytes) {
    for (int i = 0; i < 50; ++i)
      if (!write_file_through(target.string(), tmp.string(), bytes)) failures.fetch_add(1);
  };
  // std::cref hands the threads references to a and b, so both strings must outlive the joins
  // below.
  std::thread ta(saver, std::cref(a)), tb(saver, std::cref(b));
  ta.join();
  tb.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string got = *read_whole_file(target.string());
  EXPECT_TRUE(got == a || got == b);
  EXPECT_FALSE(fs::exists(tmp));
}

TEST(FileWrite, BackgroundWriterKeepsOneWaitingWritePerPath) {
  TempDir t("qx_fw_queue");
  const std::string a = (t.dir / "a.json").string();
  const std::string b = (t.dir / "sub" / "b.json").string();
  // Other tests in the same process may already have raised the count, so it is compared and not
  // expected to be zero.
  const uint64_t failed0 = file_writer_failed();
  // Even rounds spell the path with a "." folder in it, odd rounds without. Both must count as one
  // file: if they were queued apart, an older value could land after "v999", the last one queued.
  for (int i = 0; i < 1000; ++i)
    file_writer_enqueue(i % 2 ? a : (t.dir / "." / "a.json").string(), "v" + std::to_string(i));
  file_writer_enqueue(b, "b");
  ASSERT_TRUE(file_writer_drain(20000));
  EXPECT_EQ(file_writer_pending(), 0u);
  EXPECT_EQ(*read_whole_file(a), "v999");
  EXPECT_EQ(*read_whole_file(b), "b");
  EXPECT_EQ(t.tmp_files(), 0u);
  EXPECT_EQ(file_writer_failed(), failed0);
  EXPECT_EQ(file_writer_slow_notice(3), "Saving your layout and settings is slow: the disk is slow (3 slow saves).");
}

TEST(FileWrite, TheSlowSaveNoticeCountsInWords) {
  const std::pair<uint64_t, const char*> cases[] = {
      {1, "Saving your layout and settings is slow: the disk is slow (1 slow save)."},
      {2, "Saving your layout and settings is slow: the disk is slow (2 slow saves)."},
      {40, "Saving your layout and settings is slow: the disk is slow (40 slow saves)."},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(file_writer_slow_notice(n), text) << n;
}

TEST(FileWrite, RemovalsRunInOrderWithTheWritesOfTheirPath) {
  TempDir t("qx_fw_remove");
  const std::string a = (t.dir / "a.json").string();
  // Writes and a removal of one path in bursts: the last one queued always wins.
  for (int round = 0; round < 200; ++round) {
    file_writer_enqueue(a, std::string(4096, 'x'));
    file_writer_remove(a);
  }
  ASSERT_TRUE(file_writer_drain(10'000));
  EXPECT_FALSE(fs::exists(a));
  // A write after a removal brings the file back; removing a missing file is no error.
  file_writer_remove(a);
  file_writer_enqueue(a, "back");
  ASSERT_TRUE(file_writer_drain(10'000));
  EXPECT_TRUE(fs::exists(a));
  // Deleted directly and not through the queue, so that the queued removal below finds nothing to
  // remove.
  fs::remove(a);
  const uint64_t failed = file_writer_failed();
  file_writer_remove(a);
  ASSERT_TRUE(file_writer_drain(10'000));
  EXPECT_EQ(file_writer_failed(), failed);
  EXPECT_EQ(t.tmp_files(), 0u);
}

TEST(FileWrite, FailedBackgroundWriteIsReportedAndOldFileKept) {
  TempDir t("qx_fw_fail");
  (void)file_writer_take_errors();
  const uint64_t failed0 = file_writer_failed();
  // A non-empty folder stands where the file should go, which makes the final replacement fail.
  const fs::path folder = t.dir / "layout.json";
  fs::create_directories(folder / "x");
  file_writer_enqueue(folder.string(), "new");
  // Waits for both conditions: the raised count shows that the write was tried, and the empty
  // queue that nothing is left to add another error.
  ASSERT_TRUE(wait_for([&] { return file_writer_failed() > failed0 && file_writer_pending() == 0; }));
  const auto errors = file_writer_take_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].starts_with("Could not save " + folder.string() + ": ")) << errors[0];
  EXPECT_TRUE(errors[0].ends_with(". The previous file is kept.")) << errors[0];
  // Taking the errors also empties the list, so a message is handed out once.
  EXPECT_TRUE(file_writer_take_errors().empty());
  EXPECT_TRUE(fs::is_directory(folder / "x"));
  EXPECT_EQ(t.tmp_files(), 0u);
}

// A child killed at random moments while replacing a file always leaves one of the complete contents.
TEST(FileWrite, KilledWriterLeavesOldOrNewFile) {
  TempDir t("qx_fw_kill");
  const std::string path = (t.dir / "state.json").string();
  // The two contents differ in letter and in length, so a partly written or mixed file matches
  // neither.
  const std::string a(200000, 'a'), b(300000, 'b');
  ASSERT_TRUE(write_file_atomic(path, a));
  for (int round = 0; round < 40; ++round) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child stays in this loop until it is killed, so it does not return into the test code or
    // run the TempDir destructor.
    if (pid == 0) {
      for (;;) {
        (void)write_file_atomic(path, b);
        (void)write_file_atomic(path, a);
      }
    }
    // The delay grows by 97 microseconds a round, from 200 in the first to 3983 in the last, so
    // the kills fall at different points of a write.
    std::this_thread::sleep_for(std::chrono::microseconds(200 + 97 * round));
    kill(pid, SIGKILL);
    int st = 0;
    // The child must be gone before the file is read; this also keeps dead children from piling up
    // over the 40 rounds.
    waitpid(pid, &st, 0);
    const auto got = read_whole_file(path);
    ASSERT_TRUE(got);
    ASSERT_TRUE(*got == a || *got == b) << "round " << round << " size " << got->size();
  }
}

TEST(BarLabels, Texts) {
  struct Case {
    BarType t;
    std::string_view label;
  };
  // Time takes the largest unit that divides the value evenly: 7200 seconds are 2 hours, but 90
  // stay seconds because they are not whole minutes. Zero divides evenly by every unit and so
  // reads as days.
  const Case cases[] = {
      {{BarKind::Time, 60, 0}, "1 minute"},
      {{BarKind::Time, 90, 0}, "90 seconds"},
      {{BarKind::Time, 7200, 0}, "2 hours"},
      {{BarKind::Time, 86400, 0}, "1 day"},
      {{BarKind::Time, 0, 0}, "0 days"},
      {{BarKind::Second, 1, 0}, "1 second"},
      {{BarKind::Nanos, 250000000, 0}, "250 milliseconds"},
      {{BarKind::Nanos, 1000000000, 0}, "1 second"},
      {{BarKind::Nanos, 3000, 0}, "3 microseconds"},
      {{BarKind::Nanos, 7, 0}, "7 nanoseconds"},
      {{BarKind::Tick, 1, 0}, "1 trade"},
      {{BarKind::Tick, 100, 0}, "100 trades"},
      {{BarKind::Volume, 5, 0}, "volume 5"},
      {{BarKind::Delta, 12, 0}, "delta 12"},
      {{BarKind::Range, 8, 0}, "8-tick range"},
      {{BarKind::Renko, 4, 0}, "4-tick renko"},
      {{BarKind::Kagi, 2, 0}, "2-tick kagi"},
      {{BarKind::Pnf, 3, 2}, "3 x 2 point & figure"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bar_type_label(c.t), c.label);
    // The row with value 0 is checked for its label alone and skips the trip through JSON.
    if (c.t.value > 0) {
      auto back = bar_type_from_json(bar_type_to_json(c.t));
      ASSERT_TRUE(back);
      EXPECT_EQ(*back, c.t);
    }
  }
}

}  // namespace
}  // namespace qx::shell
