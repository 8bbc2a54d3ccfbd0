/*
 * Builds a small recordings tree in a temporary folder and checks which instruments and days the
 * walk lists, then that a background scan of the same tree finds as many. The other two tests need
 * no files: one sorts entries made by hand, the other checks how the root folder is chosen.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/runs/tests/test_util.hpp"
#include "app/strategies/recordings.hpp"
#include "store/header.hpp"

namespace qx::app {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Writes a day's header and nothing else; without sealed_events the day stays unsealed. A failed
// ASSERT here returns from this helper, not from the test that called it.
void day(const fs::path& root, core::VenueCode venue, const char* symbol, uint32_t day_number, store::BookMode book,
         std::optional<uint64_t> sealed_events) {
  store::DayHeader h;
  h.instrument.venue = venue;
  h.instrument.symbol = *core::symbol_from_text(symbol);
  h.book = book;
  if (sealed_events) {
    h.sealed = true;
    h.seal = store::SealInfo{*sealed_events, 0, 0, 0, 1};
  }
  const fs::path folder = store::store_day_folder(root, static_cast<uint8_t>(venue), symbol, day_number);
  fs::create_directories(folder);
  ASSERT_TRUE(store::store_write_header_json(folder, h));
}

TEST(Recordings, Walk) {
  TempDir t("qx_recordings");
  const fs::path root = t.dir / "recordings";
  day(root, core::VenueCode::Binance, "ETHUSDT", 20241004, store::BookMode::L2, 500);
  day(root, core::VenueCode::Binance, "BTCUSDT", 20241005, store::BookMode::Mbo, std::nullopt);
  day(root, core::VenueCode::Binance, "BTCUSDT", 20241004, store::BookMode::None, 7);
  day(root, core::VenueCode::Coinbase, "BTC-USD", 20241004, store::BookMode::L2, 1);
  day(root, core::VenueCode::Coinbase, "DAMAGED", 20241004, store::BookMode::L2, 1);
  // Spoils the header just written, so the folder is right and only the JSON is unreadable; the
  // instrument then has no day left and is missing from the list.
  test::write_file(store::store_day_folder(root, 3, "DAMAGED", 20241004) / "header.json", "{not json");
  fs::create_directories(root / "notes" / "BTCUSDT" / "20241004");
  const auto list = recorded_instruments_walk(root.string());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].symbol, "BTCUSDT");
  EXPECT_EQ(list[1].symbol, "ETHUSDT");
  // Venue goes before symbol: by symbol alone BTC-USD would come first.
  EXPECT_EQ(list[2].symbol, "BTC-USD");
  EXPECT_EQ(list[2].venue, 3);
  // The days come back in date order though written the other way round; the unsealed one has 0
  // events.
  EXPECT_EQ(list[0].days, (std::vector<RecordedDay>{{20241004, 0, 7}, {20241005, 2, 0}}));
  EXPECT_EQ(list[1].days, (std::vector<RecordedDay>{{20241004, 1, 500}}));
  EXPECT_TRUE(recorded_instruments_walk(t.path("none")).empty());

  RecordingsScan scan(root.string());
  std::optional<std::vector<TesterRecording>> answer;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(answer = scan.try_take()) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), 3u);
}

// The list sorts by venue id and symbol; a code without a name, the USD-M futures code
// among them, sorts as "unknown".
TEST(Recordings, FuturesRecordingsSortAsTheTesterNamesThem) {
  std::vector<TesterRecording> list(3);
  list[0].venue = uint8_t(core::VenueCode::BinanceUsdm);
  list[0].symbol = "BTCUSDT";
  list[1].venue = uint8_t(core::VenueCode::Kraken);
  list[1].symbol = "XBTUSD";
  list[2].venue = uint8_t(core::VenueCode::Binance);
  list[2].symbol = "ETHUSDT";
  // The input is in exactly the reverse of the expected order, and by symbol alone the futures
  // entry, BTCUSDT, would stay first, so the venue has to decide.
  std::stable_sort(list.begin(), list.end(), recorded_instrument_before);
  EXPECT_EQ(list[0].venue, uint8_t(core::VenueCode::Binance));
  EXPECT_EQ(list[1].venue, uint8_t(core::VenueCode::Kraken));
  EXPECT_EQ(list[2].venue, uint8_t(core::VenueCode::BinanceUsdm));
}

TEST(Recordings, Root) {
  EXPECT_EQ(recordings_root(std::nullopt, "/d"), "/d/recordings");
  EXPECT_EQ(recordings_root(std::string(), "/d"), "/d/recordings");
  // A given root is used as it stands, with no "recordings" added.
  EXPECT_EQ(recordings_root(std::string("/r"), "/d"), "/r");
}

}  // namespace
}  // namespace qx::app
