#pragma once
// Shared helpers of the store tests: temporary folders, instruments and a seeded,
// deterministic market-event stream.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/instrument.hpp"
#include "core/market_event.hpp"
#include "store/format.hpp"

namespace qx::store::test {

// A fresh folder below the system's temporary folder, removed on destruction.
struct TempDir {
  std::filesystem::path path;
  TempDir();
  ~TempDir();
};

core::Instrument make_instrument(uint32_t id = 7, uint8_t venue = 22, const std::string& symbol = "BTCUSDT",
                                 int64_t tick_units = 1);

struct Rng {
  uint64_t s;
  uint64_t next() {
    uint64_t z = (s += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

core::MarketEvent make_event(uint8_t kind, int64_t ts_recv, int64_t price = 0, int64_t qty = 0, uint64_t id = 0,
                             uint8_t side = 0, int64_t aux = 0, int64_t ts_exch = 0, uint32_t slot = 7,
                             uint8_t venue = 22);

// A deterministic stream of n events starting at start_ns: trades, book levels,
// snapshots (with clear-book before some), gaps and status events, receive times
// non-decreasing, exchange times sometimes 0 or out of order.
std::vector<core::MarketEvent> make_stream(uint64_t seed, uint64_t n, int64_t start_ns, uint32_t slot = 7);

bool same_event(const core::MarketEvent& a, const core::MarketEvent& b);

// Reads the whole file into bytes.
std::vector<uint8_t> read_bytes(const std::filesystem::path& p);
void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& b);

}  // namespace qx::store::test
