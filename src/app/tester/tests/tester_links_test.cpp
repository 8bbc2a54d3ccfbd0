// The tester's link commands as a table of texts and what each did.
#include <gtest/gtest.h>

#include "app/tester/tester_links.hpp"
#include "app/tester/tester_time.hpp"

namespace qx::app {
namespace {

struct Recorder final : TesterLinkTarget {
  std::vector<TesterLinkFile> files;
  std::optional<std::string> folder;
  bool runner = false;
  bool folder_opens = true;
  std::vector<std::string> log;

  const std::vector<TesterLinkFile>& strategy_files() const override { return files; }
  void open_in_editor(const TesterLinkFile& f, const std::string& path, uint32_t line,
                      const std::string& status) override {
    log.push_back("edit " + f.display_name + " " + path + " " + std::to_string(line) + " [" + status + "]");
  }
  void scroll_chart(int64_t t) override { log.push_back("scroll " + std::to_string(t)); }
  bool seek_run(int64_t t) override {
    if (!runner) return false;
    log.push_back("seek " + std::to_string(t));
    return true;
  }
  void rescan_data() override { log.push_back("rescan"); }
  std::optional<std::string> strategies_folder() const override { return folder; }
  bool open_folder(const std::string& f) override {
    log.push_back("open " + f);
    return folder_opens;
  }
  void toast(std::string text) override { log.push_back("toast " + text); }
  void run_tester_command(std::string_view id) override { log.push_back("command " + std::string(id)); }
};

TEST(TesterLinks, EachFormDoesItsOneThing) {
  struct Case {
    const char* text;
    const char* want;  // the one log line, or "" for nothing
  };
  const Case cases[] = {
      {"open_at:12:C:\\s\\ema.vantle", "edit EMA C:\\s\\ema.vantle 12 [EMA: line 12]"},
      {"open_at:12:C:/s/ema.vantle", "edit EMA C:/s/ema.vantle 12 [EMA: line 12]"},  // "/" matches "\"
      {"open_at:+7:/data/strategies//./bands.vantle", "edit Bands /data/strategies//./bands.vantle 7 [Bands: line 7]"},
      {"open_at:0:C:\\s\\ema.vantle", "edit EMA C:\\s\\ema.vantle 1 [EMA: line 1]"},
      {"open_at:1x:C:\\s\\ema.vantle", "edit EMA C:\\s\\ema.vantle 1 [EMA: line 1]"},
      {"open_at:-:C:\\s\\ema.vantle", "edit EMA C:\\s\\ema.vantle 1 [EMA: line 1]"},
      {"open_at:4294967296:C:\\s\\ema.vantle", "edit EMA C:\\s\\ema.vantle 1 [EMA: line 1]"},
      {"open_at:4294967295:C:\\s\\ema.vantle", "edit EMA C:\\s\\ema.vantle 4294967295 [EMA: line 4294967295]"},
      {"open_at:12", ""},                                // no ":" after the line
      {"open_at:3:/data/strategies/unread.vantle", ""},  // known but not read yet
      {"open_at:3:/elsewhere.vantle", ""},
      {"open_at:", "command open_at:"},  // 8 bytes: not a link form
      {"scroll:-1700000000", "scroll -1700000000"},
      {"scroll:+42", "scroll 42"},
      {"scroll:-9223372036854775808", "scroll -9223372036854775808"},
      {"scroll:9223372036854775808", ""},
      {"scroll:", ""},
      {"scroll:-", ""},
      {"scroll:12a", ""},
      {"seek:1000", ""},  // no runner
      {"seek:", ""},
      {"rescan", "rescan"},
      {"rescan ", "command rescan "},
      {"open_folder", "open /data/strategies"},
      {"start", "command start"},
      {"tester.play_pause", "command tester.play_pause"},
  };
  for (const Case& c : cases) {
    Recorder r;
    r.files = {{"C:\\s\\ema.vantle", "EMA", std::make_shared<const std::string>("strategy \"EMA\"")},
               {"/data/strategies/bands.vantle", "Bands", std::make_shared<const std::string>("x")},
               {"/data/strategies/unread.vantle", "Unread", nullptr}};
    r.folder = "/data/strategies";
    tester_link_command(r, c.text);
    if (*c.want) {
      ASSERT_EQ(r.log.size(), 1u) << c.text;
      EXPECT_EQ(r.log[0], c.want) << c.text;
    } else {
      EXPECT_TRUE(r.log.empty()) << c.text << " did " << r.log.front();
    }
  }
}

TEST(TesterLinks, SeekAndFolderDependOnTheTesterParts) {
  Recorder r;
  r.runner = true;
  tester_link_command(r, "seek:-5");
  // Without the data state "open_folder" does nothing; a file manager that
  // cannot start makes the folder's path a toast.
  tester_link_command(r, "open_folder");
  r.folder = "/d/strategies";
  r.folder_opens = false;
  tester_link_command(r, "open_folder");
  EXPECT_EQ(r.log, (std::vector<std::string>{"seek -5", "open /d/strategies",
                                             "toast The Strategies folder is /d/strategies"}));
}

TEST(TesterLinks, GoToTimeReadsTwoFormsInsideTheRun) {
  constexpr int64_t kS = 1'000'000'000;
  constexpr int64_t kMar10 = 1'710'028'800 * kS;  // 2024-03-10 00:00 UTC
  constexpr int64_t kMar11 = 1'710'115'200 * kS;
  // A run from 2024-03-10 06:00 to 2024-03-11 22:00, now at 2024-03-11 03:00.
  const int64_t first = kMar10 + 6 * 3600 * kS, last = kMar11 + 22 * 3600 * kS, now = kMar11 + 3 * 3600 * kS;
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"14:30", kMar11 + (14 * 3600 + 30 * 60) * kS},  // on the day the run has reached
      {" 9:05 ", kMar11 + (9 * 3600 + 5 * 60) * kS},
      {"9:05:30", kMar11 + (9 * 3600 + 5 * 60 + 30) * kS},
      {"23:59", last},  // past the end: held at the end
      {"2024-03-10 07:15", kMar10 + (7 * 3600 + 15 * 60) * kS},
      {"2024-03-11", kMar11},       // a date alone is its midnight
      {"2024-03-10 05:00", first},  // before the start
      {"2024-02-29 13:05", first},  // a leap day, long before the run
      {"2199-12-31 00:00", last},
      {"24:00", std::nullopt},
      {"12:60", std::nullopt},
      {"12:30:60", std::nullopt},
      {"12", std::nullopt},
      {"", std::nullopt},
      {"2023-02-29 10:00", std::nullopt},
      {"2024-13-01 10:00", std::nullopt},
      {"9999-12-31 23:59", std::nullopt},  // past the years a date may name
      {"noon", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tester_go_to_target(c.text, core::ZoneKind::Utc, 0, now, first, last), c.want) << c.text;
  // In the run's zone: at 03:00 UTC it is still 10 March in New York, where 9:30 (daylight
  // saving from that morning) is 13:30 UTC.
  EXPECT_EQ(tester_go_to_target("9:30", core::ZoneKind::NewYork, 0, now, first, last),
            kMar10 + (13 * 3600 + 30 * 60) * kS);
  EXPECT_EQ(tester_goto_error("noon"), "noon is not a time (HH:MM or YYYY-MM-DD HH:MM)");
}

TEST(TesterLinks, PathsCompareByComponents) {
  EXPECT_TRUE(tester_paths_equal("a/b/c", "a\\b\\c"));
  EXPECT_TRUE(tester_paths_equal("a//b/./c/", "a/b/c"));
  EXPECT_FALSE(tester_paths_equal("/a/b", "a/b"));
  EXPECT_FALSE(tester_paths_equal("a/bc", "a/b/c"));
  EXPECT_FALSE(tester_paths_equal("a/B", "a/b"));
}

}  // namespace
}  // namespace qx::app
