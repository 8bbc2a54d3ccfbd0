// Every message of the corpus, and a generated stream of snapshots, updates
// and trades in the venue's layout and in looser layouts, gives the same
// events through the fast path as through the general path alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "venue_kraken/tests/differential.hpp"
#include "venue_kraken/util.hpp"

namespace qx::venue_kraken {
namespace {

// Writes integer units as decimal text. Zeros are added in front until one digit is left before
// the point: 5 units at 2 decimals become "005", then "0.05". Units must not be negative, since a
// minus sign would be counted as a digit.
std::string decimal(int64_t units, int decimals) {
  std::string s = std::to_string(units);
  if (decimals == 0) return s;
  while (int(s.size()) <= decimals) s.insert(s.begin(), '0');
  s.insert(s.end() - decimals, '.');
  return s;
}

// A venue-like generator: BTC/USD at 1 price decimal and 8 lot decimals.
struct Gen {
  // A fixed seed makes a failure repeat on the next run. The test also draws from this generator
  // to pick message kinds, so one extra draw anywhere changes the whole stream after it.
  std::mt19937_64 rng{7};
  // The generator keeps its own ten-level book so that it can send the checksum the venue would
  // send.
  std::map<int64_t, int64_t, std::greater<>> bids;
  std::map<int64_t, int64_t> asks;
  uint64_t trade_id = 1000;

  // Style 0 is the compact layout, style 1 puts a space after the comma between levels, and style
  // 2 quotes the numbers.
  std::string levels(const std::vector<std::pair<int64_t, int64_t>>& ls, int style) {
    std::string s;
    for (size_t i = 0; i < ls.size(); ++i) {
      if (i) s += style == 1 ? ", " : ",";
      const std::string p = decimal(ls[i].first, 1), q = decimal(ls[i].second, 8);
      if (style == 2) {
        s += R"({"price":")" + p + R"(","qty":")" + q + R"("})";
      } else {
        s += R"({"price":)" + p + R"(,"qty":)" + q + "}";
      }
    }
    return s;
  }
  uint32_t checksum() {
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
    return crc32(t);
  }
  // The random fraction is drawn from 100000 to 999999, so the timestamp has six fraction digits
  // without padding.
  std::string book(const char* type, const std::vector<std::pair<int64_t, int64_t>>& b,
                   const std::vector<std::pair<int64_t, int64_t>>& a, int style, uint64_t cs) {
    return std::string(R"({"channel":"book","type":")") + type + R"(","data":[{"symbol":"BTC/USD","bids":[)" +
           levels(b, style) + R"(],"asks":[)" + levels(a, style) + R"(],"checksum":)" + std::to_string(cs) +
           R"(,"timestamp":"2024-05-06T07:08:09.)" + std::to_string(100000 + rng() % 900000) + R"(Z"}]})";
  }
  std::string snapshot(int style) {
    bids.clear();
    asks.clear();
    std::vector<std::pair<int64_t, int64_t>> b, a;
    // Twelve levels a side are sent but the checksum covers a book cut to ten, so both paths have
    // to trim before they compare.
    for (int i = 0; i < 12; ++i) {
      const int64_t qb = 1 + int64_t(rng() % 100000000), qa = 1 + int64_t(rng() % 100000000);
      bids[500000 - i] = qb;
      asks[500001 + i] = qa;
      b.push_back({500000 - i, qb});
      a.push_back({500001 + i, qa});
    }
    while (bids.size() > 10) bids.erase(std::prev(bids.end()));
    while (asks.size() > 10) asks.erase(std::prev(asks.end()));
    return book("snapshot", b, a, style, checksum());
  }
  std::string update(int style, bool corrupt) {
    std::vector<std::pair<int64_t, int64_t>> b, a;
    const int n = 1 + int(rng() % 3);
    for (int k = 0; k < n; ++k) {
      const bool bid = rng() & 1;
      // Fifteen possible prices around a ten-level side give inserts past the depth, overwrites
      // and removals of absent prices.
      const int64_t price = bid ? 500000 - int64_t(rng() % 15) : 500001 + int64_t(rng() % 15);
      const int64_t qty = rng() % 4 == 0 ? 0 : 1 + int64_t(rng() % 100000000);
      (bid ? b : a).push_back({price, qty});
      if (bid) {
        qty ? void(bids[price] = qty) : void(bids.erase(price));
      } else {
        qty ? void(asks[price] = qty) : void(asks.erase(price));
      }
    }
    while (bids.size() > 10) bids.erase(std::prev(bids.end()));
    while (asks.size() > 10) asks.erase(std::prev(asks.end()));
    // Flipping the lowest bit guarantees a mismatch. Both paths must then resync, and later
    // updates reach an unsynced pair until the next snapshot is generated.
    return book("update", b, a, style, checksum() ^ (corrupt ? 1u : 0u));
  }
  std::string trades(const char* type) {
    std::string s = std::string(R"({"channel":"trade","type":")") + type + R"(","data":[)";
    const int n = 1 + int(rng() % 3);
    for (int i = 0; i < n; ++i) {
      // From 1000, a step of 1 gives 1001 and a step of 3 gives 1003, leaving a gap of two ids.
      // Taking 2 off a step of 1 gives 999, which is stale.
      trade_id += rng() % 5 == 0 ? 3 : 1;
      if (rng() % 7 == 0) trade_id -= 2;  // a repeat
      s += (i ? "," : "") + std::string(R"({"symbol":"ETH/USD","side":")") + (rng() & 1 ? "buy" : "sell") +
           R"(","price":)" + decimal(300000 + int64_t(rng() % 1000), 2) + R"(,"qty":)" +
           decimal(1 + int64_t(rng() % 100000000), 8) + R"(,"ord_type":"limit","trade_id":)" +
           std::to_string(trade_id) + R"(,"timestamp":"2024-05-06T07:08:09.123Z"})";
    }
    return s + "]}";
  }
};

TEST(KrakenDifferential, GeneratedStreamAgrees) {
  Gen g;
  std::vector<std::string> msgs;
  // These two must stay first and compact, as the fast path probes below use msgs[0] and msgs[1].
  msgs.push_back(g.trades("snapshot"));
  msgs.push_back(g.snapshot(0));
  for (int i = 0; i < 3000; ++i) {
    // Out of 100: 60 compact updates, 5 spaced, 5 quoted of which one is corrupt (69), 23 trade
    // updates, 2 trade snapshots and 5 book snapshots in mixed styles.
    const int r = int(g.rng() % 100);
    if (r < 70) {
      msgs.push_back(g.update(r < 60 ? 0 : r < 65 ? 1 : 2, r == 69));
    } else if (r < 95) {
      msgs.push_back(g.trades(r < 93 ? "update" : "snapshot"));
    } else {
      msgs.push_back(g.snapshot(r % 3));
    }
  }
  // The compact messages really take the fast path.
  KrakenSessionState probe = test::differential_state(true);
  test::Sink sink({7, 9, 11});
  // Without this check the comparison could pass with the general path doing the work on both
  // sides.
  EXPECT_TRUE(kraken_book_fast_path(probe, msgs[1], 1, sink.router));
  EXPECT_TRUE(kraken_trade_fast_path(probe, msgs[0], 1, sink.router));
  EXPECT_EQ(test::differential_run(msgs), "");
}

// The hand-written corpus (also the fuzzer's seeds), one file per message, run as one stream.
TEST(KrakenDifferential, CorpusAgrees) {
  const char* src = std::getenv("QX_SOURCE_DIR");
  const std::filesystem::path dir =
      std::filesystem::path(src ? src : ".") / "src/venue_kraken/fuzz/corpus_kraken_decoder_fuzz";
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator(dir)) files.push_back(e.path());
  // Directory order is unspecified, and state carries over from one message to the next, so
  // sorting keeps the stream the same on every machine.
  std::sort(files.begin(), files.end());
  // Guards against a wrong or nearly empty directory, where the comparison would pass without
  // testing much.
  ASSERT_GE(files.size(), 20u);
  std::vector<std::string> msgs;
  for (auto& p : files) {
    // Binary mode keeps the bytes unchanged, line endings included.
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    msgs.push_back(ss.str());
  }
  EXPECT_EQ(test::differential_run(msgs), "");
  // Each message alone, too, from a fresh state.
  for (size_t i = 0; i < msgs.size(); ++i) EXPECT_EQ(test::differential_run({msgs[i]}), "") << files[i];
}

}  // namespace
}  // namespace qx::venue_kraken
