/*
 * Checks how sync state survives a trip through sync_state.json, how a SyncReport reads as one
 * line, and how a FILETIME becomes Unix milliseconds. The state test loads from a missing file,
 * then from hand-written ones, then from what sync_state_save wrote, all in one scratch directory,
 * so each write replaces the file before it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "core/json.hpp"
#include "py_helpers.hpp"
#include "sync/run.hpp"

namespace qx::sync {
namespace {

using test::ScratchDir;

TEST(SyncState, LoadsWhatIsUsableAndSavesInIdOrder) {
  ScratchDir dir;
  const std::string d = dir.path.string();
  SyncState fresh = sync_state_load(d);
  EXPECT_TRUE(std::regex_match(fresh.device, std::regex("dev-[0-9a-f]{8}"))) << fresh.device;
  EXPECT_TRUE(fresh.items.empty());

  const struct {
    const char* file;
    const char* device;  // nullptr: made up
    // In the first case the later "a" wins over the earlier one and -4 loads as 0, while a
    // fractional or quoted version, a missing hash or a numeric hash drops just its own entry.
    std::map<std::string, SyncStateEntry> items;
  } cases[] = {
      {R"({"device":"dev-00000001","items":{"a":{"version":3.0,"hash":"ab"},"b":{"version":2.5,"hash":"x"},
          "c":{"version":"3","hash":"x"},"d":{"version":-4,"hash":"h"},"e":{"version":1},"f":{"version":1,"hash":5},
          "a":{"version":4,"hash":"cd"}}})",
       "dev-00000001",
       {{"a", {4, "cd"}}, {"d", {0, "h"}}}},
      {R"({"device":"","items":{}})", nullptr, {}},
      {R"({"device":7})", nullptr, {}},
      {R"({"device":"dev-00000001"} x)", nullptr, {}},
      {R"([])", nullptr, {}},
  };
  for (const auto& c : cases) {
    // The temporary stream is destroyed at the semicolon, which closes the file before the load
    // reads it.
    std::ofstream(d + "/sync_state.json") << c.file;
    SyncState s = sync_state_load(d);
    if (c.device)
      EXPECT_EQ(s.device, c.device);
    else
      EXPECT_TRUE(std::regex_match(s.device, std::regex("dev-[0-9a-f]{8}"))) << c.file;
    EXPECT_EQ(s.items, c.items) << c.file;
  }

  // 'B' (0x42) sorts before 'b' (0x62), so the two layout ids are distinct and have a fixed order
  // in the saved text.
  SyncState s{"dev-12345678",
              {{"layouts/b.json", {2, "bb"}}, {"layouts/B.json", {1, "BB"}}, {"keymap.json", {5, "k"}}}};
  ASSERT_TRUE(sync_state_save(d, s));
  std::ifstream f(d + "/sync_state.json");
  const std::string text{std::istreambuf_iterator<char>(f), {}};
  EXPECT_EQ(text, core::json_to_string_pretty(*core::json_parse(
                      R"({"version":1,"device":"dev-12345678","items":{"keymap.json":{"version":5,"hash":"k"},
                      "layouts/B.json":{"version":1,"hash":"BB"},"layouts/b.json":{"version":2,"hash":"bb"}}})")));
  const SyncState back = sync_state_load(d);
  EXPECT_EQ(back.device, s.device);
  EXPECT_EQ(back.items, s.items);
}

TEST(SyncReport, OneLineSummary) {
  SyncReport r;
  EXPECT_EQ(sync_report_text(r), "everything up to date (0 items)");
  r.unchanged = 1;
  EXPECT_EQ(sync_report_text(r), "everything up to date (1 items)");
  // unchanged is still 1 here, but the summary drops it once there is something else to report.
  r.sent = {"a", "b"};
  r.failed = {{"c", "x"}};
  EXPECT_EQ(sync_report_text(r), "2 sent, 1 failed");
  SyncReport m;
  m.merged = {"w"};
  m.conflicts = {{"w", std::nullopt, ConflictResolution::Merged}};
  m.held_back = {{"x", "y"}};
  m.received = {"r"};
  EXPECT_EQ(sync_report_text(m), "1 received, 1 merged, 1 in conflict, 1 held back");
}

TEST(SyncTimes, FiletimeToUnixMs) {
  EXPECT_EQ(filetime_to_unix_ms(0), 0u);
  // One tick before 1970 must give 0 instead of wrapping to a huge unsigned value.
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ull - 1), 0u);
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ull), 0u);
  // 12,345,678 ticks of 100 ns are 1,234.5678 ms, and the fraction is cut off, not rounded.
  EXPECT_EQ(filetime_to_unix_ms(116444736000000000ull + 10000000ull * 1700000000 + 12345678), 1700000001234u);
}

}  // namespace
}  // namespace qx::sync
