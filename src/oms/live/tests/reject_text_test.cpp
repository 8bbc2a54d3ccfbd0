// Venue refusal phrases over every code, and which refusal explains a failed placement.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "oms/live/reject_text.hpp"

namespace qx::oms::live {
namespace {

// The loop takes in all 65,536 values a 16-bit code can hold, so codes outside the table are
// checked as well: they have to give the plain no-reason phrase. A phrase for a further code needs
// its row here too, or the test stops at that code.
TEST(VenueRejectText, EveryCodeHasItsPhrase) {
  const std::map<int, std::string> table = {
      {1, "too many orders too fast"},
      {108, "too many orders too fast"},
      {2, "the account is stopped by the kill switch"},
      {3, "the connection is not ready"},
      {8, "the connection is not ready"},
      {11, "a linked stop and target is not accepted there"},
      {101, "not enough free coins"},
      {102, "a price is not accepted"},
      {111, "a price is not accepted"},
      {103, "the market is not open for it"},
      {104, "the market is not open for it"},
      {110, "the size is not accepted"},
      {112, "the key may not trade"},
  };
  for (int code = 0; code <= 65'535; ++code) {
    const auto it = table.find(code);
    const std::string want = it == table.end() ? "no reason given" : it->second;
    // ASSERT ends the test at the first code that differs, instead of reporting thousands.
    ASSERT_EQ(venue_reject_text(true, static_cast<VenueRejectCode>(code), ""), want) << "code " << code;
  }
}

// The fallback counts only when no code was found. Code 101 has a phrase, yet with found false it
// gives the empty fallback; with found true, code 0 gives the no-reason phrase and ignores the
// fallback.
TEST(VenueRejectText, FallbackWhenNotFound) {
  EXPECT_EQ(venue_reject_text(false, 101, ""), "");
  EXPECT_EQ(venue_reject_text(false, 0, "no reason given"), "no reason given");
  EXPECT_EQ(venue_reject_text(true, 0, ""), "no reason given");
}

HistoryEntry refusal(uint8_t kind, uint64_t id, uint16_t code) {
  HistoryEntry h;
  h.event.kind = kind;
  h.event.order_id = id;
  h.event.value16 = code;
  return h;
}

TEST(VenueRejectText, FirstPlacedOrderDecidesAndItsNewestRefusal) {
  const uint64_t stop = 41, target = 42;
  const std::vector<uint64_t> pair = {stop, target};
  // The target's refusal is newer, but the stop leg was placed first.
  std::vector<HistoryEntry> h = {refusal(kLiveEventRefused, stop, 101), refusal(kLiveEventRefusedLater, target, 110)};
  // Later entries are the newer ones, yet 101 wins over 110: the order of ids in pair decides
  // first, age second.
  EXPECT_EQ(find_reject_code(h, pair), (RejectCodeFound{true, 101}));
  // Two refusals of one order: the newer decides.
  h.push_back(refusal(kLiveEventRefusedLater, stop, 3));
  EXPECT_EQ(find_reject_code(h, pair), (RejectCodeFound{true, 3}));
  // Other kinds naming the order are not refusals.
  const std::vector<HistoryEntry> others = {refusal(kLiveEventSent, stop, 9), refusal(kLiveEventWorking, stop, 9),
                                            refusal(5, stop, 9), refusal(kLiveEventRefused, target, 112)};
  EXPECT_EQ(find_reject_code(others, pair), (RejectCodeFound{true, 112}));
  // The stop has entries with code 9, but none is a refusal, so the result stays at its default.
  EXPECT_EQ(find_reject_code(others, std::vector<uint64_t>{stop}), (RejectCodeFound{}));
  EXPECT_EQ(find_reject_code({}, pair), (RejectCodeFound{}));
}

}  // namespace
}  // namespace qx::oms::live
