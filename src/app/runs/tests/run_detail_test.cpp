#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/runs/export_helpers.hpp"
#include "app/runs/run_detail.hpp"
#include "app/runs/tests/test_util.hpp"

namespace qx::app {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

RunListRow row_of(const char* json) {
  return run_list_row_from_json("/f", *core::json_parse(json));
}

TEST(RunDetail, ListRows) {
  RunListRow r = row_of(R"({"schema":"qx.run/1"})");
  EXPECT_EQ(r.net_profit, 0);
  EXPECT_EQ(r.trades, 0u);
  EXPECT_FALSE(r.profit_factor);
  EXPECT_EQ(r.folder, "/f");
  struct Case {
    const char* summary;
    uint32_t trades;
    double net;
    std::optional<double> pf;
  } cases[] = {
      {R"({"trades":"12"})", 0, 0, std::nullopt},
      {R"({"trades":12.0})", 12, 0, std::nullopt},
      {R"({"trades":-4})", 0, 0, std::nullopt},
      {R"({"trades":4294967297})", 1, 0, std::nullopt},
      {R"({"net_profit":" 12.5 "})", 0, 12.5, std::nullopt},
      {R"({"net_profit":"abc","profit_factor":"2"})", 0, 0, 2.0},
      {R"({"profit_factor":null})", 0, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    r = row_of((std::string(R"({"summary":)") + c.summary + "}").c_str());
    EXPECT_EQ(r.trades, c.trades) << c.summary;
    EXPECT_EQ(r.net_profit, c.net) << c.summary;
    EXPECT_EQ(r.profit_factor, c.pf) << c.summary;
  }
  r = row_of(R"({"tags":["a",1,"b"],"starred":1,"note":7,"strategy":" s "})");
  EXPECT_EQ(r.tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(r.starred);
  EXPECT_EQ(r.note, "");
  EXPECT_EQ(r.strategy, " s ");
  EXPECT_TRUE(row_of(R"({"starred":true})").starred);
  EXPECT_EQ(row_of("[1]").folder, "/f");
}

TEST(RunDetail, TradesCsv) {
  EXPECT_TRUE(run_trades_from_csv("n,instrument,side\n").empty());
  const auto t = run_trades_from_csv(
      "header\r\n"
      "+7,0,long,-5,+9,1.5,100.25,101,-1.5,0.000001,x,\r\n"
      "1,2,3\r\n"
      "99999999999999999999,0,short,9223372036854775808,-9223372036854775808,0,0,0,0,0,0,0\n"
      " 3 ,0,short, 4 ,--1,0,0,0,0,0,0,0,extra");
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].n, 7u);
  EXPECT_EQ(t[0].side, "long");
  EXPECT_EQ(t[0].entry_t, -5);
  EXPECT_EQ(t[0].exit_t, 9);
  EXPECT_EQ(t[0].entry_price, 100.25);
  EXPECT_EQ(t[0].pnl, -1.5);
  EXPECT_EQ(t[0].mae, 0);
  EXPECT_EQ(t[0].mfe, 0);
  EXPECT_EQ(t[1].n, 0u);
  EXPECT_EQ(t[1].entry_t, 0);
  EXPECT_EQ(t[1].exit_t, INT64_MIN);
  EXPECT_EQ(t[2].n, 3u);
  EXPECT_EQ(t[2].entry_t, 4);
  EXPECT_EQ(t[2].exit_t, 0);
}

TEST(RunDetail, LoadsAFolder) {
  TempDir t("qx_run_detail");
  test::write_file(t.dir / "run.json",
                   R"({"schema":"qx.run/1","inputs":[{"name":"a","text":"1","value":"2.5"},3],)"
                   R"("settings":{"b":[1, 2]},"summary":{"win_rate":0.25},"candle_secs":60.5,"deposit":"7"})");
  auto d = run_detail_load(t.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(runs_error_text(d.error()), "No such file or directory");  // trades.csv is needed
  test::write_file(t.dir / "trades.csv", "h\n");
  d = run_detail_load(t.path());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->journal.empty());
  ASSERT_EQ(d->inputs.size(), 2u);
  EXPECT_EQ(d->inputs[0].value, 2.5);
  EXPECT_EQ(d->inputs[1].name, "");
  EXPECT_EQ(d->settings_text, R"({"b":[1,2]})");
  EXPECT_EQ(d->win_rate, 0.25);
  EXPECT_EQ(d->candle_seconds, 0u);
  EXPECT_EQ(d->deposit, 7);
  test::write_file(t.dir / "journal.txt", "x\r\ny");
  EXPECT_EQ(run_detail_load(t.path())->journal, (std::vector<std::string>{"x", "y"}));
  // Both are text files: a journal that is not UTF-8 reads as none, a trades file that
  // is not UTF-8 keeps the run from opening.
  test::write_file(t.dir / "journal.txt", "x\n\xff\n");
  d = run_detail_load(t.path());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->journal.empty());
  test::write_file(t.dir / "trades.csv", "h\n1,0,l\xe9ng,0,0,0,0,0,0,0,0,0\n");
  d = run_detail_load(t.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(runs_error_text(d.error()), "stream did not contain valid UTF-8");
}

// A pipe in place of either file never holds the window: it is refused before reading,
// as a journal that is no file or a trades file that cannot be read.
TEST(RunDetail, APipeInARunFolderIsNotRead) {
  TempDir t("qx_run_detail_fifo");
  test::write_file(t.dir / "run.json", R"({"schema":"qx.run/1"})");
  test::write_file(t.dir / "trades.csv", "h\n");
  ASSERT_EQ(::mkfifo((t.dir / "journal.txt").c_str(), 0600), 0);
  auto d = run_detail_load(t.path());
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->journal.empty());
  fs::remove(t.dir / "trades.csv");
  ASSERT_EQ(::mkfifo((t.dir / "trades.csv").c_str(), 0600), 0);
  d = run_detail_load(t.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(runs_error_text(d.error()), "not a regular file");
}

TEST(RunDetail, ExportHelpers) {
  EXPECT_EQ(html_escape("a<b & \"c\" 'd'"), "a&lt;b &amp; &quot;c&quot; 'd'");
  EXPECT_EQ(one_line_text("a\r\nb\nc"), "a  b c");
  EXPECT_EQ(number_or_na(std::nullopt), "n/a");
  EXPECT_EQ(number_or_na(1.005), "1.00");
  EXPECT_EQ(number_or_na(2.5), "2.50");
  EXPECT_EQ(number_or_na(0.125), "0.12");

  TempDir t("qx_run_files");
  test::write_file(t.dir / "run.json", "{}");
  test::write_file(t.dir / "x.tmp", "");
  test::write_file(t.dir / "y.part", "");
  test::write_file(t.dir / "bad\xff", "");
  fs::create_directory(t.dir / "sub");
  fs::create_symlink("run.json", t.dir / "link");
  FolderFileNames names(t.path());
  EXPECT_EQ(names.next(), "run.json");
  EXPECT_EQ(names.next(), std::nullopt);
  EXPECT_EQ(names.next(), std::nullopt);
  EXPECT_EQ(names.error(), std::nullopt);
}

// A folder that cannot be listed says so, naming the folder, instead of looking empty:
// an archive of a run is never written from a listing that stopped short.
TEST(RunDetail, AFolderThatCannotBeListedIsAnError) {
  TempDir t("qx_run_files_gone");
  const std::string gone = (t.dir / "gone").string();
  FolderFileNames names(gone);
  EXPECT_EQ(names.next(), std::nullopt);
  ASSERT_TRUE(names.error());
  EXPECT_TRUE(names.error()->starts_with(gone + ": ")) << *names.error();
  EXPECT_NE(names.error()->find("No such file or directory"), std::string::npos) << *names.error();
}

// An export is written under the target's name with ".part" and moved over it: a
// missing folder is made, an old file replaced, a leftover ".part" written over and
// gone; a rename that fails removes the ".part" file and says so.
TEST(RunDetail, AnExportIsWrittenWholeThroughAPartFile) {
  TempDir t("qx_export_write");
  const std::string target = (t.dir / "exports" / "report.html").string();
  ASSERT_TRUE(write_export_file(target, "first"));
  EXPECT_EQ(test::read_file(target), "first");
  test::write_file(target + ".part", "left over from a crash");
  ASSERT_TRUE(write_export_file(target, "second"));
  EXPECT_EQ(test::read_file(target), "second");
  EXPECT_FALSE(fs::exists(target + ".part"));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(t.dir / "exports")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"report.html"});
  // A folder in the target's place: the rename fails, the ".part" file goes.
  fs::create_directories(t.dir / "exports" / "busy" / "inside");
  const std::string busy = (t.dir / "exports" / "busy").string();
  const auto failed = write_export_file(busy, "x");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot rename " + busy + ".part to " + busy + ": ")) << failed.error();
  EXPECT_FALSE(fs::exists(busy + ".part"));
  EXPECT_TRUE(fs::is_directory(t.dir / "exports" / "busy" / "inside"));
}

}  // namespace
}  // namespace qx::app
