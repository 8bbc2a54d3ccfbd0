// Seeded random edits piled onto one panel's settings, for every document but the
// chart's (which has its own): each edit is refused whole, leaving the written
// document as it was, or accepted and then written and read back to the same bytes.
#include <gtest/gtest.h>

#include "sdk/docs/dom_doc.hpp"
#include "sdk/docs/heat.hpp"
#include "sdk/docs/tape_doc.hpp"
#include "sdk/docs/watchlist.hpp"
#include "test_json.hpp"

namespace qx::sdk {
namespace {

using test::J;
using test::T;

// Valid JSON texts, paired with members without regard to type, so one draw may fit its member and
// the next be refused: "sell" is an aggressor for a tape, but its rows member turns the same text
// down. A new entry must parse as JSON, because J records a test failure for text that does not.
const char* const kValues[] = {"null",
                               "true",
                               "false",
                               "-1",
                               "0",
                               "1",
                               "2.5",
                               "7",
                               "8",
                               "60",
                               "400",
                               "20000",
                               "1e300",
                               "\"\"",
                               "\"x\"",
                               "\"#ff8800\"",
                               "\"band:3\"",
                               "\"same\"",
                               "\"first\"",
                               "\"newest_left\"",
                               "\"sell\"",
                               "[]",
                               "{}",
                               "[1,2]",
                               "[\"coinbase\"]",
                               "[{\"instrument\":8,\"venue\":\"coinbase\",\"symbol\":\"E\"}]",
                               "{\"instrument\":7,\"venue\":\"kraken\",\"symbol\":\"X\"}",
                               "[\"price\",\"volume\"]",
                               "{\"price\":2}",
                               "{\"stop_ticks\":4}",
                               "{\"side\":\"left\"}"};

// Settings are taken by value and carried from round to round, so each accepted edit becomes the
// starting point of the next. The written form must be an object with at least one member, since
// keys are picked modulo its size. A failed ASSERT ends only this call; the caller goes on to the
// next document.
template <class S, class Read, class Write>
void pile_up(S settings, Read&& read, Write&& write, uint64_t seed) {
  // A shift-and-xor generator: a zero seed would stay zero for good, so seeds must be nonzero. A
  // fixed seed repeats the same edits on each run.
  uint64_t state = seed;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const JsonValue written = write(settings);
  size_t accepted = 0;
  for (int round = 0; round < 400; ++round) {
    JsonValue doc = JsonValue::object();
    // Roughly one round in four carries two edits. Keys are drawn independently and appended
    // unchecked, so the same key can appear twice in one document.
    const int edits = next() % 4 == 0 ? 2 : 1;
    for (int e = 0; e < edits; ++e) {
      const core::JsonMember& m = written.obj[next() % written.obj.size()];
      doc.obj.emplace_back(m.key, J(kValues[next() % std::size(kValues)]));
    }
    const std::string before = T(write(settings));
    if (!read(settings, doc)) {
      ASSERT_EQ(T(write(settings)), before) << T(doc);
      continue;
    }
    ++accepted;
    const std::string first = T(write(settings));
    // The written text is read over a copy that already holds the edit, so this checks that a
    // document accepts its own output, not that it can be rebuilt from defaults.
    S again = settings;
    ASSERT_TRUE(read(again, J(first))) << T(doc) << " wrote " << first;
    ASSERT_EQ(T(write(again)), first) << T(doc);
  }
  // At least 31 of the 400 rounds must be accepted, or a reader that refused everything would
  // pass.
  EXPECT_GT(accepted, 30u);
}

TEST(RandomEdits, DomTapeWatchlistAndHeat) {
  pile_up(
      DomSettings{}, [](DomSettings& s, const JsonValue& v) { return dom_settings_from_json(s, v).has_value(); },
      [](const DomSettings& s) { return dom_settings_to_json(s); }, 0x1234567u);
  // A tape cannot be built from an empty document, so this one starts with an instrument.
  pile_up(
      *tape_settings_new(J(R"({"instrument":7})")),
      [](TapeSettings& s, const JsonValue& v) { return tape_settings_from_json(s, v).has_value(); },
      [](const TapeSettings& s) { return tape_settings_to_json(s); }, 0x89abcdefu);
  // The reader's value is a notice text, and has_value is true even when that notice is not empty.
  // Feeds that were kept unread therefore count as accepted and must survive the rewrite too.
  pile_up(
      WatchlistSettings{},
      [](WatchlistSettings& s, const JsonValue& v) { return read_watchlist_settings(s, v).has_value(); },
      [](const WatchlistSettings& s) { return watchlist_settings_to_json(s); }, 0x5555u);
  pile_up(
      HeatSettings{}, [](HeatSettings& s, const JsonValue& v) { return read_heat_settings(s, v).has_value(); },
      [](const HeatSettings& s) { return write_heat_settings(s); }, 0x777u);
}

}  // namespace
}  // namespace qx::sdk
