// Scrubbing, the data folder rule, the crash log's form and the panic report.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "app/start/crash_log.hpp"
#include "app/start/folders.hpp"
#include "platform/thread.hpp"

namespace qx::app {
namespace {

EnvLookup env_of(std::map<std::string, std::string> m) {
  return [m](const char* n) -> std::optional<std::string> {
    auto it = m.find(n);
    if (it == m.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Scrub, ListAndPathRule) {
  PathScrubList list = build_scrub_list(R"(C:\Users\u01\AppData\Roaming\Ostrevo)",
                                        env_of({{"APPDATA", R"(C:\Users\u01\AppData\Roaming)"},
                                                {"USERPROFILE", R"(C:\Users\u01)"},
                                                {"USERNAME", "ab"},
                                                {"COMPUTERNAME", "DESK-77"}}));
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(open C:\Users\u01\AppData\Roaming\Ostrevo\layout.json)", R"(open <data>\layout.json)"},
      {"c:/users/U01/appdata/roaming/other", "<appdata>/other"},
      {R"(C:\Users\u01\x)", R"(<home>\x)"},
      {R"(C:\Users\ab\x)", R"(C:\Users\<user>\x)"},  // two letters: only the path rule
      {"/home/u02/work", "/home/<user>/work"},
      {R"(D:\Documents and Settings\u02\x)", R"(D:\Documents and Settings\<user>\x)"},
      {"/home/\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD/x", "/home/<user>/x"},
      {R"(Users\u02 at the start)", R"(Users\u02 at the start)"},
      {R"(C:\Users\<user>\x)", R"(C:\Users\<user>\x)"},
      {"machine desk-77 here", "machine <computer> here"},
      {"/HOME/someone$rest", "/HOME/<user>$rest"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_text(list, c.in), c.out) << c.in;
}

TEST(Scrub, NamesInsideWordsAndRelativeFolders) {
  PathScrubList list = build_scrub_list("data", env_of({{"USER", "lic"}, {"HOSTNAME", "box1"}}));
  EXPECT_EQ(scrub_text(list, "malice"), "ma<user>e");
  EXPECT_EQ(scrub_text(list, "DataBase"), "<data>Base");
}

TEST(Scrub, AVariableThatIsNotUnicodeDoesNotCount) {
  PathScrubList list = build_scrub_list(
      "/srv/q",
      env_of({{"HOME", "/srv/\xFF\xFEhome"}, {"USERNAME", "tr\xC3"}, {"USER", "trader9"}, {"HOSTNAME", "box1"}}));
  for (const ScrubEntry& e : list.entries) {
    EXPECT_NE(e.placeholder, "<home>") << e.value;
    if (e.placeholder == "<user>") EXPECT_EQ(e.value, "trader9");
  }
  EXPECT_EQ(scrub_text(list, "by trader9 on box1"), "by <user> on <computer>");
}

// Without COMPUTERNAME or HOSTNAME in the environment (a Linux session seldom exports
// HOSTNAME) the system's own name is the computer name that is scrubbed.
TEST(Scrub, TheSystemsNameStandsInForAnUnexportedHostname) {
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string name(host);
  PathScrubList list = build_scrub_list("/srv/q", env_of({{"USER", "trader9"}}));
  bool listed = false;
  for (const ScrubEntry& e : list.entries) listed = listed || (e.placeholder == "<computer>" && e.value == name);
  // A value under 3 bytes is never listed, whatever its source.
  EXPECT_EQ(listed, name.size() >= 3) << name;
  if (listed) EXPECT_EQ(scrub_text(list, "on " + name + " by trader9"), "on <computer> by <user>");
}

TEST(Scrub, AddKeepsOrderAndSkipsShortValues) {
  PathScrubList list;
  scrub_list_add(list, "  ab/  ", "<user>");
  EXPECT_TRUE(list.entries.empty());
  // Every Unicode space goes at either end, the ogham and the medium mathematical space too.
  scrub_list_add(list, "\xE2\x81\x9F\xE1\x9A\x80u05\xE3\x80\x80\xE2\x81\x9F", "<user>");
  ASSERT_EQ(list.entries.size(), 1u);
  EXPECT_EQ(list.entries[0].value, "u05");
  list.entries.clear();
  scrub_list_add(list, "/srv/a\\b//", "<data>");
  ASSERT_EQ(list.entries.size(), 3u);
  EXPECT_EQ(list.entries[0].value, "/srv/a\\b");
  EXPECT_EQ(list.entries[1].value, "/srv/a/b");
  EXPECT_EQ(list.entries[2].value, "\\srv\\a\\b");
  scrub_list_add(list, "/SRV/A/B", "<home>");  // equal without case: not added again
  EXPECT_EQ(list.entries.size(), 3u);
  scrub_list_add(list, "/srv/a/bc", "<home>");
  scrub_list_sort(list);
  EXPECT_EQ(list.entries[0].value, "/srv/a/bc");
}

TEST(DataFolder, Order) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string folder;
  } cases[] = {
      {{{"APPDATA", "/a"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/a/Ostrevo"},
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/Ostrevo"},
      {{{"HOME", "/h"}}, "/h/.config/Ostrevo"},
      {{}, "Ostrevo"},
      // A variable counts as soon as it is set, even empty.
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "Ostrevo"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_data_folder(env_of(c.env)), c.folder);
}

// The settings read before the window exists: only a text member of "values" under
// the whole dotted key counts; anything else gives the default.
TEST(DataFolder, EarlySettingRead) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_early_setting_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    std::optional<std::string> file;  // none: no settings.json
    std::string want;
  } cases[] = {
      {std::nullopt, "balanced"},
      {R"({"values":{"general.performance_mode":"max"}})", "max"},
      {" \n\t{\"values\":{\"general.performance_mode\":\"max\"}}\r\n ", "max"},
      {R"({"values":{"general.performance_mode":"Max"}})", "Max"},
      {R"({"values":{"general.performance_mode":""}})", ""},
      {R"({"values":{"general.performance_mode":3}})", "balanced"},
      {R"({"values":{"general.performance_mode":"max"}} x)", "balanced"},
      {R"({"values":{"general":{"performance_mode":"max"}}})", "balanced"},
      {R"({"values":{}})", "balanced"},
      {R"({"values":["general.performance_mode"]})", "balanced"},
      {R"(["general.performance_mode"])", "balanced"},
      {"{\"values\":{\"general.performance_mode\":\"m\xff\"}}", "balanced"},
      {"", "balanced"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir / "settings.json");
    if (c.file) std::ofstream(dir / "settings.json", std::ios::binary) << *c.file;
    EXPECT_EQ(read_setting_text(dir.string(), "general.performance_mode", "balanced"), c.want)
        << c.file.value_or("(none)");
  }
  std::filesystem::remove_all(dir);
}

TEST(FirstRun, LegalNoticeSeen) {
  struct Case {
    const char* text;
    bool seen;
  } cases[] = {
      {"legal_notice=3", true},
      {"legal_notice=2", false},
      {"  legal_notice= +3  \n", true},
      {"x\nlegal_notice=10\n", true},
      {"legal_notice=3x", false},
      {"legal_notice=", false},
      {"notice=5", false},
      {"", false},
      // The version is held to 32 bits: the largest passes, one more is ignored, and a
      // long run of leading zeros is still the same small number.
      {"legal_notice=4294967295", true},
      {"legal_notice=4294967296", false},
      {"legal_notice=18446744073709551619", false},
      {"legal_notice=99999999999999999999999", false},
      {"legal_notice=00000000000000000000003", true},
      {"legal_notice=4294967296\nlegal_notice=3\n", true},
      {"legal_notice=-3", false},
      {"legal_notice=++3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(legal_notice_seen(c.text), c.seen) << c.text;
}

std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// One process, one crash-log folder: the set-up happens once.
TEST(CrashLog, EntriesArePrefixedScrubbedAndPanicsNamed) {
  const auto dir = std::filesystem::temp_directory_path() / ("qx_crash_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  const auto log = dir / "crash.log";
  append_crash_log("before the set-up");  // no folder yet: nothing is written
  EXPECT_FALSE(std::filesystem::exists(log));
  crash_log_setup(dir.string(), build_scrub_list(dir.string(), env_of({{"USER", "trader7"}})));
  crash_log_set_test_time(1767571200);
  append_crash_log("opened " + (dir / "layout.json").string() + " for trader7");
  EXPECT_EQ(read_all(log), "[unix 1767571200] opened <data>/layout.json for <user>\n");

  std::filesystem::remove(log);
  std::thread([] { report_panic("src/x.cpp:1:2", "boom"); }).join();  // an unnamed thread
  std::string text = read_all(log);
  EXPECT_TRUE(text.starts_with("[unix 1767571200] panic in thread '?': panicked at src/x.cpp:1:2:\nboom\n")) << text;

  std::filesystem::remove(log);
  spawn_named("qx-test-worker", [] { panic("worker failed"); }).join();
  text = read_all(log);
  EXPECT_TRUE(text.starts_with("[unix 1767571200] panic in thread 'qx-test-worker': panicked at ")) << text;
  EXPECT_NE(text.find("crash_log_test.cpp:"), std::string::npos);
  EXPECT_NE(text.find(":\nworker failed\n"), std::string::npos);

  // A library's own worker thread (an engine request lane) reports through the
  // hook once it is installed: the same entry, and the crash tally.
  std::filesystem::remove(log);
  static std::vector<std::string> tallied;
  install_panic_hook([](std::string_view kind) { tallied.emplace_back(kind); });
  std::thread([] {
    platform::set_current_thread_name("qx-app-hist");
    try {
      throw std::runtime_error("disk on fire");
    } catch (...) {
      platform::report_thread_panic();
    }
  }).join();
  text = read_all(log);
  EXPECT_TRUE(
      text.starts_with("[unix 1767571200] panic in thread 'qx-app-hist': panicked at <unknown location>:\n"
                       "disk on fire\n"))
      << text;
  EXPECT_EQ(tallied, std::vector<std::string>{"panic"});
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
