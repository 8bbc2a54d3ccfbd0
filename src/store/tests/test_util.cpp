/*
 * Builds the inputs the store tests run on: scratch folders, instruments, single events and seeded
 * streams, plus whole-file reads and writes used to inspect or damage column files. make_stream
 * draws from one Rng, passes its values through make_event and then renumbers the result.
 * same_event lets a test compare what the store reads back with the stream it appended.
 */
#include "store/tests/test_util.hpp"

#include <unistd.h>

#include <cstring>
#include <fstream>

namespace qx::store::test {

TempDir::TempDir() {
  static int counter = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "qx-store-test-%d-%d", int(::getpid()), counter++);
  path = std::filesystem::temp_directory_path() / buf;
  // A process id can recur, so a folder left by an earlier run may hold this name.
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test process.
  std::filesystem::remove_all(path, ec);
}

core::MarketEvent make_event(uint8_t kind, int64_t ts_recv, int64_t price, int64_t qty, uint64_t id, uint8_t side,
                             int64_t aux, int64_t ts_exch, uint32_t slot, uint8_t venue) {
  core::MarketEvent e;
  e.ts_exch = ts_exch;
  e.ts_recv = ts_recv;
  e.seq = id;
  e.price = price;
  e.qty = qty;
  e.id = id;
  e.aux = aux;
  e.meta = core::market_event_meta(slot, static_cast<core::MarketEventKind>(kind), side, 0, venue);
  return e;
}

std::vector<core::MarketEvent> make_stream(uint64_t seed, uint64_t n, int64_t start_ns, uint32_t slot) {
  // Each draw advances r, so adding or dropping one changes everything drawn after it.
  Rng r{seed};
  std::vector<core::MarketEvent> out;
  out.reserve(n);
  int64_t t = start_ns;
  int64_t price = 100'000;
  uint64_t trade_id = 1;
  for (uint64_t i = 0; i < n; ++i) {
    t += int64_t(r.below(3'000'000));
    uint64_t pick = r.below(100);
    // About one in ten is 0; the others lie less than 5 ms before t, so they can run backwards
    // between events.
    int64_t exch = r.below(10) == 0 ? 0 : t - int64_t(r.below(5'000'000));
    core::MarketEvent e;
    if (pick < 45) {
      price += int64_t(r.below(11)) - 5;
      // % binds before +, so draws 0, 1, 2 give sides 1, 2, 1: side 1 comes up twice as often.
      e = make_event(1, t, price, int64_t(1 + r.below(50)), trade_id++, uint8_t(1 + r.below(3) % 2), 0, exch, slot);
      if (r.below(50) == 0) e.meta = (e.meta & ~(uint64_t(0xFF) << 40));  // unknown aggressor
    } else if (pick < 85) {
      e = make_event(2, t, price + int64_t(r.below(21)) - 10, int64_t(r.below(100)), 0, uint8_t(r.below(2)),
                     int64_t(r.below(5)), exch, slot);
    } else if (pick < 88) {
      e = make_event(3, t, 0, 0, 0, 2, 0, exch, slot);
    } else if (pick < 92) {
      // The writer counts id UINT64_MAX as a checkpoint and id 0 as a snapshot.
      e = make_event(4, t, 0, 0, r.below(3) == 0 ? UINT64_MAX : 0, 0, 10, exch, slot);
    } else if (pick < 95) {
      e = make_event(5, t, 0, 0, 0, 0, 10, exch, slot);
    } else if (pick < 98) {
      // Id 0 makes the writer count a recorder drop of aux events; other ids count as trade or
      // book gaps by side.
      uint64_t id = r.below(2) == 0 ? 0 : 1 + r.below(1000);
      e = make_event(10, t, 0, 0, id, uint8_t(r.below(3)), int64_t(r.below(9)), 0, slot);
    } else {
      e = make_event(11, t, 0, 0, 3, 0, 1, 0, slot);
    }
    // Replaces the id that make_event stored in seq with the position in the stream.
    e.seq = i;
    out.push_back(e);
  }
  return out;
}

core::Instrument make_instrument(uint32_t id, uint8_t venue, const std::string& symbol, int64_t tick_units) {
  core::Instrument i;
  i.id = id;
  i.venue = static_cast<core::VenueCode>(venue);
  i.symbol.len = uint8_t(symbol.size());
  // No terminator is copied, so len alone marks the end; symbol must fit in bytes.
  std::memcpy(i.symbol.bytes, symbol.data(), symbol.size());
  i.price_exp = 2;
  i.tick_units = tick_units;
  i.qty_exp = 3;
  i.lot_units = 1;
  i.point_value = 1;
  return i;
}

bool same_event(const core::MarketEvent& a, const core::MarketEvent& b) {
  // Compares raw bytes, so events differing only in seq are unequal.
  return std::memcmp(&a, &b, 64) == 0;
}

// One read of the whole file: a byte-at-a-time stream iterator, compiled without
// optimisation under the sanitizers, took most of the crash tests' time on day files
// of megabytes. A missing or unreadable file reads as empty, as before.
std::vector<uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) return {};
  const std::streamoff n = f.tellg();
  // Covers both an empty file and tellg's -1 on failure.
  if (n <= 0) return {};
  std::vector<uint8_t> b(static_cast<size_t>(n));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(b.data()), n);
  // Drops the zero-filled tail if fewer than n bytes arrived.
  b.resize(static_cast<size_t>(f.gcount()));
  return b;
}

void write_bytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  // trunc discards the old content, so a shorter b leaves no stale tail.
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

}  // namespace qx::store::test
