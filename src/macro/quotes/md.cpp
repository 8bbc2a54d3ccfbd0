/*
 * Builds the request paths for quotes and daily candles, runs the candle request through the
 * client, and turns a failed request into waiting times. schwab_daily_history chains path, request
 * and parser and hands back the first error it meets. md_note_failure sends nothing and does not
 * sleep: it edits the state it is given, so a wait holds only where next_attempt_ms, not_before_ms
 * and the bucket are consulted.
 */
#include "macro/quotes/md.hpp"

#include <algorithm>

namespace qx::macro {

std::string quote_worker_quotes_path(std::span<const std::string> symbols) {
  std::string path = "/marketdata/v1/quotes?symbols=";
  for (size_t i = 0; i < symbols.size(); ++i) {
    if (i) path += ',';
    path += feed_schwab::schwab_symbol_param(symbols[i]);
  }
  return path + "&fields=quote&indicative=false";
}

std::string daily_history_path(std::string_view symbol, int64_t start_ms, int64_t end_ms) {
  return "/marketdata/v1/pricehistory?symbol=" + feed_schwab::schwab_symbol_param(symbol) +
         "&periodType=year&frequencyType=daily&frequency=1&startDate=" + std::to_string(start_ms) +
         "&endDate=" + std::to_string(end_ms) + "&needExtendedHoursData=false&needPreviousClose=false";
}

std::expected<feed_schwab::PriceHistory, feed_schwab::MdError> schwab_daily_history(
    feed_schwab::SchwabRestClient& client, std::string_view symbol, int64_t start_ms, int64_t end_ms,
    const std::function<int64_t()>& clock_ms) {
  auto reply = client.md_get(daily_history_path(symbol, start_ms, end_ms));
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto h = feed_schwab::schwab_parse_history(reply->body);
  if (!h) return std::unexpected(std::move(h.error()));
  // The body may be moved out only now, after the parser has read it.
  h->raw = std::move(reply->body);
  h->elapsed_ms = reply->elapsed_ms;
  h->fetched_at_ms = clock_ms();
  return std::move(*h);
}

void md_note_failure(MdFailureState& st, const feed_schwab::MdError& error, int64_t now_ms) {
  using feed_schwab::MdErrorKind;
  switch (error.kind) {
    case MdErrorKind::Auth:
      st.next_attempt_ms = now_ms + 60'000;
      st.signed_in = false;
      break;
    case MdErrorKind::RateLimited: {
      const uint64_t s = error.retry_after.value_or(5);
      // Capping at 300 before the multiplication keeps a huge Retry-After from overflowing: 1000
      // gives 300000 ms.
      const int64_t delay = s == 0 ? 1000 : static_cast<int64_t>(std::min<uint64_t>(s, 300)) * 1000;
      st.bucket.level = 0;
      st.bucket.last_refill_ms = now_ms + delay;
      st.not_before_ms = now_ms + delay;
      break;
    }
    default: {
      // The sixth failure in a row has k = 5 and waits 32 s; k = 6 would give 64 s, which the next
      // line cuts to 60 s.
      const uint32_t k = std::min<uint32_t>(st.consecutive_failures, 6);
      st.next_attempt_ms = now_ms + std::min<int64_t>(int64_t{1000} << k, 60'000);
      // Wrapping to 0 would restart the back-off at 1 s.
      if (st.consecutive_failures != UINT32_MAX) ++st.consecutive_failures;
      break;
    }
  }
  st.last_error = feed_schwab::schwab_http_error_text(error);
}

}  // namespace qx::macro
