#pragma once
// A plain heat-stream writer for tests: it keeps a dense grid of resting sizes
// per row and side, publishes each column on a real broadcast ring framed as
// the engine frames it (header, best range, changed rows; every non-zero row
// in a keyframe), and remembers the encoded grid of every column so that
// tests compare what the history rebuilds with what was written.
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "book/heat.hpp"
#include "sdk/panels/chart/heat_walls.hpp"
#include "spsc/broadcast.hpp"

namespace qx::sdk::test {

// A clock that never moves: a wall build runs to the request's end in one call.
inline WallClock still_wall_clock() {
  return {[](void*) -> uint64_t { return 0; }, nullptr};
}

// Size code of `lots` with a unit of 1 lot, written from its definition.
inline uint16_t code(int64_t lots) {
  if (lots < 1) return 0;
  const double q = std::round(2048.0 * std::log2(1.0 + double(lots)));
  return q >= 65535 ? 65535 : uint16_t(q);
}

struct Grid {
  std::vector<uint16_t> last[2], max[2];
};

class HeatWriter {
 public:
  HeatWriter(uint32_t rows_, uint64_t capacity) : rows(rows_), w_(spsc::broadcast<book::HeatRecord>(capacity)) {
    for (int s = 0; s < 2; ++s) cur_[s].assign(rows, 0);
  }

  uint32_t rows;
  int64_t ticks_per_row = 1;
  int64_t column_ns = 100'000'000;
  int level = 0;
  std::map<int64_t, Grid> grids;  // encoded grid of each written column
  int32_t raw_change_row = INT32_MIN;
  std::array<int64_t, 4> raw_best{INT64_MIN, INT64_MIN, INT32_MIN, INT32_MIN};
  int64_t raw_base = 0;

  std::shared_ptr<spsc::BroadcastRing<book::HeatRecord>> shared() const { return w_.shared(); }

  // Writes column `index` after a random walk of a few rows; `key` lists every non-zero row.
  void column(int64_t index, bool key, std::mt19937_64& rng) {
    std::vector<int64_t> mx[2] = {cur_[0], cur_[1]};
    std::vector<uint8_t> changed[2] = {std::vector<uint8_t>(rows, 0), std::vector<uint8_t>(rows, 0)};
    const int n = 1 + int(rng() % 6);
    for (int k = 0; k < n; ++k) {
      const uint8_t s = rng() & 1;
      const uint32_t r = uint32_t(rng() % rows);
      const int64_t v = (rng() % 4 == 0) ? 0 : int64_t(rng() % 5000);
      mx[s][r] = std::max({mx[s][r], v, cur_[s][r]}) + int64_t(rng() % 3);
      cur_[s][r] = v;
      changed[s][r] = 1;
    }
    std::vector<book::HeatRecord> rec;
    Grid g;
    for (int s = 0; s < 2; ++s) {
      g.last[s].assign(rows, 0);
      g.max[s].assign(rows, 0);
      for (uint32_t r = 0; r < rows; ++r) {
        int64_t m = changed[s][r] ? mx[s][r] : cur_[s][r];
        const bool listed = key ? cur_[s][r] != 0 : changed[s][r] != 0;
        if (key && cur_[s][r] == 0) m = 0;
        g.last[s][r] = code(cur_[s][r]);
        g.max[s][r] = code(m);
        if (!listed) continue;
        book::HeatRecord c;
        c.tag = uint8_t(1 | level << 2 | (s ? 16 : 0));
        c.word = uint32_t(int32_t(r) - int32_t(rows / 2));
        c.a = m;
        c.b = cur_[s][r];
        rec.push_back(c);
      }
    }
    put_header(index, key, uint32_t(rec.size()));
    for (const auto& c : rec) w_.stage(c);
    w_.publish();
    grids[index] = std::move(g);
  }

  // A group announcing `announced` changes of which `published` are written now.
  void raw_group(int64_t index, bool key, uint32_t announced, uint32_t published) {
    put_header(index, key, announced);
    raw_next_ = 0;
    raw_rest(published);
  }
  // Writes `k` more change records of the last raw group.
  void raw_rest(uint32_t k) {
    for (uint32_t i = 0; i < k; ++i) stage_raw_change(raw_next_++);
    w_.publish();
  }

 private:
  void put_header(int64_t index, bool key, uint32_t n) {
    book::HeatRecord h;
    h.tag = uint8_t(0 | level << 2);
    h.flags = key ? book::kHeatFull : 0;
    h.word = n;
    h.a = index;
    h.b = index * column_ns;
    h.c = raw_base;
    w_.stage(h);
    book::HeatRecord b;
    b.tag = uint8_t(2 | level << 2);
    b.flags = h.flags;
    b.a = raw_best[0];
    b.b = raw_best[1];
    b.c = int64_t(uint64_t(uint32_t(int32_t(raw_best[2]))) | uint64_t(uint32_t(int32_t(raw_best[3]))) << 32);
    w_.stage(b);
  }
  void stage_raw_change(uint32_t k) {
    book::HeatRecord c;
    c.tag = uint8_t(1 | level << 2);
    c.word = uint32_t(raw_change_row != INT32_MIN ? raw_change_row : int32_t(k % 16) - 8);
    c.a = 10;
    c.b = 5;
    w_.stage(c);
  }

  std::vector<int64_t> cur_[2];
  spsc::BroadcastWriter<book::HeatRecord> w_;
  uint32_t raw_next_ = 0;
};

}  // namespace qx::sdk::test
