#include "sync/job.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "py_helpers.hpp"

namespace qx::sync {
namespace {

namespace fs = std::filesystem;

core::JsonValue sym(const char* venue, const char* symbol) {
  core::JsonValue o = core::JsonValue::object();
  o.obj.emplace_back("venue", core::JsonValue::string(venue));
  o.obj.emplace_back("symbol", core::JsonValue::string(symbol));
  return o;
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

TEST(SyncJob, WatchlistsAreSavedWithoutLosingTheFilesSymbols) {
  test::ScratchDir dir;
  const fs::path w = dir.path / "watchlists";
  fs::create_directories(w);
  std::ofstream(w / "empty.json") << "[]";
  std::ofstream(w / "full.json") << R"({"symbols":[{"venue":"binance","symbol":"BTCUSDT"}]})";
  std::ofstream(w / "old.json")
      << R"({"name":"old","symbols":[{"symbol":"X","venue":"kraken"},{"venue":"a","symbol":"gone"}]})";
  const auto full_time = fs::last_write_time(w / "full.json");
  save_watchlist_snapshots(dir.path.string(), {{"empty", {sym("binance", "BTCUSDT")}},
                                               {"full", {sym("binance", "BTCUSDT")}},
                                               {"old", {sym("kraken", "X"), sym("kraken", "X")}},
                                               {"new", {}},
                                               {"../evil", {sym("a", "b")}}});
  EXPECT_EQ(core::json_to_string(*core::json_parse(read_file(w / "empty.json"))),
            R"({"version":1,"name":"empty","symbols":[{"venue":"binance","symbol":"BTCUSDT"}]})");
  EXPECT_EQ(fs::last_write_time(w / "full.json"), full_time);
  EXPECT_EQ(
      core::json_to_string(*core::json_parse(read_file(w / "old.json"))),
      R"({"name":"old","symbols":[{"symbol":"X","venue":"kraken"},{"venue":"a","symbol":"gone"},{"venue":"kraken","symbol":"X"}]})");
  EXPECT_TRUE(fs::exists(w / "new.json"));
  EXPECT_FALSE(fs::exists(dir.path / "evil.json"));
}

TEST(SyncJob, RepliesWithWhatTheAppMustReloadAndTheCounts) {
  test::ScratchDir dir;
  const fs::path a = dir.path / "A", b = dir.path / "B";
  fs::create_directories(a / "scripts");
  std::ofstream(a / "settings.json") << R"({"version":1,"values":{}})";
  std::ofstream(a / "keymap.json") << R"({"version":1,"bindings":{}})";
  std::ofstream(a / "scripts/s.vantle") << "fn main() {}";
  SyncJobRequest ra{
      a.string(), {{"Majors", {sym("binance", "BTCUSDT")}}}, make_folder_backend((dir.path / "S").string())};
  auto first = app_sync_job(std::move(ra), 1);
  ASSERT_TRUE(std::holds_alternative<SyncReport>(first.outcome));
  EXPECT_EQ(sync_report_text(std::get<SyncReport>(first.outcome)), "4 sent");
  EXPECT_FALSE(first.settings_bytes);
  fs::create_directories(b);
  auto second = app_sync_job({b.string(), {}, make_folder_backend((dir.path / "S").string())}, 2);
  ASSERT_TRUE(std::holds_alternative<SyncReport>(second.outcome));
  EXPECT_EQ(second.settings_bytes, read_file(b / "settings.json"));
  EXPECT_EQ(second.keymap_bytes, read_file(b / "keymap.json"));
  ASSERT_EQ(second.watchlist_files.size(), 1u);
  EXPECT_EQ(second.watchlist_files[0].first, "watchlists/Majors.json");
  EXPECT_EQ(second.item_counts,
            (std::vector<ItemCount>{{"settings", 1}, {"key bindings", 1}, {"watchlists", 1}, {"Vantle scripts", 1}}));

  // A failed run still counts the items.
  auto failed = app_sync_job({b.string(), {}, make_server_backend("http://127.0.0.1:1", std::nullopt, 2000)}, 3);
  ASSERT_TRUE(std::holds_alternative<std::string>(failed.outcome));
  EXPECT_TRUE(std::get<std::string>(failed.outcome).starts_with("server problem: "));
  EXPECT_EQ(failed.item_counts.size(), 4u);
}

TEST(SyncJob, ItemCountsNameOnlyTheFilesThatExist) {
  test::ScratchDir dir;
  const fs::path d = dir.path / "D";
  struct Case {
    std::vector<std::string> files;
    std::vector<ItemCount> want;
  } cases[] = {
      {{}, {}},
      {{"layouts/a.json", "layouts/b.json", "scripts/s.vantle"}, {{"layouts", 2}, {"Vantle scripts", 1}}},
      {{"keymap.json", "layouts/a.json"}, {{"key bindings", 1}, {"layouts", 1}}},
      {{"settings.json"}, {{"settings", 1}}},
  };
  for (const auto& c : cases) {
    fs::remove_all(d);
    fs::create_directories(d);
    for (const auto& f : c.files) {
      fs::create_directories((d / f).parent_path());
      std::ofstream(d / f) << "{}";
    }
    EXPECT_EQ(local_item_counts(d.string()), c.want) << c.files.size();
  }
}

}  // namespace
}  // namespace qx::sync
