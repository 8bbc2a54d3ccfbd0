// The cloud sync window without a window: the licences file, the sync switch and its
// texts, and the count of items on its own thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/cloud/about.hpp"
#include "app/cloud/sync_view.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {

// Takes one folder through a chain of states: no file, a folder of that name, a real file, an
// unreadable file, no file again. Each step needs what the last one left on disk.
TEST(LicencesFile, BesideTheProgramOrSaidWhereItIs) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qx_licences_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string exe = (dir / "qx-launcher").string();
  EXPECT_EQ(licences_file_error(exe).value_or(""),
            "THIRD_PARTY_LICENSES.txt is not next to the program here; it is in the zip and the installer");
  fs::create_directories(dir / "THIRD_PARTY_LICENSES.txt");  // a folder of that name is no file
  EXPECT_TRUE(licences_file_error(exe).has_value());
  fs::remove(dir / "THIRD_PARTY_LICENSES.txt");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next check.
  std::ofstream(dir / "THIRD_PARTY_LICENSES.txt") << "licences\n";
  EXPECT_FALSE(licences_file_error(exe).has_value());
  EXPECT_EQ(licences_file_error("").value_or(""), "the folder of the program is not known");
  // Opened by the system's open action with the file's full path; its failure said in the system's words.
  std::vector<std::string> asked;
  // Makes an opener that notes the path it was given and then reports the chosen outcome; both
  // openers share the one list.
  auto opener = [&asked](bool ok) {
    return [&asked, ok](const std::string& path) {
      asked.push_back(path);
      return ok;
    };
  };
  EXPECT_FALSE(open_licences_file(exe, opener(true)).has_value());
  EXPECT_EQ(open_licences_file(exe, opener(false)).value_or(""),
            "The system could not open it (is a default mail program or browser set up?)");
  EXPECT_EQ(asked, (std::vector<std::string>(2, (dir / "THIRD_PARTY_LICENSES.txt").string())));
  // Root can read a file whatever its permission bits say, so the unreadable case would not show
  // there.
  if (::geteuid() != 0) {
    fs::permissions(dir / "THIRD_PARTY_LICENSES.txt", fs::perms::none);
    EXPECT_EQ(open_licences_file(exe, opener(true)).value_or(""),
              "THIRD_PARTY_LICENSES.txt is not next to the program here; it is in the zip and the installer");
    fs::permissions(dir / "THIRD_PARTY_LICENSES.txt", fs::perms::owner_all);
  }
  fs::remove(dir / "THIRD_PARTY_LICENSES.txt");
  EXPECT_EQ(open_licences_file(exe, opener(true)).value_or(""),
            "THIRD_PARTY_LICENSES.txt is not next to the program here; it is in the zip and the installer");
  // Still the two calls from above: the checks with the file unreadable or removed never reached
  // the opener.
  EXPECT_EQ(asked.size(), 2u) << "nothing is opened that is not there";
  EXPECT_EQ(legal_notice_lines().size(), 10u);
  fs::remove_all(dir);
}

// A settings store that refuses the keys it is told to and records what it took.
struct FakeSettings {
  std::map<std::string, std::string> written;
  std::vector<std::string> refuse;
  // The writer holds a pointer to this object, so the object must outlive it, and keys added to
  // refuse later still count. A returned text means refused and leaves written as it was; nullopt
  // means stored.
  SyncSettingWrite writer() {
    return [this](std::string_view key, core::JsonValue v) -> std::optional<std::string> {
      if (std::find(refuse.begin(), refuse.end(), key) != refuse.end()) return std::string("too long");
      written[std::string(key)] = v.is_bool() ? (v.b ? "true" : "false") : v.s;
      return std::nullopt;
    };
  }
};

// A written switch clears the failures and the error, asks for a sync and has the texts read
// again; a refused one leaves all of that alone.
TEST(CloudSyncApply, SwitchTogglesWithItsToastAndResetsOnlyWhenWritten) {
  struct Case {
    const char* what;
    bool turn_on;
    bool refused;
    const char* toast;  // nullptr: none
  };
  const Case cases[] = {
      {"on", true, false, "Cloud sync is on."},
      {"off", false, false, "Cloud sync is off. Nothing more will be copied."},
      {"refused", true, true, nullptr},
  };
  for (const Case& c : cases) {
    FakeSettings settings;
    if (c.refused) settings.refuse = {"sync.enabled"};
    CloudSyncState worker;
    // Set to values that a reset would change, so that both a reset and its absence can be seen.
    worker.failures = 3;
    worker.last_error = "Server said no";
    CloudSyncPass pass;
    pass.snapshot_taken = true;
    CloudSyncView v;
    v.enable_request = c.turn_on;
    std::vector<std::string> toasts;
    cloud_sync_apply(v, pass, worker, settings.writer(), toasts);
    if (c.toast) {
      EXPECT_EQ(toasts, std::vector<std::string>{c.toast}) << c.what;
      // The map's index operator adds an empty string for a key never written, which then fails
      // the comparison.
      EXPECT_EQ(settings.written["sync.enabled"], c.turn_on ? "true" : "false");
      EXPECT_EQ(worker.failures, 0u) << c.what;
      EXPECT_FALSE(worker.last_error) << c.what;
      EXPECT_TRUE(worker.sync_now) << c.what;
      EXPECT_FALSE(pass.snapshot_taken) << c.what;
    } else {
      EXPECT_TRUE(toasts.empty()) << c.what;
      EXPECT_EQ(worker.failures, 3u) << c.what;
      EXPECT_TRUE(worker.last_error) << c.what;
      EXPECT_FALSE(worker.sync_now) << c.what;
      EXPECT_TRUE(pass.snapshot_taken) << c.what;
    }
  }
}

// One view and one pass go through a chain of calls, so each step starts from the flags and stored
// texts the step before left behind.
TEST(CloudSyncApply, CommittedTextsAreWrittenAndResetEvenWhenRefused) {
  FakeSettings settings;
  settings.refuse = {"sync.server_url"};
  CloudSyncState worker;
  worker.failures = 2;
  CloudSyncPass pass{true, "/old", "https://old.example", nullptr};
  CloudSyncView v;
  v.folder_text = " /home/you/Dropbox/Ostrevo ";
  v.server_text = "https://new.example";
  // Typed but not committed: nothing happens.
  std::vector<std::string> toasts;
  cloud_sync_apply(v, pass, worker, settings.writer(), toasts);
  EXPECT_TRUE(settings.written.empty());
  EXPECT_TRUE(pass.snapshot_taken);
  EXPECT_EQ(worker.failures, 2u);
  // Committed: the folder is written as typed (not trimmed), the refused address is kept
  // in the stored copy without a message; both reset.
  v.folder_commit = v.server_commit = true;
  cloud_sync_apply(v, pass, worker, settings.writer(), toasts);
  EXPECT_EQ(settings.written["sync.folder"], " /home/you/Dropbox/Ostrevo ");
  // Asked with count, since the index operator would itself add the key.
  EXPECT_EQ(settings.written.count("sync.server_url"), 0u);
  EXPECT_EQ(pass.stored_folder, " /home/you/Dropbox/Ostrevo ");
  EXPECT_EQ(pass.stored_server, "https://new.example");
  EXPECT_TRUE(toasts.empty());
  EXPECT_FALSE(pass.snapshot_taken);
  EXPECT_EQ(worker.failures, 0u);
  EXPECT_TRUE(worker.sync_now);
  // A commit of the stored text again writes nothing; the same way of syncing neither.
  settings.written.clear();
  // Put back by hand, or this call's effect could not be told from the last one's.
  pass.snapshot_taken = true;
  worker.sync_now = false;
  // The folder commit is still set from before, but its text now equals the stored one, so no
  // write follows.
  v.server_commit = false;
  v.backend = "folder";
  v.backend_request = "folder";
  cloud_sync_apply(v, pass, worker, settings.writer(), toasts);
  EXPECT_TRUE(settings.written.empty());
  EXPECT_TRUE(pass.snapshot_taken);
  // Another way of syncing is written and resets; "Sync now" only asks for a sync.
  v.folder_commit = false;
  // v.backend is still "folder", so this request counts as a change.
  v.backend_request = "server";
  cloud_sync_apply(v, pass, worker, settings.writer(), toasts);
  EXPECT_EQ(settings.written["sync.backend"], "server");
  EXPECT_FALSE(pass.snapshot_taken);
  pass.snapshot_taken = true;
  worker.sync_now = false;
  worker.failures = 4;
  // A fresh view carries no other request. The four failures stay, unlike after a changed setting.
  CloudSyncView now;
  now.sync_now_request = true;
  cloud_sync_apply(now, pass, worker, settings.writer(), toasts);
  EXPECT_TRUE(worker.sync_now);
  EXPECT_EQ(worker.failures, 4u);
  EXPECT_TRUE(pass.snapshot_taken);
}

TEST(SyncCount, CountsOnItsOwnNamedThreadAndArrivesOnce) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_sync_count_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string thread_name, folder_seen;
  // Guards the two strings, which the counting thread writes and the test thread reads.
  std::mutex mu;
  // Captures locals by reference, so the test must wait for the counts before it leaves.
  auto job = sync_count_start(dir.string(), [&](const std::string& folder) {
    std::lock_guard g(mu);
    thread_name = platform::kernel_thread_name();
    folder_seen = folder;
    return std::vector<sync::ItemCount>{{"layouts", 2}, {"drawings", 5}};
  });
  // Must stop here on a null job: polling one returns false, as checked further down, so the loop
  // below would never end.
  ASSERT_TRUE(job);
  std::vector<sync::ItemCount> counts;
  while (!sync_count_poll(job, counts)) std::this_thread::yield();
  EXPECT_FALSE(job) << "the channel is dropped once the counts arrived";
  EXPECT_EQ(counts, (std::vector<sync::ItemCount>{{"layouts", 2}, {"drawings", 5}}));
  {
    std::lock_guard g(mu);
    EXPECT_EQ(thread_name, "qx-sync-count");
    EXPECT_EQ(folder_seen, dir.string());
  }
  EXPECT_FALSE(sync_count_poll(job, counts));
  // The real count over an empty data folder arrives as well.
  auto real = sync_count_start(dir.string());
  ASSERT_TRUE(real);
  while (!sync_count_poll(real, counts)) std::this_thread::yield();
  // Removed only after the counts have arrived, so the folder does not vanish under the counting
  // thread.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
