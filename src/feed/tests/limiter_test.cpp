// The per-source limiter: weight windows, 429 strikes and 418 pauses,
// Retry-After reading, and rate-limited requests that never leave the
// machine while their source is paused.
#include "feed/limiter.hpp"

#include <gtest/gtest.h>

namespace qx::feed {
namespace {

using namespace std::chrono_literals;

// Maps "no pause" to 0.0, so a missing pause fails the range checks below instead of dereferencing
// an empty optional.
double pause_secs(std::string_view key) {
  auto p = limiter_pause_remaining(key);
  return p ? std::chrono::duration<double>(*p).count() : 0.0;
}

TEST(Limiter, WeightWindowAndHeavyRequests) {
  EXPECT_EQ(limiter_budget_for("binanceus"), 3000u);
  EXPECT_EQ(limiter_budget_for("binance@http://x"), 3000u);
  EXPECT_EQ(limiter_budget_for("hyperliquid"), 600u);
  EXPECT_EQ(limiter_budget_for("coinbase"), 1200u);
  // 60 requests of weight 20 add up to 1200, exactly the coinbase budget, so the window is full
  // before the next call asks for 20 more.
  for (int i = 0; i < 60; ++i) ASSERT_TRUE(limiter_acquire_weight("coinbase@w1", 20, 0));
  EXPECT_FALSE(limiter_acquire_weight("coinbase@w1", 20, 5));  // the first record expires in ~60 s
  EXPECT_TRUE(limiter_acquire_weight("binance@w2", 5000, 0));  // heavier than the budget: let through
  EXPECT_TRUE(limiter_acquire_weight("binance@w2", 5000, 0));
  EXPECT_FALSE(venue_activity_busy("coinbase"));
}

TEST(Limiter, PausesAndStrikes) {
  // The wait doubles with each consecutive 429 up to eight times the given value: 10, 20, 40, 80,
  // then 80 again. The calls build on each other's strikes, so their order matters and each
  // scenario needs its own key.
  limiter_record_status("k429", 429, 10);
  EXPECT_NEAR(pause_secs("k429"), 10, 1);
  limiter_record_status("k429", 429, 10);
  EXPECT_NEAR(pause_secs("k429"), 20, 1);
  limiter_record_status("k429", 429, 10);
  EXPECT_NEAR(pause_secs("k429"), 40, 1);
  limiter_record_status("k429", 429, 10);
  EXPECT_NEAR(pause_secs("k429"), 80, 1);
  limiter_record_status("k429", 429, 10);
  EXPECT_NEAR(pause_secs("k429"), 80, 1);
  // A 200 clears the strikes: the next 429, with no Retry-After, gets the plain 60 s default
  // rather than a multiple of it, and the earlier 80 s pause no longer shows.
  limiter_record_status("k429", 200, std::nullopt);
  limiter_record_status("k429", 429, std::nullopt);
  EXPECT_NEAR(pause_secs("k429"), 60, 1);

  limiter_record_status("k600", 429, 600);
  // A second strike would double 600 to 1200, but the pause is expected to stay at 600.
  limiter_record_status("k600", 429, 600);
  EXPECT_NEAR(pause_secs("k600"), 600, 1);

  limiter_record_status("k418", 418, std::nullopt);
  EXPECT_NEAR(pause_secs("k418"), 120, 1);
  limiter_record_status("kbig", 418, UINT64_MAX);  // clamped, never wraps
  EXPECT_GT(pause_secs("kbig"), 1e9);
  EXPECT_FALSE(limiter_pause_remaining("never-seen"));
}

TEST(Limiter, RetryAfterHeader) {
  using H = std::vector<net::HttpHeader>;
  EXPECT_EQ(find_retry_after_secs(H{{"Retry-After", " 30 "}}), 30u);
  EXPECT_EQ(find_retry_after_secs(H{{"retry-after", "+7"}}), 7u);
  // The first matching header decides: its date form is not read as seconds, and the valid "5"
  // after it is not used as a fallback.
  EXPECT_FALSE(find_retry_after_secs(H{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"Retry-After", "5"}}));
  EXPECT_FALSE(find_retry_after_secs(H{{"Retry-After", ""}}));
  EXPECT_FALSE(find_retry_after_secs(H{{"Retry-After", "+"}}));
  // This is 2^64, one more than a uint64_t can hold.
  EXPECT_FALSE(find_retry_after_secs(H{{"Retry-After", "18446744073709551616"}}));
  // Leading zeros carry no value: a long zero-padded number still counts.
  EXPECT_EQ(find_retry_after_secs(H{{"Retry-After", "0000000000000000000000030"}}), 30u);
  // Zero is a real answer here, distinct from the empty result for an unreadable value.
  EXPECT_EQ(find_retry_after_secs(H{{"Retry-After", "000000000000000000000"}}), 0u);
  EXPECT_FALSE(find_retry_after_secs(H{{"X", "1"}}));
}

TEST(Limiter, PausedSourceAnswers429WithoutConnecting) {
  limiter_record_status("paused-src", 418, 100);
  // Port 1 refuses connections: a request that went out would fail as I/O, not 429.
  auto r = feed_http_get_limited("paused-src", 1, "http://127.0.0.1:1/x", 2);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, net::NetErrorKind::Http);
  EXPECT_EQ(r.error().code, 429);
  auto p = feed_http_post_json_nowait("paused-src", 1, "http://127.0.0.1:1/x", "{}");
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().code, 429);
  // The control case: the same address under an unpaused source does fail as I/O, which shows that
  // the 429s above came from the pause.
  auto t = feed_http_get_limited("free-src", 1, "http://127.0.0.1:1/x", 2);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind, net::NetErrorKind::Io);
  EXPECT_FALSE(venue_activity_busy("paused-src"));
}

}  // namespace
}  // namespace qx::feed
