// Kraken book updates decoded and checked (fast path against the general path
// on the same messages), our CRC-32 against zlib's crc32 on checksum-sized
// texts, and Hyperliquid 20x20 book differences: time and heap allocations per
// message after warm-up.
#include <zlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "feed/router.hpp"
#include "net_bench_common.hpp"
#include "venue_hyperliquid/hyperliquid.hpp"
#include "venue_kraken/decoder.hpp"
#include "venue_kraken/util.hpp"

QX_BENCH_COUNT_ALLOCATIONS

namespace {

using namespace qx;

// Turns scaled integers into fixed-point text without going through a double: 650001 with 1
// decimal gives "65000.1". Small values get zeros in front until a digit stands before the point,
// so 5 with 8 decimals becomes "000000005" and then "0.00000005".
std::string decimal(int64_t units, int decimals) {
  std::string s = std::to_string(units);
  while (int(s.size()) <= decimals) s.insert(s.begin(), '0');
  s.insert(s.end() - decimals, '.');
  return s;
}

// A snapshot of 25 levels a side, then updates that each touch 1-3 levels,
// mostly near the top, every one with the venue's checksum. The stream starts
// with the snapshot, so it can be replayed in a loop.
struct KrakenStream {
  std::vector<std::string> msgs;
  KrakenStream() {
    // The seed is fixed, so each run builds the same messages and timings can be compared between
    // runs.
    std::mt19937_64 rng(11);
    std::map<int64_t, int64_t, std::greater<>> bids;
    std::map<int64_t, int64_t> asks;
    // Reads the two maps by reference, so it reflects the book at the moment of the call. Up to
    // ten asks from the lowest price, then up to ten bids from the highest, are joined as bare
    // integers without point or leading zeros: price 65000.1 with quantity 0.00000005 adds
    // "6500015".
    auto checksum = [&] {
      std::string t;
      int i = 0;
      for (auto& [p, q] : asks) {
        if (i++ == 10) break;
        t += std::to_string(p) + std::to_string(q);
      }
      i = 0;
      for (auto& [p, q] : bids) {
        if (i++ == 10) break;
        t += std::to_string(p) + std::to_string(q);
      }
      return venue_kraken::crc32(t);
    };
    auto levels = [](const std::vector<std::pair<int64_t, int64_t>>& ls) {
      std::string s;
      for (size_t i = 0; i < ls.size(); ++i) {
        s += (i ? "," : "") + std::string(R"({"price":)") + decimal(ls[i].first, 1) + R"(,"qty":)" +
             decimal(ls[i].second, 8) + "}";
      }
      return s;
    };
    // The checksum is computed while the text is built, so the maps must already hold the changes
    // in b and a when this is called.
    auto message = [&](const char* type, const std::vector<std::pair<int64_t, int64_t>>& b,
                       const std::vector<std::pair<int64_t, int64_t>>& a) {
      return std::string(R"({"channel":"book","type":")") + type + R"(","data":[{"symbol":"BTC/USD","bids":[)" +
             levels(b) + R"(],"asks":[)" + levels(a) + R"(],"checksum":)" + std::to_string(checksum()) +
             R"(,"timestamp":"2024-05-06T07:08:09.123456Z"}]})";
    };
    std::vector<std::pair<int64_t, int64_t>> b, a;
    for (int i = 0; i < 25; ++i) {
      // The added 1 keeps snapshot quantities above zero, because a zero quantity stands for a
      // removed level.
      b.push_back({650000 - i, 1 + int64_t(rng() % 300000000)});
      a.push_back({650001 + i, 1 + int64_t(rng() % 300000000)});
      bids[b.back().first] = b.back().second;
      asks[a.back().first] = a.back().second;
    }
    msgs.push_back(message("snapshot", b, a));
    for (int m = 0; m < 4000; ++m) {
      b.clear();
      a.clear();
      const int n = 1 + int(rng() % 3);
      for (int k = 0; k < n; ++k) {
        const bool bid = rng() & 1;
        // Offsets 0 to 15 stay inside the 25 snapshot prices of a side, so bids and asks never
        // cross. If all 16 were removed, nine levels would be left, and the checksum loop simply
        // ends early.
        const int64_t off = int64_t(rng() % 16);
        const int64_t price = bid ? 650000 - off : 650001 + off;
        // About one change in five is a removal. It may name a price that is already gone, in
        // which case the erase below does nothing.
        const int64_t qty = rng() % 5 == 0 ? 0 : 1 + int64_t(rng() % 300000000);
        (bid ? b : a).push_back({price, qty});
        if (bid) {
          qty ? void(bids[price] = qty) : void(bids.erase(price));
        } else {
          qty ? void(asks[price] = qty) : void(asks.erase(price));
        }
      }
      while (bids.size() > 25) bids.erase(std::prev(bids.end()));
      while (asks.size() > 25) asks.erase(std::prev(asks.end()));
      msgs.push_back(message("update", b, a));
    }
  }
};

// Built on the first call and then shared, so both decode paths replay identical messages and the
// build happens before the timed part.
const KrakenStream& kraken_stream() {
  static KrakenStream s;
  return s;
}

// The price and lot decimals, 1 and 8, have to agree with the ones the stream passes to decimal().
// The 7 is the number that kraken_decode also gives to the router.
venue_kraken::KrakenPair btc_pair() {
  core::JsonValue e = core::JsonValue::object();
  core::json_object_insert(e, "tick_size", core::json_string_value("0.1"));
  core::json_object_insert(e, "pair_decimals", core::JsonValue::integer(1));
  core::json_object_insert(e, "lot_decimals", core::JsonValue::integer(8));
  return *venue_kraken::kraken_pair_from_json(e, 7, "BTC/USD");
}

// Runs one decoder path over the whole stream: one untimed pass, then timed passes, with the
// router emptied after every message so that output doesn't pile up.
void kraken_decode(benchmark::State& state, bool fast) {
  const auto& msgs = kraken_stream().msgs;
  auto [router, consumer, wake] = feed::feed_router_single_route({7});
  venue_kraken::KrakenSessionState st = venue_kraken::kraken_session_state_new({btc_pair()}, 25, true);
  st.fast_path = fast;
  venue_kraken::kraken_reset_books(st);
  venue_kraken::KrakenDecodeContext ctx;
  ctx.router = &router;
  ctx.state = &st;
  // The consumer is captured by name because it is a structured binding, which not every compiler
  // lets a lambda capture through a plain [&].
  auto drain = [&, &consumer = consumer] {
    while (consumer.pop()) {
    }
  };
  for (const std::string& m : msgs) {  // warm-up: rings, batches and texts reach their size
    venue_kraken::kraken_decode_message(ctx, {venue_kraken::KrakenMessageKind::Text, m, 0}, 1);
    drain();
  }
  const uint64_t resyncs = router.words[feed::kWordBookResyncs];
  // Counting starts after the warm-up pass, so buffers that grow only once are not charged to the
  // messages.
  qx::bench::AllocCount allocs;
  qx::bench::run_timed(state, fast ? "kraken_fast" : "kraken_general", double(msgs.size()), [&] {
    for (const std::string& m : msgs) {
      venue_kraken::kraken_decode_message(ctx, {venue_kraken::KrakenMessageKind::Text, m, 0}, 1);
      drain();
    }
  });
  // One iteration replays the full stream of 4001 messages, hence the product.
  state.counters["allocs_per_msg"] = double(allocs.stop()) / double(state.iterations() * msgs.size());
  // Rate plus invert gives seconds per message: 4001 messages in 2 ms come out as about 0.5 us.
  state.counters["ns_per_msg"] = benchmark::Counter(double(state.iterations() * msgs.size()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  // The second test catches a resync during warm-up, the first one during the timed passes. Either
  // fails the run, since a path that rejects messages would give a meaningless time.
  if (router.words[feed::kWordBookResyncs] != resyncs || resyncs != 0) qx::bench::fail_run(state, "checksum mismatch");
}
void BM_KrakenUpdateFastPath(benchmark::State& s) {
  kraken_decode(s, true);
}
void BM_KrakenUpdateGeneralPath(benchmark::State& s) {
  kraken_decode(s, false);
}
BENCHMARK(BM_KrakenUpdateFastPath);
BENCHMARK(BM_KrakenUpdateGeneralPath);

// The checksum input of a deep book: twenty levels of about 15 digits.
std::string checksum_text() {
  std::string t;
  // The steps never change the digit counts of 7 and 9, so the text is 320 bytes long.
  for (int i = 0; i < 20; ++i) t += std::to_string(4528350 + i * 7) + std::to_string(154582015 + i * 13);
  return t;
}

void BM_Crc32Ours(benchmark::State& state) {
  const std::string t = checksum_text();
  uint32_t sink = 0;
  // Folding each result into sink, which is used after the loop, keeps the compiler from dropping
  // the calls.
  qx::bench::run_timed(state, "crc_ours", 1, [&] { sink ^= venue_kraken::crc32(t); });
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(int64_t(state.iterations() * t.size()));
}
void BM_Crc32Zlib(benchmark::State& state) {
  const std::string t = checksum_text();
  uint32_t sink = 0;
  qx::bench::run_timed(state, "crc_zlib", 1, [&] {
    // The leading :: selects zlib's global function; 0 is its starting value for a new checksum.
    sink ^= uint32_t(::crc32(0L, reinterpret_cast<const Bytef*>(t.data()), uInt(t.size())));
  });
  benchmark::DoNotOptimize(sink);
  state.SetBytesProcessed(int64_t(state.iterations() * t.size()));
}
BENCHMARK(BM_Crc32Ours);
BENCHMARK(BM_Crc32Zlib);

// Two 20x20 books that differ in three levels, applied in turn: every message is a difference.
std::string hl_book(int variant) {
  std::string s = R"({"coin":"BTC","time":1700000000000,"levels":[[)";
  for (int i = 0; i < 20; ++i) {
    // Variant 1 changes the size of the fourth bid from 1.253 to 0.777. Below, it moves the last
    // ask from 65020 to 65100, which removes one level and adds another.
    const std::string sz = (variant && i == 3) ? "0.777" : "1.25" + std::to_string(i);
    s += (i ? "," : "") + std::string(R"({"px":")") + std::to_string(65000 - i) + R"(","sz":")" + sz + R"(","n":3})";
  }
  s += "],[";
  for (int i = 0; i < 20; ++i) {
    const int px = (variant && i == 19) ? 65100 : 65001 + i;
    s += (i ? "," : "") + std::string(R"({"px":")") + std::to_string(px) + R"(","sz":"2.5","n":1})";
  }
  return s + "]]}";
}

// With parse set, each step also pays for turning the text into JSON; otherwise it reuses the
// values parsed here, and only the book decoding is timed.
void hl_diff(benchmark::State& state, bool parse) {
  const std::string a = hl_book(0), b = hl_book(1);
  const core::JsonValue ja = *core::json_parse(a), jb = *core::json_parse(b);
  auto [router, consumer, wake] = feed::feed_router_single_route({4});
  venue_hyperliquid::HyperliquidMarket m{"BTC", 50, 3};
  venue_hyperliquid::HyperliquidFeedState st =
      venue_hyperliquid::hyperliquid_feed_state({venue_hyperliquid::hyperliquid_instrument(m, 4)});
  auto step = [&, &consumer = consumer](int i) {
    if (parse) {
      auto v = core::json_parse(i ? b : a);
      venue_hyperliquid::hyperliquid_decode_book(st, *v, 1, router);
    } else {
      venue_hyperliquid::hyperliquid_decode_book(st, i ? jb : ja, 1, router);
    }
    while (consumer.pop()) {
    }
  };
  for (int i = 0; i < 4; ++i) step(i & 1);
  qx::bench::AllocCount allocs;
  qx::bench::run_timed(state, parse ? "hl_parse_diff" : "hl_diff", 2, [&] {
    // Each iteration ends on book 0, so the next one starts with a difference again.
    step(1);
    step(0);
  });
  state.counters["allocs_per_msg"] = double(allocs.stop()) / double(state.iterations() * 2);
  state.counters["ns_per_msg"] =
      benchmark::Counter(double(state.iterations() * 2), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_HyperliquidBookDiff20x20(benchmark::State& s) {
  hl_diff(s, false);
}
void BM_HyperliquidParseAndDiff20x20(benchmark::State& s) {
  hl_diff(s, true);
}
BENCHMARK(BM_HyperliquidBookDiff20x20);
BENCHMARK(BM_HyperliquidParseAndDiff20x20);

}  // namespace

int main(int argc, char** argv) {
  // These names must match the ones passed to run_timed. The Hyperliquid runs have no counterpart
  // and are left out of the pairs.
  return qx::bench::bench_main(argc, argv, {{"kraken_fast", "kraken_general"}, {"crc_ours", "crc_zlib"}},
                               {"self kraken_update_fast_vs_general", "crc32_vs_zlib"});
}
