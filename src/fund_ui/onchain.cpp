// Network: the fee to send bitcoin now, the next difficulty change, mining power, the
// newest block, dollar stablecoins and the market's mood, as six cards.
#include <cmath>
#include <cstdio>

#include "core/helpers.hpp"
#include "fund_ui/kinds.hpp"

namespace qx::fund_ui {

namespace {

// Builds the network page as six cards pushed in a fixed order, filled from the newest matching
// event or, when there is none or its main figure is kFundNone, from a placeholder. Both branches
// of a section push exactly one card, so positions stay stable and the check after the cards can
// look at them by index. The subtitle's age comes from all events in the answer, not only those
// shown.
constexpr std::string_view kMempool = "mempool.space";
constexpr std::string_view kMoodService = "Alternative.me";
constexpr std::string_view kMoodPage = "https://alternative.me/crypto/fear-and-greed-index/";

// Turns a stored integer and its decimal exponent into a real number: 1234 with exponent -2 gives
// 12.34.
double scaled(int64_t v, int8_t exp10) {
  return static_cast<double>(v) * std::pow(10.0, exp10);
}

// The card carries no item, and that absence is what the check on cards 0 and 2 reads as "no data
// yet".
FundCard waiting(std::string title, std::string_view from) {
  return {std::move(title), "-", "waiting for " + std::string(from), FundTone::Muted, std::nullopt, ""};
}

}  // namespace

FundPage OnchainPanel::build_page() const {
  // The latest up to now of a figure (ties: the later in the answer); `future` allows later times.
  const auto latest = [&](uint8_t kind, uint32_t code, bool future) -> const core::FundEvent* {
    // The result points into answer.events, so it holds only while the answer stays unchanged.
    const core::FundEvent* best = nullptr;
    for (const core::FundEvent& e : answer.events)
      if (e.kind == kind && e.series == code && (future || e.time_ns <= now) && (!best || e.time_ns >= best->time_ns))
        best = &e;
    return best;
  };
  const auto item = [&](const core::FundEvent& e) { return std::optional<FundItem>(fund_item_from_event(e, answer)); };
  const auto none = [](int64_t v) { return v == core::kFundNone; };
  FundPage pg;
  pg.title = "Network";
  pg.live = true;
  char buf[160];

  const core::FundEvent* fee = latest(kKindOnchain, 1, false);
  if (fee && !none(fee->actual)) {
    std::snprintf(buf, sizeof buf, "30 min: %lld   1 hour: %lld   cheapest: %lld",
                  static_cast<long long>(fee->expected), static_cast<long long>(fee->before),
                  static_cast<long long>(fee->revised_before));
    // The tone turns to accent from 50 sat/vB: 49 is still plain text.
    pg.cards.push_back({"Cost to send bitcoin now", std::to_string(fee->actual) + " sat/vB", buf,
                        fee->actual < 50 ? FundTone::Text : FundTone::Accent, item(*fee), ""});
  } else {
    pg.cards.push_back(waiting("Cost to send bitcoin now", kMempool));
  }
  // Later times are allowed because this event is stamped with the moment of the coming change;
  // the usual limit of now would hide it.
  const core::FundEvent* diff = latest(kKindOnchain, 4, true);
  if (diff && !none(diff->actual)) {
    const double change = scaled(diff->actual, diff->exp10);
    // printf writes a minus by itself but no plus, so rises get theirs by hand: 250 with exponent
    // -2 reads "+2.50%".
    std::snprintf(buf, sizeof buf, "%s%.2f%%", change > 0 ? "+" : "", change);
    // Copied out because buf is reused below for the share done.
    const std::string value = buf;
    // The block count shares the event's exponent, so with -2 a stored 102400 means 1024 blocks.
    // Rounding absorbs the small error of the power of ten.
    const std::string blocks =
        none(diff->before) ? "-" : sdk::grouped_int_text(std::llround(scaled(diff->before, diff->exp10)));
    std::snprintf(buf, sizeof buf, "%.0f", none(diff->expected) ? 0.0 : scaled(diff->expected, diff->exp10));
    pg.cards.push_back({"Next difficulty change", value,
                        core::format_relative_duration(time_sub(diff->time_ns, now)) + "   " + blocks +
                            (blocks == "1" ? " block left (" : " blocks left (") + buf + "% done)",
                        change > 0   ? FundTone::Positive
                        : change < 0 ? FundTone::Negative
                                     : FundTone::Text,
                        item(*diff), ""});
  } else {
    pg.cards.push_back(waiting("Next difficulty change", kMempool));
  }
  const core::FundEvent* hash = latest(kKindOnchain, 5, false);
  if (hash && !none(hash->actual)) {
    const double h = scaled(hash->actual, hash->exp10);
    // The largest fitting unit wins: 6.5e20 reads "650.0 EH/s". Anything under 1e15 is given in
    // TH/s, however small.
    if (h >= 1e18)
      std::snprintf(buf, sizeof buf, "%.1f EH/s", h / 1e18);
    else if (h >= 1e15)
      std::snprintf(buf, sizeof buf, "%.1f PH/s", h / 1e15);
    else
      std::snprintf(buf, sizeof buf, "%.1f TH/s", h / 1e12);
    pg.cards.push_back(
        {"Mining power (hashrate)", buf, "the network's total computing work", FundTone::Text, item(*hash), ""});
  } else {
    pg.cards.push_back(waiting("Mining power (hashrate)", kMempool));
  }
  const core::FundEvent* height = latest(kKindOnchain, 6, false);
  if (height && !none(height->actual))
    pg.cards.push_back({"Blocks mined", sdk::grouped_int_text(height->actual), "the newest block's height",
                        FundTone::Text, item(*height), ""});
  else
    pg.cards.push_back(waiting("Blocks mined", kMempool));
  const core::FundEvent* stable = latest(kKindOnchain, 7, false);
  if (stable && !none(stable->actual)) {
    std::string note = "in circulation";
    if (!none(stable->before)) {
      // The divisor is kept at 1 or more so that a zero from the day before cannot divide by zero.
      // Both figures share one exponent, which cancels out: 1010 after 1000 gives "1.00%".
      const double d = stable->before < 2 ? 1.0 : static_cast<double>(stable->before);
      std::snprintf(buf, sizeof buf, "%.2f%%",
                    (static_cast<double>(stable->actual) - static_cast<double>(stable->before)) / d * 100);
      note += std::string("; ") + buf + " in a day";
    }
    pg.cards.push_back({"Dollar stablecoins", core::format_fund_value(stable->actual, stable->exp10, 10), note,
                        FundTone::Text, item(*stable), ""});
  } else {
    pg.cards.push_back(waiting("Dollar stablecoins", "DefiLlama"));
  }
  const std::string open_mood = "fund.open_url " + std::string(kMoodPage);
  const core::FundEvent* mood = latest(kKindSentiment, 1, false);
  if (mood && !none(mood->actual)) {
    const FundItem it = fund_item_from_event(*mood, answer);
    // From 55 up the mood is positive, below 46 negative, and 46 to 54 stays neutral. The item's
    // own text follows the number.
    pg.cards.push_back({none(mood->before) ? std::string("Crypto mood")
                                           : "Crypto mood (yesterday " + std::to_string(mood->before) + ")",
                        std::to_string(mood->actual) + " / 100  " + it.first,
                        "Fear & Greed Index by " + std::string(kMoodService),
                        mood->actual >= 55  ? FundTone::Positive
                        : mood->actual < 46 ? FundTone::Negative
                                            : FundTone::Text,
                        it, open_mood});
  } else {
    pg.cards.push_back(waiting("Crypto mood", kMoodService));
  }
  // Cards 0 and 2 are the fee and the hashrate, so this depends on the push order above. The
  // notice appears only when both are placeholders; one of them with data is enough to drop it.
  if (!pg.cards[0].item && !pg.cards[2].item) {
    if (source_in(answer.off_sources, 70))
      pg.notices.push_back({"Connect your own node or mempool server, or turn on " + std::string(kMempool) +
                                " (it asks heavy users to run their own).",
                            FundTone::Accent, "fund.source_on 70"});
    else
      pg.notices.push_back({"Waiting for the first network numbers.", FundTone::Muted, {}});
  }
  int64_t updated = 0;
  bool any = false;
  for (const core::FundEvent& e : answer.events) {
    // Held at now because the difficulty event can lie ahead, which would otherwise give an age
    // below zero.
    const int64_t t = std::min(e.time_ns, now);
    // The first event sets the value outright, so the starting 0 never competes with real times.
    updated = any ? std::max(updated, t) : t;
    any = true;
  }
  pg.subtitle = !any || updated < 1 ? "waiting" : "updated " + short_age_text(updated, now);
  pg.footer = {{"Fear & Greed Index by " + std::string(kMoodService), FundTone::Accent, open_mood},
               {"Network: " + std::string(kMempool) + ". Stablecoins: DefiLlama.", FundTone::Muted, {}}};
  return pg;
}

}  // namespace qx::fund_ui
