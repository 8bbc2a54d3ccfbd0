// Cards of the event kinds that have their own (results, filings, headlines,
// exchange status, positioning, funding, open interest, basis, liquidations,
// on-chain figures, sentiment), their number texts, and the activity card of
// an instrument.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/helpers.hpp"
#include "core/utf8.hpp"
#include "sdk/panels/cards/cards_detail.hpp"

namespace qx::sdk {
namespace {

// Builds the cards of the event kinds that have their own layout, the number texts they use, and
// the activity card of an instrument. fund_event_card decodes the record, lets a switch on the
// kind fill the title, subtitle and rows, then has card_close add the common ending. Values are
// integers with a decimal exponent shared by the whole record, and a missing one holds
// kFundAbsent, so optional values are tested before they are scaled. company_activity_card works
// on many events instead: it filters by the instrument's keys, sorts into three lists and shows
// the first few of each.
std::string fixed(double v, int decimals) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

double scaled(int64_t v, int8_t exponent) {
  // 125 with exponent -4 gives 0.0125. A double holds integers exactly up to 2^53, so larger
  // values may lose their last digits.
  return static_cast<double>(v) * std::pow(10.0, exponent);
}

std::string_view first_line(std::string_view t) {
  // Without a line break find returns npos and the whole text is kept. The result is a view into
  // the caller's text and must not outlive it.
  return t.substr(0, t.find('\n'));
}
std::string_view rest_of(std::string_view t) {
  const size_t lf = t.find('\n');
  // The npos case needs its own branch: npos + 1 wraps to 0 and would return the whole text
  // instead of nothing.
  return lf == std::string_view::npos ? std::string_view() : t.substr(lf + 1);
}
std::string_view first_word(std::string_view t) {
  return t.substr(0, t.find_first_of(" \n"));
}

// A whole number of a double, written grouped; the nearest integer, saturating.
std::string grouped_round(double v) {
  const double r = std::nearbyint(v);
  // Written as a negated range test so that NaN, which fails every comparison, is caught too.
  // llround then sees only values that fit in 64 bits.
  if (!(r > -9.2e18 && r < 9.2e18)) return grouped_int_text(r > 0 ? INT64_MAX : INT64_MIN + 1);
  return grouped_int_text(static_cast<int64_t>(std::llround(v)));
}

}  // namespace

std::string grouped_int_text(int64_t v) {
  // The magnitude as unsigned: the smallest value has no signed negation.
  const uint64_t mag = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const std::string digits = std::to_string(mag);
  std::string out = v < 0 ? "-" : "";
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: for 1234567 that is before
    // index 1, with 6 left, and index 4, with 3 left. The test on i keeps 123 from starting with
    // one.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string net_contracts_text(int64_t v) {
  // substr drops the minus sign, since "short" already says it. Zero counts as long: "0 contracts
  // net long".
  if (v < 0) return grouped_int_text(v).substr(1) + " contracts net short";
  return grouped_int_text(v) + " contracts net long";
}

std::string hash_rate_text(int64_t value, int8_t exponent) {
  const double h = scaled(value, exponent);
  // A value of 5123 with exponent 17 is 5.123e20 and reads "512.3 EH/s". Anything below 1e15 stays
  // in TH/s, zero included.
  if (h >= 1e18) return fixed(h / 1e18, 1) + " EH/s";
  if (h >= 1e15) return fixed(h / 1e15, 1) + " PH/s";
  return fixed(h / 1e12, 1) + " TH/s";
}

std::string funding_rate_text(double rate, int32_t interval_hours) {
  // An interval below one hour is treated as one, which also rules out division by zero. The
  // yearly figure is the hourly rate times 24 * 365, without compounding.
  const double p = rate / std::max<int32_t>(interval_hours, 1);
  return fixed(p * 100, 4) + "% per hour (" + fixed(p * 24 * 365 * 100, 1) + "% a year)";
}

std::string cut_text_64(std::string_view text) {
  size_t chars = 0, cut = text.size();
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. Skipping them counts characters, not
    // bytes, and makes the cut fall on the start of a character.
    if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == 61) cut = std::min(cut, i);
    ++chars;
  }
  // 64 characters pass unchanged; 65 are cut to 61 plus three dots, 64 again.
  if (chars <= 64) return std::string(text);
  return std::string(text.substr(0, cut)) + "...";
}

std::optional<EventCard> fund_event_card(const core::FundEvent& e, std::string_view title, std::string_view link,
                                         CardZone zone, int64_t now) {
  const FundFields f = fund_fields(e);
  const FundKind k = static_cast<FundKind>(f.kind);
  const auto present = [&](int i) { return f.value[i] != kFundAbsent; };
  EventCard c;
  // A default that suits most kinds; funding, open interest, basis and liquidation replace it
  // below.
  c.title = std::string(first_line(title));
  const std::string rest(rest_of(title));
  const std::string t = event_time_text(f.time, now, zone);
  switch (k) {
    case FundKind::Earnings:
      c.subtitle = "Company results  " + t;
      // Bit 1, reported, takes precedence over bit 5, the approximate week.
      c.rows.emplace_back("Status", (f.flags & (1u << 1))   ? "Reported (the 8-K with the results is out)"
                                    : (f.flags & (1u << 5)) ? "Likely around this week"
                                                            : "Expected");
      break;
    case FundKind::Filing: {
      c.subtitle = "Company filing  " + t;
      c.rows.emplace_back("What it is", rest);
      const std::string_view fl = first_line(title);
      // The form is what stands before " - " in the first line, so "10-Q - Quarterly report" gives
      // "10-Q". Without the separator the whole line is used.
      c.rows.emplace_back("Form", std::string(fl.substr(0, fl.find(" - "))));
      break;
    }
    case FundKind::News:
      c.subtitle = "Headline  " + t;
      if (!rest.empty()) c.rows.emplace_back("Published by", rest);
      break;
    case FundKind::VenueStatus:
      c.subtitle = "Exchange status  " + t;
      c.rows.emplace_back("Now", rest);
      break;
    case FundKind::Cot:
      // The default CardZone is UTC: in the reader's zone a report dated at midnight UTC would
      // show the day before anywhere west of it. The release time below is a real instant and does
      // use the zone.
      c.subtitle = "Weekly report for " + date_text_tz(f.time, CardZone{});
      c.rows.emplace_back("Position", net_contracts_text(f.value[0]));
      if (present(2)) {
        c.rows.emplace_back("Week before", net_contracts_text(f.value[2]));
        // Contract counts are far from the int64 range; the subtraction wraps rather than overflows.
        const auto d = static_cast<int64_t>(static_cast<uint64_t>(f.value[0]) - static_cast<uint64_t>(f.value[2]));
        c.rows.emplace_back("Change", grouped_int_text(d));
      }
      c.rows.emplace_back("Report", rest);
      if (f.published != 0) c.rows.emplace_back("Released", event_time_text(f.published, now, zone));
      break;
    case FundKind::Funding: {
      c.title = std::string(first_word(title)) + " funding";
      c.subtitle = "Settles " + t;
      // The top byte of detail holds the settlement interval in hours: 0x08000000 gives 8. Zero
      // becomes 1.
      const int32_t n = std::max<int32_t>(static_cast<int32_t>(f.detail >> 24), 1);
      if (present(0)) {
        const double r1 = scaled(f.value[0], f.exponent);
        c.rows.emplace_back("Rate", funding_rate_text(r1, n));
        c.rows.emplace_back("Meaning", r1 > 0 ? "Buyers pay sellers" : r1 < 0 ? "Sellers pay buyers" : "Nobody pays");
      }
      if (present(1)) c.rows.emplace_back("Predicted", funding_rate_text(scaled(f.value[1], f.exponent), n));
      c.rows.emplace_back("How it works", "The fee longs and shorts pay each other to keep the perpetual near spot");
      break;
    }
    case FundKind::OpenInterest:
      c.title = std::string(first_word(title)) + " open interest";
      c.subtitle = t;
      c.rows.emplace_back("Open interest", core::format_fund_value(f.value[0], f.exponent, 10));
      // Testing for a positive divisor excludes zero and also the absent marker, which is
      // negative. Both numbers share the exponent, so it cancels and the raw integers can be
      // divided.
      if (f.value[1] > 0)
        c.rows.emplace_back("In coins", fixed(static_cast<double>(f.value[0]) / static_cast<double>(f.value[1]), 1));
      break;
    case FundKind::Basis: {
      c.title = std::string(first_word(title)) + " basis";
      c.subtitle = t;
      const double b = scaled(f.value[0], f.exponent);
      // Unit 17 marks a yearly rate with an optional expiry; any other unit is shown as the plain
      // distance from the index.
      if (f.unit == 17) {
        c.rows.emplace_back("Annualized", fixed(b * 100, 2) + "%");
        if (present(2)) {
          const int64_t ymd = f.value[2];
          char s[32];
          // The expiry is a decimal yyyymmdd number, not a time: 20300315 splits into 2030, 3 and
          // 15 and prints as "2030-03-15".
          std::snprintf(s, sizeof s, "%04lld-%02lld-%02lld", static_cast<long long>(ymd / 10'000),
                        static_cast<long long>(ymd / 100 % 100), static_cast<long long>(ymd % 100));
          c.rows.emplace_back("Expires", s);
        }
      } else {
        c.rows.emplace_back("Above the index", fixed(b * 100, 3) + "%");
      }
      break;
    }
    case FundKind::Liquidation: {
      c.title = std::string(title);
      c.subtitle = t;
      // Any detail other than 1 is described as a short.
      c.rows.emplace_back("Side", f.detail == 1 ? "A long was forced to sell" : "A short was forced to buy");
      c.rows.emplace_back("Size", core::format_fund_value(f.value[0], f.exponent, 10));
      const double p = scaled(f.value[1], f.exponent);
      // Precision follows the size of the price: 64250.4 reads "$64,250", 12.5 reads "$12.50" and
      // 0.51234 reads "$0.5123".
      c.rows.emplace_back("Price", "$" + (p >= 1000 ? grouped_round(p) : fixed(p, p >= 1 ? 2 : 4)));
      break;
    }
    case FundKind::Onchain: {
      c.subtitle = t;
      const auto sat = [&](const char* label, int i) {
        // Written as the raw integer; the exponent is not applied to these fee rates.
        c.rows.emplace_back(label, std::to_string(f.value[i]) + " sat/vB");
      };
      // Here detail selects the kind of figure and with it the meaning of the value slots. An
      // unlisted one adds no rows of its own, but the card is still closed and returned.
      switch (f.detail) {
        case 1:
          sat("Next block", 0);
          sat("Within 30 minutes", 1);
          sat("Within an hour", 2);
          sat("Cheapest", 3);
          break;
        case 4:
          c.rows.emplace_back("Expected change", core::format_fund_value(f.value[0], f.exponent, 1));
          c.rows.emplace_back("Done so far", core::format_fund_value(f.value[1], f.exponent, 1));
          // A count, yet it is stored with the record's common exponent like the two values above,
          // so it has to be scaled back.
          c.rows.emplace_back("Blocks left", grouped_round(scaled(f.value[2], f.exponent)));
          break;
        case 5:
          c.rows.emplace_back("Hashrate", hash_rate_text(f.value[0], f.exponent));
          break;
        case 6:
          c.rows.emplace_back("Height", grouped_int_text(f.value[0]));
          break;
        case 7:
          c.rows.emplace_back("In circulation", core::format_fund_value(f.value[0], f.exponent, 10));
          if (present(2)) c.rows.emplace_back("A day ago", core::format_fund_value(f.value[2], f.exponent, 10));
          break;
        default:
          break;
      }
      break;
    }
    case FundKind::Sentiment:
      c.subtitle = "Crypto mood, " + t;
      c.rows.emplace_back("Reading",
                          std::to_string(f.value[0]) + " out of 100 (" + std::string(first_line(title)) + ")");
      if (present(2)) c.rows.emplace_back("Yesterday", std::to_string(f.value[2]));
      break;
    default:
      // Drops the half-built card and tells econ_event_detail_text to lay out the generic one.
      return std::nullopt;
  }
  // With false, flag bit 9 puts no "delayed" badge on these cards.
  detail_cards::card_close(c, f, link, zone, false);
  if (f.time > now &&
      (k == FundKind::Earnings || k == FundKind::VenueStatus || k == FundKind::Funding || k == FundKind::Onchain))
    c.actions.push_back(CardRemind{f.id});
  return c;
}

EventCard company_activity_card(const core::Instrument& inst, std::span<const core::FundEvent> events,
                                std::span<const uint8_t> text, CardZone zone, int64_t now) {
  const std::vector<core::FundKey> keys = core::instrument_fund_keys(inst);
  EventCard c;
  c.title = std::string(inst.symbol.view());
  const bool company =
      std::any_of(keys.begin(), keys.end(), [](const core::FundKey& k) { return k.kind == core::FundKeyKind::Equity; });
  c.subtitle = company ? "Company: filings, results and headlines" : "What is happening around this symbol";
  const auto matches = [&](const core::FundEvent& e) {
    // The record's key is a kind byte and two 64-bit words. The words are not part of FundFields,
    // so they are read from the record, and all three must equal one of the instrument's keys.
    const uint8_t kind = core::fund_event_raw(e)[101];
    const uint64_t a = core::fund_event_u64(e, 64), b = core::fund_event_u64(e, 72);
    for (const core::FundKey& k : keys)
      if (static_cast<uint8_t>(k.kind) == kind && k.a == a && k.b == b) return true;
    return false;
  };
  const auto title_of = [&](const FundFields& f) -> std::string_view {
    // Summed in 64 bits because the 32-bit offset plus both lengths could wrap and pass the check.
    // Title and link must both lie inside the text, or the title is empty.
    const uint64_t end = uint64_t{f.text_offset} + f.title_len + f.link_len;
    if (end > text.size()) return {};
    const std::string_view t(reinterpret_cast<const char*>(text.data()) + f.text_offset, f.title_len);
    // Text that is not valid UTF-8 yields an empty title, and the row still appears with its time.
    return core::utf8_valid(t) ? first_line(t) : std::string_view();
  };
  // Pointers into the caller's events, used only during this call.
  std::vector<const core::FundEvent*> filings, coming, news;
  for (const core::FundEvent& e : events) {
    if (!matches(e)) continue;
    const FundFields f = fund_fields(e);
    const FundKind k = static_cast<FundKind>(f.kind);
    // An event at exactly now counts as past, so no event lands in both the past and the coming
    // lists.
    if (f.time <= now && k == FundKind::Filing) filings.push_back(&e);
    if (f.time <= now && k == FundKind::News) news.push_back(&e);
    if (f.time > now &&
        ((k == FundKind::Economic && f.importance == 3) || k == FundKind::CentralBank || k == FundKind::Earnings ||
         k == FundKind::Dividend || k == FundKind::Split || k == FundKind::VenueStatus))
      coming.push_back(&e);
  }
  const auto time_of = [](const core::FundEvent* e) { return core::fund_event_time(*e); };
  const auto newest_first = [&](const core::FundEvent* a, const core::FundEvent* b) { return time_of(a) > time_of(b); };
  // A stable sort keeps events with equal times in the order they were passed, so the same input
  // gives the same card.
  std::stable_sort(filings.begin(), filings.end(), newest_first);
  std::stable_sort(news.begin(), news.end(), newest_first);
  std::stable_sort(coming.begin(), coming.end(),
                   [&](const core::FundEvent* a, const core::FundEvent* b) { return time_of(a) < time_of(b); });
  for (size_t i = 0; i < std::min<size_t>(filings.size(), 3); ++i) {
    const FundFields f = fund_fields(*filings[i]);
    c.rows.emplace_back("Filing", cut_text_64(title_of(f)) + "  " + event_time_text(f.time, now, zone));
  }
  for (size_t i = 0; i < std::min<size_t>(coming.size(), 3); ++i) {
    const FundFields f = fund_fields(*coming[i]);
    int64_t rel;
    // Everything in this list lies after now, so the difference can only overflow upward.
    if (__builtin_sub_overflow(f.time, now, &rel)) rel = INT64_MAX;
    c.rows.emplace_back("Coming", cut_text_64(title_of(f)) + "  " + event_time_text(f.time, now, zone) + " (" +
                                      core::format_relative_duration(rel) + ")");
  }
  for (size_t i = 0; i < std::min<size_t>(news.size(), 3); ++i)
    c.rows.emplace_back("News", cut_text_64(title_of(fund_fields(*news[i]))));
  // Each non-empty list adds at least one row, so this text appears only when all three are empty.
  if (c.rows.empty())
    c.rows.emplace_back("Nothing yet", "No filings, results or headlines for this symbol in the last 30 days");
  return c;
}

}  // namespace qx::sdk
