/*
 * Saves sample runs with run_folder_write and checks what lands on disk. sample() builds the data
 * from a seeded generator, expected_json() states the same data independently, and python_check()
 * has a Python script compare that with the saved folder. The other tests pin row formats, folder
 * names, summary fallbacks and reader errors. The last two interrupt a save, by a kill and by a
 * full disk, to show that a partly written folder does not appear under a final name.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "app/runs/run_folder.hpp"
#include "app/runs/tests/test_util.hpp"
#include "core/helpers.hpp"
#include "core/json.hpp"

namespace qx::app {
namespace {

using core::JsonValue;
using test::TempDir;
namespace fs = std::filesystem;

// The folder name takes its date and time from this, 20261215-223705; the fraction of a second is
// not part of it.
constexpr const char* kStamp = "2026-12-15T22:37:05.123456700Z";

// An empty argument leaves the "summary" key out altogether, which is how the missing-summary case
// is made. Otherwise the text must be valid JSON. The extra "other" key gives the report a member
// besides the summary.
JsonValue report_json(std::string_view summary_json) {
  JsonValue v = JsonValue::object();
  if (!summary_json.empty()) v.obj.emplace_back("summary", *core::json_parse(summary_json));
  v.obj.emplace_back("other", JsonValue::integer(1));
  return v;
}

// The counts set the number of trades and equity points, while the texts, inputs, summary and two
// daily rows are fixed. expected_json repeats the fixed summary and inputs by hand, so a change to
// either here has to be made there too.
RunFolderData sample(std::mt19937_64& rng, size_t trades, size_t points) {
  RunFolderData d;
  d.strategy_file = "/home/u/Ostrevo/strategies/ma cross.vantle";
  d.source_hash_text = "00000000deadbeef";
  d.fingerprint_text = "0123456789abcdef";
  d.run_hash = "abc123";
  // In the folder name the blank and the opening bracket become "__" and the closing bracket is
  // trimmed away, which gives MA_cross__fast.
  d.strategy = "MA cross (fast)";
  d.instrument = "synth:BTCUSD";
  d.symbol = "BTCUSD";
  d.range = "2024-10-04 .. 2024-10-06";
  d.data_source = "real ticks + book (level 2)";
  d.mode = "Visual run";
  d.latency_text = "1.50 ms";
  d.speed_text = "Max";
  d.card_id = "MA_CROSS";
  d.card_path = "";
  // JSON has no NaN, so the last input has to be saved with its text kept and its value null.
  d.inputs = {{"fast", "9", 9.0}, {"src", "close", 3.0}, {"bad", "NaN", NAN}};
  d.set_text = "; Ostrevo inputs (.set): name=value[||start||step||stop||Y]\nfast=9\nsrc=close\n";
  d.settings_text =
      R"({"speed":"Max","skip_quiet":false,"warmup_sessions":2,"candle_seconds":60,"start_ns":1,"end_ns":2,"common":{"direction":3,"size":0.5,"trading":true}})";
  // The empty middle line must survive as a line of its own, and the last one carries multi-byte
  // characters and a comma.
  d.journal = {"first line", "", "ünïcode, with a comma"};
  d.timestamp = kStamp;
  // max_drawdown is given as text with blanks around it on purpose: the saved summary must hold
  // the number 4.5.
  d.report.json =
      report_json(R"({"net_profit":12.5,"trades":3,"profit_factor":1.25,"max_drawdown":"  4.5 ","win_rate":0.5})");
  // Money is counted in millionths, so 1'500'000 is written as 1.500000 and this range covers
  // about -5000 to 5000.
  std::uniform_int_distribution<int64_t> money(-5'000'000'000, 5'000'000'000);
  std::uniform_real_distribution<double> price(0.00001, 120000);
  for (size_t i = 0; i < trades; ++i) {
    RunTrade t;
    t.n = static_cast<uint32_t>(i + 1);
    t.instrument = static_cast<uint32_t>(rng() % 5);
    t.side = static_cast<uint8_t>(rng() % 3);
    // Entry times stay below 2e18, so adding up to a second's worth of nanoseconds cannot overflow
    // 64 bits.
    t.entry_t = static_cast<int64_t>(rng() % 2'000'000'000'000'000'000);
    t.exit_t = t.entry_t + static_cast<int64_t>(rng() % 1'000'000'000);
    t.size = money(rng) / 1000;
    // Fixed rows get a huge or a tiny price to try both ends of number formatting. Row 0 divides
    // by 7 and by 11, and takes 1e22 because that test comes first.
    t.entry_price = i % 7 == 0 ? 1e22 : (i % 11 == 0 ? 1e-9 : price(rng));
    t.exit_price = money(rng);
    t.pnl = money(rng);
    // A fee of -1 is -0.000001: its whole part is zero, so the sign is easily lost in formatting.
    t.fees = i % 5 == 0 ? -1 : money(rng);
    t.mae = money(rng);
    // INT64_MIN has no positive counterpart in 64 bits, so code that negates a value before
    // printing it would overflow here.
    t.mfe = i == 0 ? INT64_MIN : money(rng);
    d.report.trades.push_back(t);
  }
  for (size_t i = 0; i < points; ++i)
    d.report.equity.push_back(
        {static_cast<int64_t>(i) * 1000 - 5, money(rng), -std::abs(money(rng) / 3), money(rng) % 7});
  d.report.daily = {{20241004, 1'500'000, 3, 2}, {20241005, -5, 0, 0}};
  d.deposit = 10000.0;
  d.candle_seconds = 60;
  d.sync = false;
  return d;
}

// The %a form writes a double exactly, with no decimal rounding, so the checker can tell prices
// apart down to the last bit.
std::string hexfloat(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// The expected contents in the checker's terms, written from the data, not from our files.
std::string expected_json(const RunFolderData& d) {
  JsonValue e = JsonValue::object();
  JsonValue run = JsonValue::object();
  run.obj.emplace_back("timestamp", JsonValue::string(d.timestamp));
  run.obj.emplace_back("strategy", JsonValue::string(d.strategy));
  run.obj.emplace_back("candle_secs", JsonValue::integer(d.candle_seconds));
  run.obj.emplace_back("deposit", JsonValue::floating(d.deposit));
  run.obj.emplace_back(
      "summary",
      *core::json_parse(R"({"net_profit":12.5,"trades":3,"profit_factor":1.25,"max_drawdown":4.5,"win_rate":0.5})"));
  run.obj.emplace_back(
      "inputs",
      *core::json_parse(
          R"([{"name":"fast","text":"9","value":9},{"name":"src","text":"close","value":3},{"name":"bad","text":"NaN","value":null}])"));
  // A newly saved run starts with an empty note, no star and no tags.
  run.obj.emplace_back("note", JsonValue::string(""));
  run.obj.emplace_back("starred", JsonValue::boolean(false));
  run.obj.emplace_back("tags", JsonValue::array());
  e.obj.emplace_back("run", std::move(run));
  JsonValue trades = JsonValue::array();
  for (const RunTrade& t : d.report.trades) {
    JsonValue o = JsonValue::object();
    // Widening to int64_t lets one list carry the unsigned 32-bit, 8-bit and signed 64-bit fields
    // without loss. Money stays in raw millionths here, not in the decimal form of the CSV.
    for (auto [k, v] : std::initializer_list<std::pair<const char*, int64_t>>{{"n", t.n},
                                                                              {"instrument", t.instrument},
                                                                              {"side", t.side},
                                                                              {"entry_t", t.entry_t},
                                                                              {"exit_t", t.exit_t},
                                                                              {"size", t.size},
                                                                              {"exit_price", t.exit_price},
                                                                              {"pnl", t.pnl},
                                                                              {"fees", t.fees},
                                                                              {"mae", t.mae},
                                                                              {"mfe", t.mfe}})
      o.obj.emplace_back(k, JsonValue::integer(v));
    // Python's float.hex spells the same double another way; compare through Python.
    o.obj.emplace_back("entry_price_c", JsonValue::string(hexfloat(t.entry_price)));
    trades.arr.push_back(std::move(o));
  }
  e.obj.emplace_back("trades", std::move(trades));
  JsonValue eq = JsonValue::array();
  for (const RunEquityPoint& p : d.report.equity) {
    JsonValue o = JsonValue::object();
    o.obj.emplace_back("t", JsonValue::integer(p.t));
    o.obj.emplace_back("equity", JsonValue::integer(p.equity));
    o.obj.emplace_back("drawdown", JsonValue::integer(p.drawdown));
    o.obj.emplace_back("position", JsonValue::integer(p.position));
    eq.arr.push_back(std::move(o));
  }
  e.obj.emplace_back("equity", std::move(eq));
  JsonValue daily = JsonValue::array();
  for (const RunDailyRow& r : d.report.daily) {
    JsonValue o = JsonValue::object();
    o.obj.emplace_back("day", JsonValue::integer(r.day));
    o.obj.emplace_back("pnl", JsonValue::integer(r.pnl));
    o.obj.emplace_back("trades", JsonValue::integer(r.trades));
    o.obj.emplace_back("wins", JsonValue::integer(r.wins));
    daily.arr.push_back(std::move(o));
  }
  e.obj.emplace_back("daily", std::move(daily));
  JsonValue journal = JsonValue::array();
  for (const auto& l : d.journal) journal.arr.push_back(JsonValue::string(l));
  e.obj.emplace_back("journal", std::move(journal));
  e.obj.emplace_back("set_text", JsonValue::string(d.set_text));
  return core::json_to_string(e);
}

void python_check(const std::string& folder, const RunFolderData& d, const TempDir& t) {
  // The checker compares entry prices as float.hex(); turn C's %a into Python's form there.
  std::string exp = expected_json(d);
  test::write_file(t.dir / "expected.json", exp);
  const std::string fix = t.path("fix.py");
  // The script rewrites expected.json in place, swapping each entry_price_c for an entry_price in
  // Python's own spelling, so it must run before the checker reads that file.
  test::write_file(fix,
                   "import json,sys\n"
                   "e=json.load(open(sys.argv[1]))\n"
                   "for t in e['trades']: t['entry_price']=float.fromhex(t.pop('entry_price_c')).hex()\n"
                   "json.dump(e,open(sys.argv[1],'w'))\n");
  int status = 0;
  test::run_command("/usr/bin/python3 " + fix + " " + t.path("expected.json"), status);
  // A fatal failure here returns from this helper only; the calling test goes on with its next
  // line.
  ASSERT_EQ(status, 0);
  const std::string out = test::run_command(
      "/usr/bin/python3 " + test::data_path("check_run_folder.py") + " '" + folder + "' " + t.path("expected.json"),
      status);
  EXPECT_EQ(out, "ok\n");
  EXPECT_EQ(status, 0);
}

TEST(RunFolder, FolderNamePart) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"MA cross", "MA_cross"},
      {"a (b)", "a__b"},
      {"!!!", "x"},
      {"", "x"},
      {"..name..", "name"},
      {"é-1", "-1"},
      {"../../etc", "etc"},
      {"abcdefghijklmnopqrstuvwxyzabcdefghijklm_nopqrstuvwxyz", "abcdefghijklmnopqrstuvwxyzabcdefghijklm"},
  };
  // Characters that are not allowed become "_", the result is cut to 40 and then "_" and "." are
  // trimmed from the ends. So "../../etc" turns into ".._.._etc" and then "etc", while "!!!" trims
  // to nothing and falls back to "x".
  for (const Case& c : cases) EXPECT_EQ(folder_name_part(c.in), c.out) << c.in;
  // Trimming comes after the cut: the "_" at position 40 is removed.
  EXPECT_EQ(folder_name_part(std::string(39, 'a') + " tail of sixty characters....."), std::string(39, 'a'));
}

TEST(RunFolder, SavedFolderPassesPythonChecks) {
  TempDir t("qx_run_py");
  std::mt19937_64 rng(3);
  RunFolderData d = sample(rng, 2000, 3000);
  d.sync = true;
  const auto path = run_folder_write(t.path("runs"), d);
  ASSERT_TRUE(path) << runs_error_text(path.error());
  EXPECT_EQ(fs::path(*path).filename(), "20261215-223705_MA_cross__fast_BTCUSD");
  python_check(*path, d, t);

  // No trades, points or days: header lines only; an empty journal is an empty file.
  RunFolderData empty = sample(rng, 0, 0);
  // sample() adds its two daily rows whatever counts it is given, so they have to be cleared
  // separately.
  empty.report.daily.clear();
  empty.journal.clear();
  const auto p2 = run_folder_write(t.path("runs"), empty);
  ASSERT_TRUE(p2);
  // Both runs share the same second, strategy and symbol, so the second save gets "-2" instead of
  // touching the first folder.
  EXPECT_EQ(fs::path(*p2).filename(), "20261215-223705_MA_cross__fast_BTCUSD-2");
  python_check(*p2, empty, t);
  EXPECT_EQ(test::read_file(fs::path(*p2) / "equity.csv"), "t,equity,drawdown,position\n");
  EXPECT_EQ(test::read_file(fs::path(*p2) / "journal.txt"), "");
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(t.path("runs"))) names.insert(e.path().filename());
  EXPECT_EQ(names.size(), 2u);  // no temporary folder stays
}

TEST(RunFolder, Rows) {
  RunTrade t;
  t.n = 1, t.instrument = 2, t.side = 2, t.entry_t = -5, t.exit_t = 7, t.size = -3, t.entry_price = 0.1,
  t.exit_price = 99, t.pnl = 1'500'000, t.fees = -5, t.mae = 0, t.mfe = 123;
  // Size and exit price are written as plain integers and entry price in short decimal form, while
  // pnl, fees, mae and mfe get six decimals: 1'500'000 gives 1.500000 and 123 gives 0.000123. Side
  // 2 reads as "short".
  EXPECT_EQ(run_trades_csv({t}),
            "n,instrument,side,entry_t,exit_t,size,entry_price,exit_price,pnl,fees,mae,mfe\n"
            "1,2,short,-5,7,-3,0.1,99,1.500000,-0.000005,0.000000,0.000123\n");
  t.side = 1, t.entry_price = 1e21;
  EXPECT_NE(run_trades_csv({t}).find(",long,"), std::string::npos);
  // Large prices are written out digit by digit, without an exponent.
  EXPECT_NE(run_trades_csv({t}).find(",1000000000000000000000,"), std::string::npos);
  EXPECT_EQ(run_daily_csv({{20241004, 2'500'000, 4, 1}}), "day,pnl,trades,wins\n20241004,2.500000,4,1\n");
  // Money reads exactly as the program's six-decimal form everywhere.
  for (int64_t m : {int64_t{0}, int64_t{-5}, int64_t{1'500'000}, INT64_MIN, INT64_MAX, int64_t{-1'000'000}})
    EXPECT_EQ(run_daily_csv({{1, m, 0, 0}}), "day,pnl,trades,wins\n1," + core::format_decimal_6(m) + ",0,0\n");
}

TEST(RunFolder, SummaryAndSettings) {
  struct Case {
    const char* summary;
    const char* expect;
  } cases[] = {
      {"", R"({"net_profit":0.0,"trades":0,"profit_factor":null,"max_drawdown":0.0,"win_rate":0.0})"},
      {R"({"trades":12.0,"net_profit":"abc","profit_factor":"x"})",
       R"({"net_profit":0.0,"trades":12,"profit_factor":null,"max_drawdown":0.0,"win_rate":0.0})"},
      {R"({"trades":12.5,"net_profit":3,"profit_factor":" 2.5 "})",
       R"({"net_profit":3.0,"trades":0,"profit_factor":2.5,"max_drawdown":0.0,"win_rate":0.0})"},
      {R"({"trades":-3,"win_rate":"1e999","max_drawdown":true})",
       R"({"net_profit":0.0,"trades":0,"profit_factor":null,"max_drawdown":0.0,"win_rate":0.0})"},
      {R"({"trades":4,"trades":9})",
       R"({"net_profit":0.0,"trades":4,"profit_factor":null,"max_drawdown":0.0,"win_rate":0.0})"},
  };
  std::mt19937_64 rng(1);
  // Missing or unusable fields become 0, or null for profit_factor. A trade count may be 12.0 but
  // not 12.5 or -3, numbers in text are read with blanks trimmed, "1e999" is too large to count,
  // and of two "trades" keys the first wins.
  for (const Case& c : cases) {
    RunFolderData d = sample(rng, 0, 0);
    d.report.json = report_json(c.summary);
    const auto v = core::json_parse(run_json_text(d));
    ASSERT_TRUE(v);
    // Comparing the text also pins the key order and the spelling 0.0 for floating values.
    EXPECT_EQ(core::json_to_string(*core::json_object_get(*v, "summary")), c.expect) << c.summary;
  }
  RunFolderData d = sample(rng, 0, 0);
  // Settings that parse are embedded as a JSON object, without the blanks around them. With the
  // stray "x" below they no longer parse and are kept word for word as a string.
  d.settings_text = "  {\"a\":1}  \n";
  EXPECT_EQ(core::json_to_string(*core::json_object_get(*core::json_parse(run_json_text(d)), "settings")),
            R"({"a":1})");
  d.settings_text = "{\"a\":1} x";
  EXPECT_EQ(core::json_object_get(*core::json_parse(run_json_text(d)), "settings")->s, "{\"a\":1} x");
  d.deposit = NAN;
  EXPECT_TRUE(core::json_object_get(*core::json_parse(run_json_text(d)), "deposit")->is_null());
}

TEST(RunFolder, Names) {
  // Ten thousand folders: on a memory file system when there is one, where
  // removing them again is quick.
  TempDir t(fs::is_directory("/dev/shm") ? "/dev/shm/qx_run_names" : "qx_run_names");
  std::mt19937_64 rng(2);
  RunFolderData d = sample(rng, 1, 1);
  // There are digits in this stamp, but not a date and time, so that part of the name becomes
  // zeros and the save still succeeds.
  d.timestamp = "garbage 12";
  auto p = run_folder_write(t.path(), d);
  ASSERT_TRUE(p);
  EXPECT_EQ(fs::path(*p).filename(), "00000000-000000_MA_cross__fast_BTCUSD");
  d.timestamp = kStamp;
  d.strategy = "s";
  d.symbol = "y";
  const std::string base = "20261215-223705_s_y";
  fs::create_directory(t.dir / base);
  // With the bare name made above, this takes each name up to "-9999", the last number tried. The
  // next save has nowhere to go and must report that instead of replacing a folder.
  for (int n = 2; n <= 9999; ++n) fs::create_directory(t.dir / (base + "-" + std::to_string(n)));
  p = run_folder_write(t.path(), d);
  ASSERT_FALSE(p);
  EXPECT_EQ(runs_error_text(p.error()), "no free run folder name");
  // A file in the way counts as taken, too.
  fs::remove(t.dir / (base + "-5000"));
  test::write_file(t.dir / (base + "-5000"), "x");
  // This frees a single name, since "-5000" is now held by a file. The save has to get past that
  // file and on to the very last number.
  fs::remove(t.dir / (base + "-9999"));
  p = run_folder_write(t.path(), d);
  ASSERT_TRUE(p);
  EXPECT_EQ(fs::path(*p).filename(), base + "-9999");
  size_t saving = 0;
  // The refused save is covered too: it must not have left its temporary folder behind.
  for (const auto& e : fs::directory_iterator(t.dir)) saving += e.path().filename().string().starts_with(".saving-");
  EXPECT_EQ(saving, 0u);
  // A runs folder that cannot be made: the error, nothing written.
  test::write_file(t.dir / "file", "x");
  // The parent of this path is an ordinary file, so the runs folder cannot be created below it.
  p = run_folder_write(t.path("file/runs"), d);
  ASSERT_FALSE(p);
  EXPECT_EQ(runs_error_text(p.error()), "Not a directory");
}

TEST(RunFolder, ReaderErrors) {
  TempDir t("qx_run_read");
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  } cases[] = {
      {"\n\n  {\"schema\":\"qx.run/1\"}\n\n", ""},
      {"{\"schema\":\"qx.run/1\"} {}", "run.json: JsonError { pos: 22, msg: \"trailing characters\" }"},
      {"{\"schema\":\"qx.run/2\",\"schema\":\"qx.run/1\"}", "not a qx.run/1 folder"},
      {"[\"schema\"]", "not a qx.run/1 folder"},
      {"{\"schema\":1}", "not a qx.run/1 folder"},
  };
  // Blank lines around the object are accepted, but a second value is not: the first object ends
  // after 21 characters, a blank follows, and position 22 is the second brace. With two schema
  // keys the first decides, so that case is refused although the second one matches.
  for (const Case& c : cases) {
    test::write_file(t.dir / "run.json", c.text);
    const auto v = run_json_read(t.path());
    if (c.error[0] == 0) {
      EXPECT_TRUE(v) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(runs_error_text(v.error()), c.error);
    }
  }
  // The text stops right after the colon, so the error position 10 is its full length.
  test::write_file(t.dir / "run.json", "{\"schema\":");
  const auto v = run_json_read(t.path());
  ASSERT_FALSE(v);
  EXPECT_TRUE(runs_error_text(v.error()).starts_with("run.json: JsonError { pos: 10, msg: \""))
      << runs_error_text(v.error());
  EXPECT_EQ(runs_error_text(run_json_read(t.path("none")).error()), "No such file or directory");
}

// Whole-or-nothing: a process killed while saving leaves complete folders under
// final names and, at most, one temporary folder.
TEST(RunFolder, KilledWhileSaving) {
  TempDir t("qx_run_kill");
  std::mt19937_64 rng(9);
  // Large tables make each save take longer, so the kill is more likely to fall inside one.
  RunFolderData d = sample(rng, 3000, 3000);
  d.sync = true;
  const std::string runs = t.path("runs");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child saves until it is killed and never returns into the test. Each save uses the same
    // data, so the folders differ only in their number.
    for (;;) (void)run_folder_write(runs, d);
  }
  // Names starting with a dot are left out, which covers the temporary ".saving-" folders. The
  // error code lets the count be 0 while the child has not yet created the runs folder, where the
  // other constructor would throw.
  const auto count_final = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(runs, ec))
      if (!e.path().filename().string().starts_with(".")) ++n;
    return n;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (count_final() < 25 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ::kill(child, SIGKILL);
  // The child must be gone before the folders are examined; otherwise a save could finish between
  // two checks.
  int st = 0;
  ::waitpid(child, &st, 0);
  ASSERT_GE(count_final(), 25u);

  // One expected text serves for all the folders, because the child never changes its data.
  const std::string trades = run_trades_csv(d.report.trades);
  const std::string equity = run_equity_csv(d.report.equity);
  size_t temporary = 0;
  for (const auto& e : fs::directory_iterator(runs)) {
    const std::string name = e.path().filename();
    if (name.starts_with(".saving-")) {
      ++temporary;
      continue;
    }
    std::set<std::string> files;
    for (const auto& f : fs::directory_iterator(e.path())) files.insert(f.path().filename());
    // A folder under its final name must hold its complete set of seven files; fewer would mean it
    // became visible before it was finished.
    EXPECT_EQ(files.size(), 7u) << name;
    EXPECT_TRUE(run_json_read(e.path().string())) << name;
    EXPECT_EQ(test::read_file(e.path() / "trades.csv"), trades) << name;
    EXPECT_EQ(test::read_file(e.path() / "equity.csv"), equity) << name;
    EXPECT_EQ(test::read_file(e.path() / "inputs.set"), d.set_text) << name;
  }
  // A single process saves one folder at a time, so a kill can strand one temporary folder at
  // most.
  EXPECT_LE(temporary, 1u);
}

// A full disk: the I/O error in the system's words, and no folder left behind.
TEST(RunFolder, FullDisk) {
  TempDir t("qx_run_full");
  const std::string mnt = t.path("mnt");
  fs::create_directory(mnt);
  // Mounting needs privileges that an ordinary user may lack, so the test is skipped instead of
  // failed there.
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
  std::mt19937_64 rng(4);
  // Each of the 5000 rows has twelve fields and takes at least 24 bytes, so the trades alone need
  // over 117 KB and cannot fit into 64 KB.
  const RunFolderData d = sample(rng, 5000, 0);
  const auto p = run_folder_write(mnt, d);
  ASSERT_FALSE(p);
  EXPECT_EQ(runs_error_text(p.error()), "backtest I/O error: No space left on device");
  // The failed save must also remove its temporary folder, or a full disk would stay full of
  // unfinished runs.
  EXPECT_TRUE(fs::is_empty(mnt));
  ::umount(mnt.c_str());
}

}  // namespace
}  // namespace qx::app
