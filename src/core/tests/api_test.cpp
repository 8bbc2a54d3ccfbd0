// Engine request errors: their order, debug texts, view description
// instruments and the sibling order of a group.
#include "core/api.hpp"

#include <gtest/gtest.h>

namespace qx::core {
namespace {

TEST(ApiErrorText, DebugFormsAndTags) {
  struct Case {
    ApiError error;
    uint8_t tag;
    const char* text;
  } cases[] = {
      {ApiError::unknown_instrument(7), 0, "UnknownInstrument(InstrumentId(7))"},
      {ApiError::unknown_view(ViewId{12}), 1, "UnknownView(ViewId(12))"},
      {ApiError::invalid("read_overview: interval not built from bars_1m yet"), 2,
       "Invalid(\"read_overview: interval not built from bars_1m yet\")"},
      {ApiError::invalid("say \"hi\"\\\n"), 2, "Invalid(\"say \\\"hi\\\"\\\\\\n\")"},
      {ApiError::too_many_views(), 3, "TooManyViews"},
      {ApiError::engine_stopped(), 4, "EngineStopped"},
      {ApiError::timeout(), 5, "Timeout"},
      {ApiError::no_data(), 6, "NoData"},
      {ApiError::busy(kShardBusyRetryUs), 7, "Busy { retry_after_us: 200 }"},
      {ApiError::busy(kHubBusyRetryUs), 7, "Busy { retry_after_us: 1000 }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<uint8_t>(c.error.kind), c.tag);
    EXPECT_EQ(api_error_debug(c.error), c.text);
    EXPECT_EQ(api_error_text(c.error), c.text);
  }
  // A C1 control (NEL, U+0085) is a control character too; letters beyond ASCII, a
  // zero-width space and a byte that is no UTF-8 stay as they are.
  EXPECT_EQ(api_error_debug(ApiError::invalid("a\xC2\x85"
                                              "b\xC2\x9F")),
            "Invalid(\"a\\u{85}b\\u{9f}\")");
  EXPECT_EQ(debug_quoted("\xC3\xA9\xE2\x80\x8B\xFF"), "\"\xC3\xA9\xE2\x80\x8B\xFF\"");
  // Asked to, the characters that print as nothing are written as escapes too.
  EXPECT_EQ(debug_quoted("1\xE2\x80\x8B"
                         "2\xC2\xAD"
                         "3\xEF\xBB\xBF\xC3\xA9",
                         true),
            "\"1\\u{200b}2\\u{ad}3\\u{feff}\xC3\xA9\"");
  EXPECT_EQ(view_id_debug(ViewId{0}), "ViewId(0)");
  EXPECT_EQ(instrument_id_debug(4'294'967'295u), "InstrumentId(4294967295)");
}

TEST(ViewSpecInstruments, OneOrTheList) {
  ViewSpec one{7, 42, {1, 2}};
  EXPECT_EQ(view_spec_instruments(one), std::vector<uint32_t>{42});
  for (uint8_t kind : {4, 5}) {
    ViewSpec many{kind, 42, {9, 3, 9}};
    EXPECT_EQ(view_spec_instruments(many), (std::vector<uint32_t>{9, 3, 9}));
  }
}

struct Order {
  uint64_t id;
  std::optional<uint64_t> group;
};

TEST(FindSiblingLeg, GroupPartner) {
  std::vector<Order> orders = {{1, std::nullopt}, {2, 50}, {3, 60}, {4, 50}, {5, 50}};
  auto id_of = [](const Order& o) { return o.id; };
  auto group_of = [](const Order& o) { return o.group; };
  struct Case {
    uint64_t id;
    std::optional<uint64_t> want;
  } cases[] = {{2, 4}, {4, 2}, {5, 2}, {3, std::nullopt}, {1, std::nullopt}, {9, std::nullopt}};
  for (const Case& c : cases) {
    const Order* got = find_sibling_leg(orders, c.id, id_of, group_of);
    if (!c.want) {
      EXPECT_EQ(got, nullptr) << c.id;
    } else {
      ASSERT_NE(got, nullptr) << c.id;
      EXPECT_EQ(got->id, *c.want);
    }
  }
}

}  // namespace
}  // namespace qx::core
