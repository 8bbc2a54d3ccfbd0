// The kill state and the journals' evidence across restarts, with real live
// sessions against the simulated broker and journal files damaged by plain
// file operations (delete, truncate, byte flip with the file's time put
// back): a lost or cut kill switch history, a lost head, an earlier day
// altered behind the day index, a torn last record, a deleted day. After each
// start the test looks at the kill state, the problems shown and whether an
// order that adds exposure is refused; then a sweep over a small real journal
// (every record boundary cut, every head and journal deleted, one flip per
// record) asserts that no change leaves a killed owner able to add exposure
// and none goes unsaid at any of three starts. The independent verifier
// (Python's standard library) reads every folder the tests leave.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/live/tests/live_fixtures.hpp"

namespace qx::engine::live {
namespace {

using exec::testing::TempDir;
using namespace testing;
namespace fs = std::filesystem;

// 2026-03-03 10:00 UTC, and the day after.
constexpr int64_t kDay1 = 1'772'532'000'000'000'000;
constexpr int64_t kDayNs = 86'400'000'000'000;
constexpr int64_t kDay2 = kDay1 + kDayNs;

LiveSessionConfig config_at(const fs::path& dir, int64_t wall_ns) {
  LiveSessionConfig c = config(dir);
  c.wall_clock = MovableClock{std::make_shared<std::atomic<int64_t>>(wall_ns)};
  return c;
}

// What one start showed.
struct Start {
  bool started = false;
  std::string error;
  bool killed = false;
  bool exposure_refused = false;  // a new buy order was refused because the owner is killed
  std::vector<std::string> problems;
  bool killed_at_stop = false;
  bool contains(const std::string& text) const {
    return std::find(problems.begin(), problems.end(), text) != problems.end();
  }
  bool silent() const { return started && problems.empty(); }
};

// Starts a session, waits for the whole check of the journals, tries an
// order that adds exposure, runs `then` and stops.
Start start_once(const LiveSessionConfig& cfg, const std::function<void(LiveSession&)>& then = {}) {
  Start out;
  auto h = live_session_start(cfg);
  if (!h) {
    out.error = h.error();
    return out;
  }
  LiveSession& s = *(*h)->session;
  out.started = true;
  EXPECT_TRUE(wait_for([&] { return s.journals_verified.load(); }));
  out.problems = live_session_problems(s);
  out.killed = live_session_killed(s);
  out.exposure_refused = refused_killed(answer(live_queue_command(s, limit_buy(90))));
  if (then) then(s);
  out.killed_at_stop = live_session_killed(s);
  live_session_stop(**h);
  return out;
}

std::string day_name(int64_t wall_ns) {
  return exec::journal_day_name(wall_ns);
}

void flip_keep_time(const fs::path& file, size_t at) {
  const auto time = fs::last_write_time(file);
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    const char c = static_cast<char>(f.get());
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(c ^ 0x20));
  }
  fs::last_write_time(file, time);
}

const std::string kUnknown = exec::kKillStateUnknownText;

// A day file written an hour ago, as an earlier day's file is: no check may
// take its time for a sign that it was just changed.
void age(const fs::path& file) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
}

// A lost kill switch history is written down as an unknown kill state: every
// later start keeps refusing exposure until the user unkills, and the finding
// is shown until acknowledged.
TEST(JournalSafety, ALostHistoryKeepsTheKillAcrossRestartsUntilUnkill) {
  TempDir dir;
  const LiveSessionConfig cfg = config_at(dir.path, kDay1);
  ASSERT_TRUE(start_once(cfg, [](LiveSession& s) { live_press_kill_switch(s, 2); }).killed_at_stop);
  fs::remove(dir.path / "orders" / "control.ojl");
  const std::string missing = "control.ojl: the journal is missing (file deleted?)";
  for (int i = 0; i < 3; ++i) {
    const Start st = start_once(cfg);
    ASSERT_TRUE(st.started) << st.error;
    EXPECT_TRUE(st.killed) << i;
    EXPECT_TRUE(st.exposure_refused) << i;
    EXPECT_TRUE(st.contains(kUnknown)) << i;
    EXPECT_TRUE(st.contains(missing)) << i;
  }
  const Start unkilled = start_once(cfg, [](LiveSession& s) { live_unkill(s); });
  EXPECT_TRUE(unkilled.killed);
  EXPECT_FALSE(unkilled.killed_at_stop);
  const Start after = start_once(cfg, [](LiveSession& s) { live_acknowledge_findings(s); });
  EXPECT_FALSE(after.killed);
  EXPECT_FALSE(after.exposure_refused);
  EXPECT_TRUE(after.contains(missing));  // shown until acknowledged
  EXPECT_FALSE(after.contains(kUnknown));
  EXPECT_TRUE(start_once(cfg).silent());
  EXPECT_EQ(verifier(dir.path / "orders", day_name(kDay1)), "ok\n");
}

// The unknown kill state a lost history leaves holds for every owner: one
// account's unkill frees that account alone.
TEST(JournalSafety, AnUnkillFreesOnlyItsOwnAccount) {
  TempDir dir;
  const LiveSessionConfig a = config_at(dir.path, kDay1);
  LiveSessionConfig b = config_at(dir.path, kDay1);
  b.owner = 70;
  b.account_name = "SIM-second";
  ASSERT_TRUE(start_once(a).silent());
  ASSERT_TRUE(start_once(b).silent());
  fs::remove(dir.path / "orders" / "control.ojl");
  EXPECT_TRUE(start_once(a, [](LiveSession& s) { live_unkill(s); }).killed);
  for (int i = 0; i < 2; ++i) {
    const Start sb = start_once(b);
    EXPECT_TRUE(sb.killed) << i;
    EXPECT_TRUE(sb.exposure_refused) << i;
    EXPECT_TRUE(sb.contains(kUnknown)) << i;
    const Start sa = start_once(a);
    EXPECT_FALSE(sa.killed) << i;
    EXPECT_FALSE(sa.contains(kUnknown)) << i;
  }
  EXPECT_EQ(verifier(dir.path / "orders", day_name(kDay1)),
            "control.ojl: open finding: control.ojl: the journal is missing (file deleted?)\n");
}

// A head that was there and is gone is evidence: the history cut back with
// its head deleted leaves the kill state unknown; a day cut back with the
// days' head deleted is reported, at this start and every later one.
TEST(JournalSafety, AMissingHeadIsAFinding) {
  TempDir dir;
  const LiveSessionConfig cfg = config_at(dir.path, kDay1);
  ASSERT_TRUE(start_once(cfg, [](LiveSession& s) { live_press_kill_switch(s, 1); }).killed_at_stop);
  const fs::path orders = dir.path / "orders";
  fs::resize_file(orders / "control.ojl", 256);  // the kill record gone
  fs::remove(orders / "control.ojl.head");
  for (int i = 0; i < 2; ++i) {
    const Start st = start_once(cfg);
    ASSERT_TRUE(st.started) << st.error;
    EXPECT_TRUE(st.killed) << i;
    EXPECT_TRUE(st.exposure_refused) << i;
    EXPECT_TRUE(st.contains("control.ojl.head: the head is missing (file deleted?)")) << i;
  }
  const fs::path today = orders / "SIM-broker" / day_name(kDay1);
  fs::resize_file(today, 2 * 256);
  fs::remove(orders / "SIM-broker" / exec::kDayHeadName);
  const std::string lost = "SIM-broker/days.head: the head is missing (file deleted?)";
  for (int i = 0; i < 2; ++i) {
    const Start st = start_once(cfg);
    ASSERT_TRUE(st.started) << st.error;
    EXPECT_TRUE(st.contains(lost)) << i;
    EXPECT_TRUE(st.killed) << i;
  }
  EXPECT_NE(verifier(orders, day_name(kDay1)), "ok\n");  // the unknown kill state stays until an unkill
}

// An earlier day's record changed with the file's time put back: the fast
// start vouches for it by its first and last record, the whole check right
// after finds it, says so in the start's words and stops trading; later
// starts read the day whole and keep showing it.
TEST(JournalSafety, AnAlteredEarlierDayIsFoundAfterTheStart) {
  TempDir dir;
  ASSERT_TRUE(start_once(config_at(dir.path, kDay1), [](LiveSession& s) { make_ready(s); }).started);
  const fs::path day1 = dir.path / "orders" / "SIM-broker" / day_name(kDay1);
  age(day1);
  const LiveSessionConfig day2 = config_at(dir.path, kDay2);
  ASSERT_TRUE(start_once(day2).silent());  // the day index now vouches for day one
  ASSERT_GE(fs::file_size(day1), 4u * 256);
  flip_keep_time(day1, 2 * 256 + 100);
  const std::string altered = "SIM-broker/" + day_name(kDay1) + ": record 2: the chain does not follow (file altered?)";
  for (int i = 0; i < 3; ++i) {
    const Start st = start_once(day2);
    ASSERT_TRUE(st.started) << st.error;
    EXPECT_TRUE(st.contains(altered)) << i;
    EXPECT_TRUE(st.contains(kUnknown)) << i;
    EXPECT_TRUE(st.killed) << i;
    EXPECT_TRUE(st.exposure_refused) << i;
  }
  EXPECT_NE(verifier(dir.path / "orders", day_name(kDay2)).find(altered), std::string::npos);
}

// A finding is shown at every start until the user acknowledges it: a day
// deleted, today cut back. How many records today reached depends on how
// much of the broker's connect reports (venue state, position snapshot) the
// session journaled before it stopped, so the expected text is taken from
// the file before it is changed.
TEST(JournalSafety, FindingsAreShownUntilAcknowledged) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    std::function<std::string(uint64_t records)> finding;
  };
  const std::string d2 = day_name(kDay2);
  const Case cases[] = {
      {"delete the newest day", [&](const fs::path& a) { fs::remove(a / d2); },
       [&](uint64_t) { return "SIM-broker/" + d2 + ": the journal is missing (file deleted?)"; }},
      {"cut today", [&](const fs::path& a) { fs::resize_file(a / d2, 256); },
       [&](uint64_t records) {
         return "SIM-broker/" + d2 + ": the journal ends at record 0 but had reached record " +
                std::to_string(records - 1) + " (file shortened?)";
       }},
  };
  for (const Case& k : cases) {
    TempDir dir;
    ASSERT_TRUE(start_once(config_at(dir.path, kDay1)).silent());
    const LiveSessionConfig cfg = config_at(dir.path, kDay2);
    ASSERT_TRUE(start_once(cfg, [](LiveSession& s) {
                  live_send_command(s, exec::LiveCommand{.kind = exec::LiveCommandKind::Reconcile});
                  EXPECT_TRUE(wait_for([&] { return has_line(s, "reconcile requested"); }));
                }).silent());
    const fs::path today = dir.path / "orders" / "SIM-broker" / d2;
    const uint64_t records = fs::file_size(today) / 256;
    // The genesis record, the session start, the refused order and the reconcile request at least.
    ASSERT_GE(records, 4u) << k.what;
    ASSERT_EQ(fs::file_size(today) % 256, 0u) << k.what;
    {
      // The days' head, flushed at the stop, vouches for exactly the records in the file.
      std::ifstream head(dir.path / "orders" / "SIM-broker" / exec::kDayHeadName, std::ios::binary);
      char bytes[16] = {};
      ASSERT_TRUE(head.read(bytes, sizeof bytes)) << k.what;
      uint64_t counted = 0;
      std::memcpy(&counted, bytes + 8, 8);
      ASSERT_EQ(counted, records) << k.what;
    }
    const std::string finding = k.finding(records);
    k.change(dir.path / "orders" / "SIM-broker");
    for (int i = 0; i < 3; ++i) {
      const Start st = start_once(
          cfg, i == 2 ? [](LiveSession& s) { live_acknowledge_findings(s); } : std::function<void(LiveSession&)>{});
      ASSERT_TRUE(st.started) << k.what << ": " << st.error;
      EXPECT_TRUE(st.contains(finding)) << k.what << " " << i << ": " << ::testing::PrintToString(st.problems);
      EXPECT_FALSE(st.killed) << k.what;
    }
    EXPECT_TRUE(start_once(cfg).silent()) << k.what;
    EXPECT_EQ(verifier(dir.path / "orders", d2), "ok\n") << k.what;
  }
}

// A torn last record is cut off only after its bytes are kept beside the
// day's file, and the cut is reported until acknowledged.
TEST(JournalSafety, ATornRecordIsKeptAndReported) {
  TempDir dir;
  const LiveSessionConfig cfg = config_at(dir.path, kDay1);
  ASSERT_TRUE(start_once(cfg).silent());
  const fs::path today = dir.path / "orders" / "SIM-broker" / day_name(kDay1);
  const std::string tail(100, '\x5A');
  {
    std::ofstream out(today, std::ios::app | std::ios::binary);
    out << tail;
  }
  const std::string said = day_name(kDay1) +
                           ": the file ended inside a record; its last 100 bytes were cut off and kept in " +
                           day_name(kDay1) + ".torn";
  for (int i = 0; i < 3; ++i) {
    const Start st = start_once(cfg);
    ASSERT_TRUE(st.started) << st.error;
    EXPECT_TRUE(st.contains(said)) << i;
    EXPECT_FALSE(st.killed);
  }
  std::ifstream torn(today.string() + ".torn", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(torn)), std::istreambuf_iterator<char>()), tail);
  EXPECT_EQ(fs::file_size(today) % 256, 0u);
  EXPECT_EQ(verifier(dir.path / "orders", day_name(kDay1)), "control.ojl: open finding: " + said + "\n");
}

// Every record boundary cut, every head and journal deleted, one byte of
// every record flipped with the file's time put back: at each of three
// starts the killed owner stays unable to add exposure and the change is
// said (or the start refuses).
TEST(JournalSafety, NoDamageFreesAKilledOwnerOrGoesUnsaid) {
  TempDir dir;
  const fs::path base = dir.path / "base";
  ASSERT_TRUE(start_once(config_at(base, kDay1), [](LiveSession& s) { live_press_kill_switch(s, 0); }).killed_at_stop);
  age(base / "orders" / "SIM-broker" / day_name(kDay1));
  const LiveSessionConfig day2 = config_at(base, kDay2);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(start_once(day2).problems.empty());

  struct Mutation {
    std::string name;
    std::function<void(const fs::path& orders)> apply;
  };
  std::vector<Mutation> mutations;
  const fs::path orders = base / "orders";
  std::vector<fs::path> journals = {fs::path("control.ojl"), fs::path("SIM-broker") / day_name(kDay1),
                                    fs::path("SIM-broker") / day_name(kDay2)};
  for (const fs::path& j : journals) {
    const size_t records = fs::file_size(orders / j) / 256;
    for (size_t n = 0; n < records; ++n)
      mutations.push_back({j.string() + " cut to " + std::to_string(n),
                           [j, n](const fs::path& o) { fs::resize_file(o / j, n * 256); }});
    for (size_t n = 0; n < records; ++n)
      mutations.push_back({j.string() + " record " + std::to_string(n) + " flipped",
                           [j, n](const fs::path& o) { flip_keep_time(o / j, n * 256 + 100); }});
    mutations.push_back({j.string() + " deleted", [j](const fs::path& o) { fs::remove(o / j); }});
  }
  for (const fs::path& head : {fs::path("control.ojl.head"), fs::path("SIM-broker") / exec::kDayHeadName})
    mutations.push_back({head.string() + " deleted", [head](const fs::path& o) { fs::remove(o / head); }});

  std::vector<fs::path> folders;
  for (size_t m = 0; m < mutations.size(); ++m) {
    const fs::path root = dir.path / ("m" + std::to_string(m));
    fs::copy(base, root, fs::copy_options::recursive);
    mutations[m].apply(root / "orders");
    const LiveSessionConfig cfg = config_at(root, kDay2);
    for (int i = 0; i < 3; ++i) {
      const Start st = start_once(cfg);
      const std::string at = mutations[m].name + ", start " + std::to_string(i + 1);
      if (!st.started) continue;  // a refused start trades nothing and says why
      EXPECT_TRUE(st.killed) << at;
      EXPECT_TRUE(st.exposure_refused) << at;
      EXPECT_FALSE(st.problems.empty()) << at;
    }
    folders.push_back(root / "orders");
  }
  // The independent verifier finds something wrong in every changed folder.
  std::ofstream(dir.path / "folders.txt") << [&] {
    std::string list;
    for (const fs::path& f : folders) list += f.string() + "\n";
    return list;
  }();
  const std::string out =
      exec::testing::run_verifier("--batch " + (dir.path / "folders.txt").string() + " " + day_name(kDay2));
  size_t clean = 0;
  for (size_t at = out.find("== "); at != std::string::npos; at = out.find("== ", at + 3)) {
    const size_t line = out.find('\n', at);
    clean += out.compare(line + 1, 3, "ok\n") == 0;
  }
  EXPECT_EQ(clean, 0u) << out;
  EXPECT_EQ(std::count(out.begin(), out.end(), '='), static_cast<long>(2 * folders.size()));
}

}  // namespace
}  // namespace qx::engine::live
