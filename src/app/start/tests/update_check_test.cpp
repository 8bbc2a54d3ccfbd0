// The update check's reading of update.json and of the manifest, and the
// version comparison, against the program version 0.1.0-beta.2.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/start/update_check.hpp"

namespace qx::app {
namespace {

// A missing part counts as zero, so "0.1" is the release 0.1.0 and beats its own beta. Outer
// spaces and any run of small "v" are dropped, but a capital "V" is not. A core with an empty
// part, or with a number too large for 64 bits (the row is 2 to the power 64), is not a version
// and never counts as newer.
TEST(UpdateCheck, NewerVersions) {
  struct Case {
    const char* version;
    bool newer;
  } cases[] = {
      {"0.1.0", true},
      {"0.1", true},
      {"0.1.0-beta.3", true},
      {"v0.1.0-beta.3", true},
      {" vv0.1.0-beta.3 ", true},
      {"0.1.1-alpha.1", true},
      {"0.1.0-beta.2", false},
      {"0.1.0-rc.1", false},
      {"0.1.0-beta.2.1", true},
      {"0.0.9", false},
      {"1.0.0+build.7", true},
      {"1..0", false},
      {"V0.2.0", false},
      {"+1.0", false},
      {"18446744073709551616", false},
      {"", false},
  };
  // "+1.0": the core is what comes before the first "-" or "+", here empty.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.version, kProgramVersion), c.newer) << c.version;
  // Both versions are given here, because the program version is itself a pre-release and could
  // not show this case.
  EXPECT_FALSE(is_newer_version("1.0.0-beta.1", "1.0.0")) << "a pre-release never beats its release";
}

TEST(UpdateCheck, UpdateJson) {
  struct Case {
    const char* text;
    std::optional<std::string> url;
  } cases[] = {
      {R"({"enabled": true, "manifest_url": "https://example.org/m.json"})", "https://example.org/m.json"},
      {R"(  {"enabled": true, "manifest_url": "https://x"}  )", "https://x"},
      {R"({"enabled": true, "manifest_url": "http://example.org/m.json"})", std::nullopt},
      {R"({"enabled": "true", "manifest_url": "https://x"})", std::nullopt},
      {R"({"enabled": true})", std::nullopt},
      {R"({"enabled": false, "manifest_url": "https://x"})", std::nullopt},
      {R"({"enabled": true, "manifest_url": "HTTPS://x"})", std::nullopt},
      {R"({"enabled": true, "manifest_url": "https://x", "enabled": false})", "https://x"},
      {R"({"enabled": true, "manifest_url": "https://x"} x)", std::nullopt},
      {R"([true])", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(update_manifest_url(c.text), c.url) << c.text;
}

// The version must be a text and newer than the program's, and is shown as written, "v" included.
// A "url" that is blank or not a text is left out without losing the notice.
TEST(UpdateCheck, ManifestMessages) {
  struct Case {
    const char* body;
    std::optional<std::string> message;
  } cases[] = {
      {R"({"version": "0.2.0", "url": "https://ostrevo.example/download"})",
       "A new version of Ostrevo is available: 0.2.0. https://ostrevo.example/download"},
      {R"({"version": "0.1.0"})", "A new version of Ostrevo is available: 0.1.0."},
      {R"({"version": "v0.1.0", "url": "   "})", "A new version of Ostrevo is available: v0.1.0."},
      {R"({"version": "0.1.0", "url": 7})", "A new version of Ostrevo is available: 0.1.0."},
      {R"({"version": 2})", std::nullopt},
      {R"({"version": "0.1.0-beta.2"})", std::nullopt},
      {R"({"version": "0.2.0"} trailing)", std::nullopt},
      {R"("0.2.0")", std::nullopt},
      // One invalid UTF-8 byte inside a text is read as U+FFFD; the notice still shows.
      {"{\"version\": \"0.2.0\", \"url\": \"https://ostrevo.example/d\xFFl\"}",
       "A new version of Ostrevo is available: 0.2.0. https://ostrevo.example/d\xEF\xBF\xBDl"},
      {"{\"version\": \"0.2.0-beta\xC3.1\"}", "A new version of Ostrevo is available: 0.2.0-beta\xEF\xBF\xBD.1."},
  };
  for (const auto& c : cases) EXPECT_EQ(update_message(c.body), c.message) << c.body;
}

// No check is started without a file, nor with a file whose address is refused for being plain
// http.
TEST(UpdateCheck, NoFileNoThread) {
  // The process id keeps the folders of test processes running at once apart.
  const auto dir = std::filesystem::temp_directory_path() / ("qx_update_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  EXPECT_EQ(start_update_check(dir.string()), nullptr);
  // The unnamed stream is destroyed at the end of this statement, which writes and closes the file
  // before the next line reads it.
  std::ofstream(dir / "update.json") << R"({"enabled": true, "manifest_url": "http://127.0.0.1:1/m.json"})";
  EXPECT_EQ(start_update_check(dir.string()), nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qx::app
