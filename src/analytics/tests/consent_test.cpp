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
