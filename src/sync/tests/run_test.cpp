#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "core/json.hpp"
#include "py_helpers.hpp"
#include "sync/backend.hpp"
#include "sync/item.hpp"
#include "sync/run.hpp"

namespace qx::sync {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// A user's edit as the App saves it: written beside the file and moved over it,
// so a process killed while editing never leaves a half-written file (the sync
// test that kills its child mid-run checks the sync's own writes, not the edit's).
void put_file(const fs::path& p, std::string_view text, int64_t mtime_s = 0) {
  fs::create_directories(p.parent_path());
  const fs::path part = p.parent_path() / ("." + p.filename().string() + ".part");
  std::ofstream(part, std::ios::binary) << text;
  if (mtime_s) {
    const timespec t[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ::utimensat(AT_FDCWD, part.c_str(), t, 0);
  }
  fs::rename(part, p);
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A layout file the layout reader accepts, told apart by its marker.
std::string lay(std::string_view marker) {
  return R"({"marker":")" + std::string(marker) +
         R"(","version":1,"instruments":[],"root":{"type":"tabs","active":0,"panels":[{"id":1,"kind":"chart","link":null,"settings":{}}]},"floating":[],"links":[]})";
}

// Every file under `root` whose content holds `needle`.
std::vector<std::string> files_holding(const fs::path& root, std::string_view needle) {
  std::vector<std::string> hits;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && read_file(e.path()).find(needle) != std::string::npos)
      hits.push_back(e.path().lexically_relative(root).string());
  return hits;
}

// Two computers' data folders and the folder they share.
struct TwoComputers {
  ScratchDir dir;
  fs::path a = dir.path / "A", b = dir.path / "B", shared = dir.path / "Share" / "OstrevoSync";
  std::unique_ptr<SyncBackend> backend = make_folder_backend(shared.string());
  TwoComputers() {
    fs::create_directories(a);
    fs::create_directories(b);
  }
  std::string sync(const fs::path& data, uint64_t now = 1000) {
    auto r = sync_run(*backend, data.string(), now);
    return r ? sync_report_text(*r) : "error: " + sync_error_display(r.error());
  }
};

TEST(SyncRun, TwoComputersKeepOneSetupAndTheirOwnSecrets) {
  TwoComputers t;
  put_file(t.a / "settings.json",
           R"({"version":1,"values":{"chart.theme":"dark","alerts.api_key":"S3CRET","fund.cftc_token":"T0KEN",)"
           R"("data.folder":"/mine","sync.folder":"/x","fund.contact":"me@x"}})");
  put_file(t.a / "layouts/a.json", lay("first"));
  put_file(t.b / "settings.json", R"({"version":1,"values":{"data.folder":"/theirs"}})", 1000);
  // B's settings.json is older than A's, so B takes A's and keeps its own folder.
  EXPECT_EQ(t.sync(t.a), "2 sent");
  const SyncState sa = sync_state_load(t.a.string());
  EXPECT_EQ(sa.items.size(), 2u);
  EXPECT_EQ(sa.items.at("layouts/a.json").version, 1u);
  for (const char* secret : {"S3CRET", "T0KEN", "/mine", "/x", "me@x"})
    EXPECT_TRUE(files_holding(t.shared, secret).empty()) << secret;

  EXPECT_EQ(t.sync(t.b), "2 received, 1 in conflict");
  EXPECT_EQ(read_file(t.b / "layouts/a.json"), read_file(t.a / "layouts/a.json"));
  const auto settings_b = core::json_parse(read_file(t.b / "settings.json"));
  ASSERT_TRUE(settings_b);
  EXPECT_EQ(core::json_get_path(*settings_b, "values")->obj.size(), 2u);
  EXPECT_EQ(core::json_object_get(*core::json_object_get(*settings_b, "values"), "data.folder")->s, "/theirs");
  EXPECT_EQ(core::json_object_get(*core::json_object_get(*settings_b, "values"), "chart.theme")->s, "dark");
  EXPECT_TRUE(fs::exists(t.b / "settings.json.conflict"));
  EXPECT_EQ(t.sync(t.b), "everything up to date (2 items)");
  EXPECT_EQ(t.sync(t.a), "everything up to date (2 items)");
}

TEST(SyncRun, BothChangedKeepsBothEdits) {
  TwoComputers t;
  put_file(t.a / "layouts/x.json", lay("0"), 1000);
  EXPECT_EQ(t.sync(t.a), "1 sent");
  EXPECT_EQ(t.sync(t.b), "1 received");
  put_file(t.a / "layouts/x.json", lay("edit-A"), 2000);
  put_file(t.b / "layouts/x.json", lay("edit-B"), 3000);
  EXPECT_EQ(t.sync(t.a), "1 sent");
  // B's edit is newer: it is kept and sent, A's becomes the conflict copy on B.
  auto rb = sync_run(*t.backend, t.b.string(), 5);
  ASSERT_TRUE(rb);
  EXPECT_EQ(sync_report_text(*rb), "1 sent, 1 in conflict");
  ASSERT_EQ(rb->conflicts.size(), 1u);
  EXPECT_EQ(rb->conflicts[0].resolution, ConflictResolution::KeptLocal);
  EXPECT_EQ(rb->conflicts[0].copy_path, (t.b / "layouts/x.json.conflict").string());
  EXPECT_EQ(t.sync(t.a), "1 received");
  EXPECT_EQ(read_file(t.a / "layouts/x.json"), read_file(t.b / "layouts/x.json"));
  EXPECT_EQ(files_holding(t.dir.path / "A", "edit-B").size() + files_holding(t.dir.path / "B", "edit-B").size(), 2u);
  EXPECT_EQ(files_holding(t.b, "edit-A"), std::vector<std::string>{"layouts/x.json.conflict"});

  // Equal times: the remote side wins and this computer's version is the copy.
  put_file(t.a / "layouts/x.json", lay("A2"), 4000);
  EXPECT_EQ(t.sync(t.a, 4000000), "1 sent");
  put_file(t.b / "layouts/x.json", lay("B2"), 4000);
  auto eq = sync_run(*t.backend, t.b.string(), 7);
  ASSERT_TRUE(eq);
  EXPECT_EQ(sync_report_text(*eq), "1 received, 1 in conflict");
  EXPECT_EQ(eq->conflicts[0].resolution, ConflictResolution::TookRemote);
  EXPECT_EQ(read_file(t.b / "layouts/x.json.conflict2"), lay("B2"));
}

TEST(SyncRun, WatchlistsMergeAndMergedVersionsCarryTheRunTime) {
  TwoComputers t;
  put_file(t.a / "watchlists/w.json", R"({"symbols":["binance:BTCUSDT"]})", 1000);
  t.sync(t.a);
  t.sync(t.b);
  put_file(t.a / "watchlists/w.json", R"({"symbols":["binance:BTCUSDT","kraken:XBTUSD"]})", 2000);
  put_file(t.b / "watchlists/w.json", R"({"symbols":["binance:BTCUSDT","coinbase:ETH-USD"]})", 3000);
  EXPECT_EQ(t.sync(t.a), "1 sent");
  auto r = sync_run(*t.backend, t.b.string(), 1234567);
  ASSERT_TRUE(r);
  EXPECT_EQ(sync_report_text(*r), "1 merged, 1 in conflict");
  EXPECT_FALSE(r->conflicts[0].copy_path);
  auto stored = t.backend->get("watchlists/w.json");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->header.modified_ms, 1234567);
  const auto merged = core::json_parse((*stored)->content);
  EXPECT_EQ(core::json_to_string(*core::json_object_get(*merged, "symbols")),
            R"(["binance:BTCUSDT","coinbase:ETH-USD","kraken:XBTUSD"])");
  EXPECT_EQ(t.sync(t.a), "1 received");

  // A member outside the merged list takes the newer side's value; a merge leaves no copy.
  put_file(t.a / "watchlists/w.json", R"({"symbols":[],"title":"from A"})", 5000);
  put_file(t.b / "watchlists/w.json", R"({"symbols":["x"],"title":"from B"})", 6000);
  EXPECT_EQ(t.sync(t.a), "1 sent");
  auto r2 = sync_run(*t.backend, t.b.string(), 99);
  ASSERT_TRUE(r2);
  EXPECT_EQ(sync_report_text(*r2), "1 merged, 1 in conflict");
  ASSERT_EQ(r2->conflicts.size(), 1u);
  EXPECT_EQ(r2->conflicts[0].resolution, ConflictResolution::Merged);
  EXPECT_FALSE(r2->conflicts[0].copy_path);
  EXPECT_TRUE(files_holding(t.b, "from A").empty());
  EXPECT_EQ(files_holding(t.b, "from B"), std::vector<std::string>{"watchlists/w.json"});
  EXPECT_FALSE(fs::exists(t.b / "watchlists/w.json.conflict"));
}

// Both computers stored version 2 in the same moment; the rename of B's file came last.
TEST(SyncRun, ALostRaceInTheSharedFolderKeepsTheLosersEdit) {
  TwoComputers t;
  put_file(t.a / "layouts/x.json", lay("0"), 1000);
  t.sync(t.a);
  t.sync(t.b);
  put_file(t.a / "layouts/x.json", lay("edit-A"), 2000);
  EXPECT_EQ(t.sync(t.a), "1 sent");
  const SyncItemHeader b2{"layouts/x.json", 2, content_hash_hex(lay("edit-B")), 1500, "dev-b", lay("edit-B").size()};
  put_file(t.shared / "layouts%2Fx.json.qxitem", item_header_line(b2) + "\n" + lay("edit-B"));
  EXPECT_EQ(t.sync(t.a), "1 sent, 1 in conflict");
  EXPECT_EQ(read_file(t.a / "layouts/x.json"), lay("edit-A"));
  EXPECT_EQ(read_file(t.a / "layouts/x.json.conflict"), lay("edit-B"));
}

TEST(SyncRun, ProblemsStayWithTheirItem) {
  TwoComputers t;
  put_file(t.a / "layouts/k.json", R"({"apiKey":"S3CRET"})");
  put_file(t.a / "layouts/big.json", std::string(kItemContentLimit + 1, ' '));
  put_file(t.a / "settings.json", "{");
  put_file(t.a / "layouts/ok.json", lay("ok"));
  auto r = sync_run(*t.backend, t.a.string(), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->sent, std::vector<std::string>{"layouts/ok.json"});
  ASSERT_EQ(r->held_back.size(), 2u);
  EXPECT_EQ(r->held_back[0].text, "layouts/big.json is too large to sync");
  EXPECT_EQ(r->held_back[1].text, "held back: layouts/k.json has a member named like a credential (apiKey)");
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].id, "settings.json");
  EXPECT_TRUE(r->failed[0].text.starts_with("bad JSON: JSON error at byte 1"));
  EXPECT_FALSE(fs::exists(t.shared / "layouts%2Fk.json.qxitem"));
  EXPECT_TRUE(files_holding(t.shared, "S3CRET").empty());

  // A received watchlist that this computer could not use is failed, not written.
  fs::remove(t.a / "settings.json");
  std::string many = R"({"symbols":[)";
  for (int i = 0; i < 5001; ++i) many += (i ? ",\"s" : "\"s") + std::to_string(i) + "\"";
  many += "]}";
  ASSERT_TRUE(t.backend->put("watchlists/a.json", 0, many, 1, "dev-x"));
  auto rb = sync_run(*t.backend, t.b.string(), 1);
  ASSERT_TRUE(rb);
  ASSERT_EQ(rb->failed.size(), 1u);
  EXPECT_EQ(rb->failed[0].text, "held back: watchlists/a.json: the received copy is not valid (watchlist is too long)");
  EXPECT_FALSE(fs::exists(t.b / "watchlists/a.json"));
}

// A copy that may not leave this computer is held back even when the shared folder
// already holds the same bytes (stored there before the check refused such files): the
// run neither records it as agreed nor counts it as up to date.
TEST(SyncRun, ARefusedLocalCopyIsHeldBackEvenWhenTheStoredOneIsEqual) {
  TwoComputers t;
  const std::string text = R"({"apiKey":"S3CRET"})";
  put_file(t.a / "layouts/k.json", text);
  const SyncItemHeader h{"layouts/k.json", 3, content_hash_hex(text), 1, "dev-old", text.size()};
  put_file(t.shared / "layouts%2Fk.json.qxitem", item_header_line(h) + "\n" + text);
  auto r = sync_run(*t.backend, t.a.string(), 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->unchanged, 0u);
  ASSERT_EQ(r->held_back.size(), 1u);
  EXPECT_EQ(r->held_back[0].text, "held back: layouts/k.json has a member named like a credential (apiKey)");
  EXPECT_FALSE(sync_state_load(t.a.string()).items.contains("layouts/k.json"));
}

TEST(SyncRun, NineConflictCopiesAreNeverReplaced) {
  TwoComputers t;
  put_file(t.a / "layouts/x.json", lay("0"), 1000);
  t.sync(t.a);
  t.sync(t.b);
  put_file(t.a / "layouts/x.json", lay("1"), 2000);
  t.sync(t.a);
  put_file(t.b / "layouts/x.json", lay("2"), 3000);
  for (int n = 1; n <= 9; ++n) put_file(t.b / ("layouts/x.json.conflict" + (n == 1 ? "" : std::to_string(n))), "old");
  auto r = sync_run(*t.backend, t.b.string(), 1);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].text, "layouts/x.json: nine conflict copies exist; remove one and sync again");
  EXPECT_EQ(read_file(t.b / "layouts/x.json.conflict9"), "old");
  EXPECT_EQ(read_file(t.b / "layouts/x.json"), lay("2"));
}

// A back end whose every put loses the race, or whose listing fails.
class Contested final : public SyncBackend {
 public:
  bool list_fails = false;
  std::string describe() const override { return "test"; }
  std::expected<std::vector<SyncItemHeader>, SyncError> list() override {
    if (list_fails) return std::unexpected(SyncError{SyncErrorKind::Server, "down"});
    return std::vector<SyncItemHeader>{{"layouts/a.json", 1, std::string(64, 'e'), 0, "x", 0}};
  }
  std::expected<std::optional<SyncItem>, SyncError> get(std::string_view) override { return std::optional<SyncItem>{}; }
  std::expected<PutOutcome, SyncError> put(std::string_view id, uint64_t expected, std::string_view, int64_t,
                                           std::string_view) override {
    return PutOutcome{PutOutcome::Kind::Conflict, {std::string(id), expected + 1, std::string(64, 'e'), 0, "x", 0}};
  }
};

TEST(SyncRun, RetriesThreeTimesAndAFailedListingWritesNothing) {
  ScratchDir dir;
  put_file(dir.path / "layouts/a.json", lay("mine"));
  put_file(dir.path / "sync_state.json",
           R"({"items":{"layouts/a.json":{"version":1,"hash":")" + std::string(64, 'e') + R"("}}})");
  Contested c;
  auto r = sync_run(c, dir.path.string(), 1);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->failed.size(), 1u);
  EXPECT_EQ(r->failed[0].text, "server problem: layouts/a.json kept changing on the other side; will try again");
  EXPECT_EQ(sync_state_load(dir.path.string()).items.at("layouts/a.json"), (SyncStateEntry{1, std::string(64, 'e')}));
  fs::remove(dir.path / "sync_state.json");
  c.list_fails = true;
  auto f = sync_run(c, dir.path.string(), 1);
  ASSERT_FALSE(f);
  EXPECT_EQ(sync_error_display(f.error()), "server problem: down");
  EXPECT_FALSE(fs::exists(dir.path / "sync_state.json"));
}

}  // namespace
}  // namespace qx::sync

namespace qx::sync {
namespace {

// Random edits on both computers between syncs: every edit that no one replaced on
// purpose (by editing the file that held it) is still somewhere afterwards: the item, a
// conflict copy, or the local file of an item that could not be settled.
TEST(SyncRun, RandomEditsAllSurvive) {
  TwoComputers t;
  std::mt19937 rng(11);
  std::vector<std::string> markers;
  std::set<std::string> replaced;
  int64_t clock = 1000;
  for (int round = 0; round < 12; ++round) {
    for (const fs::path* side : {&t.a, &t.b}) {
      if (rng() % 2) {
        const std::string item = "layouts/l" + std::to_string(rng() % 3) + ".json";
        const std::string marker = "edit-" + std::to_string(round) + (side == &t.a ? "A" : "B") + item.substr(8, 2);
        const std::string before = read_file(*side / item);
        for (const auto& m : markers)
          if (before.find(m) != std::string::npos) replaced.insert(m);
        put_file(*side / item, lay(marker), ++clock);
        markers.push_back(marker);
      }
      ASSERT_TRUE(sync_run(*t.backend, side->string(), uint64_t(clock)));
    }
  }
  EXPECT_LT(replaced.size(), markers.size());
  for (const auto& m : markers)
    if (!replaced.contains(m))
      EXPECT_FALSE(files_holding(t.a, m).empty() && files_holding(t.b, m).empty()) << m << " was lost";
}

// A process syncing two computers in a loop is killed (SIGKILL) at some point of a run:
// every item file, data file and state file left parses, and the next runs bring both
// computers to the same files with nothing failed.
TEST(SyncRun, KilledMidRunLeavesFilesThatParseAndTheNextRunsConverge) {
  TwoComputers t;
  for (int i = 0; i < 120; ++i) {
    put_file(t.a / ("layouts/l" + std::to_string(i) + ".json"), lay("a" + std::to_string(i)), 1000 + i);
    put_file(t.b / ("layouts/m" + std::to_string(i) + ".json"), lay("b" + std::to_string(i)), 1000 + i);
  }
  const fs::path progress = t.dir.path / "runs";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    for (int round = 0;; ++round) {
      // Each side edits its own layouts, so only the kill can leave work half done.
      put_file(t.a / ("layouts/l" + std::to_string(round % 120) + ".json"), lay("ra" + std::to_string(round)),
               2000 + round);
      put_file(t.b / ("layouts/m" + std::to_string(round % 120) + ".json"), lay("rb" + std::to_string(round)),
               2000 + round);
      (void)sync_run(*t.backend, t.a.string(), uint64_t(3000 + round));
      (void)sync_run(*t.backend, t.b.string(), uint64_t(3000 + round));
      std::ofstream(progress) << round + 1;
    }
  }
  const auto rounds = [&] {
    const std::string text = read_file(progress);
    return text.empty() ? 0 : std::stoi(text);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (rounds() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ::kill(child, SIGKILL);
  int st = 0;
  ::waitpid(child, &st, 0);
  ASSERT_GE(rounds(), 3);

  // What the kill left: data files and states parse, and the shared folder lists.
  for (const fs::path* side : {&t.a, &t.b})
    for (const auto& e : fs::recursive_directory_iterator(*side)) {
      const std::string name = e.path().filename().string();
      if (!e.is_regular_file() || name.starts_with(".") || !name.ends_with(".json")) continue;
      EXPECT_TRUE(core::json_parse(read_file(e.path()))) << e.path();
    }
  ASSERT_TRUE(t.backend->list());

  for (int pass = 0; pass < 2; ++pass)
    for (const fs::path* side : {&t.a, &t.b}) {
      auto r = sync_run(*t.backend, side->string(), 9000);
      ASSERT_TRUE(r) << sync_error_display(r.error());
      EXPECT_TRUE(r->failed.empty()) << sync_report_text(*r);
    }
  auto last = sync_run(*t.backend, t.a.string(), 9001);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->unchanged, 240u) << sync_report_text(*last);
  for (int i = 0; i < 120; ++i)
    for (const char* f : {"l", "m"}) {
      const std::string rel = "layouts/" + std::string(f) + std::to_string(i) + ".json";
      EXPECT_EQ(read_file(t.a / rel), read_file(t.b / rel)) << rel;
    }
}

}  // namespace
}  // namespace qx::sync
