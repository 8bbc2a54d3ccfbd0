// Trade tape: posting chains and block layout, and every price query
// compared with a linear scan of the rows over random sessions.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "core/paged_pool.hpp"
#include "flow/tape.hpp"

namespace qx::flow {
namespace {

FlowTrade trade(int64_t time, int64_t price, int64_t qty, uint8_t side = 1, bool counted = true) {
  FlowTrade t;
  t.time = t.ts_exch = time;
  t.ts_recv = time + 5;
  t.price = price;
  t.qty = qty;
  t.trade_id = static_cast<uint64_t>(time);
  t.side = side;
  t.counted = counted;
  t.flags = 0xFF;
  return t;
}

TEST(Tape, PostingChainsAndBlocks) {
  TradeTape t = tape_new();
  for (int i = 0; i < 6; ++i) tape_append(t, trade(i, 100, i + 1), 1);
  EXPECT_EQ(tape_row(t, 0).prev_at_price, 0u);
  EXPECT_EQ(tape_row(t, 1).prev_at_price, 1u);
  EXPECT_EQ(tape_row(t, 5).prev_at_price, 5u);
  const uint32_t head = *core::paged_get(t.heads, 100);
  ASSERT_TRUE(head & 0x80000000u);
  const LargeBlock& b = t.large_chunks[0][(head & 0x7FFFFFFFu) - 1];
  EXPECT_EQ(b.next, 1u);  // the small block
  EXPECT_EQ(b.next_next, 0u);
  EXPECT_EQ(tape_row(t, 0).flags, 0x7A);
  // An unposted trade gets a row but no posting; the next posted one links past it.
  EXPECT_EQ(tape_append(t, trade(6, 100, 1, 1, false), 1), 6u);
  EXPECT_EQ(tape_row(t, 6).flags & 0x80, 0x80);
  EXPECT_EQ(tape_row(t, 6).prev_at_price, 0u);
  tape_append(t, trade(7, 100, 1), 1);
  EXPECT_EQ(tape_row(t, 7).prev_at_price, 6u);
}

// A row beyond the tape is a fault that names the row and the tape's length.
TEST(TapeDeathTest, RowBeyondTheTapeNamesRowAndLength) {
  TradeTape t = tape_new();
  for (int i = 0; i < 3; ++i) tape_append(t, trade(i, 100, 1), 1);
  EXPECT_DEATH((void)tape_row(t, 5), "tape row 5 out of range \\(len 3\\)");
  EXPECT_DEATH((void)tape_row(t, 3), "tape row 3 out of range \\(len 3\\)");
}

TEST(Tape, QueriesOnEdges) {
  TradeTape t = tape_new();
  std::vector<FlowPrint> out;
  EXPECT_EQ(tape_collect_at_price(t, 5, 0, 10, out).count, 0u);
  EXPECT_EQ(tape_rows_in_time(t, 0, 10), std::make_pair(0u, 0u));
  tape_append(t, trade(10, 5, 3), 1);
  tape_append(t, trade(20, 5, 3), 1);
  tape_append(t, trade(30, 5, INT64_MAX), 1);
  TopResult r = tape_top_at_price(t, 5, 0, 10, 2, out);
  EXPECT_EQ(r.count, 3u);
  EXPECT_EQ(r.volume, INT64_MAX);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].time, 20);  // equal sizes: newest first
  EXPECT_EQ(out[1].time, 10);
  out.clear();
  EXPECT_EQ(tape_top_at_price(t, 5, INT64_MAX - 0, 10, 1, out).count, 1u);
  out.clear();
  EXPECT_EQ(tape_collect_at_price(t, 5, 4, 0, out).count, 1u);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(tape_rows_in_time(t, 20, 20), std::make_pair(1u, 1u));
  EXPECT_EQ(tape_rows_in_time(t, 15, 31), std::make_pair(1u, 3u));
  EXPECT_EQ(tape_rows_in_time(t, 99, 100), std::make_pair(3u, 3u));
  t.row_count = kTapeMaxRows;
  EXPECT_EQ(tape_append(t, trade(40, 5, 1), 1), kTapeFull);
  EXPECT_EQ(t.row_count, kTapeMaxRows);
  t.row_count = 3;
  tape_clear(t);
  EXPECT_EQ(t.row_count, 0u);
  EXPECT_EQ(tape_collect_at_price(t, 5, 0, 10, out).count, 0u);
}

// prev_at_price chains match the held rows (a chain starts afresh at the first held row).
void expect_chains_match_rows(const TradeTape& t) {
  std::map<int64_t, uint32_t> last;
  for (uint32_t r = tape_first_row(t); r < t.row_count; ++r) {
    const TapeRow& row = tape_row(t, r);
    if (row.flags & 0x80) {
      ASSERT_EQ(row.prev_at_price, 0u);
      continue;
    }
    ASSERT_EQ(row.prev_at_price, last.count(row.price) ? last[row.price] + 1 : 0u) << r;
    last[row.price] = r;
  }
}

// Every price query against a scan of the held rows, at random prices, sizes and limits.
void expect_queries_match_scan(TradeTape& t, std::mt19937_64& rng, int queries) {
  for (int q = 0; q < queries; ++q) {
    const int64_t price = q % 7 == 0 ? 1000 : 945 + static_cast<int64_t>(rng() % 110);
    const int64_t min_qty = static_cast<int64_t>(rng() % 60);
    const uint64_t limit = rng() % 40;
    std::vector<uint32_t> scan;  // held posted rows at the price, newest first
    for (uint32_t r = t.row_count; r-- > tape_first_row(t);)
      if (tape_row(t, r).price == price && !(tape_row(t, r).flags & 0x80)) scan.push_back(r);
    std::vector<uint32_t> match;
    int64_t vol = 0;
    for (uint32_t r : scan)
      if (tape_row(t, r).qty >= min_qty) match.push_back(r), vol += tape_row(t, r).qty;
    std::vector<FlowPrint> out;
    PriceTotals c = tape_collect_at_price(t, price, min_qty, limit, out);
    ASSERT_EQ(c.count, match.size());
    ASSERT_EQ(c.volume, vol);
    ASSERT_EQ(out.size(), std::min<size_t>(limit, match.size()));
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i].time, tape_row(t, match[i]).time);
    std::vector<uint32_t> latest;
    tape_latest_at_price(t, price, limit, latest);
    ASSERT_EQ(latest, std::vector<uint32_t>(scan.begin(), scan.begin() + std::min<size_t>(limit, scan.size())));
    for (uint8_t order : {1, 2}) {
      std::vector<uint32_t> best = match;
      std::stable_sort(best.begin(), best.end(), [&](uint32_t a, uint32_t b) {
        const int64_t qa = tape_row(t, a).qty, qb = tape_row(t, b).qty;
        return order == 1 ? qa > qb : qa < qb;
      });
      out.clear();
      TopResult tr = tape_top_at_price(t, price, min_qty, limit, order, out);
      ASSERT_EQ(tr.count, match.size());
      ASSERT_EQ(out.size(), std::min<size_t>(limit, best.size()));
      for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i].qty, tape_row(t, best[i]).qty);
        ASSERT_EQ(out[i].trade_id, tape_row(t, best[i]).trade_id) << "order " << int(order) << " i " << i;
      }
    }
  }
}

TEST(TapeReference, QueriesMatchLinearScan) {
  std::mt19937_64 rng(4112);
  TradeTape t = tape_new();
  tape_prepare_prices(t, 900, 1100);
  tape_reserve(t, 8'192);
  int64_t time = 0;
  const int n = 70'000;  // crosses a row chunk
  for (int i = 0; i < n; ++i) {
    time += static_cast<int64_t>(rng() % 3);
    const int64_t price = rng() % 10 == 0 ? 1000 : 950 + static_cast<int64_t>(rng() % 100);
    const bool counted = rng() % 20 != 0;
    ASSERT_EQ(tape_append(t, trade(time, price, 1 + static_cast<int64_t>(rng() % 50), 1 + rng() % 2, counted),
                          static_cast<uint32_t>(i)),
              static_cast<uint32_t>(i));
    if (i % 1000 == 0) tape_prefault(t);
  }
  // prev_at_price chains match the rows.
  expect_chains_match_rows(t);
  expect_queries_match_scan(t, rng, 300);
  book::StateDigest d;
  tape_digest(t, d);
  EXPECT_EQ(d.lanes, 1u + 8u * t.row_count);
}

// A session longer than the chunks a tape holds: the oldest chunk's rows go, memory
// stays at the row chunks a tape holds and the block chunks the postings of the held rows need,
// and every query answers over the rows still held exactly as a scan of them says.
TEST(TapeReference, HeldRowsMatchLinearScanAfterOldChunksGo) {
  std::mt19937_64 rng(4113);
  TradeTape t = tape_new();
  tape_prepare_prices(t, 900, 1100);
  tape_reserve(t, 8'192);
  int64_t time = 0;
  const uint32_t n = (kTapeHeldChunks + 1) * kRowsPerChunk + 1'000;
  size_t large_chunks_at_first_slide = 0;
  for (uint32_t i = 0; i < n; ++i) {
    time += static_cast<int64_t>(rng() % 3);
    const int64_t price = rng() % 10 == 0 ? 1000 : 950 + static_cast<int64_t>(rng() % 100);
    ASSERT_EQ(
        tape_append(t, trade(time, price, 1 + static_cast<int64_t>(rng() % 50), 1 + rng() % 2, rng() % 20 != 0), i), i);
    if (i % 1000 == 0) tape_prefault(t);
    if (i == kTapeHeldChunks * kRowsPerChunk) large_chunks_at_first_slide = t.large_chunks.size();
    ASSERT_LE(t.row_chunks.size(), size_t{kTapeHeldChunks});
  }
  EXPECT_EQ(tape_first_row(t), 2 * kRowsPerChunk);
  EXPECT_EQ(t.row_count, n);
  EXPECT_LE(t.large_chunks.size(), large_chunks_at_first_slide + 1) << "the postings' memory is reused";
  EXPECT_EQ(tape_rows_in_time(t, INT64_MIN, INT64_MAX), std::make_pair(tape_first_row(t), n));
  EXPECT_EQ(tape_rows_in_time(t, INT64_MIN, tape_row(t, tape_first_row(t)).time).second, tape_first_row(t));
  // prev_at_price chains run over the held rows only.
  expect_chains_match_rows(t);
  expect_queries_match_scan(t, rng, 40);
  book::StateDigest d;
  tape_digest(t, d);
  EXPECT_EQ(d.lanes, 2u + 8u * (t.row_count - tape_first_row(t)));
  // A cleared tape starts again at row 0 on the chunks it holds.
  tape_clear(t);
  EXPECT_EQ(tape_first_row(t), 0u);
  for (uint32_t i = 0; i < 10; ++i) ASSERT_EQ(tape_append(t, trade(i, 1000, 1), 0), i);
  EXPECT_EQ(tape_row(t, 9).prev_at_price, 9u);
  EXPECT_EQ(t.row_chunks.size(), size_t{kTapeHeldChunks});
}

// Chunks are not zero-filled: rows and postings read back exactly as a plain
// vector of rows says, over chunk boundaries, on chunks full of stale bytes
// and on chunks taken from a thread's pool.
TEST(TapeReference, RowsMatchVectorModelOnDirtyAndPooledChunks) {
  struct Model {
    FlowTrade t;
    uint32_t group;
    uint32_t prev;
  };
  auto run = [](TradeTape& t, uint64_t seed, uint32_t n) {
    std::mt19937_64 rng(seed);
    std::vector<Model> model;
    std::map<int64_t, uint32_t> last;  // price -> last posted row + 1
    std::map<int64_t, std::vector<uint32_t>> posted;
    int64_t time = 0;
    for (uint32_t i = 0; i < n; ++i) {
      time += static_cast<int64_t>(rng() % 4);
      const int64_t price = 500 + static_cast<int64_t>(rng() % 300);
      FlowTrade tr = trade(time, price, 1 + static_cast<int64_t>(rng() % 1000), 1 + rng() % 2, rng() % 13 != 0);
      tr.trade_id = rng();
      tr.venue = static_cast<uint8_t>(rng());
      tr.flags = static_cast<uint8_t>(rng());
      const uint32_t group = static_cast<uint32_t>(rng());
      ASSERT_EQ(tape_append(t, tr, group), i);
      uint32_t prev = 0;
      if (tr.counted) {
        prev = last[price];
        last[price] = i + 1;
        posted[price].push_back(i);
      }
      model.push_back({tr, group, prev});
      if (i % 4096 == 0) tape_prefault(t);
    }
    ASSERT_EQ(t.row_count, n);
    // Past the chunks a tape holds the oldest rows go: the held rows' chains start afresh.
    const uint32_t first = tape_first_row(t);
    ASSERT_EQ(first, n > kTapeHeldChunks * kRowsPerChunk
                         ? (n - 1) / kRowsPerChunk * kRowsPerChunk - (kTapeHeldChunks - 1) * kRowsPerChunk
                         : 0u);
    if (first > 0) {
      last.clear();
      for (auto& [price, rows] : posted) std::erase_if(rows, [&](uint32_t r) { return r < first; });
      for (uint32_t i = first; i < n; ++i)
        if (model[i].t.counted) {
          model[i].prev = last[model[i].t.price];
          last[model[i].t.price] = i + 1;
        }
    }
    for (uint32_t i = first; i < n; ++i) {
      const TapeRow& r = tape_row(t, i);
      const Model& m = model[i];
      ASSERT_EQ(r.time, m.t.time) << i;
      ASSERT_EQ(r.ts_exch, m.t.ts_exch) << i;
      ASSERT_EQ(r.ts_recv, m.t.ts_recv) << i;
      ASSERT_EQ(r.price, m.t.price) << i;
      ASSERT_EQ(r.qty, m.t.qty) << i;
      ASSERT_EQ(r.trade_id, m.t.trade_id) << i;
      ASSERT_EQ(r.group, m.group) << i;
      ASSERT_EQ(r.venue, m.t.venue) << i;
      ASSERT_EQ(r.side, m.t.side) << i;
      ASSERT_EQ(r.flags, (m.t.flags & 0x7A) | (m.t.counted ? 0 : 0x80)) << i;
      ASSERT_EQ(r.prev_at_price, m.prev) << i;
      ASSERT_EQ(r.pad_, 0);
      ASSERT_EQ(r.pad2_, 0u);
    }
    for (const auto& [price, rows] : posted) {
      std::vector<uint32_t> got;
      tape_latest_at_price(t, price, UINT64_MAX, got);
      ASSERT_EQ(got, std::vector<uint32_t>(rows.rbegin(), rows.rend())) << price;
    }
  };
  auto fill_stale = [](TradeTape& t) {
    for (TapeRow* c : t.row_chunks) std::memset(static_cast<void*>(c), 0xA5, sizeof(TapeRow) * kRowsPerChunk);
    for (SmallBlock* c : t.small_chunks) std::memset(static_cast<void*>(c), 0xA5, sizeof(SmallBlock) * kSmallPerChunk);
    for (LargeBlock* c : t.large_chunks) std::memset(static_cast<void*>(c), 0xA5, sizeof(LargeBlock) * kLargePerChunk);
  };
  {
    TradeTape t = tape_new();
    tape_reserve(t, 300);
    fill_stale(t);
    run(t, 1, 2 * kRowsPerChunk + 77);  // crosses two row chunk boundaries
    tape_clear(t);
    fill_stale(t);
    run(t, 2, kRowsPerChunk + 1);
  }
  core::PoolProvisioner prov;
  auto pool = prov.new_pool();
  std::thread th([&] {
    ASSERT_TRUE(core::pool_install(std::move(pool)));
    {
      TradeTape t = tape_new();
      tape_reserve(t, 300);
      prov.run_pass();
      run(t, 3, 3 * kRowsPerChunk + 5);
      prov.run_pass();
    }
    core::pool_uninstall();
  });
  th.join();
}

// Pages of [p, p + bytes) that are resident, and the whole pages inside it.
std::pair<uint64_t, uint64_t> resident_pages(const void* p, uint64_t bytes) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(page - 1);
  if (end <= first) return {0, 0};
  std::vector<unsigned char> v((end - first) / page);
  if (mincore(reinterpret_cast<void*>(first), end - first, v.data()) != 0) return {0, v.size()};
  uint64_t n = 0;
  for (unsigned char c : v) n += c & 1;
  return {n, v.size()};
}

// A busy tape has the whole room it will ever hold committed early (eight rows of room
// for every row it holds), so its memory stays flat from then on; a quiet tape commits
// only a few times what it holds; neither takes more chunks than the tape holds. The
// pages are checked as the kernel reports them, after the provisioner's pass.
TEST(TapeMemory, RoomIsCommittedAheadOfTheRowsUpToTheBound) {
  constexpr uint64_t kRoom = uint64_t{kTapeHeldChunks} * kRowsPerChunk;
  struct Case {
    uint32_t rows;       // rows appended in all
    uint64_t chunks;     // row chunks held after
    uint64_t committed;  // rows of room committed from the first held row
  };
  const Case cases[] = {
      {1'000, 2, 8'000},                       // quiet: eight times what it holds
      {20'000, 3, 160'000},                    // filling: room ahead, a third chunk
      {kRoom / kTapeCommitAhead, 4, kRoom},    // an eighth of the room held: all of it committed
      {kRoom + kRowsPerChunk + 10, 4, kRoom},  // past the bound: the chunks let go take the rows
  };
  // A kernel that cannot commit pages on request leaves them to the writes: the
  // room is then only checked as taken.
  bool populate = false;
  if (void* m = mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); m != MAP_FAILED) {
    populate = madvise(m, 8192, MADV_POPULATE_WRITE) == 0;
    munmap(m, 8192);
  }
  core::PoolProvisioner prov;
  auto pool = prov.new_pool();
  std::thread th([&] {
    ASSERT_TRUE(core::pool_install(std::move(pool)));
    {
      TradeTape t = tape_new();
      tape_prepare_prices(t, 900, 1100);
      tape_reserve(t, 8'192);
      uint32_t n = 0;
      for (const Case& c : cases) {
        for (; n < c.rows; ++n) {
          ASSERT_EQ(tape_append(t, trade(n, 900 + n % 200, 1), 0), n);
          if (n % 512 == 0) {
            tape_prefault(t);
            while (prov.run_pass()) {
            }
          }
        }
        tape_prefault(t);
        while (prov.run_pass()) {
        }
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(tape_commit_target(t.row_count, t.first_chunk) - uint64_t{t.first_chunk} * kRowsPerChunk,
                  c.committed);
        ASSERT_EQ(t.row_chunks.size(), c.chunks);
        if (!populate) continue;
        // The last step below the target may wait for the next rows.
        const uint64_t sure = c.committed - 1'024;
        uint64_t resident = 0, pages = 0;
        for (uint64_t k = 0; k < t.row_chunks.size(); ++k) {
          const uint64_t from = k * kRowsPerChunk;
          if (from >= sure) break;
          const uint64_t rows = std::min<uint64_t>(kRowsPerChunk, sure - from);
          const auto [r, p] = resident_pages(t.row_chunks[k], rows * sizeof(TapeRow));
          resident += r;
          pages += p;
        }
        EXPECT_GT(pages, 0u);
        EXPECT_EQ(resident, pages) << "every page of the committed room is resident";
      }
      // Readers get what a tape that commits nothing ahead gives: every held row, the
      // postings at every price and the top sizes.
      TradeTape plain = tape_new();
      for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(tape_append(plain, trade(i, 900 + i % 200, 1), 0), i);
      ASSERT_EQ(plain.row_count, t.row_count);
      ASSERT_EQ(tape_first_row(plain), tape_first_row(t));
      for (uint32_t r = tape_first_row(t); r < t.row_count; ++r)
        ASSERT_EQ(std::memcmp(&tape_row(t, r), &tape_row(plain, r), sizeof(TapeRow)), 0) << r;
      for (int64_t price = 900; price < 1100; ++price) {
        std::vector<uint32_t> a, b;
        tape_latest_at_price(t, price, UINT64_MAX, a);
        tape_latest_at_price(plain, price, UINT64_MAX, b);
        ASSERT_EQ(a, b) << price;
      }
    }
    core::pool_uninstall();
  });
  th.join();
}

}  // namespace
}  // namespace qx::flow
