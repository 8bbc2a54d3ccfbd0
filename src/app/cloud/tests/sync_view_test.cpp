// The age of the last sync as the window and the status bar show it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/cloud/about.hpp"
#include "app/cloud/sync_view.hpp"

namespace qx::app::cloud {
namespace {

TEST(SyncAgeText, Boundaries) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "just now"},    {9, "just now"},      {10, "10 s ago"},  {59, "59 s ago"},     {60, "1 min ago"},
      {119, "1 min ago"}, {3599, "59 min ago"}, {3600, "1 h ago"}, {86'400, "24 h ago"},
  };
  for (const auto& [s, want] : cases) EXPECT_EQ(sync_age_text(s), want) << s;
}

TEST(LicencesFile, BesideTheProgramOrSaidWhereItIs) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("qx_licences_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string exe = (dir / "qx-launcher").string();
  EXPECT_EQ(windows::licences_file_error(exe).value_or(""),
            "THIRD_PARTY_LICENSES.txt is not next to the program here; it is in the zip and the installer");
  fs::create_directories(dir / "THIRD_PARTY_LICENSES.txt");  // a folder of that name is no file
  EXPECT_TRUE(windows::licences_file_error(exe).has_value());
  fs::remove(dir / "THIRD_PARTY_LICENSES.txt");
  std::ofstream(dir / "THIRD_PARTY_LICENSES.txt") << "licences\n";
  EXPECT_FALSE(windows::licences_file_error(exe).has_value());
  EXPECT_EQ(windows::licences_file_error("").value_or(""), "the folder of the program is not known");
  EXPECT_EQ(windows::legal_notice_lines().size(), 10u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace qx::app::cloud
