// The journals of a live trading folder checked across files: a folder
// written by the program, then changed in every way that matters (each byte
// flipped, records swapped, files cut at a record boundary or inside one,
// days spliced or deleted, the kill switch history deleted or shortened).
// Every change is found, with its words, and an independent verifier
// (Python's hashlib, reading the documented format) finds the same problems.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "exec/journal_check.hpp"
#include "exec/tests/journal_fixtures.hpp"

namespace qx::exec {
namespace {

using testing::TempDir;

namespace fs = std::filesystem;

constexpr int64_t kDay = 86'400'000'000'000;
constexpr int64_t kT0 = 20'500 * kDay + 3'600'000'000'000;
const std::string kAccount = "SIM-broker";

LiveJournalEntry control(uint16_t sub, int64_t value) {
  return testing::control_entry(sub, value);
}

void append_owner(JournalWriter& w, uint8_t kind, uint16_t owner, uint64_t mode) {
  uint8_t p[16] = {};
  std::memcpy(p, &owner, 2);
  std::memcpy(p + 8, &mode, 8);
  ASSERT_TRUE(live_journal_append(w, kind, kind == 20 ? 4 : 1, 1, kT0, 0, p));
}

// A folder as the program leaves it: a kill switch history and three days of
// an account, each day seeded with the last hash of the day before.
struct Folder {
  fs::path orders;
  std::vector<std::string> days;
  explicit Folder(const fs::path& root) : orders(root / "orders") {
    auto c = journal_open((orders / "control.ojl").string(), Hash32{},
                          journal_control_head_path((orders / "control.ojl").string()));
    EXPECT_TRUE(c);
    append_owner(*c, 20, 1, 2);
    append_owner(*c, 20, 70, 0);
    append_owner(*c, 21, 1, 0);
    append_owner(*c, 20, 1, 1);
    EXPECT_TRUE(journal_flush(*c));
    const fs::path account = orders / kAccount;
    for (int d = 0; d < 3; ++d) {
      const std::string name = journal_day_name(kT0 + d * kDay);
      days.push_back(name);
      const DayJournalCheck check = journal_check_days(account.string(), name);
      EXPECT_TRUE(check.problems.empty()) << check.problems.front();
      auto w = journal_open((account / name).string(), check.seed, (account / kDayHeadName).string());
      EXPECT_TRUE(w);
      OrderJournal j;
      j.file = std::move(*w);
      EXPECT_TRUE(
          journal_write_batch(j, std::vector{control(kControlEnabled, 1), control(kControlArmed, d)}, kT0 + d * kDay));
      EXPECT_TRUE(journal_write_batch(j, std::vector{control(kControlReconcile, 0)}, kT0 + d * kDay + 5));
      EXPECT_TRUE(journal_flush(*j.file));
    }
  }
  std::string day(int d) const { return (orders / kAccount / days[d]).string(); }
  std::string today() const { return days[2]; }
};

// What a session finds in all: the start's check, then the whole check of
// the days the start vouched for by their first and last record.
OrdersCheck everything(const fs::path& orders, const std::string& today) {
  OrdersCheck c = journal_check_orders(orders.string(), "control.ojl", today);
  for (const auto& [folder, days] : c.partial_days)
    for (const std::string& p : journal_verify_days_whole(folder, days))
      c.problems.push_back(fs::path(folder).filename().string() + "/" + p);
  return c;
}

std::vector<std::string> ours(const Folder& f) {
  return everything(f.orders, f.today()).problems;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Runs the independent verifier over many folders at once.
std::map<std::string, std::vector<std::string>> reference(const std::vector<fs::path>& folders,
                                                          const std::string& today, const fs::path& scratch) {
  const char* python = "/usr/bin/python3";
  EXPECT_EQ(access(python, X_OK), 0) << "the journal verifier needs Debian's python3 package";
  const fs::path list = scratch / "folders.txt";
  {
    std::ofstream out(list);
    for (const fs::path& f : folders) out << f.string() << '\n';
  }
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::string cmd = std::string(python) + " " + (src ? src : QX_EXEC_SOURCE_DIR) +
                          "/src/exec/tests/journal_verify.py --batch " + list.string() + " " + today;
  FILE* p = popen(cmd.c_str(), "r");
  std::map<std::string, std::vector<std::string>> out;
  if (p == nullptr) return out;
  char buf[1024];
  std::string current;
  while (std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (line.starts_with("== ")) {
      current = line.substr(3);
      out[current];
    } else if (line != "ok") {
      out[current].push_back(line);
    }
  }
  pclose(p);
  return out;
}

void flip(const std::string& path, size_t at) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(static_cast<std::streamoff>(at));
  const char c = static_cast<char>(f.get());
  f.seekp(static_cast<std::streamoff>(at));
  f.put(static_cast<char>(c ^ 0x01));
}

bool has(const std::vector<std::string>& v, const std::string& text) {
  return std::find(v.begin(), v.end(), text) != v.end();
}

// The independent verifier finds in each folder what ours found, line for line.
void expect_reference_agrees(const std::vector<fs::path>& folders, const std::vector<std::vector<std::string>>& found,
                             const std::function<std::string(size_t)>& name, const std::string& today,
                             const fs::path& scratch) {
  const auto ref = reference(folders, today, scratch);
  for (size_t i = 0; i < folders.size(); ++i) {
    const auto it = ref.find(folders[i].string());
    ASSERT_NE(it, ref.end()) << name(i);
    EXPECT_EQ(sorted(it->second), sorted(found[i])) << name(i);
  }
}

TEST(JournalCheck, AWrittenFolderIsCleanAndRestoresTheKills) {
  TempDir dir;
  Folder f(dir.path);
  const OrdersCheck c = journal_check_orders(f.orders.string(), "control.ojl", f.today());
  EXPECT_TRUE(c.problems.empty()) << c.problems.front();
  EXPECT_FALSE(c.control.unknown);
  EXPECT_TRUE(c.control.killed.test(1));
  EXPECT_FALSE(c.control.killed.test(70));  // an owner from 64 up is never killed
  EXPECT_EQ(c.control.killed.count(), 1u);
  EXPECT_EQ(reference({f.orders}, f.today(), dir.path)[f.orders.string()], std::vector<std::string>{});
  // Each day starts from the last hash of the one before.
  const auto day1 = journal_verify_chain(f.day(0));
  const auto day2 = journal_read_records(f.day(1));
  ASSERT_TRUE(day1 && day2);
  EXPECT_EQ(std::memcmp((*day2)[0].payload().data(), day1->second.data(), 32), 0);
  EXPECT_EQ(journal_day_name(kT0), "2026-02-16.ojl");
  EXPECT_EQ(journal_day_name(-1), "1969-12-31.ojl");
}

// Every mutation, checked by both verifiers; ours must agree with the
// reference line for line and include the expected words.
TEST(JournalCheck, MutationSweep) {
  TempDir dir;
  const Folder base(dir.path / "base");
  struct Case {
    std::string name;
    std::function<void(const Folder&)> change;
    std::vector<std::string> expect;  // texts that must be among the problems
    bool unknown = false;
  };
  const std::string d0 = "SIM-broker/" + base.days[0], d1 = "SIM-broker/" + base.days[1],
                    d2 = "SIM-broker/" + base.days[2];
  std::vector<Case> cases = {
      {"swap",
       [](const Folder& f) {
         std::fstream s(f.day(1), std::ios::in | std::ios::out | std::ios::binary);
         char a[256], b[256];
         s.seekg(256);
         s.read(a, 256);
         s.read(b, 256);
         s.seekp(256);
         s.write(b, 256);
         s.write(a, 256);
       },
       {d1 + ": record 1: the chain does not follow (file altered?)"}},
      {"cut today at a record",
       [](const Folder& f) { fs::resize_file(f.day(2), 3 * 256); },
       {d2 + ": the journal ends at record 2 but had reached record 3 (file shortened?)"}},
      {"cut an earlier day at a record",
       [](const Folder& f) { fs::resize_file(f.day(1), 2 * 256); },
       {"SIM-broker/" + base.days[2] + ": record 0: the chain does not follow from " + base.days[1] +
        " (a day missing or altered?)"}},
      {"cut an earlier day inside a record",
       [](const Folder& f) { fs::resize_file(f.day(1), 4 * 256 - 10); },
       {d1 + ": the file ends inside a record"}},
      {"splice",
       [](const Folder& f) { fs::copy_file(f.day(0), f.day(1), fs::copy_options::overwrite_existing); },
       {d1 + ": record 0: the chain does not follow from " + base.days[0] + " (a day missing or altered?)"}},
      {"delete a middle day",
       [](const Folder& f) { fs::remove(f.day(1)); },
       {d2 + ": record 0: the chain does not follow from " + base.days[0] + " (a day missing or altered?)"}},
      {"delete the first day",
       [](const Folder& f) { fs::remove(f.day(0)); },
       {d1 + ": record 0: the chain does not follow from any earlier journal (a day missing?)"}},
      {"delete the last day",
       [](const Folder& f) { fs::remove(f.day(2)); },
       {d2 + ": the journal is missing (file deleted?)"}},
      {"delete control.ojl",
       [](const Folder& f) { fs::remove(f.orders / "control.ojl"); },
       {"control.ojl: the journal is missing (file deleted?)", kKillStateUnknownText},
       true},
      {"delete control.ojl and its head",
       [](const Folder& f) {
         fs::remove(f.orders / "control.ojl");
         fs::remove(f.orders / "control.ojl.head");
       },
       {"control.ojl: the journal is missing (file deleted?)", kKillStateUnknownText},
       true},
      {"shorten control.ojl",
       [](const Folder& f) { fs::resize_file(f.orders / "control.ojl", 4 * 256); },
       {"control.ojl: the journal ends at record 3 but had reached record 4 (file shortened?)", kKillStateUnknownText},
       true},
      {"control.ojl below one record",
       [](const Folder& f) { fs::resize_file(f.orders / "control.ojl", 100); },
       {kKillStateUnknownText},
       true},
      {"delete the days' head",
       [](const Folder& f) { fs::remove(f.orders / kAccount / kDayHeadName); },
       {"SIM-broker/days.head: the head is missing (file deleted?)"}},
      {"cut today and delete the days' head",
       [](const Folder& f) {
         fs::resize_file(f.day(2), 2 * 256);
         fs::remove(f.orders / kAccount / kDayHeadName);
       },
       {"SIM-broker/days.head: the head is missing (file deleted?)"}},
      {"delete control.ojl's head",
       [](const Folder& f) { fs::remove(f.orders / "control.ojl.head"); },
       {"control.ojl.head: the head is missing (file deleted?)", kKillStateUnknownText},
       true},
      {"shorten control.ojl and delete its head",
       [](const Folder& f) {
         fs::resize_file(f.orders / "control.ojl", 2 * 256);
         fs::remove(f.orders / "control.ojl.head");
       },
       {"control.ojl.head: the head is missing (file deleted?)", kKillStateUnknownText},
       true},
      {"damaged head",
       [](const Folder& f) { fs::resize_file(f.orders / kAccount / kDayHeadName, 20); },
       {"SIM-broker/days.head: the head is damaged"}},
  };
  // Bytes of a middle day and of the control journal flipped in turn: every
  // byte of one record, and in every record each field's edges.
  const std::vector<size_t> edges = {0, 1, 2, 3, 7, 8, 15, 16, 23, 24, 31, 32, 63, 64, 159, 223, 224, 240, 255};
  for (const int which : {0, 1}) {
    const size_t size = which == 0 ? fs::file_size(base.day(1)) : fs::file_size(base.orders / "control.ojl");
    for (size_t at = 0; at < size; ++at) {
      if (!(which == 0 && at / 256 == 1) && std::find(edges.begin(), edges.end(), at % 256) == edges.end()) continue;
      const std::string name = which == 0 ? d1 : std::string("control.ojl");
      Case c;
      c.name = name + " byte " + std::to_string(at);
      c.change = [which, at](const Folder& f) {
        flip(which == 0 ? f.day(1) : (f.orders / "control.ojl").string(), at);
      };
      c.expect = {name + ": record " + std::to_string(at / 256) + ": the chain does not follow (file altered?)"};
      // The control journal's last hash is its head's: a change there is also a rewrite after the flush.
      c.unknown = which == 1 && at >= 4 * 256 + 224;
      cases.push_back(c);
    }
  }
  std::vector<fs::path> folders;
  std::vector<std::vector<std::string>> found;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path root = dir.path / ("m" + std::to_string(i));
    fs::copy(dir.path / "base", root, fs::copy_options::recursive);
    Folder f = base;
    f.orders = root / "orders";
    cases[i].change(f);
    const OrdersCheck c = everything(f.orders, f.today());
    for (const std::string& want : cases[i].expect) EXPECT_TRUE(has(c.problems, want)) << cases[i].name << ": " << want;
    EXPECT_EQ(c.control.unknown, cases[i].unknown) << cases[i].name;
    folders.push_back(f.orders);
    found.push_back(c.problems);
  }
  expect_reference_agrees(
      folders, found, [&](size_t i) { return cases[i].name; }, base.today(), dir.path);
}

// Every bit flip of either head (the days' and the control journal's) is
// refused, in the words of what it broke: the mark, the name's length, the
// name or the zeros after it make the head damaged; a changed count or hash
// no longer matches the journal; a day's name that no longer names the day
// names a day that is missing. Both verifiers agree on every flip.
TEST(JournalCheck, EveryFlippedHeadBitIsRefused) {
  TempDir dir;
  const Folder base(dir.path / "base");
  ASSERT_TRUE(ours(base).empty()) << ours(base).front();
  struct Case {
    std::string name;
    fs::path head;  // relative to the orders folder
    size_t at;
    uint8_t bit;
    std::string expect;
    bool unknown;
  };
  std::vector<Case> cases;
  for (const bool control : {false, true}) {
    const fs::path rel = control ? fs::path("control.ojl.head") : fs::path(kAccount) / kDayHeadName;
    const std::string label = control ? "control.ojl.head" : kAccount + "/" + kDayHeadName;
    std::ifstream in(base.orders / rel, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(b.size(), 128u);
    uint64_t count = 0;
    uint16_t len = 0;
    std::memcpy(&count, b.data() + 8, 8);
    std::memcpy(&len, b.data() + 48, 2);
    const std::string name(reinterpret_cast<const char*>(b.data()) + 50, len);
    ASSERT_EQ(name, control ? "control.ojl" : base.today());
    const fs::path journal = control ? base.orders / "control.ojl" : base.orders / kAccount / name;
    const uint64_t records = fs::file_size(journal) / 256;
    ASSERT_EQ(records, count);
    const std::string file = control ? name : kAccount + "/" + name;
    const std::string damaged = label + ": the head is damaged";
    for (size_t at = 0; at < 128; ++at) {
      for (const uint8_t bit : {uint8_t{0x01}, uint8_t{0x80}}) {
        Case c{label + " byte " + std::to_string(at) + " bit " + std::to_string(bit), rel, at, bit, damaged, false};
        if (at >= 8 && at < 16) {
          const uint64_t n = count ^ (uint64_t{bit} << (8 * (at - 8)));
          if (n > records)
            c.expect = file + ": the journal ends at record " + std::to_string(records - 1) +
                       " but had reached record " + std::to_string(n - 1) + " (file shortened?)";
          else if (n > 0)
            c.expect = file + ": record " + std::to_string(n - 1) +
                       ": the chain does not follow the last flush (file altered?)";
        } else if (at >= 16 && at < 48) {
          c.expect = file + ": record " + std::to_string(count - 1) +
                     ": the chain does not follow the last flush (file altered?)";
        } else if (!control && at >= 50 && at < 50u + len) {
          std::string other = name;
          other[at - 50] = static_cast<char>(other[at - 50] ^ bit);
          const auto ch = static_cast<unsigned char>(other[at - 50]);
          if (ch >= 0x20 && ch <= 0x7E && ch != '/' && ch != '\\') {
            ASSERT_FALSE(fs::exists(base.orders / kAccount / other)) << other;
            c.expect = kAccount + "/" + other + ": the journal is missing (file deleted?)";
          }
        }
        c.unknown = control && c.expect != damaged;
        cases.push_back(c);
      }
    }
  }
  std::vector<fs::path> folders;
  std::vector<std::vector<std::string>> found;
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path root = dir.path / ("h" + std::to_string(i));
    fs::copy(dir.path / "base", root, fs::copy_options::recursive);
    const fs::path head = root / "orders" / cases[i].head;
    {
      std::fstream f(head, std::ios::in | std::ios::out | std::ios::binary);
      f.seekg(static_cast<std::streamoff>(cases[i].at));
      const char ch = static_cast<char>(f.get());
      f.seekp(static_cast<std::streamoff>(cases[i].at));
      f.put(static_cast<char>(ch ^ static_cast<char>(cases[i].bit)));
    }
    const OrdersCheck c = everything(root / "orders", base.today());
    EXPECT_TRUE(has(c.problems, cases[i].expect)) << cases[i].name << ": " << cases[i].expect;
    EXPECT_EQ(c.control.unknown, cases[i].unknown) << cases[i].name;
    folders.push_back(root / "orders");
    found.push_back(c.problems);
  }
  expect_reference_agrees(
      folders, found, [&](size_t i) { return cases[i].name; }, base.today(), dir.path);
}

// A head names any plain file name of up to 78 characters, and reads back as written.
TEST(JournalCheck, HeadsOfEveryNameLengthReadBack) {
  TempDir dir;
  for (const size_t n : {size_t{1}, size_t{11}, size_t{78}}) {
    const std::string path = (dir.path / ("h" + std::to_string(n))).string();
    JournalHead h{std::string(n, 'a'), 7, Hash32{}};
    h.last_hash[31] = 9;
    ASSERT_TRUE(journal_head_write(path, h));
    const auto back = journal_head_read(path, h.file);
    ASSERT_TRUE(back && *back) << n;
    EXPECT_EQ((*back)->file, h.file);
    EXPECT_EQ((*back)->records, 7u);
    EXPECT_EQ((*back)->last_hash, h.last_hash);
    const auto other = journal_head_read(path, "b");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().text, "h" + std::to_string(n) + ": the head is damaged");
  }
  EXPECT_FALSE(journal_head_write((dir.path / "long").string(), JournalHead{std::string(79, 'a'), 1, Hash32{}}));
}

// A record cut short by a crash is cut off when the journal is opened, the
// mend is said, and the chain goes on from the last whole record.
TEST(JournalCheck, OpenCutsATornRecordAndHeadsFollowFlushes) {
  TempDir dir;
  Folder f(dir.path);
  const std::string today = f.day(2);
  const auto before = journal_verify_chain(today);
  ASSERT_TRUE(before);
  {
    std::ofstream out(today, std::ios::app | std::ios::binary);
    out << std::string(100, 'x');
  }
  EXPECT_TRUE(ours(f).empty());  // today's torn record is the opener's to mend
  auto w = journal_open(today, Hash32{}, (f.orders / kAccount / kDayHeadName).string());
  ASSERT_TRUE(w) << w.error().text;
  const std::string name = fs::path(today).filename().string();
  EXPECT_EQ(w->repaired,
            name + ": the file ended inside a record; its last 100 bytes were cut off and kept in " + name + ".torn");
  {
    // The cut bytes are kept beside the journal.
    std::ifstream torn(today + ".torn", std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(torn)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, std::string(100, 'x'));
  }
  EXPECT_EQ(w->last_index, before->first);
  ASSERT_TRUE(live_journal_append(*w, 8, 0, 0, kT0, 0, {}));
  ASSERT_TRUE(journal_flush(*w));
  const auto head = journal_head_read((f.orders / kAccount / kDayHeadName).string());
  ASSERT_TRUE(head && *head);
  EXPECT_EQ((*head)->file, f.days[2]);
  EXPECT_EQ((*head)->records, before->first + 2);
  EXPECT_EQ((*head)->last_hash, w->last_hash);
  EXPECT_TRUE(ours(f).empty());
}

// A session running past midnight keeps writing the file it opened at its
// start: no later day's file is made, and a start on a later day finds the
// folder sound and chains its own day's file from that file's last record.
TEST(JournalCheck, AJournalRunningPastMidnightStaysInItsStartDaysFile) {
  TempDir dir;
  const fs::path orders = dir.path / "orders";
  const fs::path account = orders / kAccount;
  {
    auto c = journal_open((orders / "control.ojl").string(), Hash32{},
                          journal_control_head_path((orders / "control.ojl").string()));
    ASSERT_TRUE(c && journal_flush(*c));
  }
  const std::string first = journal_day_name(kT0);
  auto w = journal_open((account / first).string(), Hash32{}, (account / kDayHeadName).string());
  ASSERT_TRUE(w);
  OrderJournal j;
  j.file = std::move(*w);
  const int64_t midnight = (kT0 / kDay + 1) * kDay;
  ASSERT_TRUE(journal_write_batch(j, std::vector{control(kControlEnabled, 1)}, midnight - 1));
  ASSERT_TRUE(journal_write_batch(j, std::vector{control(kControlArmed, 1), control(kControlArmed, 0)}, midnight));
  ASSERT_TRUE(journal_write_batch(j, std::vector{control(kControlReconcile, 0)}, midnight + 2 * kDay + 7));
  ASSERT_TRUE(journal_flush(*j.file));
  const auto records = journal_read_records((account / first).string());
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 5u);  // the genesis record and every record of the session
  EXPECT_EQ((*records)[4].time_ns, midnight + 2 * kDay + 7);
  for (int64_t d = 1; d <= 3; ++d) EXPECT_FALSE(fs::exists(account / journal_day_name(kT0 + d * kDay)));
  const auto head = journal_head_read((account / kDayHeadName).string());
  ASSERT_TRUE(head && *head);
  EXPECT_EQ((*head)->file, first);
  EXPECT_EQ((*head)->records, 5u);

  // The start on a later day.
  const std::string later = journal_day_name(midnight + 2 * kDay);
  EXPECT_EQ(journal_check_orders(orders.string(), "control.ojl", later).problems, std::vector<std::string>{});
  EXPECT_EQ(reference({orders}, later, dir.path)[orders.string()], std::vector<std::string>{});
  const DayJournalCheck days = journal_check_days(account.string(), later);
  EXPECT_EQ(days.seed, records->back().hash());
  auto next = journal_open((account / later).string(), days.seed, (account / kDayHeadName).string());
  ASSERT_TRUE(next && journal_flush(*next));
  EXPECT_EQ(journal_check_orders(orders.string(), "control.ojl", later).problems, std::vector<std::string>{});
}

// Earlier builds went on in the new day's file past midnight, chained from
// the day before and opened with a session start record: such folders still
// read sound.
TEST(JournalCheck, AFolderRolledPastMidnightStillReadsSound) {
  TempDir dir;
  const fs::path orders = dir.path / "orders";
  const fs::path account = orders / kAccount;
  {
    auto c = journal_open((orders / "control.ojl").string(), Hash32{},
                          journal_control_head_path((orders / "control.ojl").string()));
    ASSERT_TRUE(c && journal_flush(*c));
  }
  const int64_t midnight = (kT0 / kDay + 1) * kDay;
  const std::string head_path = (account / kDayHeadName).string();
  const std::vector<uint8_t> start(48, 7);
  Hash32 seed{};
  for (const int64_t t : {kT0, midnight, midnight + 2 * kDay}) {
    auto w = journal_open((account / journal_day_name(t)).string(), seed, head_path);
    ASSERT_TRUE(w);
    ASSERT_TRUE(live_journal_append(*w, 1, 0, 0, t, 0, start));
    ASSERT_TRUE(live_journal_append(*w, 8, 0, 0, t + 1, 0, std::vector<uint8_t>(16, 1)));
    ASSERT_TRUE(journal_flush(*w));
    seed = w->last_hash;
  }
  for (const std::string& today : {journal_day_name(midnight + 2 * kDay), journal_day_name(midnight + 3 * kDay)}) {
    EXPECT_EQ(journal_check_orders(orders.string(), "control.ojl", today).problems, std::vector<std::string>{})
        << today;
    EXPECT_EQ(reference({orders}, today, dir.path)[orders.string()], std::vector<std::string>{}) << today;
  }
  EXPECT_EQ(journal_check_days(account.string(), journal_day_name(midnight + 3 * kDay)).seed, seed);
}

// A start reads only the first and last record of the earlier days the last
// check proved sound, whatever their files' times say; the whole check that
// follows it reads them whole and finds what the start could not, and a day
// it finds altered is read whole again at the next start.
TEST(JournalCheck, DaysProvenSoundAreCheckedWholeAfterTheStart) {
  TempDir dir;
  Folder f(dir.path);
  const std::string account = (f.orders / kAccount).string();
  fs::remove(fs::path(account) / kDayIndexName);  // without it, every day is read whole
  const DayJournalCheck first = journal_check_days(account, f.today());
  EXPECT_EQ(first.problems, std::vector<std::string>{});
  EXPECT_EQ(first.days_read, 3u);
  EXPECT_TRUE(fs::exists(fs::path(account) / kDayIndexName));
  const DayJournalCheck again = journal_check_days(account, f.today());
  EXPECT_EQ(again.problems, std::vector<std::string>{});
  EXPECT_EQ(again.days_read, 1u);  // today only
  EXPECT_EQ(again.partial, (std::vector<std::string>{f.days[0], f.days[1]}));
  EXPECT_EQ(again.seed, first.seed);
  EXPECT_EQ(journal_verify_days_whole(account, again.partial), std::vector<std::string>{});
  EXPECT_TRUE(ours(f).empty());
  // A record inside the first day changed, the file's time put back, and the
  // first record's own hash changed in the second day.
  for (const auto& [day, at] : {std::pair{0, 256 + 40}, std::pair{1, 224}}) {
    const auto time = fs::last_write_time(f.day(day));
    flip(f.day(day), at);
    fs::last_write_time(f.day(day), time);
  }
  const DayJournalCheck fast = journal_check_days(account, f.today());
  EXPECT_EQ(fast.problems, std::vector<std::string>{});
  EXPECT_EQ(fast.days_read, 1u);
  const std::vector<std::string> whole = journal_verify_days_whole(account, fast.partial);
  EXPECT_EQ(whole, (std::vector<std::string>{f.days[0] + ": record 1: the chain does not follow (file altered?)",
                                             f.days[1] + ": record 0: the chain does not follow (file altered?)"}));
  const DayJournalCheck next = journal_check_days(account, f.today());
  EXPECT_EQ(next.days_read, 3u);  // no longer vouched for
  EXPECT_TRUE(has(next.problems, f.days[0] + ": record 1: the chain does not follow (file altered?)"));
  flip(f.day(0), 256 + 40);
  flip(f.day(1), 224);
  fs::remove(f.day(0));  // the next day no longer follows from anything
  const DayJournalCheck missing = journal_check_days(account, f.today());
  EXPECT_TRUE(has(missing.problems,
                  f.days[1] + ": record 0: the chain does not follow from any earlier journal (a day missing?)"));
}

}  // namespace
}  // namespace qx::exec
