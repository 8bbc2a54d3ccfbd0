// The frame-time summary, bar type texts and the venue symbol checks.
#include <gtest/gtest.h>

#include <cmath>

#include "app/connection/venue_checks.hpp"
#include "app/frame/stats.hpp"

namespace qx::app {
namespace {

// The ten values sort to 1 to 10, and a percentile is the value at rank ceil(p × n), counted from
// one. For p50 that is rank 5, value 5; 0.99 × 10 = 9.9 and 0.999 × 10 = 9.99 both round up to
// rank 10. A single sample is every percentile at once, and an empty input reports zero samples.
TEST(FrameTimeSummary, NearestRank) {
  const std::vector<int64_t> ten = {7, 3, 10, 1, 5, 2, 9, 4, 8, 6};
  const auto s = frame_time_summary(ten);
  EXPECT_EQ(s.samples, 10u);
  EXPECT_EQ(s.p50, 5);
  EXPECT_EQ(s.p99, 10);
  EXPECT_EQ(s.p999, 10);
  EXPECT_EQ(s.max, 10);
  EXPECT_EQ(s.min, 1);
  EXPECT_DOUBLE_EQ(s.mean, 5.5);
  const std::vector<int64_t> one = {42};
  const auto o = frame_time_summary(one);
  EXPECT_EQ(o.p50, 42);
  EXPECT_EQ(o.p999, 42);
  EXPECT_EQ(o.min, 42);
  EXPECT_EQ(frame_time_summary({}).samples, 0u);
}

// The same ten values give a p50 of 6 here and 5 in the nearest-rank summary, because
// frame_percentiles rounds an index over n - 1. The two must not be swapped for one another.
TEST(FrameStatistics, DiagnosticsPercentilesJsonAndProcessorLoad) {
  const std::vector<uint32_t> us = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
  const FramePercentiles f = frame_percentiles(us);
  EXPECT_EQ(f.count, 10u);
  EXPECT_EQ(f.p50, 6u);  // index round(0.5 × 9) = 5, the sixth value
  EXPECT_EQ(f.p99, 10u);
  EXPECT_EQ(f.max, 10u);
  EXPECT_EQ(frame_percentiles({}).count, 0u);

  std::string out;
  write_json_text_member(out, "gpu", "a\"b\\c\nd");
  EXPECT_EQ(out, R"(,"gpu":"a\"b\\c\u000ad")");
  out.clear();
  // The 1 is the minimum, which has no member in the expected text. The mean is written with two
  // decimals.
  FrameTimeSummary s{3, 5, 10, 10, 10, 1, 5.5};
  write_json_summary_members(out, "frame_", s);
  EXPECT_EQ(out, R"(,"frame_p50_ns":5,"frame_p99_ns":10,"frame_p999_ns":10,"frame_max_ns":10,"frame_mean_ns":5.50,)"
                 R"("frame_samples":3)");
  out.clear();
  // JSON has no NaN, so a mean that is not a number must become null or the whole report fails to
  // parse. The empty prefix leaves the bare member name.
  s.mean = std::nan("");
  write_json_summary_members(out, "", s);
  EXPECT_NE(out.find(R"("mean_ns":null)"), std::string::npos) << out;

  EXPECT_EQ(gpu_backend_name(true), "gl");
  EXPECT_EQ(gpu_backend_name(false), "none");
  // 300 idle of 900 ticks: 67 %.
  EXPECT_EQ(cpu_load_from_stat("cpu 100 0 100 800 0 0 0 0 0 0", "cpu 400 0 400 1100 0 0 0 0 0 0"), 67);
  EXPECT_EQ(cpu_load_from_stat("cpu 1 1 1 1 1 1 1 1", "cpu 1 1 1 1 1 1 1 1"), -1);  // nothing grew
  // A line that does not start with the cpu label gives the same -1 as one without growth.
  EXPECT_EQ(cpu_load_from_stat("intr 5", "cpu 1 1 1 1 1 1 1 1"), -1);
  // The real load of the machine is unknown here, so only its range is checked, with -1 for no
  // figure.
  const int load = cpu_load_percent();
  EXPECT_GE(load, -1);
  EXPECT_LE(load, 100);
}

// Only the p&f row shows its second number; the nanosecond row has its unit directly after the
// number and no word in front.
TEST(BarTypeLabel, Table) {
  using shell::BarKind;
  struct Case {
    shell::BarType t;
    const char* text;
  } cases[] = {
      {{BarKind::Time, 60, 0}, "time 60s"},  {{BarKind::Tick, 100, 0}, "tick 100"},
      {{BarKind::Volume, 5, 0}, "volume 5"}, {{BarKind::Delta, 7, 0}, "delta 7"},
      {{BarKind::Range, 4, 0}, "range 4"},   {{BarKind::Renko, 3, 0}, "renko 3"},
      {{BarKind::Kagi, 2, 0}, "kagi 2"},     {{BarKind::Pnf, 3, 1}, "p&f 3x1"},
      {{BarKind::Second, 15, 0}, "sec 15"},  {{BarKind::Nanos, 500000, 0}, "500000ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(bar_type_report_label(c.t), c.text);
}

// Binance forms take no separator, Coinbase needs exactly one dash with text on both sides, and
// Hyperliquid needs a coin before "-PERP" in either case. Leading blanks, Unicode ones included,
// are dropped before the coin is judged, so a blank alone counts as no coin. Synth passes even an
// empty symbol.
TEST(VenueChecks, SymbolForms) {
  using core::VenueCode;
  struct Case {
    VenueCode venue;
    std::string symbol;
    bool ok;
  } cases[] = {
      {VenueCode::Binance, "BTCUSDT", true},
      {VenueCode::BinanceUs, "BTCUSDT", true},
      {VenueCode::Binance, "BTC", false},
      {VenueCode::Binance, "BTC-USDT", false},
      {VenueCode::Binance, "btc/usdt", false},
      {VenueCode::Coinbase, "BTC-USD", true},
      {VenueCode::Coinbase, "BTCUSD", false},
      {VenueCode::Coinbase, "-USD", false},
      {VenueCode::Coinbase, "BTC-", false},
      {VenueCode::Coinbase, "BTC-USD-X", false},
      {VenueCode::Hyperliquid, "btc-perp", true},
      {VenueCode::Hyperliquid, "-PERP", false},
      {VenueCode::Hyperliquid, "BTC", false},
      {VenueCode::Hyperliquid, "BTC-PERP ", false},
      {VenueCode::Hyperliquid, " BTC-PERP", true},
      {VenueCode::Hyperliquid,
       "\xC2\xA0"
       "BTC-PERP",
       true},  // a no-break space in front
      {VenueCode::Hyperliquid,
       "\xE3\x80\x80"
       "eth-perp",
       true},                                               // an ideographic space
      {VenueCode::Hyperliquid, "BTC-PERP\xC2\xA0", false},  // "-PERP" is tested as typed
      {VenueCode::Hyperliquid, "\xC2\xA0-PERP", false},
      {VenueCode::Hyperliquid, std::string(25, 'A') + "-PERP", false},
      {VenueCode::Synth, "", true},
      {VenueCode::Kraken, "any thing", true},
      {VenueCode::Replay, "x", true},
  };
  for (const auto& c : cases) EXPECT_EQ(symbol_valid_for_venue(c.venue, c.symbol), c.ok) << c.symbol;
  // The coin keeps its typed case. Blanks are trimmed at both ends before the suffix goes, so this
  // accepts a trailing blank that the validity check refuses.
  EXPECT_EQ(hyperliquid_coin("btc-perp"), "btc");
  EXPECT_EQ(hyperliquid_coin("\xE2\x80\x83SOL-PERP\xE2\x80\x83"), "SOL");
}

// Three notes leave two entries: the symbol's case is ignored, while the venue is part of the key.
// The list is shared by the whole process, so the count also depends on no other test having noted
// a symbol earlier.
TEST(VenueChecks, UnlistedSymbolsOncePerPair) {
  note_unlisted_symbol("binance", "btcusdt");
  note_unlisted_symbol("binance", "BTCUSDT");
  note_unlisted_symbol("binanceus", "BTCUSDT");
  EXPECT_EQ(unlisted_symbols().size(), 2u);
  EXPECT_TRUE(symbol_is_unlisted("binance", "BtcUsdt"));
  EXPECT_FALSE(symbol_is_unlisted("kraken", "BTCUSDT"));
}

}  // namespace
}  // namespace qx::app

#include "app/start/priority.hpp"

namespace qx::app {
namespace {

TEST(StartPriority, ClassesAndLine) {
  struct Case {
    int nice;
    const char* name;
  } cases[] = {{19, "idle"}, {10, "below normal"}, {0, "normal"}, {-5, "above normal"}, {-20, "high"}};
  for (const auto& c : cases) EXPECT_EQ(priority_class_name(priority_class_of_nice(c.nice)), c.name) << c.nice;
  // Zero, which is no class at all, is told apart from a nonzero value that matches no known
  // class.
  EXPECT_EQ(priority_class_name(0), "unknown");
  EXPECT_EQ(priority_class_name(7), "other");
  // The class sits above bit 13 and the level below it. Within class 2 the level decides: 7 gives
  // 1, while 4 gives 2, the same as an unset value of 0.
  EXPECT_EQ(io_priority_of(3 << 13), 0);
  EXPECT_EQ(io_priority_of((2 << 13) | 7), 1);
  EXPECT_EQ(io_priority_of((2 << 13) | 4), 2);
  EXPECT_EQ(io_priority_of(0), 2);
  EXPECT_EQ(io_priority_of(1 << 13), 3);
  // The time is 1'767'571'200 whole seconds plus one nanosecond, which must survive to the ninth
  // decimal; a double could not hold it.
  StartPriority p{kClassBelowNormal, kClassNormal, 0, 0, 0, 2, true};
  EXPECT_EQ(start_priority_line(p, 1'767'571'200'000'000'001),
            "2026-01-05T00:00:00.000000001Z start priority: class below normal -> normal, memory 0 -> 0, io 0 -> 2");
}

}  // namespace
}  // namespace qx::app
