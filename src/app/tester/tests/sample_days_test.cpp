// The sample days: the generator's values as the practice feed holds them,
// days generated once and left alone afterwards, and a day removed by the user
// regenerated with the others exactly as a fresh generation writes them.
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <map>

#include "app/tester/sample_days.hpp"
#include "feed/synthetic/synthetic.hpp"
#include "store/hist.hpp"
#include "store/reader.hpp"

namespace qx::app {
namespace {

namespace fs = std::filesystem;

// The generator values the sample days are defined by.
TEST(SampleDays, ThePracticeFeedGivesTheSampleGeneratorValues) {
  // The whole configuration is pinned here because the days are generated from it, so changing any
  // of these values changes the events a new generation writes.
  const feed::SyntheticConfig c = feed::synthetic_sample_day_config();
  EXPECT_EQ(c.seed, 20'260'926u);
  EXPECT_EQ(c.steps_per_second, 5.0);
  EXPECT_EQ(c.trades_per_step, 0.3);
  EXPECT_EQ(c.sweep_probability, 0.02);
  EXPECT_EQ(c.refill_probability, 0.01);
  EXPECT_EQ(c.virtual_start_ns, 1'728'000'000'000'000'000);
  // At 5 steps a second, 1,490,400 steps last 298,080 seconds, about 3.45 days, so the steps run
  // past the end of the third day instead of cutting it short.
  EXPECT_EQ(c.max_steps, std::optional<uint64_t>(1'490'400));
  EXPECT_EQ(c.depth, 50);
  EXPECT_FALSE(c.burst.has_value());
  EXPECT_TRUE(c.virtual_clock);
  EXPECT_FALSE(c.order_level_book);
  ASSERT_EQ(c.instruments.size(), 1u);
  const feed::SyntheticInstrumentSpec& s = c.instruments[0];
  EXPECT_EQ(s.start_price, 6'400'000u);  // 64,000.00
  EXPECT_EQ(s.sigma, 2.0);
  EXPECT_EQ(s.weight, 1.0);
  // With the quantity exponent of 8 checked below, 1,000,000 units are a trade size of 0.01.
  EXPECT_EQ(s.trade_size, 1'000'000);
  const core::Instrument& i = s.instrument;
  EXPECT_EQ(i.symbol.view(), "BTCUSD");
  EXPECT_EQ(i.id, 1u);
  EXPECT_EQ(i.venue, core::VenueCode::Synth);
  // The store's folder functions take the venue as this plain number, so the constant must stay
  // equal to the feed's enum value or the lookups below would miss the days.
  EXPECT_EQ(uint8_t(i.venue), kSampleVenue);
  EXPECT_EQ(i.tick_units, 1);
  EXPECT_EQ(i.lot_units, 1);
  EXPECT_EQ(i.point_value, 1'000'000);
  EXPECT_EQ(i.asset_class, core::AssetClass::CryptoSpot);
  EXPECT_EQ(i.price_exp, 2);
  EXPECT_EQ(i.qty_exp, 8);
  // The practice market's instruments share one session.
  const char* sym[] = {"BTCUSD"};
  std::string_view syms[] = {sym[0]};
  EXPECT_EQ(feed::synthetic_practice_config(syms).instruments.at(0).instrument.session, i.session);
}

// The sample generator at its slowest step rate (about one step a second),
// started ten minutes before the second day, so that the three days are a
// short first day and two whole ones, and the steps run past the third day.
feed::SyntheticConfig small_config() {
  feed::SyntheticConfig c = feed::synthetic_sample_day_config();
  c.steps_per_second = 0.5;
  // 1,728,086,400 seconds is midnight UTC at the start of 2024-10-05; less 600 seconds, the clock
  // starts at 23:50 on the 4th.
  c.virtual_start_ns = 1'728'086'400'000'000'000 - 600'000'000'000;
  // Ten minutes and two whole days are 173,400 seconds, so at about one step a second some 26,600
  // steps are left over after the third day ends.
  c.max_steps = 200'000;
  return c;
}

// A scratch folder for one test, named with the process id so that test processes running side by
// side do not share it. Its destructor deletes the whole tree, so the object must outlive every
// use of the path.
struct TempDir {
  fs::path path;
  explicit TempDir(const std::string& name)
      : path(fs::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    // A run that crashed under the same process id may have left its folder behind, and days found
    // there would change what the generation does.
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() { fs::remove_all(path); }
};

// The day numbers in the order the store lists them, since callers compare whole vectors. A failed
// listing marks the test as failed and returns an empty vector.
std::vector<uint32_t> listed(const fs::path& folder) {
  std::vector<uint32_t> out;
  auto days = store::store_list_days(folder, kSampleVenue, kSampleSymbol);
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  EXPECT_TRUE(days.has_value());
  if (days)
    for (const auto& d : *days) out.push_back(d.day);
  return out;
}

// Copies a day's events out row by row, so that two days can be compared after their readers are
// closed. A day that does not open fails the test and gives no events.
std::vector<core::MarketEvent> day_events(const fs::path& folder, uint32_t day) {
  auto r = store::store_open_day(store::store_day_folder(folder, kSampleVenue, kSampleSymbol, day));
  EXPECT_TRUE(r.has_value()) << day;
  std::vector<core::MarketEvent> out;
  if (!r) return out;
  for (uint64_t row = 0; row < (*r)->event_rows; ++row) out.push_back(store::day_event_at(**r, row));
  return out;
}

// Maps each file and folder below the given one to its last write time. Comparing two such maps
// shows a rewritten entry as well as an added or removed one.
std::map<fs::path, fs::file_time_type> modification_times(const fs::path& folder) {
  std::map<fs::path, fs::file_time_type> out;
  for (const auto& e : fs::recursive_directory_iterator(folder)) out[e.path()] = e.last_write_time();
  return out;
}

TEST(SampleDays, GeneratedOnceThenLeftAlone) {
  TempDir dir("qx_sample_once");
  const fs::path sample = sample_folder(dir.path);
  ASSERT_TRUE(sample_days_ensure(sample, small_config()).has_value());
  EXPECT_EQ(listed(sample), (std::vector<uint32_t>{20241004, 20241005, 20241006}));
  for (uint32_t d : kSampleDays) {
    const auto events = day_events(sample, d);
    ASSERT_FALSE(events.empty()) << d;
    const auto [ok, days] = store::day_number_to_days(d);
    ASSERT_TRUE(ok);
    for (const core::MarketEvent& e : events) {
      // A day is half open. For example, 20241005 is day 20,001 since 1970, so its events start at
      // 1,728,086,400 seconds, and one stamped exactly 86,400 seconds later belongs to the next
      // day.
      ASSERT_GE(e.ts_recv, days * 86'400'000'000'000) << d;
      ASSERT_LT(e.ts_recv, (days + 1) * 86'400'000'000'000) << d;
    }
  }
  // Each day holds the sample instrument's record, booked as l2, and opens near 64,000.00.
  for (uint32_t d : kSampleDays) {
    auto r = store::store_open_day(store::store_day_folder(sample, kSampleVenue, kSampleSymbol, d));
    ASSERT_TRUE(r.has_value()) << d;
    const core::Instrument& i = (*r)->header.instrument;
    EXPECT_EQ(i.symbol.view(), "BTCUSD") << d;
    EXPECT_EQ(i.id, 1u) << d;
    EXPECT_EQ(uint8_t(i.venue), 1) << d;
    EXPECT_EQ(i.tick_units, 1) << d;
    EXPECT_EQ(i.lot_units, 1) << d;
    EXPECT_EQ(i.point_value, 1'000'000) << d;
    EXPECT_EQ(i.asset_class, core::AssetClass::CryptoSpot) << d;
    EXPECT_EQ(i.price_exp, 2) << d;
    EXPECT_EQ(i.qty_exp, 8) << d;
    EXPECT_EQ((*r)->header.book, store::BookMode::L2) << d;
  }
  const std::vector<core::MarketEvent> first = day_events(sample, kSampleDays[0]);
  size_t priced = 0;
  // Events with a price of zero are skipped. The counter goes up for each priced event, but only
  // the first hundred are held to the band, before the price has had time to wander far. It is
  // already incremented when the message prints, so rows there count from 1.
  for (const core::MarketEvent& e : first)
    if (e.price != 0 && priced++ < 100) {
      EXPECT_GT(e.price, 6'390'000) << "row " << priced;  // 63,900.00
      EXPECT_LT(e.price, 6'410'000) << "row " << priced;  // 64,100.00
    }
  // Without this, a day with few or no priced events would pass the loop unchecked.
  EXPECT_GE(priced, 100u);

  const auto before = modification_times(sample);
  // The second call finds all three days present and must not write, so every time in the map
  // stays as it was.
  ASSERT_TRUE(sample_days_ensure(sample, small_config()).has_value());
  EXPECT_EQ(modification_times(sample), before);
}

TEST(SampleDays, ARemovedDayIsRegeneratedWithTheOthersAsAFreshGenerationWritesThem) {
  TempDir dir("qx_sample_regen");
  const fs::path kept = sample_folder(dir.path / "kept");
  const fs::path fresh = sample_folder(dir.path / "fresh");
  ASSERT_TRUE(sample_days_ensure(kept, small_config()).has_value());
  // Something else of the user's under the sample folder stays.
  const fs::path other = store::store_day_folder(kept, kSampleVenue, "ETHUSD", 20241005);
  // Another symbol's day under the same venue, which shows that regeneration clears no more than
  // the sample symbol's own days.
  fs::create_directories(other);
  // The middle day goes, so the gap lies between two days that are still present.
  fs::remove_all(store::store_day_folder(kept, kSampleVenue, kSampleSymbol, 20241005));
  ASSERT_EQ(listed(kept).size(), 2u);

  ASSERT_TRUE(sample_days_ensure(kept, small_config()).has_value());
  ASSERT_TRUE(sample_days_ensure(fresh, small_config()).has_value());
  EXPECT_TRUE(fs::exists(other));
  EXPECT_EQ(listed(kept), listed(fresh));
  for (uint32_t d : kSampleDays) {
    const auto a = day_events(kept, d);
    const auto b = day_events(fresh, d);
    // Equal sizes are required first because the loop indexes both vectors by the length of one.
    ASSERT_EQ(a.size(), b.size()) << d;
    for (size_t k = 0; k < a.size(); ++k) {
      ASSERT_EQ(a[k].ts_recv, b[k].ts_recv) << d << " row " << k;
      ASSERT_EQ(a[k].ts_exch, b[k].ts_exch) << d << " row " << k;
      ASSERT_EQ(a[k].price, b[k].price) << d << " row " << k;
      ASSERT_EQ(a[k].qty, b[k].qty) << d << " row " << k;
      ASSERT_EQ(a[k].id, b[k].id) << d << " row " << k;
      ASSERT_EQ(a[k].seq, b[k].seq) << d << " row " << k;
      ASSERT_EQ(a[k].aux, b[k].aux) << d << " row " << k;
      ASSERT_EQ(a[k].meta, b[k].meta) << d << " row " << k;
    }
  }
}

}  // namespace
}  // namespace qx::app
