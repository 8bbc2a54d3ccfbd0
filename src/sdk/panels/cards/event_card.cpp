// The generic event card and the time, date and attribution texts every card shares.
#include "sdk/panels/cards/event_card.hpp"

#include <array>
#include <cstdio>
#include <limits>

#include "core/helpers.hpp"
#include "sdk/panels/cards/cards_detail.hpp"

namespace qx::sdk {
namespace {

// Builds the generic event card and the texts that the cards share. Raw record bytes become a
// FundFields, instants are shifted into the card's zone before being formatted, and source ids map
// to names and attributions. econ_event_detail_text is the entry point: it first offers the event
// to fund_event_card and lays out the generic card only when that returns none. Both paths end in
// card_close, so the source, fetch time, badge and attribution look the same on every event card.
constexpr int64_t kSecond = 1'000'000'000;
constexpr int64_t kDay = 86'400 * kSecond;
constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Rounds toward negative infinity for a positive b, where plain division rounds toward zero. One
// nanosecond before the epoch thus belongs to day -1, not day 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

std::string_view weekday_of(int64_t local) {
  const int64_t day = floor_div(local, kDay);
  // Day 0 of the Unix epoch was a Thursday, index 3 in a week that starts on Monday. The second
  // modulo keeps the index in range before 1970: day -4 gives -1 % 7 = -1, then 6, "Sun".
  return kWeekdays[static_cast<size_t>(((day + 3) % 7 + 7) % 7)];
}

std::string clock_text(int64_t t, CardZone zone) {
  const core::CivilDateTime c = core::datetime_from_unix_ns(zone_local_ns(t, zone));
  char b[32];
  // Milliseconds are cut, not rounded, so 999,999,999 ns prints as .999 and never carries into the
  // seconds.
  std::snprintf(b, sizeof b, "%02u:%02u:%02u.%03u", c.hour, c.minute, c.second, c.nanosecond / 1'000'000);
  return b;
}

}  // namespace

std::string_view fund_country_text(uint16_t code, std::string_view currency) {
  switch (code) {
    case 840:
      return "US";
    case 826:
      return "UK";
    case 392:
      return "Japan";
    case 124:
      return "Canada";
    case 36:
      return "Australia";
    case 756:
      return "Switzerland";
    default:
      break;
  }
  // Reached for any code not listed above, so code 276 with "EUR" reads "Euro area". A listed code
  // wins over the currency.
  if (currency == "USD") return "US";
  if (currency == "GBP") return "UK";
  if (currency == "EUR") return "Euro area";
  return {};
}

FundFields fund_fields(const core::FundEvent& e) {
  FundFields f;
  // The casts to signed keep the bit pattern, so a value stored as the smallest 64-bit number
  // still compares equal to kFundAbsent. Offsets are fixed by the record layout and must change
  // together with it.
  f.time = static_cast<int64_t>(core::fund_event_u64(e, 0));
  f.fetched = static_cast<int64_t>(core::fund_event_u64(e, 8));
  f.published = static_cast<int64_t>(core::fund_event_u64(e, 16));
  f.id = core::fund_event_u64(e, 24);
  for (size_t i = 0; i < 4; ++i) f.value[i] = static_cast<int64_t>(core::fund_event_u64(e, 32 + 8 * i));
  f.text_offset = core::fund_event_u32(e, 80);
  f.title_len = core::fund_event_u16(e, 88);
  f.link_len = core::fund_event_u16(e, 90);
  f.country = core::fund_event_u16(e, 92);
  // Three characters without a terminator: readers must pass the length, as econ_event_detail_text
  // does.
  for (size_t i = 0; i < 3; ++i) f.currency[i] = static_cast<char>(core::fund_event_raw(e)[94 + i]);
  f.source = core::fund_event_raw(e)[97];
  f.kind = core::fund_event_raw(e)[98];
  f.importance = core::fund_event_raw(e)[99];
  f.time_kind = core::fund_event_raw(e)[100];
  f.key_kind = core::fund_event_raw(e)[101];
  f.unit = core::fund_event_raw(e)[102];
  f.exponent = static_cast<int8_t>(core::fund_event_raw(e)[103]);
  f.flags = core::fund_event_u16(e, 104);
  f.detail = core::fund_event_u32(e, 108);
  return f;
}

int64_t zone_local_ns(int64_t t, CardZone zone) {
  constexpr int64_t kHour = 3'600 * kSecond;
  int64_t off = 0;
  switch (zone.kind) {
    case core::ZoneKind::Utc:
      off = 0;
      break;
    case core::ZoneKind::FixedOffset:
      off = static_cast<int64_t>(zone.offset_minutes) * 60 * kSecond;
      break;
    case core::ZoneKind::NewYork:
      // Standard-time offset; the summer hour is added after the switch. New York in July is -5 +
      // 1 = -4 hours.
      off = -5 * kHour;
      break;
    case core::ZoneKind::Chicago:
      off = -6 * kHour;
      break;
    case core::ZoneKind::LosAngeles:
      off = -8 * kHour;
      break;
    case core::ZoneKind::London:
      off = 0;
      break;
    case core::ZoneKind::Berlin:
      off = kHour;
      break;
    case core::ZoneKind::Tokyo:
      off = 9 * kHour;
      break;
    case core::ZoneKind::Sydney:
      off = 10 * kHour;
      break;
  }
  // Asked with the instant t itself, not the shifted local time, before the offset is applied.
  if (core::tz_is_dst(zone.kind, t)) off += kHour;
  int64_t r;
  // Near the ends of the range the sum saturates in the direction of the offset instead of
  // overflowing, which would be undefined for signed integers.
  if (__builtin_add_overflow(t, off, &r))
    return off > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return r;
}

std::string fmt_time_of_day_tz(int64_t t, CardZone zone) {
  const int64_t local = zone_local_ns(t, zone);
  // The remainder, never the product: instants near the range's start would overflow it.
  const int64_t tod = (local % kDay + kDay) % kDay;
  const int h = static_cast<int>(tod / (3'600 * kSecond));
  const int m = static_cast<int>(tod / (60 * kSecond) % 60);
  // Hours 0 and 12 both show as 12, and 13 becomes 1. One nanosecond before midnight is hour 23,
  // minute 59: "11:59 pm".
  const int h12 = h == 0 || h == 12 ? 12 : h < 12 ? h : h - 12;
  char b[16];
  std::snprintf(b, sizeof b, "%d:%02d %s", h12, m, h < 12 ? "am" : "pm");
  return b;
}

std::string date_text_tz(int64_t t, CardZone zone) {
  const int64_t local = zone_local_ns(t, zone);
  const core::CivilDateTime c = core::datetime_from_unix_ns(local);
  // Months count from 1 and the table from 0. The year is not shown.
  return std::string(weekday_of(local)) + " " + std::to_string(c.day) + " " + std::string(kMonths[c.month - 1]);
}

std::string event_time_text(int64_t t, int64_t now, CardZone zone) {
  // The difference of two 64-bit instants may need 65 bits, so it is taken in 128.
  const __int128 d = static_cast<__int128>(t) - now;
  // Holds for past and future alike. Less than six days away, a weekday points to one date only;
  // at exactly six days the full date is written.
  const bool near = (d < 0 ? -d : d) < 6 * static_cast<__int128>(kDay);
  if (near) return std::string(weekday_of(zone_local_ns(t, zone))) + " " + fmt_time_of_day_tz(t, zone);
  return date_text_tz(t, zone) + " " + fmt_time_of_day_tz(t, zone);
}

std::optional<std::string> fund_source_attribution(core::SourceId source) {
  switch (source) {
    case 1:
      return "Source: U.S. Bureau of Labor Statistics";
    case 2:
      return "Source: U.S. Bureau of Economic Analysis";
    case 3:
      return "Source: Board of Governors of the Federal Reserve System";
    case 4:
      return "Source: U.S. Department of the Treasury, TreasuryDirect";
    case 7:
      return "Source: European Central Bank";
    case 8:
      return "Source: Eurostat (CC BY 4.0)";
    case 9:
      return "Contains public sector information licensed under the Open Government Licence v3.0. Source: Office for "
             "National Statistics";
    case 12:
      return "Content from the New York Fed, subject to the Terms of Use at newyorkfed.org. (c) Federal Reserve Bank "
             "of New York";
    case 20:
      return "Source: U.S. Securities and Exchange Commission (EDGAR)";
    case 30:
      return "News index: The GDELT Project (gdeltproject.org)";
    case 40:
      return "Source: U.S. Commodity Futures Trading Commission";
    case 60:
      return "Source: Kraken Futures public market data";
    case 62:
      return "Source: Hyperliquid public market data";
    case 63:
      return "Source: dYdX public indexer";
    case 70:
      return "Source: mempool.space";
    case 71:
      return "Source: DefiLlama";
    case 72:
      return "Fear & Greed Index by alternative.me (https://alternative.me/crypto/fear-and-greed-index/)";
    default:
      // The card's attribution then stays unset. Some sources with a display name end here too,
      // such as 31, "Your feeds".
      return std::nullopt;
  }
}

std::string fund_source_name(core::SourceId source) {
  // The names a trader reads in the panels, cards, toasts and the source list.
  static constexpr std::pair<core::SourceId, std::string_view> kNames[] = {
      {1, "Bureau of Labor Statistics"},
      {2, "Bureau of Economic Analysis"},
      {3, "Federal Reserve"},
      {4, "US Treasury"},
      {7, "European Central Bank"},
      {8, "Eurostat"},
      {9, "UK Office for National Statistics"},
      {12, "New York Fed"},
      {20, "SEC EDGAR"},
      {30, "GDELT news index"},
      {31, "Your feeds"},
      {32, "Venue status pages"},
      {40, "CFTC"},
      {60, "Kraken Futures"},
      {62, "Hyperliquid"},
      {63, "dYdX"},
      {70, "mempool.space"},
      {71, "DefiLlama"},
      {72, "Alternative.me"},
      {77, "Your options feed"},
      {90, "Built-in calendar"},
  };
  for (const auto& [id, name] : kNames)
    if (id == source) return std::string(name);
  // An id missing from the table still gets a text, so the "From" row is never blank.
  return "Other";
}

namespace detail_cards {

// The rows and fields every card ends with: source, fetch times, link, badge, attribution.
void card_close(EventCard& c, const FundFields& f, std::string_view link, CardZone zone, bool delayed_badge) {
  c.rows.emplace_back("From", fund_source_name(f.source));
  // Zero means no time was recorded. The published time is part of this row, so without a fetch
  // time it is not shown either.
  if (f.fetched != 0) {
    std::string v = "seen " + clock_text(f.fetched, zone);
    if (f.published != 0) v += ", published " + clock_text(f.published, zone);
    c.rows.emplace_back("Fetched", std::move(v));
  }
  if (!link.empty()) {
    c.link = std::string(link);
    c.actions.push_back(CardOpenLink{std::string(link)});
  }
  // Bit 8 wins over bit 9: an event with both reads "your feed", whatever delayed_badge says.
  if (f.flags & (1u << 8))
    c.badge = "your feed";
  else if (delayed_badge && (f.flags & (1u << 9)))
    c.badge = "delayed";
  c.attribution = fund_source_attribution(f.source);
}

}  // namespace detail_cards

EventCard econ_event_detail_text(const core::FundEvent& e, std::string_view title, std::string_view link, CardZone zone,
                                 int64_t now) {
  // Kinds with a layout of their own leave here; everything below serves the remaining kinds.
  if (auto own = fund_event_card(e, title, link, zone, now)) return std::move(*own);
  const FundFields f = fund_fields(e);
  EventCard c;
  const size_t lf = title.find('\n');
  // The title text may carry two lines: the first is the heading, the rest becomes the "Official
  // name" row. Without a line break lf is npos and substr takes the whole text.
  c.title = std::string(title.substr(0, lf));
  const std::string_view country = fund_country_text(f.country, std::string_view(f.currency, 3));
  if (!country.empty()) c.subtitle += std::string(country) + "  ";
  // The range check guards the table index below; any other importance adds no word.
  if (f.importance >= 1 && f.importance <= 3) {
    static constexpr std::string_view kImportance[] = {"Small", "Medium", "Big"};
    c.subtitle += std::string(kImportance[f.importance - 1]) + "  ";
  }
  // For these time kinds the stored time is not printed, though it still decides about the
  // reminder at the end.
  if (f.time_kind == 1 || f.time_kind == 3) {
    c.subtitle += "time to be announced";
  } else {
    int64_t rel;
    // On overflow the sign is known from the comparison, so the distance saturates to the far past
    // or far future.
    if (__builtin_sub_overflow(f.time, now, &rel)) rel = f.time < now ? INT64_MIN : INT64_MAX;
    c.subtitle += event_time_text(f.time, now, zone) + "  (" + core::format_relative_duration(rel) + ")";
  }
  if (lf != std::string_view::npos) c.rows.emplace_back("Official name", std::string(title.substr(lf + 1)));
  const auto present = [&](int i) { return f.value[i] != kFundAbsent; };
  const auto value = [&](int64_t v) { return core::format_fund_value(v, f.exponent, f.unit); };
  const bool has_values = present(0) || present(1) || present(2) || present(3);
  const FundKind k = static_cast<FundKind>(f.kind);
  // The three scheduled kinds show the table even while it is empty, so the reader sees that
  // figures are pending. Other kinds, a speech for instance, get it only when at least one value
  // is present.
  if (has_values || k == FundKind::Economic || k == FundKind::CentralBank || k == FundKind::Auction) {
    // A missing figure reads "n/a" when flag bit 1 is set and "not out yet" otherwise.
    c.rows.emplace_back("Actual", present(0) ? value(f.value[0]) : (f.flags & (1u << 1)) ? "n/a" : "not out yet");
    c.rows.emplace_back("Expected", present(1) ? value(f.value[1]) : "n/a (no forecast feed)");
    c.rows.emplace_back("Before", present(2) ? value(f.value[2]) : "n/a");
    if (present(3)) c.rows.emplace_back("Revised before", value(f.value[3]));
    int64_t d;
    // Both values share one exponent, so the raw integers can be subtracted: 32 and 30 with
    // exponent -1 differ by 2, which is 0.2. The row is dropped on overflow, or when the
    // difference would equal the absent marker.
    if (present(0) && present(1) && !__builtin_sub_overflow(f.value[0], f.value[1], &d) && d != kFundAbsent)
      c.rows.emplace_back("Versus expected", (d > 0 ? "+" : "") + value(d));
  }
  // The two flags are tested independently, so an event with both gets two "Status" rows.
  if (f.flags & (1u << 2)) c.rows.emplace_back("Status", "cancelled");
  if (f.flags & (1u << 3)) c.rows.emplace_back("Status", "postponed");
  // The generic card's closing rows, with the "delayed" badge.
  detail_cards::card_close(c, f, {}, zone, true);
  // card_close was given an empty link, so the link and its action are added here, once.
  if (!link.empty()) {
    c.link = std::string(link);
    c.actions.push_back(CardOpenLink{std::string(link)});
  }
  // Only events still ahead can be reminded of; one due exactly now gets no reminder.
  if (f.time > now) c.actions.push_back(CardRemind{f.id});
  return c;
}

}  // namespace qx::sdk
