/*
 * Checks the texts that describe a tester run, then the whole path of saving one. The first three
 * tests call the functions for speed, data source, ids, venues and times directly, without saving
 * anything. The last one hands a save context, settings and a report to tester_prepare_run and
 * reads the written folder back through run_detail_load and run_json_read, so many of the same
 * texts are met again as saved. The context is then reused for a save that must fail, which is why
 * its changed flag is reset in between.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/runs/run_detail.hpp"
#include "app/runs/run_prepare.hpp"
#include "app/runs/tests/test_util.hpp"

namespace qx::app {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Positive speeds are multiples of real time, negative ones print rates. The two roundings differ:
// 2.5 gives 2x and 3.5 gives 4x, a half going to the even number, while 0.4 is inverted to 2.5 and
// goes up to 3. A slow rate becomes a wait, so -0.5 reads as 1/0.5 = 2 s, but -0.95 is already
// shown as a rate.
TEST(RunPrepare, SpeedLabels) {
  struct Case {
    SpeedSetting s;
    const char* text;
  } cases[] = {
      {SpeedMax{}, "Max"},     {2.0, "2x real time"},    {2.5, "2x real time"},       {3.5, "4x real time"},
      {0.5, "1/2x real time"}, {0.25, "1/4x real time"}, {-0.5, "1 print every 2 s"}, {-0.9, "1 print every 1 s"},
      {-2.0, "2.0 prints/s"},  {-0.95, "0.9 prints/s"},  {-20.0, "20 prints/s"},      {-10.0, "10 prints/s"},
      {0.4, "1/3x real time"},  // 2.5 rounds away from zero to 3
  };
  for (const Case& c : cases) EXPECT_EQ(speed_label(c.s), c.text);
}

// The weakest day inside the range decides the text: marks 1 and 2 together give level 2, and a
// single 0 gives trades only. Days outside the range do not count, nor does an impossible date
// such as 20240231. The last case needs times before 1970 to fall on the earlier day, 19691231.
TEST(RunPrepare, DataSource) {
  const int64_t day = 86'400'000'000'000;
  const int64_t d20241004 = 20'000 * day;  // 2024-10-04 is day 20000
  struct Case {
    std::vector<RecordedDay> days;
    int64_t start, end;
    const char* text;
  } cases[] = {
      {{}, d20241004, d20241004 + day, "no recorded data in this range"},
      {{{20241005, 1}}, d20241004, d20241004 + day, "no recorded data in this range"},  // end midnight excluded
      {{{20241004, 1}, {20241005, 2}}, d20241004, d20241004 + 2 * day, "real ticks + book (level 2)"},
      {{{20241004, 2}, {20241005, 2}}, d20241004, d20241004 + 2 * day, "real ticks + book (level 3)"},
      {{{20241004, 2}, {20241005, 0}}, d20241004, d20241004 + 2 * day, "real ticks, no book (trades only)"},
      {{{20241004, 2}, {20241006, 0}}, d20241004, d20241004 + 2 * day, "real ticks + book (level 3)"},
      {{{20240231, 0}, {20241004, 1}}, d20241004, d20241004 + 1, "real ticks + book (level 2)"},
      {{{19691231, 0}}, -5, 0, "real ticks, no book (trades only)"},
  };
  for (const Case& c : cases) EXPECT_EQ(data_source_text(c.days, c.start, c.end), c.text);
}

TEST(RunPrepare, NamesAndIds) {
  EXPECT_EQ(card_id_from_title("ma cross v2"), "MA_CROSS_V2");
  EXPECT_EQ(card_id_from_title("--a--"), "A");  // the id of the card file the tester writes
  EXPECT_EQ(card_id_from_title("!!"), "CARD");
  EXPECT_EQ(card_id_from_title(std::string(60, 'a')), std::string(48, 'A'));
  EXPECT_EQ(card_id_from_strategy_file("/s/my.strat.vantle"), "MY_STRAT");
  // An empty file name falls back to STRATEGY, as does one that is not UTF-8. The name .. is not
  // empty but leaves no usable characters, so it gets the title's fallback, CARD.
  EXPECT_EQ(card_id_from_strategy_file("/s/"), "STRATEGY");
  EXPECT_EQ(card_id_from_strategy_file("/s/.hidden"), "HIDDEN");
  EXPECT_EQ(card_id_from_strategy_file("/s/_draft.vantle"), "DRAFT");
  EXPECT_EQ(card_id_from_strategy_file("/s/(v2) trend.vantle"), "V2_TREND");
  EXPECT_EQ(card_id_from_strategy_file("/s/.."), "CARD");
  EXPECT_EQ(card_id_from_strategy_file("/s/\xff.py"), "STRATEGY");
  const std::pair<uint8_t, const char*> venues[] = {
      {1, "synth"},      {2, "binanceus"},    {3, "coinbase"}, {4, "replay"},   {5, "paper"},
      {10, "kraken"},    {11, "hyperliquid"}, {22, "binance"}, {23, "unknown"}, {30, "schwab"},
      {32, "databento"}, {33, "imported"},    {0, "unknown"},  {99, "unknown"}};
  // A uint8_t would print as a character, so the code is cast for the failure text.
  for (const auto& [code, name] : venues) EXPECT_EQ(venue_name(code), name) << int(code);
  EXPECT_EQ(run_timestamp_text(1'765'838'225'123'456'700), "2025-12-15T22:37:05.123456700Z");
  EXPECT_EQ(run_timestamp_text(-1), "1969-12-31T23:59:59.999999999Z");
  // The save time is the system clock read in 100-ns steps.
  EXPECT_EQ(run_timestamp_text(run_save_time_ns(1'765'838'225, 123'456'789)), "2025-12-15T22:37:05.123456700Z");
  // The nanoseconds are cut, not rounded, so nothing carries into the next second.
  EXPECT_EQ(run_save_time_ns(1'765'838'225, 999'999'999), 1'765'838'225'999'999'900);
  EXPECT_EQ(run_save_time_ns(-1, 999'999'950), -100);
}

InputEntry entry(std::string name, InputKind kind, uint64_t index, double def) {
  InputEntry e;
  e.name = std::move(name);
  e.kind = kind;
  e.index = index;
  e.default_value = def;
  return e;
}

TEST(RunPrepare, SavesTheRun) {
  TempDir t("qx_run_prepare");
  RunSaveContext ctx;
  ctx.runs_folder = t.path("runs");
  ctx.inputs.entries = {entry("fast", InputKind::Number, 0, 9), entry("on", InputKind::Bool, 1, 1),
                        entry("late", InputKind::Number, 5, 42)};
  ctx.inputs.values = {9, 1};
  ctx.inputs.sweeps = {SweepRange{1, 1, 5}, std::nullopt, std::nullopt};
  ctx.mode = "Run without the chart";
  ctx.runs_changed = std::make_shared<std::atomic<bool>>(false);
  RunSettings s;
  s.symbol = "BTCUSD";
  s.venue = 23;
  s.strategy_file = "/x/ma.cross.vantle";
  s.strategy_source_hash = 0xbeef;
  // Slot 5 holds 7 here, yet late is saved as 42: the context's record has two values, and live
  // values beyond that count are not used.
  s.live_input_values = {12, 0, 7, 7, 7, 7, 7};
  s.latency = 250'000;
  s.speed = -2.0;
  // The deposit is in millionths, so 10,000,500,000 reads back as 10000.5.
  s.deposit = 10'000'500'000;
  s.candle_seconds = 60;
  s.start_ns = 0;
  s.end_ns = 86'400'000'000'000;
  s.recorded_days = {{19700101, 0}};
  RunReport report;
  report.json = *core::json_parse(R"({"summary":{"net_profit":1.5,"trades":1}})");
  report.trades.push_back(RunTrade{1, 0, 1, 10, 20, 2, 100.5, 101, 1'000'000, 0, 0, 0});
  const auto path = tester_prepare_run(ctx, s, "MA cross", report, {"h1", 0x1234}, {"a", "b"});
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(ctx.runs_changed->load());
  EXPECT_EQ(ctx.inputs.values, (std::vector<double>{9, 1}));  // the context's record is left alone

  const auto d = run_detail_load(*path);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->instrument, "unknown:BTCUSD");
  EXPECT_EQ(d->latency, "0.25 ms");
  EXPECT_EQ(d->speed, "2.0 prints/s");
  EXPECT_EQ(d->deposit, 10000.5);
  EXPECT_EQ(d->data_source, "real ticks, no book (trades only)");
  EXPECT_EQ(d->mode, "Run without the chart");
  EXPECT_EQ(d->candle_seconds, 60u);
  EXPECT_EQ(d->row.source_hash, "000000000000beef");
  EXPECT_EQ(d->journal, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(d->inputs.size(), 3u);
  EXPECT_EQ(d->inputs[0].text, "12");
  EXPECT_EQ(d->inputs[1].text, "false");
  EXPECT_EQ(d->inputs[2].text, "42");  // past the values: its default
  // Only fast has a sweep, so its line alone carries the extra fields; its first field is the live
  // 12, not the context's 9.
  EXPECT_EQ(d->set_text, std::string(kSetHeader) + "\nfast=12||1||1||5||Y\non=false\nlate=42\n");
  EXPECT_EQ(d->settings_text,
            R"({"speed":"2.0 prints/s","skip_quiet":false,"warmup_sessions":0,"candle_seconds":60,"start_ns":0,)"
            R"("end_ns":86400000000000,"common":{"direction":0,"size":0.0,"trading":true}})");
  const auto v = run_json_read(*path);
  EXPECT_EQ(core::json_object_get(*core::json_object_get(*v, "card"), "id")->s, "MA_CROSS");
  EXPECT_EQ(core::json_object_get(*v, "strategy_fingerprint")->s, "0000000000001234");
  const std::string saved_at = core::json_object_get(*v, "timestamp")->s;
  // The length is settled first because substr(27) throws on a shorter text; the last two digits
  // are zero as the time moves in 100-ns steps.
  ASSERT_EQ(saved_at.size(), 30u);
  EXPECT_EQ(saved_at.substr(27), "00Z") << saved_at;
  ASSERT_EQ(d->trades.size(), 1u);
  EXPECT_EQ(d->trades[0].entry_price, 100.5);
  EXPECT_EQ(d->trades[0].side, "long");

  // A failed save gives the writer's text and leaves the flag alone.
  ctx.runs_changed->store(false);
  test::write_file(t.dir / "file", "x");
  // A plain file stands where the runs folder should be, so no run folder can be created under it.
  ctx.runs_folder = t.path("file");
  const auto bad = tester_prepare_run(ctx, s, "MA cross", report, {"h1", 0x1234}, {});
  ASSERT_FALSE(bad);
  EXPECT_FALSE(ctx.runs_changed->load());
}

}  // namespace
}  // namespace qx::app
