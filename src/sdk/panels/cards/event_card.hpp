#pragma once
// Detail cards of fundamentals events (economic calendar, results, filings,
// headlines, exchange status, positioning reports, crypto derivatives and
// on-chain figures) and of what is happening around an instrument, with the
// time, date and number texts they share. Pure text builders over the 128-byte
// event record; absent values (the smallest 64-bit value) drop their rows.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/fund.hpp"
#include "core/time.hpp"

namespace qx::sdk {

struct CardOpenLink {
  std::string url;
  bool operator==(const CardOpenLink&) const = default;
};
struct CardRemind {
  uint64_t event_id = 0;
  bool operator==(const CardRemind&) const = default;
};
struct CardKeepOpen {
  bool operator==(const CardKeepOpen&) const = default;
};
using CardAction = std::variant<CardOpenLink, CardRemind, CardKeepOpen>;

struct EventCard {
  std::string title;
  std::string subtitle;
  std::optional<std::string> detail;
  std::vector<std::pair<std::string, std::string>> rows;
  std::optional<std::string> note;
  std::vector<CardAction> actions;
  std::optional<std::string> link;
  std::optional<std::string_view> badge;
  std::optional<std::string> attribution;
};

// The zone the card texts are written in.
struct CardZone {
  core::ZoneKind kind = core::ZoneKind::Utc;
  int16_t offset_minutes = 0;  // the fixed-offset kind only
};

// Kinds of events (the kind byte of the record).
enum class FundKind : uint8_t {
  Economic = 1,
  CentralBank = 2,
  Speech = 3,
  Auction = 4,
  Holiday = 5,
  Earnings = 6,
  Dividend = 7,
  Split = 8,
  Filing = 9,
  News = 10,
  Halt = 11,
  VenueStatus = 12,
  Cot = 13,
  Options = 14,
  Funding = 15,
  OpenInterest = 16,
  Basis = 17,
  Liquidation = 18,
  Onchain = 19,
  Sentiment = 20,
  EtfFlow = 21,
  Custom = 22,
  FundingPredicted = 23,
};

// Field access by the record's layout.
struct FundFields {
  int64_t time = 0, fetched = 0, published = 0;
  uint64_t id = 0;
  int64_t value[4] = {};
  uint16_t country = 0;
  char currency[3] = {};
  uint8_t source = 0, kind = 0, importance = 0, time_kind = 0, key_kind = 0, unit = 0;
  int8_t exponent = 0;
  uint16_t flags = 0;
  uint32_t detail = 0;
  uint32_t text_offset = 0;
  uint16_t title_len = 0, link_len = 0;
};
FundFields fund_fields(const core::FundEvent& e);
inline constexpr int64_t kFundAbsent = INT64_MIN;

// Local wall-clock ns of an instant in the zone (saturating).
int64_t zone_local_ns(int64_t t, CardZone zone);
// "9:30 am", "12:15 am".
std::string fmt_time_of_day_tz(int64_t t, CardZone zone);
// "Fri 3 Oct".
std::string date_text_tz(int64_t t, CardZone zone);
// "Tue 8:30 am" within six days of now, else "Tue 14 Oct 8:30 am".
std::string event_time_text(int64_t t, int64_t now, CardZone zone);
// The attribution a source asks for, none for most.
std::optional<std::string> fund_source_attribution(core::SourceId source);
// "US", "Euro area", ...: the country of an event by its ISO number, else by its currency; empty when neither names one.
std::string_view fund_country_text(uint16_t code, std::string_view currency);
// The short display name of a source ("Other" for one without a name).
std::string fund_source_name(core::SourceId source);

// The card of any event: the kind's own card when it has one, else the generic one.
EventCard econ_event_detail_text(const core::FundEvent& e, std::string_view title, std::string_view link, CardZone zone,
                                 int64_t now);
// The card of the kinds that have their own; none for the others.
std::optional<EventCard> fund_event_card(const core::FundEvent& e, std::string_view title, std::string_view link,
                                         CardZone zone, int64_t now);
// Latest filings, coming events and headlines about an instrument.
EventCard company_activity_card(const core::Instrument& inst, std::span<const core::FundEvent> events,
                                std::span<const uint8_t> text, CardZone zone, int64_t now);

// "0.0100% per hour (87.6% a year)" for 0.0008 per 8 hours.
std::string funding_rate_text(double rate, int32_t interval_hours);
// "1,234,567", "-1,000".
std::string grouped_int_text(int64_t v);
// "1,000 contracts net long", "5 contracts net short".
std::string net_contracts_text(int64_t v);
// "512.3 EH/s".
std::string hash_rate_text(int64_t value, int8_t exponent);
// At most 64 characters: longer texts keep 61 and "...".
std::string cut_text_64(std::string_view text);

}  // namespace qx::sdk
