#pragma once
// Generated Binance stream messages shared by the decoding benchmarks: the same seeds
// and layout everywhere, each benchmark choosing how prices are written (the spot API
// pads them to eight decimals, Binance.US sends two).
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace qx::bench {

// One message and the first update or trade id it carries (0 when it has none).
struct Msg {
  std::string text;
  uint64_t first_id = 0;
};

// How a generated price is written: "20012.34" or "20012.34000000".
enum class PriceDigits { Two, Eight };

// Every draw is sequenced, so that each compiler builds the same inputs; the order is
// the one these inputs were first generated with.
inline std::string price_text(std::mt19937_64& rng, PriceDigits digits) {
  const unsigned long long cents = rng() % 100;
  const unsigned long long whole = 20000ull + rng() % 200;
  char buf[32];
  std::snprintf(buf, sizeof buf, digits == PriceDigits::Two ? "%llu.%02llu" : "%llu.%02llu000000", whole, cents);
  return buf;
}

inline std::string qty_text(std::mt19937_64& rng) {
  const unsigned long long fraction = rng() % 100000000;
  const unsigned long long whole = rng() % 10;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu.%08llu", whole, fraction);
  return buf;
}

// 64 depthUpdate messages of `levels` levels (bids and asks alternating), update ids
// following on from one message to the next.
inline std::vector<Msg> binance_depth_messages(size_t levels, PriceDigits digits) {
  std::mt19937_64 rng(levels);
  std::vector<Msg> out;
  uint64_t id = 1000000;
  for (int m = 0; m < 64; ++m) {
    std::string b, a;
    for (size_t i = 0; i < levels; ++i) {
      std::string& side = i % 2 ? a : b;
      const std::string qty = qty_text(rng);
      const std::string price = price_text(rng, digits);
      side += (side.empty() ? "[\"" : ",[\"") + price + "\",\"" + qty + "\"]";
    }
    out.push_back({R"({"stream":"btcusdt@depth@100ms","data":{"e":"depthUpdate","E":1700000000123,"s":"BTCUSDT","U":)" +
                       std::to_string(id + 1) + R"(,"u":)" + std::to_string(id + 3) + R"(,"b":[)" + b + R"(],"a":[)" +
                       a + "]}}",
                   id + 1});
    id += 3;
  }
  return out;
}

// 64 trade messages with ids from 5000; `tail` holds the members after "T" (the spot
// and US streams differ there).
inline std::vector<Msg> binance_trade_messages(PriceDigits digits, const char* tail) {
  std::mt19937_64 rng(7);
  std::vector<Msg> out;
  for (int m = 0; m < 64; ++m) {
    const uint64_t id = 5000 + m;
    const std::string qty = qty_text(rng);
    const std::string price = price_text(rng, digits);
    out.push_back({R"({"stream":"btcusdt@trade","data":{"e":"trade","E":1700000000123,"s":"BTCUSDT","t":)" +
                       std::to_string(id) + R"(,"p":")" + price + R"(","q":")" + qty + R"(","T":1700000000120,)" +
                       tail + "}}",
                   id});
  }
  return out;
}

}  // namespace qx::bench
