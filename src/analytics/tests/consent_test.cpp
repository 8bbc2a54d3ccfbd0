// The consent record as the start and the usage window write and read it, and the crash
// tally behind the process-wide flag (its own program: the tally's folder is set once
// per process).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "analytics/consent.hpp"

namespace qx::analytics {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

fs::path fresh_dir(const char* what) {
  const fs::path dir = fs::temp_directory_path() / (std::string("qx_") + what + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  return dir;
}

TEST(UsageConsentRecord, FractionsAndBoundsAsTheStartReadsThem) {
  struct Case {
    const char* text;
    UsageConsent want;
    bool counting;
  } cases[] = {
      {R"({"consent": "on", "notice_version": 0})", {Consent::On, "", 0, 0, ""}, false},
      {R"({"consent": "on", "notice_version": 2.5})", {Consent::On, "", 0, 0, ""}, false},
      {R"({"consent": "on", "notice_version": 5e6, "decided_ms": 17.0})", {Consent::On, "", 1'000'000, 17, ""}, true},
      {R"({"consent": "off", "notice_version": 1, "endpoint": "https://u"})",
       {Consent::Off, "", 1, 0, "https://u"},
       false},
      {R"({"install_id": "0123456789abcdef0123456789abcdef"})",
       {Consent::Unset, "0123456789abcdef0123456789abcdef", 0, 0, ""},
       false},
      {R"({"install_id": "0123456789ABCDEF0123456789ABCDEF"})", {}, false},
      {R"({"consent": "on", "notice_version": 1} x)", {}, false},
  };
  for (const auto& c : cases) {
    const UsageConsent got = usage_consent_from_text(c.text);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_EQ(usage_counting_on(got), c.counting) << c.text;
  }
}

TEST(UsageConsentRecord, TheChoiceIsRecordedAndReadBack) {
  const fs::path dir = fresh_dir("usage_choice");
  const std::string folder = (dir / "analytics").string();
  fs::create_directories(folder);
  UsageConsent c{Consent::On, std::string(32, 'a'), 1, 1'700'000'000'000, ""};
  ASSERT_TRUE(usage_consent_save(c, folder));
  EXPECT_EQ(usage_consent_read(folder), c);
  EXPECT_TRUE(usage_counting_on(usage_consent_read(folder)));
  c.consent = Consent::Off;
  c.decided_ms += 1;
  ASSERT_TRUE(usage_consent_save(c, folder));
  EXPECT_FALSE(usage_counting_on(usage_consent_read(folder)));
  // A folder that is a file cannot hold the record: the save says so and the old one stays.
  std::ofstream(dir / "file") << "x";
  EXPECT_FALSE(usage_consent_save(c, (dir / "file").string()));
  EXPECT_EQ(slurp(dir / "file"), "x");
  fs::remove_all(dir);
}

TEST(UsageConsentRecord, TheRecordIsWrittenThroughSettingsTmp) {
  const fs::path dir = fresh_dir("usage_tmp_name");
  const std::string folder = (dir / "analytics").string();
  const UsageConsent c{Consent::On, std::string(32, 'b'), 1, 5, ""};
  struct Case {
    std::string target;  // the file written
    std::string tmp;     // the temporary name it goes through
  } cases[] = {
      {folder + "/settings.json", folder + "/settings.tmp"},
      {folder + "/pending/0000000000010-0000000000000001.json", folder + "/pending/0000000000010-0000000000000001.tmp"},
      {folder + "/noext", folder + "/noext.tmp"},
  };
  for (const auto& k : cases) {
    // A folder under the temporary name (and only there) blocks the write: the error
    // is the system's own and the target stays as it was.
    fs::create_directories(k.tmp + "/x");
    auto r = write_file_atomic(k.target, "new");
    ASSERT_FALSE(r) << k.target;
    EXPECT_NE(r.error().text.find("Is a directory (os error 21)"), std::string::npos) << r.error().text;
    EXPECT_FALSE(fs::exists(k.target));
    // A leftover file under the name is overwritten, and nothing is left beside the target.
    fs::remove_all(k.tmp);
    std::ofstream(k.tmp) << std::string(100, 'x');
    ASSERT_TRUE(write_file_atomic(k.target, "new")) << k.target;
    EXPECT_EQ(slurp(k.target), "new");
    EXPECT_FALSE(fs::exists(k.tmp));
  }
  fs::create_directories(folder + "/settings.tmp/x");
  EXPECT_FALSE(usage_consent_save(c, folder));
  EXPECT_EQ(slurp(folder + "/settings.json"), "new");
  fs::remove_all(folder + "/settings.tmp");
  ASSERT_TRUE(usage_consent_save(c, folder));
  EXPECT_EQ(usage_consent_read(folder), c);
  fs::remove_all(dir);
}

TEST(UsageCrashTally, CountedOnlyWhileCountingIsOnIntoTheFirstFolder) {
  EXPECT_EQ(usage_crash_tally_counts("panic\n panic \r\ngpu_lost\nother\n"),
            (std::map<std::string, uint64_t>{{"gpu_lost", 1}, {"panic", 2}}));
  const fs::path dir = fresh_dir("usage_tally");
  fs::create_directories(dir);
  usage_process_set(false, dir.string());
  analytics_tally_crash("panic");
  EXPECT_FALSE(fs::exists(dir / "crashes.tally")) << "usage data off: nothing is counted";
  usage_process_set(true, (dir / "ignored").string());  // the first folder stays
  analytics_tally_crash("panic");
  analytics_tally_crash("gpu_lost");
  analytics_tally_crash("other");
  EXPECT_EQ(usage_crash_tally_counts(slurp(dir / "crashes.tally")),
            (std::map<std::string, uint64_t>{{"gpu_lost", 1}, {"panic", 1}}));
  // Turned off again (the user said no): a later crash is not counted.
  usage_process_set(false, dir.string());
  analytics_tally_crash("panic");
  EXPECT_EQ(usage_crash_tally_counts(slurp(dir / "crashes.tally")),
            (std::map<std::string, uint64_t>{{"gpu_lost", 1}, {"panic", 1}}));
  EXPECT_FALSE(fs::exists(dir / "ignored"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::analytics
