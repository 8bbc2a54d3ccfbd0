// Feeds arbitrary heat-stream records through a real broadcast ring into the
// history, then replays every level whole and tracks walls over it: whatever
// the records say (counts, rows, levels, times), nothing may read or write
// outside its arrays and every level keeps strictly increasing columns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sdk/panels/chart/heat_history.hpp"
#include "sdk/panels/chart/heat_replay.hpp"
#include "sdk/panels/chart/heat_walls.hpp"

using namespace qx;

namespace {
void visit(void* ctx, int64_t, const sdk::HeatRowArrays& a) {
  *static_cast<uint64_t*>(ctx) += a.last[0].empty() ? 0 : a.last[0][0];
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  auto w = spsc::broadcast<book::HeatRecord>(256);
  std::shared_ptr<sdk::HeatRing> ring = w.shared();
  const uint32_t rows = 1u + data[0] * 40u;
  const int64_t ticks = 1 + (data[1] & 7);
  sdk::HeatViewGeometry g{ticks, rows, int64_t(1) + data[2] * 1000};
  std::unique_ptr<sdk::HeatHistory> h;
  data += 4;
  size -= 4;
  while (size >= sizeof(book::HeatRecord)) {
    book::HeatRecord r;
    std::memcpy(&r, data, sizeof r);
    w.stage(r);
    data += sizeof r;
    size -= sizeof r;
    if ((r.zero & 3) == 3) {
      w.publish();
      sdk::heat_history_ingest(h, ring, {1, uint8_t(r.zero >> 8 & 15), &g, 50});
    }
  }
  w.publish();
  sdk::heat_history_ingest(h, ring, {1, 0, &g, 50});
  if (!h) return 0;
  for (int lv = 0; lv < 4; ++lv) {
    const auto& cols = h->levels[lv].columns;
    for (size_t k = 1; k < cols.size(); ++k)
      if (cols[k].index <= cols[k - 1].index) std::abort();
    if (cols.empty()) continue;
    uint64_t sum = 0;
    const int64_t a = cols.front().index, b = cols.back().index;
    // Column indexes come from the input and may lie far apart: the span is taken without overflow.
    if (static_cast<uint64_t>(b) - static_cast<uint64_t>(a) < 100000) sdk::heat_replay(h->levels[lv], h->arrays, a, b, &sum, visit);
    sdk::WallTracker t;
    const sdk::WallRequest q{lv, a, a > INT64_MAX - 2000 ? b : std::min(b, a + 2000), -40, 40, 100};
    sdk::walls_update(*h, t, q, 1, 1'000'000);
  }
  return 0;
}
